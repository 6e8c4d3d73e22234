#pragma once

#include <QString>

// The shell block that restarts Apache through the control script and proves that a new server
// process started (from Apache's error log and pid file), and, with a port above 0, that the stack's
// httpd serves that port. When the proof fails it runs `rollback` (lines that put the old
// configuration files back), restarts Apache on them and reports. It prints "NORBA_OK",
// "NORBA_OK_UNVERIFIED", "NORBA_RESTART_FAILED" or, when a file could not be put back,
// "NORBA_RESTORE_FAILED". The host script sets R, CTL and HTTPD, runs under `set -u` and begins
// with LHRootChangePrologue() (which defines the probe functions the block calls).
QString LHApacheRestartBlock(long port, const QString& rollback);

// The shell functions that prove a restart from Apache's pid file and error log: `norba_prepare`
// (the private files OUT and T, and the log), `norba_before` (the state before a restart) and
// `norba_wait` (the wait, leaving RESULT 0 proven, 1 failed, 2 running but unproven).
QString LHApacheProbeFunctions();
