#include "stack/apache/LHRootChange.h"

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "stack/apache/LHRestartBlock.h"
#include "stack/apache/LHStagedConfiguration.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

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
GIORNALE_COPPIE=
INSTALLATI=0
CAMBIATO=0
RIPRISTINATO=0
INTATTI=0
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
# The scratch list is a regular file of the stack or none: a link, a FIFO or a folder in its place is
# neither read nor written through.
norba_lista_sana() { [ ! -L "$SCARTI" ] && { [ ! -e "$SCARTI" ] || [ -f "$SCARTI" ]; }; }
norba_privato() {
    PRIVATI="$PRIVATI
$1"
    if norba_lista_sana; then printf '%s %s\n' "$$" "$1" >> "$SCARTI" 2>/dev/null; fi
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
# DIR PREFIX: sets _n to a new empty file DIR/PREFIX.XXXXXX that root alone can read. Its name is
# in the scratch list before the file exists, so a run killed at any moment leaves no file that the
# next run does not know of.
norba_nuovo() {
    _n=$(mktemp -u "$1/$2.XXXXXX") || return 1
    norba_privato "$_n"
    ( umask 077; set -C; : > "$_n" ) 2>/dev/null
}
# FILE: every folder on the way from the stack root to FILE is a folder, not a link, so nothing
# written there lands outside the stack.
norba_cartelle() {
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
norba_stesso() { [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c '%d:%i:%h' -- "$1" 2>/dev/null)" = "$2:1" ]; }
# FILE: its modification time to the nanosecond, without following a link.
norba_modificato() { stat -c %y -- "$1" 2>/dev/null; }
# Called with the lock held: every run named in the list has ended, for a run records files only
# while it holds the lock, and the lock is let go only when the run's last process that holds it
# (all but Apache and the control script) has ended. So whatever the list names was left by a run
# that was killed, also while that run is still a zombie or its pid has since been taken again.
norba_scarti_vecchi() {
    if ! norba_lista_sana; then rm -f -- "$SCARTI"; return 0; fi
    [ -f "$SCARTI" ] || return 0
    while read -r _pid _p; do
        [ -n "${_p:-}" ] || continue
        case "$_p" in
            */../*|*/..) ;;
            /tmp/norba-conf.*|/tmp/norba-apache.*|/tmp/norba-log.*) rm -rf -- "$_p" ;;
            "$R"/etc/.norba-new.*|"$R"/etc/*/.norba-new.*|"$NORBA_DIR"/.change.journal.*)
                if norba_cartelle "$_p"; then rm -f -- "$_p"; fi ;;
        esac
    done < "$SCARTI"
    rm -f -- "$SCARTI"
}
# SOURCE TARGET [STEP]: a new file beside TARGET with its owner and mode (the source's when there is
# no target), flushed to disk, then renamed over it: TARGET is whole, old or new, at every moment.
norba_installa() {
    _d=$(dirname -- "$2") || return 1
    norba_nuovo "$_d" .norba-new || return 1
    _id=$(stat -c '%d:%i' -- "$_n" 2>/dev/null) || _id=
    _ref=$2
    [ -e "$2" ] || _ref=$1
    if [ -n "$_id" ] && cat -- "$1" > "$_n" && chown --reference="$_ref" -- "$_n" && chmod --reference="$_ref" -- "$_n" \
        && sync -- "$_n" && cmp -s -- "$1" "$_n"; then
        if [ -n "${3:-}" ]; then norba_passo "$3"; fi
        if norba_stesso "$_n" "$_id" && mv -f -T -- "$_n" "$2"; then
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
norba_copia() {
    _d=$(dirname -- "$1") || return 1
    norba_bersaglio "$1" && [ -f "$1" ] || return 1
    norba_nuovo "$_d" .norba-new || return 1
    if norba_leggi "$1" 0 > "$_n" && chown --reference="$1" -- "$_n" && chmod --reference="$1" -- "$_n" \
        && touch -r "$1" -- "$_n" && sync -- "$_n" && norba_leggi "$1" 0 | cmp -s -- - "$_n"; then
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
norba_scrivi_giornale() {
    norba_nuovo "$NORBA_DIR" .change.journal || return 1
    _g=$_n
    if printf '%s\n' "$1" > "$_g" 2>/dev/null && sync -- "$_g" && [ "$(cat -- "$_g" 2>/dev/null; echo .)" = "$1
." ] && mv -f -T -- "$_g" "$GIORNALE"; then
        sync -- "$NORBA_DIR" 2>/dev/null
        return 0
    fi
    rm -f -- "$_g"
    return 1
}
# TARGET BACKUP ...: the journal of the change, in place before any target is touched. Its first
# line counts the targets, in this order, whose install may have begun.
norba_giornale() {
    GIORNALE_COPPIE=
    while [ $# -ge 2 ]; do
        GIORNALE_COPPIE="$GIORNALE_COPPIE
$1
$2"
        shift 2
    done
    norba_scrivi_giornale "norba-change-journal 2 0$GIORNALE_COPPIE"
}
# INDEX SOURCE TARGET STEP: installs the journal's target INDEX (from 0, in order) once the journal
# says that it may change.
norba_sostituisci() {
    norba_scrivi_giornale "norba-change-journal 2 $(($1 + 1))$GIORNALE_COPPIE" || return 1
    INSTALLATI=$(($1 + 1))
    norba_installa "$2" "$3" "${4:-}" || return 1
    CAMBIATO=1
}
# The change is complete, or completely put back.
norba_concluso() {
    rm -f -- "$GIORNALE"
    sync -- "$NORBA_DIR" 2>/dev/null
    return 0
}
# FILE LIMIT: FILE's bytes on standard output, read through one handle opened without following a
# link and only when it is a regular file of at most LIMIT bytes (0: any size), so that a link
# swapped in after a check is never read. Exit 3: missing; 4: not a regular file; 5: too large;
# 6: read or write error.
norba_leggi() {
    /usr/bin/perl -MFcntl -MErrno -e 'my ($p, $l) = @ARGV; sysopen(my $f, $p, O_RDONLY | O_NONBLOCK | O_NOFOLLOW) or exit($!{ENOENT} ? 3 : 4); my @s = stat($f) or exit 6; -f _ or exit 4; $l and $s[7] > $l and exit 5; binmode $f; binmode STDOUT; my $t = 0; while (1) { my $n = sysread($f, my $b, 65536); defined $n or exit 6; last if $n == 0; $t += $n; $l and $t > $l and exit 5; print STDOUT $b or exit 6; } close STDOUT or exit 6; exit 0' "$@"
}
# ROOT TARGET BACKUP NEW NORBA_DIR: TARGET (relative to ROOT) put back from BACKUP (a name in its
# folder) through NEW (a name there too; empty when none could be had). The folders are opened one
# by one from ROOT without following a link, and every file is reached through the folder that was
# opened, so a folder swapped for a link meanwhile changes nothing. BACKUP is opened once without
# following a link and must be a regular file with one name; that open file is what is compared and
# copied. A target that already holds its backup's bytes needs nothing, nor any room: exit 10.
# Otherwise NEW gets the bytes, the target's owner and mode (the backup's when there is no target),
# is flushed, read back and renamed over the target: exit 0. Exit 4: refused (a link, a folder or a
# file with other names where a folder, the backup or the target should be); 6: failed (no room).
norba_rimetti() {
    /usr/bin/perl -MFcntl -MErrno -MIO::Handle -MDigest::SHA -e '
my ($root, $rel, $bn, $nn, $nd) = @ARGV;
my @up = split m{/}, $rel;
my $tn = pop @up;
our $made;
END { unlink $made if defined $made; }
sub digest {
    my $h = shift;
    sysseek($h, 0, 0) or return q();
    my $s = Digest::SHA->new(256);
    while (1) { my $k = sysread($h, my $c, 65536); defined $k or return q(); last if $k == 0; $s->add($c); }
    return $s->hexdigest;
}
sub pause {
    open(my $p, "<", "$nd/pause-at") or return;
    my $step = <$p>;
    defined $step or return;
    chomp $step;
    $step eq $_[0] or return;
    open(my $w, ">", "$nd/paused") or return;
    close $w;
    select(undef, undef, undef, 0.05) while -e "$nd/paused";
}
sysopen(my $d, $root, O_RDONLY | O_DIRECTORY) or exit 6;
for my $p (@up) {
    sysopen(my $s, "/proc/self/fd/" . fileno($d) . "/$p", O_RDONLY | O_DIRECTORY | O_NOFOLLOW) or exit($!{ENOENT} ? 6 : 4);
    $d = $s;
}
my $at = "/proc/self/fd/" . fileno($d);
sysopen(my $b, "$at/$bn", O_RDONLY | O_NONBLOCK | O_NOFOLLOW) or exit 4;
my @bs = stat($b) or exit 6;
-f _ && $bs[3] == 1 or exit 4;
my $want = digest($b) or exit 6;
my @ts;
if (sysopen(my $t, "$at/$tn", O_RDONLY | O_NONBLOCK | O_NOFOLLOW)) {
    @ts = stat($t) or exit 6;
    -f _ or exit 4;
    exit 10 if digest($t) eq $want;
} elsif (!$!{ENOENT}) {
    exit 4;
}
length $nn or exit 6;
sysopen(my $n, "$at/$nn", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) or exit 6;
$made = "$at/$nn";
sysseek($b, 0, 0) or exit 6;
while (1) {
    my $k = sysread($b, my $c, 65536);
    defined $k or exit 6;
    last if $k == 0;
    for (my $o = 0; $o < $k;) { my $w = syswrite($n, $c, $k - $o, $o); defined $w && $w > 0 or exit 6; $o += $w; }
}
my @o = @ts ? @ts : @bs;
chown($o[4], $o[5], $n) && chmod($o[2] & 07777, $n) && $n->sync or exit 6;
my @ns = stat($n) or exit 6;
close($n) or exit 6;
sysopen(my $v, $made, O_RDONLY | O_NOFOLLOW) or exit 6;
digest($v) eq $want or exit 6;
pause("restore-install");
# Only the file written here is renamed over the target, not a link or another name swapped in.
my @ms = lstat($made);
@ms && -f _ && $ms[0] == $ns[0] && $ms[1] == $ns[1] && $ms[3] == 1 or exit 6;
rename($made, "$at/$tn") or exit 6;
undef $made;
$d->sync;
exit 0;
' "$@"
}
# TARGET BACKUP [INDEX]: puts one file back from its backup, checked by name and again once opened;
# a failure names the backup to copy by hand, a refused backup only the file left as it is. A
# target whose install never began, or that holds its backup's bytes, needs nothing (nor any room).
norba_ripristina() {
    if [ -n "${3:-}" ] && [ "$3" -ge "$INSTALLATI" ]; then return 0; fi
    _e=4
    if norba_bersaglio "$1" && norba_copia_valida "$1" "$2"; then
        norba_passo restore-checked
        # The new file beside the target: created empty when the backup's bytes are needed.
        _n=$(mktemp -u "$(dirname -- "$1")/.norba-new.XXXXXX") && norba_privato "$_n" || _n=
        _e=0
        norba_rimetti "$R" "${1#"$R"/}" "${2##*/}" "${_n##*/}" "$NORBA_DIR" || _e=$?
    fi
    case "$_e" in
        0) RIPRISTINATO=1; return 0 ;;
        10) return 0 ;;
        4) echo "RESTORE REFUSED: $1" ;;
        *) echo "RESTORE FAILED: $2 -> $1" ;;
    esac
    RIPRISTINO_FALLITO=1
    return 1
}
# TARGET BACKUP: the target is still the very file that was backed up: a copy keeps the file's
# modification time, and an install gives the target a new one.
norba_intatto() {
    _mt=$(norba_modificato "$1") && _mb=$(norba_modificato "$2") && [ -n "$_mt" ] && [ "$_mt" = "$_mb" ]
}
# MARKER: after the restore lines, the journal goes only when every file came back.
norba_fine_ripristino() {
    if [ "$RIPRISTINO_FALLITO" = 1 ]; then
        echo NORBA_RESTORE_FAILED
    else
        norba_concluso
        if [ "$CAMBIATO" = 0 ]; then echo NORBA_NOTHING_CHANGED; fi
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
# FILE: a backup as the scripts leave it: a regular file, not a link, with no other name (a hard
# link would bring in the bytes of a file elsewhere), in a folder of the stack that is no link.
norba_copia_sana() {
    [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %h -- "$1" 2>/dev/null)" = 1 ] && norba_cartelle "$1"
}
# TARGET BACKUP: BACKUP is one the scripts make of TARGET: a sound backup (above) in TARGET's own
# folder, named TARGET.norba-STAMP.bak or TARGET.norba-STAMP-K.bak. STAMP comes from
# date +%Y%m%d-%H%M%S, but older project appends had a number, perhaps negative, in place of the day
# (as in 2026120-214021), so any name whose part between ".norba-" and ".bak" is digits and hyphens
# is taken. That part never holds a "/": nothing but a file beside the target is copied over it.
norba_copia_valida() {
    case "$2" in "$1".norba-*.bak) ;; *) return 1 ;; esac
    _m=${2#"$1".norba-}
    _m=${_m%.bak}
    case "$_m" in ""|*[!0-9-]*) return 1 ;; esac
    norba_copia_sana "$2"
}
# Whether the journal can be trusted: a known first line, then whole pairs of a file a change may
# replace and a backup the scripts made of it. Sets INSTALLATI and COPPIE (the number of pairs).
norba_giornale_leggibile() {
    COPPIE=0
    {
        IFS= read -r _testa <&8 || return 1
        case "$_testa" in
            "norba-change-journal 1") INSTALLATI=all ;;
            "norba-change-journal 2 "*)
                INSTALLATI=${_testa#norba-change-journal 2 }
                case "$INSTALLATI" in ""|*[!0-9]*) return 1 ;; esac ;;
            *) return 1 ;;
        esac
        while IFS= read -r _t <&8; do
            IFS= read -r _b <&8 || return 1
            norba_bersaglio "$_t" || return 1
            norba_copia_valida "$_t" "$_b" || return 1
            COPPIE=$((COPPIE + 1))
        done
    } 8< "$GIORNALE"
    # The first journals did not count: every target may have changed.
    if [ "$INSTALLATI" = all ]; then INSTALLATI=$COPPIE; fi
    return 0
}
# A journal that cannot be read is set aside, so it is reported once and blocks nothing after: the
# newest backup of each file that has backups is named for the user to compare by hand.
norba_giornale_illeggibile() {
    for _b in "$R"/etc/*.norba-*.bak "$R"/etc/*/*.norba-*.bak; do
        if norba_copia_sana "$_b"; then printf '%s\n' "${_b%.norba-*.bak}"; fi
    done | sort -u | while IFS= read -r _f; do
        # A link, or a file with other names, is no backup: it is never named for copying over a file.
        ls -1tcd -- "$_f".norba-*.bak 2>/dev/null | while IFS= read -r _b; do
            if norba_copia_sana "$_b"; then
                echo "NEWEST BACKUP: $_b -> $_f"
                break
            fi
        done
    done
    mv -f -T -- "$GIORNALE" "$GIORNALE.unreadable" 2>/dev/null || rm -f -- "$GIORNALE"
    sync -- "$NORBA_DIR" 2>/dev/null
    echo NORBA_JOURNAL_UNREADABLE
    exit 0
}
# A change that was cut short: every file it may have changed back from its backup, then Apache
# restarted on them (started when it was down) and the restart proven as after a change. Apache is
# left alone when no file came back and the change never reached its restart.
norba_recupera() {
    [ -f "$GIORNALE" ] || [ -L "$GIORNALE" ] || return 0
    RECUPERATO=1
    RIPRISTINO_FALLITO=0
    RIPRISTINATO=0
    # A journal's name that is a link was not written by these scripts: it is not followed.
    if [ -L "$GIORNALE" ] || ! norba_giornale_leggibile; then norba_giornale_illeggibile; fi
    _i=0
    INTATTI=1
    {
        IFS= read -r _testa <&8
        while IFS= read -r _t <&8 && IFS= read -r _b <&8; do
            norba_ripristina "$_t" "$_b" "$_i"
            # Looked at only when nothing came back, and then every target whose install began
            # held its backup's bytes: whether it is still the file backed up is all left to ask.
            if [ "$INTATTI" = 1 ] && [ "$_i" -lt "$INSTALLATI" ] && ! norba_intatto "$_t" "$_b"; then INTATTI=0; fi
            _i=$((_i + 1))
        done
    } 8< "$GIORNALE"
    # Nothing came back, and the change either never began every install or never replaced a file
    # (each target whose install began is still the file that was backed up): it never reached its
    # restart, so Apache still runs what is on disk. A file replaced by its own bytes may have been
    # restarted on: Apache is restarted then.
    if [ "$RIPRISTINATO" = 0 ] && [ "$RIPRISTINO_FALLITO" = 0 ] \
        && { [ "$COPPIE" = 0 ] || [ "$INSTALLATI" -lt "$COPPIE" ] || [ "$INTATTI" = 1 ]; }; then
        norba_concluso
        INSTALLATI=0
        echo NORBA_NOTHING_PUT_BACK
        return 0
    fi
    norba_prepara
    norba_prima
    "$CTL" restartapache >/dev/null 2>&1 9>&-
    CTLSTATUS=$?
    norba_attendi "$SINCE" "$SIZE" "$DIGEST" "$PIDBEFORE" "$CTLSTATUS"
    norba_pulisci
    if [ "$RIPRISTINO_FALLITO" = 1 ]; then
        # Told apart from a change's own rollback: the change after this prologue is not made.
        echo NORBA_EARLIER_CHANGE
        echo NORBA_RESTORE_FAILED
        exit 0
    fi
    norba_concluso
    INSTALLATI=0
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
// A link, FIFO or device at the lock's name is no lock these scripts made: it goes, never followed.
const char* const kTakeLock = R"SH(if [ -L "$NORBA_DIR/change.lock" ] || { [ -e "$NORBA_DIR/change.lock" ] && [ ! -f "$NORBA_DIR/change.lock" ]; }; then
    rm -f -- "$NORBA_DIR/change.lock"
fi
if ( : >> "$NORBA_DIR/change.lock" ) 2>/dev/null; then exec 9>> "$NORBA_DIR/change.lock"; else echo NORBA_LOCK_FAILED; exit 0; fi
flock -w 600 9 || { echo NORBA_LOCK_FAILED; exit 0; }
norba_scarti_vecchi
norba_recupera
)SH";

