#pragma once

#include <QString>

// What every root script that changes the stack's configuration shares: one change at a time (an
// exclusive lock on the stack's etc/norba folder), a journal of the targets and their backups written before
// any target is touched, atomic installs and restores (a new file beside the target, flushed, then
// renamed over it), unique checked backups, private scratch files removed however the script ends,
// and the recovery of a change that was cut short.

// The journal of a change in progress, relative to the stack root. It exists only while a change
// runs or after one was cut short.
QString LHRootChangeJournal();

// Whether a change was cut short (its journal is there) or a killed run left private files: then
// the recovery script has work to do.
bool LHRootChangeNeedsRecovery();

// Shell text that begins every such script, after R, CTL and HTTPD are set: it defines the shared
// functions, takes the lock (printing "NORBA_LOCK_FAILED" and ending when it cannot), removes what a
// killed run left and, when a journal is found, puts that change back and restarts Apache on it
// before anything else, printing "NORBA_RECOVERED", "NORBA_RECOVERED_APACHE_DOWN" or (and ending,
// after the restart) "NORBA_EARLIER_CHANGE" then "NORBA_RESTORE_FAILED", the first of which a
// change's own failed rollback never prints; "NORBA_NOTHING_PUT_BACK" when the change had replaced
// no file (Apache is left alone). A journal it cannot read (or whose name is a link, whose targets
// are not the files a change may replace, or whose backups are not regular files with one name
// beside them, named as the scripts name backups, in folders of the stack that are no links) is
// set aside: it names the newest sound backups ("NEWEST BACKUP: backup -> target") and ends the
// script with "NORBA_JOURNAL_UNREADABLE", before the change that follows the prologue touches
// anything. A file that could not be put back is named "RESTORE FAILED: backup -> target"; one whose
// backup was refused when it was put back (not such a backup) "RESTORE REFUSED: target"; a file
// found where one was put back that these scripts did not make (a target that is not a regular
// file, or something swapped in for the new file beside it) "RESTORE WRONG FILE: that file". Putting
// a file back needs no room outside its own folder, and none at all when it holds its backup's bytes.
//
// A change script prints "NORBA_NOTHING_CHANGED" before its failure marker when no target had been
// replaced.
QString LHRootChangePrologue();

// A whole root script that only recovers an interrupted change; it prints "NORBA_NOTHING_TO_RECOVER"
// when there was none.
QString LHRootChangeRecoveryScript();
