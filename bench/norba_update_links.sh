#!/bin/bash
# Benchmark, run by hand as root: what the stack's update engine costs to check links on a large stack.
# Lays out a stack of files (no servers) in a temporary folder with the engine of stackkit/ and a
# fresh update key, 100,000 files and 10,000 links in www/site, a user's chain of 40 links of 4,094
# bytes (1,637 names) each in www/projects/chain, every link passing through the link www/hub; then
# times, with /usr/bin/time, one signed update or core package for each case:
#
#   one-link        an update placing one link that no other link passes (nothing else is followed)
#   relink-hub      an update moving www/hub: all 10,040 links are followed (and stay inside)
#   chain-archive   an update carrying a chain of 40 such links itself, each checked as it is placed
#   install-core    a core package installed beside them (every link of the stack read)
#
#   bash bench/norba_update_links.sh [--stackkit DIR] [--timeout SECONDS] [--keep]
#
#   --stackkit DIR     the engine of DIR (its norba-update and norba_update/) instead of this stackkit/
#   --timeout SECONDS  a case still running after it is stopped and reported so (default 600)
#   --keep             leave the temporary stack in place
#
# Prints one line per case: its exit status, elapsed seconds and peak resident memory.
set -u
export PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C

HERE=$(cd -P -- "$(dirname -- "$0")" && pwd)
STACKKIT=$HERE/../stackkit
TIMEOUT=600
KEEP=
while [ $# -gt 0 ]; do
    case $1 in
        --stackkit) STACKKIT=$(readlink -f -- "$2"); shift 2 ;;
        --timeout) TIMEOUT=$2; shift 2 ;;
        --keep) KEEP=1; shift ;;
        *) sed -n '2,/^set -u/p' "$0" | sed '$d' >&2; exit 64 ;;
    esac
done
[[ $TIMEOUT =~ ^[1-9][0-9]*$ ]] || { echo "the timeout is a number of seconds" >&2; exit 64; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: the update engine runs only as root" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

TMP=$(mktemp -d /tmp/norba-bench-links.XXXXXX)
R=$TMP/stack
# shellcheck disable=SC2015 # echo cannot fail: keep the folder or remove it
cleanup() { [ -n "$KEEP" ] && echo "kept $TMP" || rm -rf -- "$TMP"; }
trap cleanup EXIT

mkdir -p "$R/bin" "$R/etc/norba" "$R/www"
cp "$STACKKIT/norba-update" "$R/bin/"
[ -d "$STACKKIT/norba_update" ] && cp -r "$STACKKIT/norba_update" "$R/bin/"
"$HERE/../stackkit/publish-update" keygen "$TMP/keys" > /dev/null || exit 1
cp "$TMP/keys/update-key.pem" "$R/etc/norba/update-key.pem"
chmod 755 "$R" "$R/etc" "$R/etc/norba"
chmod 644 "$R/etc/norba/update-key.pem"
echo 9.26.13 > "$R/etc/norba/version"

echo "laying out 100,000 files and 10,040 links in $R ..."
python3 - "$R" <<'PY'
import os, sys
root = sys.argv[1]
www = os.path.join(root, "www")
os.mkdir(os.path.join(www, "data"))
os.symlink("data", os.path.join(www, "hub"))
for d in range(1000):
    folder = os.path.join(www, "site", "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%02d" % f), "w") as out:
            out.write("page %d %d\n" % (d, f))
    for l in range(10):
        os.symlink("../../hub/../site/d%03d/f%02d" % (d, l), os.path.join(folder, "l%02d" % l))
chain = os.path.join(www, "projects", "chain")
os.makedirs(os.path.join(chain, "a", "a"))
os.symlink("../../hub/../projects/chain/a", os.path.join(chain, "c0"))
for k in range(1, 40):
    os.symlink("c%d/" % (k - 1) + "a/../" * 818, os.path.join(chain, "c%d" % k))
PY

# archive NAME ENTRY...: a signed tar of "f path data", "d path" and "l path target" entries.
archive() {
    local name=$1
    shift
    python3 - "$TMP/$name" "$@" <<'PY' || exit 1
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as tar:
    for line in sys.argv[2:]:
        kind, path, rest = (line.split(" ", 2) + [""])[:3]
        info = tarfile.TarInfo(path)
        info.mtime = 1700000000
        if kind == "f":
            info.size, info.mode = len(rest.encode()), 0o755 if rest.startswith("#!") else 0o644
            tar.addfile(info, io.BytesIO(rest.encode()))
        else:
            info.type, info.mode, info.linkname = (tarfile.DIRTYPE if kind == "d" else tarfile.SYMTYPE), 0o755, rest
            tar.addfile(info)
PY
    openssl dgst -sha256 -sign "$TMP/keys/update-signing.key" -out "$TMP/$name.sig" "$TMP/$name" || exit 1
}

measure() {
    local label=$1 status seconds kb
    shift
    /usr/bin/time -o "$TMP/time" -f "%e %M" timeout "$TIMEOUT" "$@" > "$TMP/out" 2>&1
    status=$?
    read -r seconds kb < <(tail -n 1 "$TMP/time")
    [ $status -eq 124 ] && seconds=">$TIMEOUT"
    printf '%-14s status %3d  %8s s  %6d MB peak  %s\n' "$label" "$status" "$seconds" $((kb / 1024)) \
        "$(grep -m1 -o 'NORBA_[A-Z_]* .*' "$TMP/out" | cut -c1-90)"
}

manifest() { printf 'f .norba-update from=%s\nto=%s\n' "$1" "$2"; }

archive 9.26.14.update.tar "$(manifest 9.26.13 9.26.14)" "l www/new-link index.html"
archive 9.26.15.update.tar "$(manifest 9.26.14 9.26.15)" "d www/data2" "l www/hub data2"
entries=("$(manifest 9.26.15 9.26.16)" "d www/chain/a/a" "l www/chain/c0 a")
for k in $(seq 1 39); do
    entries+=("l www/chain/c$k c$((k - 1))/$(printf 'a/../%.0s' $(seq 818))")
done
archive 9.26.16.update.tar "${entries[@]}"
archive core.tar "d bin" "d sbin" "f bin/php #!/bin/sh" "f sbin/php-fpm #!/bin/sh" "l bin/php-cgi php"

echo "engine: $STACKKIT/norba-update; $(nproc) processors"
measure one-link "$R/bin/norba-update" apply "$TMP/9.26.14.update.tar" "$TMP/9.26.14.update.tar.sig"
measure relink-hub "$R/bin/norba-update" apply "$TMP/9.26.15.update.tar" "$TMP/9.26.15.update.tar.sig"
measure chain-archive "$R/bin/norba-update" apply "$TMP/9.26.16.update.tar" "$TMP/9.26.16.update.tar.sig"
measure install-core "$R/bin/norba-update" install-core "$TMP/core.tar" "$TMP/core.tar.sig" php-8.3 8.3.14 \
    "$(openssl dgst -sha256 -r "$TMP/core.tar" | cut -d' ' -f1)"
