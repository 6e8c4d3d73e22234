#!/usr/bin/env bash
# Installs what is missing, builds NORBA, lays out the demo stack at the stack root when it is not
# there yet, and starts NORBA against it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/packages.sh
source "$here/scripts/packages.sh"

echo "==> [1/3] Checking the Debian packages NORBA needs"
# shellcheck disable=SC2119 # no packages named: it installs the default list
norba_install_packages

build="${NORBA_BUILD_DIR:-$here/build}"
echo "==> [2/3] Building NORBA in $build (the first build takes a few minutes)"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${NORBA_BUILD_TYPE:-RelWithDebInfo}" > /dev/null
cmake --build "$build" -j "$(nproc)" --target NORBA

# A port is free when nothing on this machine answers on it.
# shellcheck disable=SC2016 # $1 is for the inner bash
port_free() { ! timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" 2>/dev/null; }

stack_root=/Applications/NORBA/norbafiles
if [ ! -x "$stack_root/norba" ]; then
  # The addresses NORBA opens (dashboard, phpMyAdmin) assume the standard ports; where another
  # server holds one of them, the stack falls back to its own.
  if port_free 80 && port_free 443 && port_free 3306; then
    ports=(--http-port 80 --https-port 443 --mysql-port 3306)
    echo "==> [3/3] Laying out the demo stack at $stack_root on ports 80, 443 and 3306"
  else
    ports=()
    echo "==> [3/3] Laying out the demo stack at $stack_root on ports 18080, 18443 and 13306" \
         "(80, 443 or 3306 is taken; the dashboard and phpMyAdmin links assume port 80)"
  fi
  norba_sudo bash "$here/stackkit/make-stack" "$stack_root" "${ports[@]}" --for-norba
else
  echo "==> [3/3] Using the demo stack at $stack_root"
fi

echo "==> Starting NORBA: its Start button starts Apache and MySQL"
exec "$build/bin/NORBA" "$@"
