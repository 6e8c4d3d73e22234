#!/bin/bash
# Benchmark, run by hand as root: how long the demo stack's control script takes to start and to
# stop both servers, on a machine with no extra processes and with many idle ones (its process
# look-ups must not grow with the number of processes). Lays out a stack in a temporary folder on
# free ports with stackkit/make-stack, and removes it afterwards.
#
#   bash bench/norba_start_stop.sh [--rounds N] [--idle N] [--control FILE]
#
#   --rounds N      start/stop rounds for each case (default 5); the median is reported
#   --idle N        idle processes of the second case (default 500)
#   --control FILE  time this control script instead of stackkit/norba (to compare versions)
#
# Exits 0 when starting and stopping with the idle processes take less than twice as long.
set -u
export PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C

HERE=$(cd -P -- "$(dirname -- "$0")" && pwd)
MAKE_STACK=$HERE/../stackkit/make-stack
ROUNDS=5
IDLE=500
CONTROL=
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) ROUNDS=$2; shift 2 ;;
        --idle) IDLE=$2; shift 2 ;;
        --control) CONTROL=$(readlink -f -- "$2"); shift 2 ;;
        *) sed -n '2,/^set -u/p' "$0" | sed '$d' >&2; exit 64 ;;
    esac
done
[[ $ROUNDS =~ ^[1-9][0-9]*$ && $IDLE =~ ^[0-9]+$ ]] || { echo "rounds and idle are numbers" >&2; exit 64; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: the stack's servers start as root and drop to their own users" >&2; exit 1; }

TMP=$(mktemp -d /tmp/norba-bench.XXXXXX)
chmod 755 "$TMP" # the servers' users must be able to reach the stack
R=$TMP/stack
SLEEPERS=()
cleanup() {
    [ -x "$R/norba" ] && "$R/norba" stop > /dev/null 2>&1
    [ ${#SLEEPERS[@]} -eq 0 ] || kill "${SLEEPERS[@]}" 2>/dev/null
    wait 2>/dev/null
    rm -rf -- "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Ports nothing listens on, reserved for this run (the tests' own helper).
source "$HERE/../tests/testmain/test_ports.sh"
# shellcheck disable=SC2015 # all three ports reserved, else it stops
norba_reserve_port HTTP && norba_reserve_port HTTPS && norba_reserve_port MYSQL \
    || { echo "no free ports" >&2; exit 1; }
echo "Laying out a demo stack at $R ..."
"$MAKE_STACK" "$R" --http-port "$HTTP" --https-port "$HTTPS" --mysql-port "$MYSQL" > "$TMP/make.log" 2>&1 \
    || { tail -n 20 "$TMP/make.log" >&2; exit 1; }
[ -z "$CONTROL" ] || install -m 755 -- "$CONTROL" "$R/norba"

# Seconds one control word takes; fails, saying why, when the word fails.
timed() { # WORD
    local t0=$EPOCHREALTIME out
    out=$("$R/norba" "$1" 2>&1) || { printf 'norba %s failed:\n%s\n' "$1" "$out" >&2; return 1; }
    awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m }'; }

# Sets START and STOP to the median seconds of ROUNDS start/stop rounds.
measure() {
    local starts=() stops=() i t
    for ((i = 0; i < ROUNDS; i++)); do
        t=$(timed start) || exit 1; starts+=("$t")
        t=$(timed stop) || exit 1; stops+=("$t")
    done
    START=$(printf '%s\n' "${starts[@]}" | median)
    STOP=$(printf '%s\n' "${stops[@]}" | median)
}

measure
START0=$START STOP0=$STOP
echo "Starting $IDLE idle processes ..."
for ((i = 0; i < IDLE; i++)); do
    sleep 100000 &
    SLEEPERS+=($!)
done
measure
START1=$START STOP1=$STOP
kill "${SLEEPERS[@]}" 2>/dev/null; wait 2>/dev/null; SLEEPERS=()

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
RSTART=$(ratio "$START1" "$START0")
RSTOP=$(ratio "$STOP1" "$STOP0")
echo
echo "norba start / stop, median seconds of $ROUNDS rounds ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %-26s %7s %7s\n' "" start stop
printf '  %-26s %7s %7s\n' "no extra processes" "$START0" "$STOP0"
printf '  %-26s %7s %7s\n' "$IDLE idle processes" "$START1" "$STOP1"
printf '  %-26s %7s %7s\n' "ratio" "$RSTART" "$RSTOP"
awk -v a="$RSTART" -v b="$RSTOP" 'BEGIN { exit !(a < 2 && b < 2) }'
