#include "stack/apache/LHRestartBlock.h"

namespace {

// The system tools the block uses whose form differs between systems, each written here once.
// The program a process runs, as an absolute path.
const char* const kProcessProgram = "readlink \"/proc/$1/exe\" 2>/dev/null";
// A file's size in bytes.
const char* const kFileSize = "stat -c %s \"$1\" 2>/dev/null";
// A time stamp such as "Wed Dec 16 05:37:51 2026" as Unix seconds (GNU date reads "" as midnight).
const char* const kStampToSeconds = "[ -n \"$1\" ] || return 1; LC_ALL=C date -d \"$1\" '+%s' 2>/dev/null";
// The processes listening on a TCP port.
const char* const kListeners = "lsof -nP -iTCP:$1 -sTCP:LISTEN -t 2>/dev/null";
// SHA-256 of standard input.
const char* const kDigest = "/usr/bin/shasum -a 256";

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

}  // namespace

QString LHApacheProbeFunctions()
{
    QString b;
    // OUT (the control script's output of the restart) and T (scratch copy of log bytes) are
    // private files, removed however the script ends and, after a kill, by the next run.
    b += L("norba_trova_log() {\n"
           "    DEFS=\"-D PHP\"\n"
           "    [ -f \"$R/etc/norba/startssl\" ] && DEFS=\"$DEFS -D SSL\"\n"
           "    LOG=$(\"$R/bin/httpd\" -t -d \"$R\" -f \"$HTTPD\" $DEFS -D DUMP_RUN_CFG 2>/dev/null"
           " | sed -n 's/^Main ErrorLog: \"\\(.*\\)\"$/\\1/p' | head -1)\n"
           "    case \"$LOG\" in\n"
           "        \"\"|syslog*|\"|\"*) LOG= ;;\n"
           "        /*) ;;\n"
           "        *) LOG=\"$R/$LOG\" ;;\n"
           "    esac\n"
           "}\n"
           "norba_prepara() {\n"
           "    OUT=$(mktemp /tmp/norba-apache.XXXXXX) || OUT=\n"
           "    if [ -n \"$OUT\" ]; then norba_privato \"$OUT\"; fi\n"
           "    norba_trova_log\n"
           "    T=$(mktemp /tmp/norba-log.XXXXXX) || T=\n"
           "    if [ -n \"$T\" ]; then norba_privato \"$T\"; fi\n"
           "}\n");
    b += L("norba_pulisci() { if [ -n \"$OUT\" ]; then rm -f \"$OUT\"; fi; if [ -n \"$T\" ]; then rm -f \"$T\"; fi; }\n");
    b += L("norba_comando() { ") + L(kProcessProgram) + L("; }\n");
    b += L("norba_dimensione() { ") + L(kFileSize) + L("; }\n");
    b += L("norba_impronta() { ") + L(kDigest) + L("; }\n");
    b += L("norba_primi() {\n"
           "    if [ \"$1\" = 0 ]; then : > \"$T\"; else head -c \"$1\" \"$LOG\" > \"$T\" 2>/dev/null; fi\n"
           "}\n"
           "norba_misura() {\n"
           "    [ -n \"$LOG\" ] && [ -n \"$T\" ] || return 1\n"
           "    if [ ! -e \"$LOG\" ]; then\n"
           "        d=$(norba_impronta < /dev/null) || return 1\n"
           "        echo \"0 $d\"; return 0\n"
           "    fi\n"
           "    [ -f \"$LOG\" ] || return 1\n"
           "    n=$(norba_dimensione \"$LOG\") || return 1\n"
           "    case \"$n\" in \"\"|*[!0-9]*) return 1 ;; esac\n"
           "    norba_primi \"$n\" || return 1\n"
           "    [ \"$(norba_dimensione \"$T\")\" = \"$n\" ] || return 1\n"
           "    d=$(norba_impronta < \"$T\") || return 1\n"
           "    echo \"$n $d\"\n"
           "}\n");
    b += L("norba_epoca() {\n"
           "    s=$(printf '%s\\n' \"$1\" | sed -n 's/^\\[\\([^]]*\\)\\].*/\\1/p' | sed 's/\\.[0-9]*//')\n"
           "    e=$(norba_secondi \"$s\") || return 1\n"
           "    case \"$e\" in \"\"|*[!0-9]*) return 1 ;; esac\n"
           "    echo \"$e\"\n"
           "}\n");
    b += L("norba_secondi() { ") + L(kStampToSeconds) + L("; }\n");
    b += L("norba_riga_del_pid() {\n"
           "    awk -v p=\"[pid $2]\" 'index($0, \"resuming normal operations\") && index($0, p) { l = $0 } END { print l }' \"$1\"\n"
           "}\n"
           "norba_riga_senza_pid() {\n"
           "    awk 'index($0, \"resuming normal operations\") && !index($0, \"[pid \") { l = $0 } END { print l }' \"$1\"\n"
           "}\n");
    // The restart probe: 0 proven, 1 not running or failed, 2 running but not proven.
    b += L("norba_ripartito() {\n"
           "    pid=$(head -n 1 \"$R/logs/httpd.pid\" 2>/dev/null)\n"
           "    [ -n \"$pid\" ] && kill -0 \"$pid\" 2>/dev/null || return 1\n"
           "    cmd=$(norba_comando \"$pid\")\n"
           "    [ \"${cmd##*/}\" = httpd ] || return 1\n"
           "    case \"$cmd\" in \"$R\"/*) ;; *) return 1 ;; esac\n"
           "    [ \"$5\" = 0 ] || return 1\n"
           "    [ \"$pid\" != \"$4\" ] || return 2\n"
           "    [ -n \"$LOG\" ] && [ -f \"$LOG\" ] || return 2\n"
           "    [ -n \"$2\" ] && [ -n \"$3\" ] || return 2\n"
           "    ora=$(date '+%s') || return 2\n"
           "    n=$(norba_dimensione \"$LOG\") || return 2\n"
           "    case \"$ora$n\" in \"\"|*[!0-9]*) return 2 ;; esac\n"
           "    aggiunto=0\n"
           "    if [ \"$n\" -ge \"$2\" ]; then\n"
           "        norba_primi \"$2\" || return 2\n"
           "        d=$(norba_impronta < \"$T\") || return 2\n"
           "        [ \"$d\" = \"$3\" ] && aggiunto=1\n"
           "    fi\n"
           "    if [ \"$aggiunto\" = 1 ]; then\n"
           "        tail -c +$(($2 + 1)) \"$LOG\" > \"$T\" 2>/dev/null || return 2\n"
           "        riga=$(norba_riga_del_pid \"$T\" \"$pid\") || return 2\n"
           "        [ -n \"$riga\" ] && return 0\n"
           "        riga=$(norba_riga_senza_pid \"$T\") || return 2\n"
           "        [ -n \"$riga\" ] || return 1\n"
           "        e=$(norba_epoca \"$riga\") || return 2\n"
           "        [ \"$e\" -le \"$ora\" ] || return 1\n"
           "        [ \"$e\" -ge \"$1\" ] || return 1\n"
           "        [ \"$e\" -gt \"$1\" ] || return 2\n"
           "        return 0\n"
           "    fi\n"
           "    riga=$(norba_riga_del_pid \"$LOG\" \"$pid\") || return 2\n"
           "    if [ -z \"$riga\" ]; then riga=$(norba_riga_senza_pid \"$LOG\") || return 2; fi\n"
           "    [ -n \"$riga\" ] || return 1\n"
           "    e=$(norba_epoca \"$riga\") || return 2\n"
           "    [ \"$e\" -gt \"$1\" ] && [ \"$e\" -le \"$ora\" ] && return 0\n"
           "    return 1\n"
           "}\n");
    // Up to 15 probes a second apart; a running but unproven server ends the wait from the 4th probe.
    b += L("norba_attendi() {\n"
           "    ESITO=1; k=0\n"
           "    while [ \"$k\" -lt 15 ]; do\n"
           "        k=$((k + 1))\n"
           "        if [ \"$k\" = 1 ]; then norba_passo verify; fi\n"
           "        norba_ripartito \"$1\" \"$2\" \"$3\" \"$4\" \"$5\"; a=$?\n"
           "        if [ \"$a\" = 0 ]; then ESITO=0; return; fi\n"
           "        if [ \"$a\" = 2 ]; then ESITO=2; [ \"$k\" -ge 4 ] && return; else ESITO=1; fi\n"
           "        [ \"$k\" -lt 15 ] && sleep 1\n"
           "    done\n"
           "}\n");
    b += L("norba_ascolta() { ") + L(kListeners) + L("; }\n");
    b += L("norba_prima() {\n"
           "    M=$(norba_misura) || M=\n"
           "    SIZE=${M%% *}; DIGEST=${M#* }; [ -n \"$M\" ] || { SIZE=; DIGEST=; }\n"
           "    SINCE=$(date +%s)\n"
           "    PIDBEFORE=$(head -n 1 \"$R/logs/httpd.pid\" 2>/dev/null)\n"
           "}\n");
    return b;
}

