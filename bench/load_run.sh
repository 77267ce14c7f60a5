#!/usr/bin/env bash
# The load run: N callers at once (50 by default) reach the program through socat with telnet
# and then through sshd, each typing a whole application at a human pace with random pauses,
# some hanging up at random moments. Every server is started here on 127.0.0.1, on a free port,
# with its own configuration and keys under a temporary directory, and stopped by its process
# id; nothing of the machine's own is used.
#
#   bash bench/load_run.sh [--callers N] [--wait SECONDS] [--ways telnet,ssh] [--seed S]
#                          [--hangups FRACTION]
#
# For each way it reports applications spooled against applications confirmed, the program's
# processor seconds per caller-minute while all callers wait at the title and then in a field,
# resident memory per caller, key-to-echo latency p50 and p99 under the load, and processes
# left behind. It builds nothing: run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${TALVIK_BUILD_DIR:-build}")

callers=50
wait_seconds=20
ways=telnet,ssh
seed=1
hangups=0.2
while (($#)); do
  case "$1" in
    --callers) callers=$2; shift 2 ;;
    --wait) wait_seconds=$2; shift 2 ;;
    --ways) ways=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --hangups) hangups=$2; shift 2 ;;
    *) echo "usage: $0 [--callers N] [--wait SECONDS] [--ways telnet,ssh] [--seed S]" \
            "[--hangups FRACTION]" >&2
       exit 2 ;;
  esac
done

program=$build_dir/bin/talvik
driver=$build_dir/bin/load_callers
for f in "$program" "$driver"; do
  [ -x "$f" ] || { echo "$f is not built: run scripts/setup.sh" >&2; exit 1; }
done
needs() {  # the options a way needs, as the program's --help names them
  local option
  for option in "$@"; do
    "$program" --help 2>&1 </dev/null | grep -q -- "$option" ||
      { echo "the program has no $option option" >&2; exit 1; }
  done
}
[[ ",$ways," != *,telnet,* ]] || needs --stdio --telnet --spool
[[ ",$ways," != *,ssh,* ]] || needs --stdio --spool

root=$(mktemp -d "${TMPDIR:-/tmp}/talvik-load-XXXXXX")
chmod 755 "$root"
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM -- "-$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap 'stop_server; rm -rf "$root"' EXIT
cp -r "$build_dir/sample" "$root/screens"

wait_for_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# The program's processes still running in the run's directories once a way is done.
left_in_root() {
  local n=0 p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/cwd" 2>/dev/null)" = "$root/screens" ] && n=$((n + 1))
  done
  echo "$n"
}

status=0
run_callers() {  # way spool [driver options...]
  local way=$1 spool=$2
  shift 2
  echo "== $way: $callers callers"
  "$driver" --way "$way" --port "$port" --callers "$callers" --wait "$wait_seconds" --seed "$seed" \
    --hangups "$hangups" --program "$program" --server-pid "$server_pid" --spool "$spool" "$@" ||
    status=1
  stop_server
  local left
  left=$(left_in_root)
  echo "processes left in the screens' directory after the server stopped: $left"
  [ "$left" -eq 0 ] || status=1
}

if [[ ",$ways," == *,telnet,* ]]; then
  port=$("$driver" --free-port)
  mkdir -p "$root/spool-telnet"
  (cd "$root/screens" &&
     exec setsid socat -lf "$root/socat.log" \
       "TCP-LISTEN:$port,bind=127.0.0.1,fork,reuseaddr,backlog=128" \
       "EXEC:$program --stdio --telnet --spool $root/spool-telnet") &
  server_pid=$!
  wait_for_port "$port" || { echo "socat did not listen" >&2; cat "$root/socat.log" >&2; exit 1; }
  run_callers telnet "$root/spool-telnet"
fi

if [[ ",$ways," == *,ssh,* ]]; then
  [ -x /usr/sbin/sshd ] || { echo "no /usr/sbin/sshd: run scripts/setup.sh" >&2; exit 1; }
  [ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd  # privilege separation, as the ssh service makes it
  user=$(id -un)
  port=$("$driver" --free-port)
  mkdir -p "$root/ssh" "$root/spool-ssh"
  ssh-keygen -q -t ed25519 -N '' -C host -f "$root/ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -C caller -f "$root/ssh/caller_key"
  echo "restrict,pty $(cat "$root/ssh/caller_key.pub")" >"$root/ssh/authorized_keys"
  echo "[127.0.0.1]:$port $(cat "$root/ssh/host_key.pub")" >"$root/ssh/known_hosts"
  cat >"$root/ssh/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $root/ssh/host_key
PidFile none
UsePAM no
StrictModes no
AuthenticationMethods publickey
AuthorizedKeysFile $root/ssh/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
DisableForwarding yes
PermitTunnel no
PrintMotd no
PrintLastLog no
MaxStartups 200
LogLevel ERROR
Match User $user
  ForceCommand cd $root/screens && exec $program --stdio --spool $root/spool-ssh
EOF
  setsid /usr/sbin/sshd -D -e -f "$root/ssh/sshd_config" 2>"$root/sshd.log" &
  server_pid=$!
  wait_for_port "$port" || { echo "sshd did not listen" >&2; cat "$root/sshd.log" >&2; exit 1; }
  run_callers ssh "$root/spool-ssh" --key "$root/ssh/caller_key" \
    --known-hosts "$root/ssh/known_hosts" --user "$user"
fi
exit "$status"
