# shellcheck shell=sh
# The restart-and-verify block (put together by LHApacheRestartBlock()): restarts Apache through
# the control script and proves that a new server process started, and with a port above 0 that the
# stack's httpd serves it; otherwise runs the rollback lines, restarts Apache on the old files and
# reports. The host script has run the functions of LHRootChange.sh and LHRestartProbe.sh.
norba_prepare
# Before the restart, the restart, the wait.
norba_before
norba_pause restart-before
norba_pause_in_background restart
"$CTL" restartapache > "${OUT:-/dev/null}" 2>&1 9>&-
CTLSTATUS=$?
norba_pause restart-after
norba_wait "$SINCE" "$SIZE" "$DIGEST" "$PIDBEFORE" "$CTLSTATUS"
PORT=@PORT@
if [ "$PORT" -gt 0 ] && [ "$RESULT" != 1 ]; then
    served=0; j=0
    while [ "$j" -lt 15 ]; do
        j=$((j + 1))
        for p in $(norba_listeners "$PORT"); do
            c=$(norba_program "$p")
            if [ "${c##*/}" = httpd ]; then case "$c" in "$R"/*) served=1 ;; esac; fi
        done
        [ "$served" = 1 ] && break
        [ "$j" -lt 15 ] && sleep 1
    done
    if [ "$served" = 1 ]; then RESULT=0; else RESULT=1; fi
fi
# The journal goes only once the change is complete: a run cut short before this is put back.
if [ "$RESULT" = 0 ]; then
    norba_clean_up
    norba_change_done
    echo NORBA_OK
elif [ "$RESULT" = 2 ]; then
    norba_clean_up
    norba_change_done
    echo "NOTE: Apache is running, but the reload could not be verified:"
    echo "the error log gives no proof tied to this attempt (unreadable log, or the"
    echo "server process did not change)."
    echo "Open the site before relying on it."
    echo NORBA_OK_UNVERIFIED
else
    # The restart was not proven: put the old files back and start Apache on them.
@ROLLBACK@
    # A restart, not a start: a server still running the new files (under a pid file they moved)
    # must go too, and Apache must end up running what is on disk.
    FIRST_STATUS=$CTLSTATUS
    norba_before
    "$CTL" restartapache >/dev/null 2>&1 9>&-
    CTLSTATUS=$?
    norba_wait "$SINCE" "$SIZE" "$DIGEST" "$PIDBEFORE" "$CTLSTATUS"
    echo "control script exit status: $FIRST_STATUS"
    if [ "$RESTORE_FAILED" = 1 ]; then
        echo "WARNING: not every file could be put back (see RESTORE FAILED, RESTORE REFUSED or RESTORE WRONG FILE above)."
    elif [ "$RESULT" = 0 ]; then
        echo "the previous configuration is back and Apache is serving it"
    elif [ "$RESULT" = 2 ]; then
        echo "the files were restored and Apache is running, but the reload could not be"
        echo "verified from the error log. Open a project page to check."
    else
        echo "WARNING: the files were restored but Apache did not come back up."
        echo "What is on disk and what is running no longer match. Start it by hand:"
        echo "  sudo $CTL startapache"
    fi
    if [ -n "$OUT" ]; then cat "$OUT" 2>/dev/null; fi
    norba_clean_up
    norba_finish_restore NORBA_RESTART_FAILED
fi
