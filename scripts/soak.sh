#!/usr/bin/env bash
# Random-key soak of the program on a pseudo-terminal, for a given time: the rounds of
# tests/e2e_soak_test.cpp (random keys of every kind on every screen; the sample pictures in one
# run, damaged pictures in the other, both at once), repeated until the time is up.
#
#   scripts/soak.sh [SECONDS]      default 600 (ten minutes)
#
# Environment: TALVIK_BUILD_DIR (default build), TALVIK_SOAK_SEED (the first round's seed;
# default a fresh one, printed so that a run can be repeated). The figures and every failure
# (its seed, the last keys sent, the screen) are written to $TALVIK_BUILD_DIR/soak/report.txt.
# The script ends with status 1 when a round failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
build_dir=${TALVIK_BUILD_DIR:-build}
seed=${TALVIK_SOAK_SEED:-$(( (RANDOM << 15 | RANDOM) * 1000 ))}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" >/dev/null
fi
cmake --build "$build_dir" --target talvik talvik-command sample e2e_soak_test -j "$(nproc)" >/dev/null

out="$build_dir/soak"
mkdir -p "$out"
report="$out/report.txt"
: >"$report"
echo "Soak of ${seconds} s, first seed $seed; report in $report"

status=0
pids=()
for test in RandomKeysWithTheSamplePictures RandomKeysWithDamagedPictures; do
  TALVIK_SOAK_SECONDS=$seconds TALVIK_SOAK_SEED=$seed TALVIK_SOAK_REPORT=$report \
    "$build_dir/tests/e2e_soak_test" --gtest_filter="Soak.$test" >"$out/$test.log" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done

grep -v "^  last keys\|^seed " "$report" | grep -A6 "first seed" || true
if [ "$status" -ne 0 ]; then
  echo "FAILED: see $report and $out/*.log"
else
  echo "No failures."
fi
exit "$status"