// TARGET: one of the files a change may replace, and a regular file (or none), never a link, in
// folders of the stack that are no links: a recovery writes nothing else.
QString targetCheck()
{
    QStringList patterns;
    for (const QString& relative : LHInstallableConfiguration())
        patterns.append(QStringLiteral("\"$R\"/") + LHShellQuote(relative));
    return QStringLiteral("norba_bersaglio() {\n"
                          "    case \"$1\" in ")
           + patterns.join(QLatin1Char('|'))
           + QStringLiteral(") ;; *) return 1 ;; esac\n"
                            "    norba_cartelle \"$1\" && [ ! -L \"$1\" ] && { [ ! -e \"$1\" ] || [ -f \"$1\" ]; }\n"
                            "}\n");
}

}  // namespace

QString LHRootChangeJournal()
{
    return QStringLiteral("etc/norba/change.journal");
}

bool LHRootChangeNeedsRecovery()
{
    // A journal's name that is a link, even one to nothing, is for the recovery to set aside.
    const QFileInfo journal(LHPaths::root(LHRootChangeJournal()));
    if (journal.exists() || journal.isSymLink())
        return true;
    // The scratch list holds "pid path" lines; a path still there was left by a run that ended.
    // Only a regular file is read: a link or a FIFO at its name is for the scripts to remove.
    const QString listPath = LHPaths::root(QStringLiteral("etc/norba/change.scratch"));
    const QFileInfo listInfo(listPath);
    QFile list(listPath);
    if (listInfo.isSymLink() || !listInfo.isFile() || !list.open(QIODevice::ReadOnly))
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
    return QString::fromUtf8(kFunctions) + targetCheck() + LHApacheProbeFunctions() + QString::fromUtf8(kTakeLock);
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
