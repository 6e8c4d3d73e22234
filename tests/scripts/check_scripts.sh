#!/bin/bash
# Every shell script of the tree read by the shell it is written for (dash, Debian's /bin/sh, for
# POSIX ones; bash for the rest) and by ShellCheck, and the Perl programs by perl -c. A finding is
# fixed, or suppressed on its line with the reason. Skips (77) where a tool is missing.
set -uo pipefail
ROOT=${NORBA_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$ROOT" || exit 1
for tool in dash bash shellcheck perl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# The shell scripts: those with a shell's #! line, the fragments that name their shell to
# ShellCheck, and the files sourced by them. Python and other programs are left out.
scripts=()
while IFS= read -r -d '' f; do
    first=$(head -n 1 -- "$f")
    case "$first" in
        '#!/bin/sh'*|'#!/bin/bash'*|'#!/usr/bin/env bash'*|'#!/usr/bin/env sh'*|'# shellcheck shell='*) scripts+=("$f") ;;
    esac
done < <(find src stackkit scripts bench tests .ci -type f \( -name '*.sh' -o ! -name '*.*' \) -print0 | sort -z)

failed=0
checked=0
for f in "${scripts[@]}"; do
    first=$(head -n 1 -- "$f")
    case "$first" in
        '#!/bin/sh'*|'#!/usr/bin/env sh'*|'# shellcheck shell=sh'*) syntax=dash ;;
        *) syntax=bash ;;
    esac
    if ! out=$("$syntax" -n "$f" 2>&1); then
        echo "FAIL: $syntax -n $f"; echo "$out"; failed=$((failed + 1))
    fi
    # -x follows the files a script sources, named by their `# shellcheck source=` lines.
    if ! out=$(shellcheck -x --source-path=SCRIPTDIR -- "$f" 2>&1); then
        echo "FAIL: shellcheck $f"; echo "$out"; failed=$((failed + 1))
    fi
    checked=$((checked + 1))
done
while IFS= read -r -d '' f; do
    if ! out=$(perl -c -- "$f" 2>&1); then
        echo "FAIL: perl -c $f"; echo "$out"; failed=$((failed + 1))
    fi
    checked=$((checked + 1))
done < <(find src stackkit scripts bench tests -type f -name '*.pl' -print0 | sort -z)

echo "$checked files checked, $failed findings"
[ "$failed" -eq 0 ]
