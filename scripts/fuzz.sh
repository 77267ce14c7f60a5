#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang-14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (the build configured with -DTALVIK_FUZZ=ON) into build-fuzz/ and
# runs them.
#
#   scripts/fuzz.sh --regression [target...]   each target over its seed corpus and briefly
#                                              beyond it (for CI; a few minutes in all)
#   scripts/fuzz.sh --long RUNS [target...]    each target for RUNS executions, all of them at
#                                              once, each with a working corpus of its own
#                                              (TALVIK_FUZZ_FORK=N: N workers per target, which
#                                              keep going past a failing input)
#   scripts/fuzz.sh --build                    only builds
#
# Targets are named without their fuzz_ prefix (picture, key_decoder, ...); none named: all.
# An input that fails is kept in fuzz/crashes/<target>/ and the script ends with status 1.
# Environment: TALVIK_FUZZ_BUILD_DIR (default build-fuzz), TALVIK_FUZZ_SECONDS (regression: the
# time each target runs beyond its seeds, default 20), TALVIK_FUZZ_JOBS (parallel targets),
# TALVIK_FUZZ_FORK (workers per target in --long).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:---regression}
shift || true
runs=0
case "$mode" in
  --regression | --build) ;;
  --long)
    runs=${1:?"--long needs the number of executions"}
    shift
    ;;
  *)
    echo "usage: $0 --regression | --long RUNS | --build [target...]" >&2
    exit 2
    ;;
esac

# clang-14 and its sanitizer and libFuzzer runtimes, installed only when missing.
packages=(clang-14 libclang-rt-14-dev cmake make pkg-config libvterm-dev libansilove-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=${TALVIK_FUZZ_BUILD_DIR:-build-fuzz}
# A build directory configured from another source directory (fuzz/ was once a project of its
# own) gets a new configuration; its corpora and logs stay.
if [ -f "$build_dir/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build_dir/CMakeCache.txt"; then
  rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVIK_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target fuzz_targets
[ "$mode" = --build ] && exit 0

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/fuzz_*.cpp; do
    name=$(basename "$f" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

# A leak or an undefined behaviour is a finding like a crash. A check of a target aborts.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

seconds=${TALVIK_FUZZ_SECONDS:-20}
fork=${TALVIK_FUZZ_FORK:-1}
jobs=${TALVIK_FUZZ_JOBS:-$(nproc)}
logs="$build_dir/logs"
mkdir -p "$logs"

run_one() {
  local name=$1
  local exe="$build_dir/bin/fuzz_$name"
  local seeds="fuzz/corpus/$name"
  local crashes="fuzz/crashes/$name"
  local work="$build_dir/corpus/$name"
  mkdir -p "$crashes" "$work" "$seeds"
  # Longer inputs only slow these down: a line holds 255 bytes, a screen 2,000 cells.
  local max_len=4096
  case "$name" in
    line_editor) max_len=1024 ;;
    key_decoder) max_len=2048 ;;
    renderer) max_len=1024 ;;
    picture | picture_tool) max_len=8192 ;;
  esac
  local common=(-artifact_prefix="$crashes/" -print_final_stats=1 -max_len=$max_len -timeout=20
                -rss_limit_mb=2048)
  if [ "$mode" = --regression ]; then
    # Every seed once, then a short run that starts from them; nothing is written back.
    "$exe" "${common[@]}" -runs=0 "$seeds" >"$logs/$name.seeds.log" 2>&1 &&
      "$exe" "${common[@]}" -max_total_time="$seconds" "$work" "$seeds" >"$logs/$name.log" 2>&1
  elif ((fork > 1)); then
    # Parallel workers; a failing input is kept and the fuzzing goes on.
    "$exe" "${common[@]}" -runs="$runs" -fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 "$work" "$seeds" >"$logs/$name.log" 2>&1
    ! compgen -G "$crashes/*" >/dev/null
  else
    "$exe" "${common[@]}" -runs="$runs" "$work" "$seeds" >"$logs/$name.log" 2>&1
  fi
}

failed=()
pids=()
names=()
for name in "${targets[@]}"; do
  if [ ! -x "$build_dir/bin/fuzz_$name" ]; then
    echo "no fuzz target $name" >&2
    exit 2
  fi
  while (($(jobs -rp | wc -l) >= jobs)); do sleep 1; done
  run_one "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    execs=$(grep -ho "stat::number_of_executed_units: *[0-9]*" "$logs/$name.log" 2>/dev/null |
            tail -1 | grep -o "[0-9]*$" || true)
    # In fork mode the parent counts all workers' runs: "#N: cov: ...".
    [ -n "$execs" ] || execs=$(grep -o "^#[0-9]*:" "$logs/$name.log" 2>/dev/null | tail -1 |
                               tr -d '#:' || true)
    echo "fuzz_$name: ok (${execs:-?} executions)"
  else
    echo "fuzz_$name: FAILED; input kept in fuzz/crashes/$name/, log $logs/$name*.log"
    tail -n 40 "$logs/$name.seeds.log" "$logs/$name.log" 2>/dev/null || true
    failed+=("$name")
  fi
done
((${#failed[@]} == 0)) || exit 1
