#!/usr/bin/env bash
# Instructions executed by the renderer and by the curses library for the steps of each scenario
# of bench_renderer, counted by callgrind (only inside the function that runs the steps), per
# step and in all.
#
#   bash bench/instructions.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bench=$build/bench/bench_renderer
[ -x "$bench" ] || { echo "no $bench: build first (bash scripts/setup.sh)"; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # function engine scenario: the instructions inside that function
  valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect="*$1*" \
    "$bench" "--steps=$2:$3" >/dev/null 2>"$work/log"
  grep -m1 '^summary:' "$work/out" | awk '{print $2}'
}
steps() {  # scenario: how many steps it has
  case "$1" in
    nine_cells_x1000) echo 1000 ;;
    60_keys) echo 60 ;;
    24_scrolls) echo 24 ;;
    *) echo 1 ;;
  esac
}

printf "%-18s %6s %11s %11s %11s %10s %10s %10s %8s\n" scenario steps ours curses \
  crs-refresh ours/step crs/step ref/step ours/ref
for scenario in sparse_menu dense_art text_page page_switch nine_cells_x1000 60_keys 24_scrolls; do
  n=$(steps "$scenario")
  ours=$(count steps_ours ours "$scenario")
  theirs=$(count steps_curses curses "$scenario")
  refresh=$(count refresh_of_curses_step curses "$scenario")
  awk -v s="$scenario" -v n="$n" -v o="$ours" -v t="$theirs" -v f="$refresh" 'BEGIN {
    printf "%-18s %6d %11d %11d %11d %10.0f %10.0f %10.0f %8.2f\n",
           s, n, o, t, f, o / n, t / n, f / n, o / f }'
done
echo "instructions (callgrind Ir) of the steps only; curses: the cells handed to it and its"
echo "refresh; crs-refresh: its refresh alone, the stricter comparison"
