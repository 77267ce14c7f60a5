#!/usr/bin/env bash
# Sets up, builds and serves the application to web browsers on this machine: websocketd serves
# the page and runs one `talvik --stdio` for every browser that connects, in the folder of sample
# screens. Confirmed applications land in build/spool/ (or $TALVIK_SPOOL).
#
#   bash scripts/web.sh [PORT]          # http://127.0.0.1:PORT/ (8080 by default)
#
# TALVIK_WEB_ADDRESS sets the address to listen on (127.0.0.1 by default), TALVIK_WEB_MAXFORKS
# the most sessions at once (100), TALVIK_WEB_ORIGIN the pages that may open one (see
# web/serve.sh, which runs websocketd).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
root=$PWD
build_dir=${TALVIK_BUILD_DIR:-build}
port=${1:-8080}
address=${TALVIK_WEB_ADDRESS:-127.0.0.1}
spool=${TALVIK_SPOOL:-$root/$build_dir/spool}
if [ ! -x "$build_dir/bin/talvik" ] || [ ! -f "$build_dir/www/index.html" ]; then
  echo "The program or the page is not built: see the output of the setup above."
  exit 1
fi
mkdir -p "$spool"
echo "Serving the application on http://$address:$port/ (Ctrl+C stops); applications go to $spool"
cd "$build_dir/sample"
exec "$root/web/serve.sh" "$root/$build_dir/www" "$port" -- \
  "$root/$build_dir/bin/talvik" --stdio --charset utf8 --answer-status --spool "$spool"
