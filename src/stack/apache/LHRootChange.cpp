#include "stack/apache/LHRootChange.h"

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "stack/apache/LHRestartBlock.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Private scratch files live in /tmp or beside the targets; each is recorded with the pid of its
// run in the stack's scratch list, so the next run (which holds the lock) removes what a killed one
// left. Only names these functions make are ever removed from that list.
const char* const kFunctions = R"SH(NORBA_DIR="$R/etc/norba"
GIORNALE="$NORBA_DIR/change.journal"
SCARTI="$NORBA_DIR/change.scratch"
PRIVATI=
RIPRISTINO_FALLITO=0
RECUPERATO=0
OUT=
T=
# A pause for tests that stop a change at a given step: only when root has named the step in the
# stack's pause-at file does the script create the paused file and wait until it is removed.
norba_passo() {
    [ -f "$NORBA_DIR/pause-at" ] || return 0
    [ "$(cat "$NORBA_DIR/pause-at" 2>/dev/null)" = "$1" ] || return 0
    : > "$NORBA_DIR/paused" || return 0
    while [ -f "$NORBA_DIR/paused" ]; do sleep 0.05; done
}
norba_passo_mentre() {
    [ -f "$NORBA_DIR/pause-at" ] || return 0
    ( norba_passo "$1" ) &
}
norba_privato() {
    PRIVATI="$PRIVATI
$1"
    printf '%s %s\n' "$$" "$1" >> "$SCARTI" 2>/dev/null
}
norba_pulisci_privati() {
    [ -n "$PRIVATI" ] || return 0
    printf '%s\n' "$PRIVATI" | while IFS= read -r _p; do if [ -n "$_p" ]; then rm -rf -- "$_p"; fi; done
    PRIVATI=
}
trap 'norba_pulisci_privati' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
norba_scarti_vecchi() {
    [ -f "$SCARTI" ] || return 0
    : > "$SCARTI.new" || return 0
    while read -r _pid _p; do
        [ -n "${_p:-}" ] || continue
        if [ "$_pid" != "$$" ] && kill -0 "$_pid" 2>/dev/null; then
            printf '%s %s\n' "$_pid" "$_p" >> "$SCARTI.new"
            continue
        fi
        case "$_p" in
            */../*|*/..) ;;
            /tmp/norba-conf.*|/tmp/norba-apache.*|/tmp/norba-log.*) rm -rf -- "$_p" ;;
            "$R"/etc/.norba-new.*|"$R"/etc/*/.norba-new.*|"$NORBA_DIR"/.change.journal.*) rm -f -- "$_p" ;;
        esac
    done < "$SCARTI"
    mv -f -- "$SCARTI.new" "$SCARTI"
}
# SOURCE TARGET [STEP]: a new file beside TARGET with its owner and mode (the source's when there is
# no target), flushed to disk, then renamed over it: TARGET is whole, old or new, at every moment.
norba_installa() {
    _d=$(dirname -- "$2") || return 1
    _n=$(mktemp "$_d/.norba-new.XXXXXX") || return 1
    norba_privato "$_n"
    _ref=$2
    [ -e "$2" ] || _ref=$1
    if cat -- "$1" > "$_n" && chown --reference="$_ref" -- "$_n" && chmod --reference="$_ref" -- "$_n" \
        && sync -- "$_n" && cmp -s -- "$1" "$_n"; then
        if [ -n "${3:-}" ]; then norba_passo "$3"; fi
        if mv -f -- "$_n" "$2"; then
            sync -- "$_d" 2>/dev/null
            return 0
        fi
    fi
    rm -f -- "$_n"
    return 1
}
# TARGET: sets B to a new backup beside it (never one that exists), equal to it and flushed; a
# partial copy is removed.
norba_copia() {
    _d=$(dirname -- "$1") || return 1
    _n=$(mktemp "$_d/.norba-new.XXXXXX") || return 1
    norba_privato "$_n"
    if cp -p -- "$1" "$_n" && cmp -s -- "$1" "$_n" && sync -- "$_n"; then
        B="$1.norba-$STAMP.bak"
        _k=1
        while :; do
            if ln -- "$_n" "$B" 2>/dev/null; then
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
# TARGET BACKUP ...: the journal of the change, in place before any target is touched.
norba_giornale() {
    _g=$(mktemp "$NORBA_DIR/.change.journal.XXXXXX") || return 1
    norba_privato "$_g"
    {
        echo "norba-change-journal 1"
        while [ $# -ge 2 ]; do printf '%s\n%s\n' "$1" "$2"; shift 2; done
    } > "$_g" || return 1
    sync -- "$_g" || return 1
    mv -f -- "$_g" "$GIORNALE" || return 1
    sync -- "$NORBA_DIR" 2>/dev/null
    return 0
}
# The change is complete, or completely put back.
norba_concluso() {
    rm -f -- "$GIORNALE"
    sync -- "$NORBA_DIR" 2>/dev/null
    return 0
}
# TARGET BACKUP: puts one file back; a failure names the backup to copy by hand.
norba_ripristina() {
    norba_installa "$2" "$1" && return 0
    echo "RESTORE FAILED: $2 -> $1"
    RIPRISTINO_FALLITO=1
    return 1
}
# MARKER: after the restore lines, the journal goes only when every file came back.
norba_fine_ripristino() {
    if [ "$RIPRISTINO_FALLITO" = 1 ]; then
        echo NORBA_RESTORE_FAILED
    else
        norba_concluso
        echo "$1"
    fi
}
# Apache's syntax test with the defines Apache is started with: the control script runs it where it
# knows the word; it passes only with exit status 0 and Apache's own "Syntax OK" line.
norba_sintassi() {
    norba_passo configtest
    _o=$("$CTL" configtest 2>&1 9>&-)
    _s=$?
    if [ "$_s" = 64 ]; then
        _o=$("$R/bin/httpd" -t -d "$R" -f "$HTTPD" 2>&1 9>&-)
        _s=$?
    fi
    [ "$_s" = 0 ] && printf '%s\n' "$_o" | grep -q '^Syntax OK$'
}
# A change that was cut short: every file back from its backup, then Apache restarted on them
# (started when it was down) and the restart proven as after a change.
norba_recupera() {
    [ -f "$GIORNALE" ] || return 0
    RECUPERATO=1
    RIPRISTINO_FALLITO=0
    {
        IFS= read -r _testa <&8 || _testa=
        if [ "$_testa" != "norba-change-journal 1" ]; then
            echo "RESTORE FAILED: unreadable journal $GIORNALE"
            RIPRISTINO_FALLITO=1
        else
            while IFS= read -r _t <&8 && IFS= read -r _b <&8; do
                case "$_t" in "$R"/etc/*) ;; *) echo "RESTORE FAILED: $_b -> $_t"; RIPRISTINO_FALLITO=1; continue ;; esac
                case "$_b" in "$_t".norba-*.bak) ;; *) echo "RESTORE FAILED: $_b -> $_t"; RIPRISTINO_FALLITO=1; continue ;; esac
                norba_ripristina "$_t" "$_b"
            done
        fi
    } 8< "$GIORNALE"
    norba_prepara
    norba_prima
    "$CTL" restartapache >/dev/null 2>&1 9>&-
    CTLSTATUS=$?
    norba_attendi "$SINCE" "$SIZE" "$DIGEST" "$PIDBEFORE" "$CTLSTATUS"
    norba_pulisci
    if [ "$RIPRISTINO_FALLITO" = 1 ]; then
        echo NORBA_RESTORE_FAILED
        exit 0
    fi
    norba_concluso
    if [ "$ESITO" = 1 ]; then
        echo "WARNING: the files were restored but Apache did not come back up. Start it by hand:"
        echo "  sudo $CTL startapache"
        echo NORBA_RECOVERED_APACHE_DOWN
    else
        echo NORBA_RECOVERED
    fi
}
)SH";

// One change at a time across processes: the lock is held until the script ends. Apache and the
// other programs the script starts never get its descriptor (9>&-), or they would hold the lock.
const char* const kTakeLock = R"SH(if ( : >> "$NORBA_DIR/change.lock" ) 2>/dev/null; then exec 9>> "$NORBA_DIR/change.lock"; else echo NORBA_LOCK_FAILED; exit 0; fi
flock -w 600 9 || { echo NORBA_LOCK_FAILED; exit 0; }
norba_scarti_vecchi
norba_recupera
)SH";

}  // namespace

QString LHRootChangeJournal()
{
    return QStringLiteral("etc/norba/change.journal");
}

bool LHRootChangeNeedsRecovery()
{
    if (QFileInfo::exists(LHPaths::root(LHRootChangeJournal())))
        return true;
    // The scratch list holds "pid path" lines; a path still there was left by a run that ended.
    QFile list(LHPaths::root(QStringLiteral("etc/norba/change.scratch")));
    if (!list.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : list.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && QFileInfo::exists(QFile::decodeName(line.mid(space + 1))))
            return true;
    }
    return false;
}

QString LHRootChangePrologue()
{
    return QString::fromUtf8(kFunctions) + LHApacheProbeFunctions() + QString::fromUtf8(kTakeLock);
}

QString LHRootChangeRecoveryScript()
{
    QString s;
    s += QStringLiteral("#!/bin/sh\nset -u\n\n");
    s += QStringLiteral("R=") + LHShellQuote(LHPaths::installRoot()) + QStringLiteral("\n");
    s += QStringLiteral("CTL=") + LHShellQuote(LHPaths::controlScript()) + QStringLiteral("\n");
    s += QStringLiteral("HTTPD=\"$R/etc/httpd.conf\"\n\n");
    s += LHRootChangePrologue();
    s += QStringLiteral("[ \"$RECUPERATO\" = 1 ] || echo NORBA_NOTHING_TO_RECOVER\nexit 0\n");
    return s;
}
