# shellcheck shell=sh
# The functions every root script that changes the stack's configuration begins with (built into
# NORBA and put together by LHRootChangePrologue()). The host script sets R (stack root), CTL
# (control-script path), HTTPD ("$R/etc/httpd.conf") and, before a backup is made, STAMP; it runs
# under `set -u`. Values from outside reach this text only through LHShellQuote.
#
# Private scratch files live in /tmp or beside the targets; each is recorded with the pid of its
# run in the stack's scratch list, so the next run (which holds the lock) removes what a killed one
# left. Only names these functions make are ever removed from that list.
NORBA_DIR="$R/etc/norba"
JOURNAL="$NORBA_DIR/change.journal"
SCRATCH_LIST="$NORBA_DIR/change.scratch"
PRIVATE_FILES=
RESTORE_FAILED=0
RECOVERED=0
JOURNAL_PAIRS=
INSTALLS_BEGUN=0
CHANGED=0
PUT_BACK=0
UNTOUCHED=0
# The restart probe's private files (LHRestartProbe.sh), none yet.
# shellcheck disable=SC2034 # read by the probe functions
OUT=
# shellcheck disable=SC2034 # read by the probe functions
T=
# A pause for tests that stop a change at a given step: only when root has named the step in the
# stack's pause-at file does the script create the paused file and wait until it is removed.
norba_pause() {
    [ -f "$NORBA_DIR/pause-at" ] || return 0
    [ "$(cat "$NORBA_DIR/pause-at" 2>/dev/null)" = "$1" ] || return 0
    : > "$NORBA_DIR/paused" || return 0
    while [ -f "$NORBA_DIR/paused" ]; do sleep 0.05; done
}
norba_pause_in_background() {
    [ -f "$NORBA_DIR/pause-at" ] || return 0
    ( norba_pause "$1" ) &
}
# The scratch list is a regular file of the stack or none: a link, a FIFO or a folder in its place is
# neither read nor written through.
norba_scratch_list_sound() { [ ! -L "$SCRATCH_LIST" ] && { [ ! -e "$SCRATCH_LIST" ] || [ -f "$SCRATCH_LIST" ]; }; }
norba_record_private() {
    PRIVATE_FILES="$PRIVATE_FILES
$1"
    if norba_scratch_list_sound; then printf '%s %s\n' "$$" "$1" >> "$SCRATCH_LIST" 2>/dev/null; fi
}
norba_remove_private() {
    [ -n "$PRIVATE_FILES" ] || return 0
    printf '%s\n' "$PRIVATE_FILES" | while IFS= read -r _p; do if [ -n "$_p" ]; then rm -rf -- "$_p"; fi; done
    PRIVATE_FILES=
}
trap 'norba_remove_private' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# DIR PREFIX: sets _n to a new empty file DIR/PREFIX.XXXXXX that root alone can read. Its name is
# in the scratch list before the file exists, so a run killed at any moment leaves no file that the
# next run does not know of.
norba_new_file() {
    _n=$(mktemp -u "$1/$2.XXXXXX") || return 1
    norba_record_private "$_n"
    ( umask 077; set -C; : > "$_n" ) 2>/dev/null
}
# FILE: every folder on the way from the stack root to FILE is a folder, not a link, so nothing
# written there lands outside the stack.
norba_folders_sound() {
    _c=$R
    _r=${1#"$R"/}
    while :; do
        case "$_r" in */*) ;; *) return 0 ;; esac
        _c="$_c/${_r%%/*}"
        _r=${_r#*/}
        [ -d "$_c" ] && [ ! -L "$_c" ] || return 1
    done
}
# FILE ID: FILE is still a regular file, not a link, numbered ID (device:inode) and with no other
# name, so that nothing swapped in for a new file at a pause is renamed over a target.
norba_same_file() { [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c '%d:%i:%h' -- "$1" 2>/dev/null)" = "$2:1" ]; }
# FILE: its modification time to the nanosecond, without following a link.
norba_modified_time() { stat -c %y -- "$1" 2>/dev/null; }
# Called with the lock held: every run named in the list has ended, for a run records files only
# while it holds the lock, and the lock is let go only when the run's last process that holds it
# (all but Apache and the control script) has ended. So whatever the list names was left by a run
# that was killed, also while that run is still a zombie or its pid has since been taken again.
norba_remove_left_scratch() {
    if ! norba_scratch_list_sound; then rm -f -- "$SCRATCH_LIST"; return 0; fi
    [ -f "$SCRATCH_LIST" ] || return 0
    while read -r _pid _p; do
        [ -n "${_p:-}" ] || continue
        case "$_p" in
            */../*|*/..) ;;
            /tmp/norba-conf.*|/tmp/norba-apache.*|/tmp/norba-log.*) rm -rf -- "$_p" ;;
            "$R"/etc/.norba-new.*|"$R"/etc/*/.norba-new.*|"$NORBA_DIR"/.change.journal.*)
                if norba_folders_sound "$_p"; then rm -f -- "$_p"; fi ;;
        esac
    done < "$SCRATCH_LIST"
    rm -f -- "$SCRATCH_LIST"
}
# SOURCE TARGET [STEP]: a new file beside TARGET with its owner and mode (the source's when there is
# no target), flushed to disk, then renamed over it: TARGET is whole, old or new, at every moment.
norba_install() {
    _d=$(dirname -- "$2") || return 1
    norba_new_file "$_d" .norba-new || return 1
    _id=$(stat -c '%d:%i' -- "$_n" 2>/dev/null) || _id=
    _ref=$2
    [ -e "$2" ] || _ref=$1
    if [ -n "$_id" ] && cat -- "$1" > "$_n" && chown --reference="$_ref" -- "$_n" && chmod --reference="$_ref" -- "$_n" \
        && sync -- "$_n" && cmp -s -- "$1" "$_n"; then
        if [ -n "${3:-}" ]; then norba_pause "$3"; fi
        if norba_same_file "$_n" "$_id" && mv -f -T -- "$_n" "$2"; then
            sync -- "$_d" 2>/dev/null
            return 0
        fi
    fi
    rm -f -- "$_n"
    return 1
}
# TARGET: sets B to a new backup beside it (never one that exists), equal to it and flushed; a
# partial copy is removed. The target must be a regular file in folders of the stack: its bytes are
# read through one handle that follows no link (a link, a FIFO or a device is never read), and the
# backup gets its owner, mode and times.
norba_back_up() {
    _d=$(dirname -- "$1") || return 1
    norba_target "$1" && [ -f "$1" ] || return 1
    norba_new_file "$_d" .norba-new || return 1
    if norba_read "$1" 0 > "$_n" && chown --reference="$1" -- "$_n" && chmod --reference="$1" -- "$_n" \
        && touch -r "$1" -- "$_n" && sync -- "$_n" && norba_read "$1" 0 | cmp -s -- - "$_n"; then
        B="$1.norba-$STAMP.bak"
        _k=1
        while :; do
            if ln -T -- "$_n" "$B" 2>/dev/null; then
                rm -f -- "$_n"
                sync -- "$_d" 2>/dev/null
                return 0
            fi
            [ -e "$B" ] || [ -L "$B" ] || break
            _k=$((_k + 1))
            B="$1.norba-$STAMP-$_k.bak"
        done
    fi
    rm -f -- "$_n"
    return 1
}
# TEXT: the journal replaced whole. A full disk can leave a file short without any write saying so:
# the new journal is read back before it takes the old one's place, and a failure leaves that one.
# The rename never descends into a folder that the journal's name may have been made to point to.
norba_write_journal() {
    norba_new_file "$NORBA_DIR" .change.journal || return 1
    _g=$_n
    if printf '%s\n' "$1" > "$_g" 2>/dev/null && sync -- "$_g" && [ "$(cat -- "$_g" 2>/dev/null; echo .)" = "$1
." ] && mv -f -T -- "$_g" "$JOURNAL"; then
        sync -- "$NORBA_DIR" 2>/dev/null
        return 0
    fi
    rm -f -- "$_g"
    return 1
}
# TARGET BACKUP ...: the journal of the change, in place before any target is touched. Its first
# line counts the targets, in this order, whose install may have begun.
norba_begin_journal() {
    JOURNAL_PAIRS=
    while [ $# -ge 2 ]; do
        JOURNAL_PAIRS="$JOURNAL_PAIRS
$1
$2"
        shift 2
    done
    norba_write_journal "norba-change-journal 2 0$JOURNAL_PAIRS"
}
# INDEX SOURCE TARGET STEP: installs the journal's target INDEX (from 0, in order) once the journal
# says that it may change.
norba_replace() {
    norba_write_journal "norba-change-journal 2 $(($1 + 1))$JOURNAL_PAIRS" || return 1
    INSTALLS_BEGUN=$(($1 + 1))
    norba_install "$2" "$3" "${4:-}" || return 1
    CHANGED=1
}
# The change is complete, or completely put back.
norba_change_done() {
    rm -f -- "$JOURNAL"
    sync -- "$NORBA_DIR" 2>/dev/null
    return 0
}
# FILE LIMIT: FILE's bytes on standard output, when it is a regular file of at most LIMIT bytes
# (0: any size); never through a link. Exit 3: missing; 4: not a regular file; 5: too large;
# 6: read or write error (LHReadFile.pl).
norba_read() {
    /usr/bin/perl -e @READ_FILE_PL@ "$@"
}
# ROOT TARGET BACKUP NEW NORBA_DIR: TARGET (relative to ROOT) put back from BACKUP through NEW, a
# new file beside it, never through a link (LHPutBack.pl). Exit 0: put back; 10: it held its
# backup's bytes already; 4: a folder or the backup refused; 6: failed (no room); 7: the target is
# not a regular file; 8: the new file was swapped before its rename.
norba_put_back() {
    /usr/bin/perl -e @PUT_BACK_PL@ "$@"
}
# TARGET BACKUP [INDEX]: puts one file back from its backup, checked by name and again once opened;
# a failure names the backup to copy by hand, a refused backup only the file left as it is, and a
# file that is not what these functions made (the target, or the new file beside it) is named as
# the one that was wrong. A target whose install never began, or that holds its backup's bytes,
# needs nothing (nor any room).
norba_restore() {
    if [ -n "${3:-}" ] && [ "$3" -ge "$INSTALLS_BEGUN" ]; then return 0; fi
    _e=4
    _n=
    if norba_target "$1" && norba_backup_of "$1" "$2"; then
        norba_pause restore-checked
        # The new file beside the target: created empty when the backup's bytes are needed.
        _n=$(mktemp -u "$(dirname -- "$1")/.norba-new.XXXXXX") && norba_record_private "$_n" || _n=
        _e=0
        norba_put_back "$R" "${1#"$R"/}" "${2##*/}" "${_n##*/}" "$NORBA_DIR" || _e=$?
    elif norba_target_name "$1" && { [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$1" ]; }; }; then
        _e=7
    fi
    case "$_e" in
        0) PUT_BACK=1; return 0 ;;
        10) return 0 ;;
        4) echo "RESTORE REFUSED: $1" ;;
        7) echo "RESTORE WRONG FILE: $1" ;;
        8) echo "RESTORE WRONG FILE: $_n" ;;
        *) echo "RESTORE FAILED: $2 -> $1" ;;
    esac
    RESTORE_FAILED=1
    return 1
}
# TARGET BACKUP: the target is still the very file that was backed up: a copy keeps the file's
# modification time, and an install gives the target a new one.
norba_untouched() {
    _mt=$(norba_modified_time "$1") && _mb=$(norba_modified_time "$2") && [ -n "$_mt" ] && [ "$_mt" = "$_mb" ]
}
# MARKER: after the restore lines, the journal goes only when every file came back.
norba_finish_restore() {
    if [ "$RESTORE_FAILED" = 1 ]; then
        echo NORBA_RESTORE_FAILED
    else
        norba_change_done
        if [ "$CHANGED" = 0 ]; then echo NORBA_NOTHING_CHANGED; fi
        echo "$1"
    fi
}
# Apache's syntax test with the defines Apache is started with: the control script runs it where it
# knows the word; it passes only with exit status 0 and Apache's own "Syntax OK" line.
norba_check_syntax() {
    norba_pause configtest
    _o=$("$CTL" configtest 2>&1 9>&-)
    _s=$?
    if [ "$_s" = 64 ]; then
        _o=$("$R/bin/httpd" -t -d "$R" -f "$HTTPD" 2>&1 9>&-)
        _s=$?
    fi
    [ "$_s" = 0 ] && printf '%s\n' "$_o" | grep -q '^Syntax OK$'
}
# FILE: a backup as the scripts leave it: a regular file, not a link, with no other name (a hard
# link would bring in the bytes of a file elsewhere), in a folder of the stack that is no link.
norba_backup_sound() {
    [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %h -- "$1" 2>/dev/null)" = 1 ] && norba_folders_sound "$1"
}
# TARGET BACKUP: BACKUP is one the scripts make of TARGET: a sound backup (above) in TARGET's own
# folder, named TARGET.norba-STAMP.bak or TARGET.norba-STAMP-K.bak. STAMP comes from
# date +%Y%m%d-%H%M%S, but older project appends had a number, perhaps negative, in place of the day
# (as in 2026120-214021), so any name whose part between ".norba-" and ".bak" is digits and hyphens
# is taken. That part never holds a "/": nothing but a file beside the target is copied over it.
norba_backup_of() {
    case "$2" in "$1".norba-*.bak) ;; *) return 1 ;; esac
    _m=${2#"$1".norba-}
    _m=${_m%.bak}
    case "$_m" in ""|*[!0-9-]*) return 1 ;; esac
    norba_backup_sound "$2"
}
# Whether the journal can be trusted: a known first line, then whole pairs of a file a change may
# replace and a backup the scripts made of it. Sets INSTALLS_BEGUN and PAIRS (the number of pairs).
norba_journal_readable() {
    PAIRS=0
    {
        IFS= read -r _head <&8 || return 1
        case "$_head" in
            "norba-change-journal 1") INSTALLS_BEGUN=all ;;
            "norba-change-journal 2 "*)
                INSTALLS_BEGUN=${_head#norba-change-journal 2 }
                case "$INSTALLS_BEGUN" in ""|*[!0-9]*) return 1 ;; esac ;;
            *) return 1 ;;
        esac
        while IFS= read -r _t <&8; do
            IFS= read -r _b <&8 || return 1
            norba_target "$_t" || return 1
            norba_backup_of "$_t" "$_b" || return 1
            PAIRS=$((PAIRS + 1))
        done
    } 8< "$JOURNAL"
    # The first journals did not count: every target may have changed.
    if [ "$INSTALLS_BEGUN" = all ]; then INSTALLS_BEGUN=$PAIRS; fi
    return 0
}
# A journal that cannot be read is set aside, so it is reported once and blocks nothing after: the
# newest backup of each file that has backups is named for the user to compare by hand.
norba_journal_unreadable() {
    for _b in "$R"/etc/*.norba-*.bak "$R"/etc/*/*.norba-*.bak; do
        if norba_backup_sound "$_b"; then printf '%s\n' "${_b%.norba-*.bak}"; fi
    done | sort -u | while IFS= read -r _f; do
        # A link, or a file with other names, is no backup: it is never named for copying over a file.
        # shellcheck disable=SC2012 # newest first by time; the names are the stack's own backups
        ls -1tcd -- "$_f".norba-*.bak 2>/dev/null | while IFS= read -r _b; do
            if norba_backup_sound "$_b"; then
                echo "NEWEST BACKUP: $_b -> $_f"
                break
            fi
        done
    done
    mv -f -T -- "$JOURNAL" "$JOURNAL.unreadable" 2>/dev/null || rm -f -- "$JOURNAL"
    sync -- "$NORBA_DIR" 2>/dev/null
    echo NORBA_JOURNAL_UNREADABLE
    exit 0
}
# A change that was cut short: every file it may have changed back from its backup, then Apache
# restarted on them (started when it was down) and the restart proven as after a change. Apache is
# left alone when no file came back and the change never reached its restart.
norba_recover() {
    [ -f "$JOURNAL" ] || [ -L "$JOURNAL" ] || return 0
    # shellcheck disable=SC2034 # read by the recovery script after this prologue
    RECOVERED=1
    RESTORE_FAILED=0
    PUT_BACK=0
    # A journal's name that is a link was not written by these scripts: it is not followed.
    if [ -L "$JOURNAL" ] || ! norba_journal_readable; then norba_journal_unreadable; fi
    _i=0
    UNTOUCHED=1
    {
        IFS= read -r _head <&8
        while IFS= read -r _t <&8 && IFS= read -r _b <&8; do
            norba_restore "$_t" "$_b" "$_i"
            # Looked at only when nothing came back, and then every target whose install began
            # held its backup's bytes: whether it is still the file backed up is all left to ask.
            if [ "$UNTOUCHED" = 1 ] && [ "$_i" -lt "$INSTALLS_BEGUN" ] && ! norba_untouched "$_t" "$_b"; then UNTOUCHED=0; fi
            _i=$((_i + 1))
        done
    } 8< "$JOURNAL"
    # Nothing came back, and the change either never began every install or never replaced a file
    # (each target whose install began is still the file that was backed up): it never reached its
    # restart, so Apache still runs what is on disk. A file replaced by its own bytes may have been
    # restarted on: Apache is restarted then.
    if [ "$PUT_BACK" = 0 ] && [ "$RESTORE_FAILED" = 0 ] \
        && { [ "$PAIRS" = 0 ] || [ "$INSTALLS_BEGUN" -lt "$PAIRS" ] || [ "$UNTOUCHED" = 1 ]; }; then
        norba_change_done
        INSTALLS_BEGUN=0
        echo NORBA_NOTHING_PUT_BACK
        return 0
    fi
    norba_prepare
    norba_before
    norba_pause recovery-restart
    "$CTL" restartapache >/dev/null 2>&1 9>&-
    CTLSTATUS=$?
    norba_wait "$SINCE" "$SIZE" "$DIGEST" "$PIDBEFORE" "$CTLSTATUS"
    norba_clean_up
    if [ "$RESTORE_FAILED" = 1 ]; then
        # Told apart from a change's own rollback: the change after this prologue is not made.
        echo NORBA_EARLIER_CHANGE
        echo NORBA_RESTORE_FAILED
        exit 0
    fi
    norba_change_done
    INSTALLS_BEGUN=0
    if [ "$RESULT" = 1 ]; then
        echo "WARNING: the files were restored but Apache did not come back up. Start it by hand:"
        echo "  sudo $CTL startapache"
        echo NORBA_RECOVERED_APACHE_DOWN
    else
        echo NORBA_RECOVERED
    fi
}
# TARGET: the name of one of the files a change may replace, in folders of the stack that are no
# links.
norba_target_name() {
    case "$1" in @TARGET_PATTERNS@) ;; *) return 1 ;; esac
    norba_folders_sound "$1"
}
# TARGET: such a file that is a regular file (or none), never a link: a recovery writes nothing else.
norba_target() {
    norba_target_name "$1" && [ ! -L "$1" ] && { [ ! -e "$1" ] || [ -f "$1" ]; }
}
@PROBE_FUNCTIONS@
# One change at a time across processes: the stack's norba folder itself is locked until the script
# ends. A name inside it (the change.lock of earlier versions) could be swapped for another file
# while a change holds it, and a later change would then lock that one and run beside it; the folder
# cannot be swapped without taking the journal away with it. Apache and the other programs the
# script starts never get its descriptor (9>&-), or they would hold the lock.
if [ -d "$NORBA_DIR" ] && [ ! -L "$NORBA_DIR" ] && ( exec < "$NORBA_DIR" ) 2>/dev/null; then exec 9< "$NORBA_DIR"; else echo NORBA_LOCK_FAILED; exit 0; fi
flock -w 600 9 || { echo NORBA_LOCK_FAILED; exit 0; }
norba_remove_left_scratch
norba_recover
