#!/usr/bin/env bash
# Installs what is missing, builds NORBA, lays out the demo stack at the stack root when it is not
# there yet, and starts NORBA against it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/packages.sh
source "$here/scripts/packages.sh"
norba_install_packages

build="${NORBA_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${NORBA_BUILD_TYPE:-RelWithDebInfo}"
cmake --build "$build" -j "$(nproc)" --target NORBA

stack_root=/Applications/NORBA/norbafiles
if [ ! -x "$stack_root/norba" ]; then
  echo "Laying out the demo stack at $stack_root"
  norba_sudo bash "$here/stackkit/make-stack" "$stack_root"
fi

exec "$build/bin/NORBA" "$@"
