#!/usr/bin/env bash
# Builds the Debian package and checks it as a new user would meet it:
#   - built a second time, in a build directory of its own, it is the same bytes;
#   - lintian finds no error and no warning in it;
#   - it holds what the README's recipes need (the web page, the systemd units, the door
#     launcher), its units pass systemd-analyze verify and are rated "OK" or better by
#     systemd-analyze security, and its README names nothing only the source tree has;
#   - unpacked into a scratch root (dpkg -x), every manual page renders without a warning;
#   - the unpacked talvik-picture copies the sample set into a fresh directory, and the unpacked
#     talvik runs there under tmux with no COMSPEC (so its own interpreter is found in the
#     package's libexec directory): the title, the menu, choice 5, exit status 0.
# Environment: TALVIK_BUILD_DIR (default build). Ends with status 1 when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TALVIK_BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)" >/dev/null
rm -f "$build_dir"/talvik_*.deb
cmake --build "$build_dir" --target package >/dev/null
debs=("$build_dir"/talvik_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no talvik_*.deb made"; exit 1; }
deb=${debs[0]}
echo "Package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/talvik-package.XXXXXX")
tmux_socket="$scratch/tmux.sock"
tmux_cmd=(tmux -S "$tmux_socket" -f /dev/null)
cleanup() {
  "${tmux_cmd[@]}" kill-server >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The same sources make the same package: a second build elsewhere, of only what the package
# holds, with the first one's build type.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
again="$scratch/build-again"
cmake -S . -B "$again" -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF -DTALVIK_BENCH=OFF >/dev/null
cmake --build "$again" -j "$(nproc)" >/dev/null
cmake --build "$again" --target package >/dev/null
if cmp -s "$deb" "$again/$(basename "$deb")"; then
  echo "Built twice, the same $(stat -c %s "$deb") bytes"
else
  fail "a second build made a different package"
  diff <(dpkg-deb -c "$deb"; dpkg-deb -I "$deb") \
       <(dpkg-deb -c "$again/$(basename "$deb")"; dpkg-deb -I "$again/$(basename "$deb")") || true
  for file in $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}'); do
    cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$file") \
           <(dpkg-deb --fsys-tarfile "$again/$(basename "$deb")" | tar -xOf - "$file") ||
      echo "  differs: $file"
  done
fi
rm -rf "$again"

# lintian, as root in CI, says so on standard error; the tags go to standard output.
lintian_out=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || fail "lintian: errors or warnings"
[ -z "$lintian_out" ] || echo "$lintian_out"

root="$scratch/root"
dpkg -x "$deb" "$root"

# The recipes work from the package alone.
for file in usr/share/talvik/www/index.html \
            usr/lib/systemd/system/talvik-telnet.socket usr/lib/systemd/system/talvik-telnet@.service \
            usr/lib/systemd/system/talvik-web.service usr/libexec/talvik/talvik-door-launcher \
            usr/share/doc/talvik/README.md; do
  [ -e "$root/$file" ] || fail "the package has no /$file"
done
# The terminal's files go by their versions (xterm-6.0.0.js).
if compgen -G "$root/usr/share/talvik/www/xterm-[0-9]*.js" >/dev/null; then
  grep -q "^Files: web/node_modules/" "$root/usr/share/doc/talvik/copyright" ||
    fail "the copyright file names none of the npm packages the web page bundles"
else
  fail "the package has no /usr/share/talvik/www/xterm-VERSION.js"
fi
if ! leftovers=$(sh packaging/readme-leftovers.sh "$root/usr/share/doc/talvik/README.md"); then
  fail "the installed README names what only the source tree has (mark it as sources):"
  echo "$leftovers"
fi

# The units: the commands they name are the package's, which is only unpacked here.
units=("$root"/usr/lib/systemd/system/*)
verify=$(systemd-analyze verify --man=no "${units[@]}" 2>&1 |
         grep -vE "Command /usr/bin/(talvik|websocketd) is not executable" || true)
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
for unit in "$root"/usr/lib/systemd/system/*.service; do
  # 4.9 and below is "OK" or better.
  rating=$(systemd-analyze security --offline=true --threshold=49 "$unit" 2>&1 | grep "Overall exposure") ||
    fail "$(basename "$unit") is rated worse than OK: $rating"
  echo "$rating"
done

pages=("$root"/usr/share/man/man*/*)
[ ${#pages[@]} -gt 0 ] && [ -f "${pages[0]}" ] || fail "no manual pages in the package"
for program in "$root"/usr/bin/* "$root"/usr/libexec/talvik/*; do
  name=$(basename "$program")
  [ -f "$root/usr/share/man/man1/$name.1.gz" ] || fail "no manual page for $name"
done
for page in "${pages[@]}"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot render $page"
  [ -z "$warnings" ] || fail "man warns about $(basename "$page"): $warnings"
done

# Every option a program's --help names is in its manual page.
for program in "$root"/usr/bin/* "$root"/usr/libexec/talvik/*; do
  name=$(basename "$program")
  page_text=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/$name.1.gz" 2>/dev/null || true)
  for option in $("$program" --help 2>/dev/null | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -qF -- "$option" <<<"$page_text" || fail "$name --help names $option, its manual page does not"
  done
done

home="$scratch/home"
"$root/usr/bin/talvik-picture" samples "$home/talvik" || fail "talvik-picture samples"
if "$root/usr/bin/talvik-picture" samples "$home/talvik" 2>/dev/null; then
  fail "talvik-picture samples overwrote the copied set"
fi

# The program under tmux, as a user would start it; its exit status is written beside it.
status_file="$scratch/status"
"${tmux_cmd[@]}" new-session -d -x 80 -y 25 -s install \
  "cd '$home/talvik' && env -u COMSPEC '$root/usr/bin/talvik'; echo \$? >'$status_file'; sleep 60"
screen() { "${tmux_cmd[@]}" capture-pane -p -t install 2>/dev/null || true; }
# Waits up to 30 seconds for a text on the screen, or (with no text) for the program's end.
wait_for() {
  for _ in $(seq 1 1500); do
    if [ -n "$1" ]; then
      screen | grep -qF -- "$1" && return 0
    else
      [ -s "$status_file" ] && return 0
    fi
    sleep 0.02
  done
  return 1
}
if wait_for "Press 'J'"; then
  echo "The title is shown"
  "${tmux_cmd[@]}" send-keys -t install J
  if wait_for "Please Select A Number (1-5):"; then
    echo "The menu is shown"
    "${tmux_cmd[@]}" send-keys -t install 5 Enter
    if wait_for ""; then
      [ "$(cat "$status_file")" = 0 ] || fail "talvik ended with status $(cat "$status_file")"
      echo "Choice 5 ended it with status $(cat "$status_file")"
    else
      fail "talvik did not end after choice 5"
    fi
  else
    fail "no menu after J"
  fi
else
  fail "no title screen"
fi
((failed == 0)) || { echo "The screen:"; screen; }
exit "$failed"