QString LHApacheRestartBlock(long port, const QString& rollback)
{
    QString b;
    b += L("norba_prepara\n");
    // Before the restart, the restart, the wait.
    b += L("norba_prima\n"
           "norba_passo restart-before\n"
           "norba_passo_mentre restart\n"
           "\"$CTL\" restartapache > \"${OUT:-/dev/null}\" 2>&1 9>&-\n"
           "CTLSTATUS=$?\n"
           "norba_passo restart-after\n"
           "norba_attendi \"$SINCE\" \"$SIZE\" \"$DIGEST\" \"$PIDBEFORE\" \"$CTLSTATUS\"\n"
           "PORTA=") + QString::number(port) + L("\n");
    b += L("if [ \"$PORTA\" -gt 0 ] && [ \"$ESITO\" != 1 ]; then\n"
           "    servita=0; j=0\n"
           "    while [ \"$j\" -lt 15 ]; do\n"
           "        j=$((j + 1))\n"
           "        for p in $(norba_ascolta \"$PORTA\"); do\n"
           "            c=$(norba_comando \"$p\")\n"
           "            if [ \"${c##*/}\" = httpd ]; then case \"$c\" in \"$R\"/*) servita=1 ;; esac; fi\n"
           "        done\n"
           "        [ \"$servita\" = 1 ] && break\n"
           "        [ \"$j\" -lt 15 ] && sleep 1\n"
           "    done\n"
           "    if [ \"$servita\" = 1 ]; then ESITO=0; else ESITO=1; fi\n"
           "fi\n");
    // The journal goes only once the change is complete: a run cut short before this is put back.
    b += L("if [ \"$ESITO\" = 0 ]; then\n"
           "    norba_pulisci\n"
           "    norba_concluso\n"
           "    echo NORBA_OK\n"
           "elif [ \"$ESITO\" = 2 ]; then\n"
           "    norba_pulisci\n"
           "    norba_concluso\n"
           "    echo \"NOTE: Apache is running, but the reload could not be verified:\"\n"
           "    echo \"the error log gives no proof tied to this attempt (unreadable log, or the\"\n"
           "    echo \"server process did not change).\"\n"
           "    echo \"Open the site before relying on it.\"\n"
           "    echo NORBA_OK_UNVERIFIED\n"
           "else\n"
           "    # The restart was not proven: put the old files back and start Apache on them.\n");
    b += rollback;
    // A restart, not a start: a server still running the new files (under a pid file they moved)
    // must go too, and Apache must end up running what is on disk.
    b += L("    PRIMO=$CTLSTATUS\n"
           "    norba_prima\n"
           "    \"$CTL\" restartapache >/dev/null 2>&1 9>&-\n"
           "    CTLSTATUS=$?\n"
           "    norba_attendi \"$SINCE\" \"$SIZE\" \"$DIGEST\" \"$PIDBEFORE\" \"$CTLSTATUS\"\n"
           "    echo \"control script exit status: $PRIMO\"\n"
           "    if [ \"$RIPRISTINO_FALLITO\" = 1 ]; then\n"
           "        echo \"WARNING: not every file could be put back (see RESTORE FAILED or RESTORE REFUSED above).\"\n"
           "    elif [ \"$ESITO\" = 0 ]; then\n"
           "        echo \"the previous configuration is back and Apache is serving it\"\n"
           "    elif [ \"$ESITO\" = 2 ]; then\n"
           "        echo \"the files were restored and Apache is running, but the reload could not be\"\n"
           "        echo \"verified from the error log. Open a project page to check.\"\n"
           "    else\n"
           "        echo \"WARNING: the files were restored but Apache did not come back up.\"\n"
           "        echo \"What is on disk and what is running no longer match. Start it by hand:\"\n"
           "        echo \"  sudo $CTL startapache\"\n"
           "    fi\n"
           "    if [ -n \"$OUT\" ]; then cat \"$OUT\" 2>/dev/null; fi\n"
           "    norba_pulisci\n"
           "    norba_fine_ripristino NORBA_RESTART_FAILED\n"
           "fi\n");
    return b;
}
