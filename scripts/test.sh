#!/usr/bin/env bash
# Installs what the build needs, builds NORBA and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/packages.sh
source "$here/scripts/packages.sh"
# shellcheck disable=SC2119 # no packages named: it installs the default list
norba_install_packages

build="${NORBA_BUILD_DIR:-$here/build}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# shellcheck disable=SC2086 # NORBA_CMAKE_ARGS holds several arguments, split on purpose
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${NORBA_BUILD_TYPE:-RelWithDebInfo}" \
  -DNORBA_WARNINGS_AS_ERRORS="$werror" ${NORBA_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
# Tests that drive a real stack run as root only; install its packages once, before they run in parallel.
if [ "$(id -u)" -eq 0 ]; then
  bash "$here/stackkit/make-stack" --packages-only
fi
cd "$build"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
  # The causes once more, at the end where a shortened console shows them.
  echo "==== what the tests that did not pass printed of their failures"
  awk -f "$here/scripts/failures.awk" Testing/Temporary/LastTest.log
fi
exit "$status"
