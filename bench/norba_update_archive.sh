#!/bin/bash
# Benchmark, run by hand as root: what the stack's update engine costs to read and apply archives whose
# headers or entries are many or large. For each case it lays out a fresh stack of files (no servers) in a
# temporary folder with the engine of stackkit/ and a fresh update key, then times, with /usr/bin/time,
# one signed update made for it:
#
#   pax-records      one PAX extended header of 1 MiB of 6-byte records before one file
#   pax-8-before-3   8 such headers before each of 3 files (GNU tar reads only the last of each 8, so
#                    the engine refuses the archive at the second)
#   global-linkpath  one global PAX header holding a 1 MiB linkpath record, then 300 empty files
#   deep-10k         10,000 empty files below 63 folders of 255-byte names from the stack root (GNU long
#                    names of 16 KiB)
#   deep-40k         40,000 such files (a 664 MiB archive)
#   tiny-20k         20,000 files of a few bytes in 100 folders
#
#   bash bench/norba_update_archive.sh [--stackkit DIR] [--timeout SECONDS] [--max-memory MIB] [--keep]
#                                      [CASE...]
#
#   --stackkit DIR     the engine of DIR (its norba-update and norba_update/) instead of this stackkit/
#   --timeout SECONDS  a case still running after it is stopped and reported so (default 1200)
#   --max-memory MIB   the address space each run may use (ulimit -v), so that a run that grows without
#                      bound stops on a MemoryError instead of crowding out the machine
#   --keep             leave the temporary folder in place
#   CASE...            only these cases (default: all)
#
# Prints one line per case: its exit status, elapsed seconds, peak resident memory and the engine's
# first marker line.
set -u
export PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C

HERE=$(cd -P -- "$(dirname -- "$0")" && pwd)
STACKKIT=$HERE/../stackkit
TIMEOUT=1200
MEMORY=
KEEP=
CASES=()
while [ $# -gt 0 ]; do
    case $1 in
        --stackkit) STACKKIT=$(readlink -f -- "$2"); shift 2 ;;
        --timeout) TIMEOUT=$2; shift 2 ;;
        --max-memory) MEMORY=$2; shift 2 ;;
        --keep) KEEP=1; shift ;;
        -*) sed -n '2,/^set -u/p' "$0" | sed '$d' >&2; exit 64 ;;
        *) CASES+=("$1"); shift ;;
    esac
