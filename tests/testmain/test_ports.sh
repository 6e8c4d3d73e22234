# shellcheck shell=bash
# Ports for the servers of a shell test, the same way as the C++ tests' LHTestPorts: outside the
# kernel's range for outgoing connections (a client anywhere may take such a port before the
# server binds it), above 1023, and each held by a lock file under /tmp for as long as this shell
# runs, so that tests and programs running side by side never pick the same one.
# Source it; needs bash and flock.

NORBA_PORT_LOCKS=/tmp/norba-test-ports

# norba_reserve_port NAME: sets the variable NAME to a port nothing listens on and keeps its lock
# open in this shell (so never call it in a command substitution). Fails when no port is left.
norba_reserve_port() {
    local low=32768 high=60999 lowest from to width count start k p fd file
    read -r low high < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
    # shellcheck disable=SC2174 # only the last folder is the shared one that needs mode 1777
    mkdir -p -m 1777 -- "$NORBA_PORT_LOCKS" 2>/dev/null
    # Ports from 10000 up (the well-known development servers sit below), else from 1024 up; the
    # range [from, to] of them is left out.
    for lowest in 10000 1024; do
        from=$((low > lowest ? low : lowest)) to=$((high < 65535 ? high : 65535))
        width=$((to >= from ? to - from + 1 : 0))
        count=$((65536 - lowest - width))
        [ "$count" -gt 0 ] && break
    done
    [ "$count" -gt 0 ] || return 1
    start=$(((RANDOM << 15 | RANDOM) % count))
    for ((k = 0; k < count; k++)); do
        p=$((lowest + (start + k) % count))
        [ "$width" -eq 0 ] || [ "$p" -lt "$from" ] || p=$((p + width))
        file=$NORBA_PORT_LOCKS/$p.lock
        [ ! -L "$file" ] || continue
        [ -e "$file" ] || : 2>/dev/null >> "$file"
        exec {fd}< "$file" 2>/dev/null || continue
        # shellcheck disable=SC2016 # $1 is for the inner bash
        if flock -n "$fd" && ! timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$p" 2>/dev/null; then
            printf -v "$1" '%s' "$p"
            return 0
        fi
        exec {fd}<&-
    done
    return 1
}
