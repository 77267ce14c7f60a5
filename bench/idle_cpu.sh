#!/usr/bin/env bash
# The processor time the program spends while it waits for the operator: on the title, at the
# menu prompt, in a question field, in a page's wait and at the key prompt of the error report.
# The program runs on the sample screens in an 80x25 tmux window of its own; at each wait the
# user and system time of the process is read from /proc before and after SECONDS seconds.
#
#   bash bench/idle_cpu.sh [BUILD_DIR] [SECONDS]     (defaults: build, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-5}
program=$build/bin/talvik
[ -x "$program" ] || { echo "no $program: build first (bash scripts/setup.sh)"; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed (bash scripts/setup.sh installs it)"; exit 1; }

socket=talvik-idle-$$-0
work=$(mktemp -d)
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp -r "$build/sample" "$work/sample"
mkdir "$work/broken"  # no pictures: the menu's picture is missing, the key prompt follows
cp "$build/sample/talvik.ans" "$work/broken/"
ticks=$(getconf CLK_TCK)

start() {  # directory
  tmux -L "$socket" kill-server 2>/dev/null || true
  socket=${socket%-*}-$((${socket##*-} + 1))
  tmux -L "$socket" new-session -d -x 80 -y 25 -c "$1" "exec $program"
  pid=$(tmux -L "$socket" list-panes -F '#{pane_pid}')
}
wait_for() {  # text on the screen
  for _ in $(seq 100); do
    tmux -L "$socket" capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "never saw: $1" >&2
  tmux -L "$socket" capture-pane -p >&2
  exit 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
measure() {  # name
  sleep 0.5
  local before after
  before=$(cpu_ticks)
  sleep "$seconds"
  after=$(cpu_ticks)
  awk -v n="$1" -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" \
    'BEGIN { printf "%-16s %8.3f s %7.2f %%\n", n, t / hz, 100 * t / hz / s }'
}
keys() { tmux -L "$socket" send-keys "$@"; }

printf "%-16s %10s %9s   (processor time over %s s)\n" "wait" "cpu" "of a core" "$seconds"
start "$work/sample"
wait_for "Press 'J'"
measure title
keys J
wait_for "Please Select A Number"
measure menu_prompt
keys 2 Enter
wait_for "Please Press Enter"
measure page_wait
keys Enter
wait_for "Please Press Enter"
keys Enter
wait_for "Please Select A Number"
keys 4 Enter
sleep 1
measure question_field
start "$work/broken"
wait_for "Press 'J'"
keys J
wait_for "Hit any key to return to system"
measure key_prompt