done
[[ $TIMEOUT =~ ^[1-9][0-9]*$ ]] || { echo "the timeout is a number of seconds" >&2; exit 64; }
[[ -z $MEMORY || $MEMORY =~ ^[1-9][0-9]*$ ]] || { echo "the memory limit is a number of MiB" >&2; exit 64; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: the update engine runs only as root" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
[ ${#CASES[@]} -gt 0 ] || CASES=(pax-records pax-8-before-3 global-linkpath deep-10k deep-40k tiny-20k)

TMP=$(mktemp -d /tmp/norba-bench-archive.XXXXXX)
cleanup() { if [ -n "$KEEP" ]; then echo "kept $TMP"; else rm -rf -- "$TMP"; fi; }
trap cleanup EXIT
"$HERE/../stackkit/publish-update" keygen "$TMP/keys" > /dev/null || exit 1

# A stack of files at version 9.26.13 with the engine and the key, nothing else.
fresh_stack() {
    R=$TMP/stack
    rm -rf -- "$R"
    mkdir -p "$R/bin" "$R/etc/norba" "$R/www"
    cp "$STACKKIT/norba-update" "$R/bin/"
    [ -d "$STACKKIT/norba_update" ] && cp -r "$STACKKIT/norba_update" "$R/bin/"
    cp "$TMP/keys/update-key.pem" "$R/etc/norba/update-key.pem"
    chmod 755 "$R" "$R/etc" "$R/etc/norba"
    chmod 644 "$R/etc/norba/update-key.pem"
    echo 9.26.13 > "$R/etc/norba/version"
}

# make_archive CASE: writes $TMP/CASE/9.26.14.update.tar, header by header, and signs it.
make_archive() {
    mkdir -p "$TMP/$1"
    python3 - "$TMP/$1/9.26.14.update.tar" "$1" <<'PY' || exit 1
import sys
out, case = sys.argv[1], sys.argv[2]

def header(name, size=0, kind=b"0"):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108], h[108:116], h[116:124] = b"0000644\0", b"0000000\0", b"0000000\0"
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"%011o\0" % 1700000000
    h[156:157] = kind
    h[257:265] = b"ustar  \0" if kind in (b"L", b"K") else b"ustar\x0000"
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)

def member(name, data=b"", kind=b"0"):
    return header(name, len(data), kind) + data + bytes(-len(data) % 512)

def record(key, value):  # one "LENGTH key=value\n" record
    body = b" %s=%s\n" % (key, value)
    length = len(body) + 1
    while len(str(length)) + len(body) != length:
        length += 1
    return str(length).encode() + body

MIB = 1 << 20
six_byte_records = b"6 a=b\n" * (MIB // 6)
with open(out, "wb") as f:
    f.write(member(b".norba-update", b"from=9.26.13\nto=9.26.14\n"))
    if case == "pax-records":
        f.write(member(b"PaxHeader/one", six_byte_records, b"x") + member(b"www/one.html", b"one\n"))
    elif case == "pax-8-before-3":
        for i in range(3):
            f.write(member(b"PaxHeader/f", six_byte_records, b"x") * 8 + member(b"www/f%d.html" % i, b"f\n"))
    elif case == "global-linkpath":
        value = b"a" * (MIB - 32)
        f.write(member(b"GlobalHead/1", record(b"linkpath", value), b"g"))
        for i in range(300):
            f.write(member(b"www/empty/e%03d" % i))
    elif case in ("deep-10k", "deep-40k"):
        folder = b"/".join(b"%03d" % i + b"d" * 252 for i in range(63))  # 64 names with the file's
        for i in range(10000 if case == "deep-10k" else 40000):
            name = folder + b"/f%05d" % i
            f.write(member(b"././@LongLink", name + b"\0", b"L") + header(name[:100]))
    elif case == "tiny-20k":
        for i in range(20000):
            f.write(member(b"www/tiny/d%02d/f%05d" % (i % 100, i), b"tiny file %d\n" % i))
    else:
        raise SystemExit("unknown case " + case)
    f.write(bytes(1024))
PY
    openssl dgst -sha256 -sign "$TMP/keys/update-signing.key" -out "$TMP/$1/9.26.14.update.tar.sig" \
        "$TMP/$1/9.26.14.update.tar" || exit 1
}

measure() {
    local label=$1 status seconds kb size
    shift
    size=$(( $(stat -c %s "$TMP/$label/9.26.14.update.tar") >> 20 ))
    (
        [ -n "$MEMORY" ] && ulimit -v $((MEMORY * 1024))
        exec /usr/bin/time -o "$TMP/time" -f "%e %M" timeout "$TIMEOUT" "$@"
    ) > "$TMP/out" 2>&1
    status=$?
    read -r seconds kb < <(tail -n 1 "$TMP/time")
    [ $status -eq 124 ] && seconds=">$TIMEOUT"
    printf '%-16s %4d MiB  status %3d  %8s s  %6d MB peak  %s\n' "$label" "$size" "$status" "$seconds" \
        $((kb / 1024)) "$(grep -m1 -o 'NORBA_[A-Z_]* .*' "$TMP/out" | cut -c1-90)"
}

echo "engine: $STACKKIT/norba-update; $(nproc) processors"
for c in "${CASES[@]}"; do
    make_archive "$c"
    fresh_stack
    sync
    measure "$c" "$R/bin/norba-update" apply "$TMP/$c/9.26.14.update.tar" "$TMP/$c/9.26.14.update.tar.sig"
    rm -rf -- "${TMP:?}/$c" "${R:?}"
done
