#pragma once

#include <QString>

// The shell block that restarts Apache through the control script and proves that a new server
// process started (from Apache's error log and pid file), and, with a port above 0, that the stack's
// httpd serves that port. When the proof fails it runs `rollback` (lines that put the old
// configuration files back), starts Apache again and reports. It prints "NORBA_OK",
// "NORBA_OK_UNVERIFIED" or "NORBA_RESTART_FAILED". The host script sets R, CTL and HTTPD and runs
// under `set -u`.
QString LHApacheRestartBlock(long port, const QString& rollback);
