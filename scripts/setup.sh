#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that the build, the tests and the benchmarks
# need, then configures and builds everything into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
          libansilove-dev libncurses-dev tmux
          scdoc dpkg-dev lintian man-db systemd
          openssh-server openssh-client socat telnet binkd
          chromium websocketd fonts-dejavu-core nginx openssl)
missing=()
# Node.js and npm for the web page, unless the machine has them from elsewhere.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  # Installing openssh-server, binkd or nginx would start the machine's own ssh service,
  # mailer or web server. The tests only need the programs (they start sshd, binkd and nginx
  # themselves, on ports and with configurations of their own), so services are not started
  # during the install, unless the machine already has a policy of its own for that.
  no_start=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    no_start=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$no_start" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$no_start"
    trap '"${sudo_cmd[@]}" rm -f "$no_start"' EXIT
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ -n "$no_start" ]; then
    "${sudo_cmd[@]}" rm -f "$no_start"
    trap - EXIT
  fi
  # binkd's package also adds itself to inetd where there is one; no test needs that.
  if [[ " ${missing[*]} " == *" binkd "* ]] && command -v update-inetd >/dev/null; then
    "${sudo_cmd[@]}" update-inetd --disable binkp || true
  fi
  # Nor is the web server installed here started at the next boot (it would take port 80).
  if [[ " ${missing[*]} " == *" nginx "* ]] && [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --quiet nginx 2>/dev/null || true
  fi
fi

# The web page's packages, exactly as web/package-lock.json pins them; no install scripts run.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

build_dir=${TALVIK_BUILD_DIR:-build}

# The nodelist compilers of two mailers (ifcico's ifindex, CrashMail's crashlist), to which a
# test hands the nodelist entries of the coordinator's tool. Installing them would set up a
# mailer, so their packages are only downloaded and unpacked into the build directory.
compilers="$build_dir/nodelist-compilers"
if [ ! -x "$compilers/usr/lib/ifmail/ifindex" ] || [ ! -x "$compilers/usr/bin/crashlist" ]; then
  debs=$(mktemp -d)
  chmod 1777 "$debs"  # apt downloads as its own user
  download() { (cd "$debs" && apt-get download -qq ifcico crashmail 2>/dev/null); }
  fetched=yes
  if ! download; then
    # The package lists may be missing or old on a fresh machine.
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq || true
    download || fetched=
  fi
  if [ -n "$fetched" ]; then
    rm -rf "$compilers"
    mkdir -p "$compilers"
    for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$compilers"; done
  else
    echo "warning: ifcico and crashmail could not be downloaded; the nodelist compilers' test will be skipped" >&2
  fi
  rm -rf "$debs"
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${TALVIK_BUILD_TYPE:-RelWithDebInfo} ${TALVIK_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
