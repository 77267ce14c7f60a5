#!/usr/bin/env bash
# Key-to-echo latency of the program's first question field beside nano's, each in an 80x25
# pseudo-terminal, in alternating rounds of KEYS keys (bench/echo_latency.cpp).
#
#   bash bench/echo_latency.sh [ROUNDS] [KEYS]     (defaults: 3 rounds of 400 keys)
#
# nano is installed with apt-get when it is missing and that is possible; otherwise the
# program is measured alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${TALVIK_BUILD_DIR:-build}")
rounds=${1:-3}
keys=${2:-400}
for f in "$build/bin/talvik" "$build/bin/echo_latency"; do
  [ -x "$f" ] || { echo "$f is not built: run scripts/setup.sh" >&2; exit 1; }
done
if ! command -v nano >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo -n)
  echo "Installing nano for the comparison"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nano \
    >/dev/null 2>&1 || echo "nano could not be installed: the program is measured alone"
fi
editor=$(command -v nano || true)
"$build/bin/echo_latency" "$rounds" "$keys" "$build/bin/talvik" "$build/sample" $editor
