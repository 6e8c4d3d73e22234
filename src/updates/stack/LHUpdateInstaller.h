#pragma once

#include <QString>

// The driver of the stack's update engine. For now: what others ask of it about an unfinished update.
class LHUpdateInstaller {
public:
    LHUpdateInstaller() = delete;

    // Null when no update journal exists; otherwise "<from> <to>", each "unknown" when unreadable,
    // or "unknown unknown" when the journal cannot be opened as a folder. Any thread.
    static QString interruptedUpdate();

    // The version written in one journal file of an open journal folder; null when unusable.
    static QString journalVersion(int folderFd, const char* name);
};
