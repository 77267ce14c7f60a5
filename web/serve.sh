#!/usr/bin/env bash
# The one-line server: websocketd on one address and port, serving the page and running
# PROGRAM [ARGS...] for every browser that opens the page's session, in the current folder.
#
#   web/serve.sh PAGE_DIR PORT -- PROGRAM [ARGS...]
#
# It serves a folder of its own holding copies of the page's files only (the regular files at
# the top of PAGE_DIR): no link in PAGE_DIR is followed and no folder is listed. Sessions are
# opened only by pages whose origin is named: http://127.0.0.1:PORT and http://localhost:PORT,
# and http://ADDRESS:PORT for another address to listen on; TALVIK_WEB_ORIGIN replaces the list
# (websocketd's --origin form: [scheme://]host[:port],...).
#
# TALVIK_WEB_ADDRESS: the address to listen on (127.0.0.1); TALVIK_WEB_MAXFORKS: the most
# sessions at once (100). Stopped by SIGTERM, SIGINT or SIGHUP, it stops websocketd and removes
# its folder.
set -euo pipefail
if [ $# -lt 4 ] || [ "$3" != -- ]; then
  echo "usage: web/serve.sh PAGE_DIR PORT -- PROGRAM [ARGS...]" >&2
  exit 2
fi
page=$1
port=$2
shift 3
address=${TALVIK_WEB_ADDRESS:-127.0.0.1}
origins="http://127.0.0.1:$port,http://localhost:$port"
case "$address" in
  127.0.0.1|localhost|0.0.0.0|::|'[::]') ;;
  *:*) origins+=",http://[${address//[\[\]]/}]:$port" ;;
  *) origins+=",http://$address:$port" ;;
esac
origins=${TALVIK_WEB_ORIGIN:-$origins}

served=$(mktemp -d "${TMPDIR:-/tmp}/talvik-www.XXXXXX")
trap 'rm -rf "$served"' EXIT
find "$page" -maxdepth 1 -type f -exec cp {} "$served/" \;
chmod -R a+rX "$served"

# Every answer but the session's: what the page may load and from where (only this server, no
# frame on other sites), no guessing of types, no address sent on, and a check for a newer copy
# before each use (a 304 when it is unchanged).
policy="default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"
policy+="; font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'"
websocketd --address="$address" --port="$port" --binary --origin="$origins" \
  --maxforks="${TALVIK_WEB_MAXFORKS:-100}" --staticdir="$served" --loglevel=error \
  --passenv=PATH,LD_LIBRARY_PATH,ASAN_OPTIONS,UBSAN_OPTIONS \
  --header-http="Content-Security-Policy: $policy" \
  --header-http="X-Content-Type-Options: nosniff" \
  --header-http="Referrer-Policy: no-referrer" \
  --header-http="Cache-Control: no-cache" \
  -- "$@" &
server=$!
stop() { kill -TERM "$server" 2>/dev/null || true; }
trap stop TERM INT HUP
status=0
# wait returns early when a signal's trap has run: wait again until websocketd has gone.
while kill -0 "$server" 2>/dev/null; do
  wait "$server" && status=0 || status=$?
done
exit "$status"
