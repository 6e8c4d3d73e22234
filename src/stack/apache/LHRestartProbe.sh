# shellcheck shell=sh
# The shell functions that prove a restart of Apache from its pid file and error log (put together
# by LHApacheProbeFunctions() after the functions of LHRootChange.sh, whose norba_record_private
# and norba_pause they call). They read R, CTL and HTTPD as the host script set them. OUT (the
# control script's output of the restart) and T (scratch copy of log bytes) are private files,
# removed however the script ends and, after a kill, by the next run.
# LOG: Apache's main error log as the configuration names it; empty when there is none to read
# (syslog, a piped log).
norba_find_log() {
    DEFS="-D PHP"
    [ -f "$R/etc/norba/startssl" ] && DEFS="$DEFS -D SSL"
    # shellcheck disable=SC2086 # DEFS holds one or two defines: split into words on purpose
    LOG=$("$R/bin/httpd" -t -d "$R" -f "$HTTPD" $DEFS -D DUMP_RUN_CFG 2>/dev/null | sed -n 's/^Main ErrorLog: "\(.*\)"$/\1/p' | head -1)
    case "$LOG" in
        ""|syslog*|"|"*) LOG= ;;
        /*) ;;
        *) LOG="$R/$LOG" ;;
    esac
}
# Makes OUT and T and finds Apache's main error log.
norba_prepare() {
    OUT=$(mktemp /tmp/norba-apache.XXXXXX) || OUT=
    if [ -n "$OUT" ]; then norba_record_private "$OUT"; fi
    norba_find_log
    T=$(mktemp /tmp/norba-log.XXXXXX) || T=
    if [ -n "$T" ]; then norba_record_private "$T"; fi
}
norba_clean_up() { if [ -n "$OUT" ]; then rm -f "$OUT"; fi; if [ -n "$T" ]; then rm -f "$T"; fi; }
# The system tools whose form differs between systems, each written here once.
# The program a process runs, as an absolute path.
norba_program() { readlink "/proc/$1/exe" 2>/dev/null; }
# A file's size in bytes.
norba_size() { stat -c %s "$1" 2>/dev/null; }
# SHA-256 of standard input.
norba_digest() { /usr/bin/shasum -a 256; }
# N: the first N bytes of the log into T (T emptied for 0).
norba_primi() {
    if [ "$1" = 0 ]; then : > "$T"; else head -c "$1" "$LOG" > "$T" 2>/dev/null; fi
}
# The size of the log's current contents, a space and their digest.
norba_misura() {
    [ -n "$LOG" ] && [ -n "$T" ] || return 1
    if [ ! -e "$LOG" ]; then
        d=$(norba_digest < /dev/null) || return 1
        echo "0 $d"; return 0
    fi
    [ -f "$LOG" ] || return 1
    n=$(norba_size "$LOG") || return 1
    case "$n" in ""|*[!0-9]*) return 1 ;; esac
    norba_primi "$n" || return 1
    [ "$(norba_size "$T")" = "$n" ] || return 1
    d=$(norba_digest < "$T") || return 1
    echo "$n $d"
}
# LINE: the Unix time of a log line's bracketed time stamp, without its fraction of a second.
norba_epoca() {
    s=$(printf '%s\n' "$1" | sed -n 's/^\[\([^]]*\)\].*/\1/p' | sed 's/\.[0-9]*//')
    e=$(norba_seconds "$s") || return 1
    case "$e" in ""|*[!0-9]*) return 1 ;; esac
    echo "$e"
}
# A time stamp such as "Wed Dec 16 05:37:51 2026" as Unix seconds (GNU date reads "" as midnight).
norba_seconds() { [ -n "$1" ] || return 1; LC_ALL=C date -d "$1" '+%s' 2>/dev/null; }
# FILE PID: the last line of FILE saying "resuming normal operations" with this pid's tag.
norba_riga_del_pid() {
    awk -v p="[pid $2]" 'index($0, "resuming normal operations") && index($0, p) { l = $0 } END { print l }' "$1"
}
# FILE: the last such line without any pid tag.
norba_riga_senza_pid() {
    awk 'index($0, "resuming normal operations") && !index($0, "[pid ") { l = $0 } END { print l }' "$1"
}
# SINCE SIZE DIGEST PIDBEFORE CTLSTATUS: the restart probe: 0 proven, 1 not running or failed,
# 2 running but not proven.
norba_ripartito() {
    pid=$(head -n 1 "$R/logs/httpd.pid" 2>/dev/null)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    cmd=$(norba_program "$pid")
    [ "${cmd##*/}" = httpd ] || return 1
    case "$cmd" in "$R"/*) ;; *) return 1 ;; esac
    [ "$5" = 0 ] || return 1
    [ "$pid" != "$4" ] || return 2
    [ -n "$LOG" ] && [ -f "$LOG" ] || return 2
    [ -n "$2" ] && [ -n "$3" ] || return 2
    now=$(date '+%s') || return 2
    n=$(norba_size "$LOG") || return 2
    case "$now$n" in ""|*[!0-9]*) return 2 ;; esac
    appended=0
    if [ "$n" -ge "$2" ]; then
        norba_primi "$2" || return 2
        d=$(norba_digest < "$T") || return 2
        [ "$d" = "$3" ] && appended=1
    fi
    if [ "$appended" = 1 ]; then
        tail -c +$(($2 + 1)) "$LOG" > "$T" 2>/dev/null || return 2
        line=$(norba_riga_del_pid "$T" "$pid") || return 2
        [ -n "$line" ] && return 0
        line=$(norba_riga_senza_pid "$T") || return 2
        [ -n "$line" ] || return 1
        e=$(norba_epoca "$line") || return 2
        [ "$e" -le "$now" ] || return 1
        [ "$e" -ge "$1" ] || return 1
        [ "$e" -gt "$1" ] || return 2
        return 0
    fi
    line=$(norba_riga_del_pid "$LOG" "$pid") || return 2
    if [ -z "$line" ]; then line=$(norba_riga_senza_pid "$LOG") || return 2; fi
    [ -n "$line" ] || return 1
    e=$(norba_epoca "$line") || return 2
    [ "$e" -gt "$1" ] && [ "$e" -le "$now" ] && return 0
    return 1
}
# The same arguments: up to 15 probes a second apart; a running but unproven server ends the wait
# from the 4th probe. Leaves RESULT 0 proven, 1 failed, 2 running but unproven.
# shellcheck disable=SC2034 # RESULT is read by the restart block and by the recovery
norba_wait() {
    RESULT=1; k=0
    while [ "$k" -lt 15 ]; do
        k=$((k + 1))
        if [ "$k" = 1 ]; then norba_pause verify; fi
        norba_ripartito "$1" "$2" "$3" "$4" "$5"; a=$?
        if [ "$a" = 0 ]; then RESULT=0; return; fi
        if [ "$a" = 2 ]; then RESULT=2; [ "$k" -ge 4 ] && return; else RESULT=1; fi
        [ "$k" -lt 15 ] && sleep 1
    done
}
# PORT: the processes listening on a TCP port.
norba_listeners() { lsof -nP -iTCP:"$1" -sTCP:LISTEN -t 2>/dev/null; }
# The state before a restart: the log's size and digest, the time and Apache's pid.
# shellcheck disable=SC2034 # read by the callers of norba_wait
norba_before() {
    M=$(norba_misura) || M=
    SIZE=${M%% *}; DIGEST=${M#* }; [ -n "$M" ] || { SIZE=; DIGEST=; }
    SINCE=$(date +%s)
    PIDBEFORE=$(head -n 1 "$R/logs/httpd.pid" 2>/dev/null)
}
