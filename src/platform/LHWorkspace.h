#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The desktop's ways of showing things to the user: the browser, the file manager, a terminal.
namespace LHWorkspace {

// Opens an address with the desktop's default handler. The completion (optional) runs later on the
// main thread with whether it was opened: false when no launcher could start or the launcher
// reported that nothing can open it (no browser). Main thread only.
void openUrl(const QUrl& url, std::function<void(bool opened)> completion = {});
// Opens a folder in the file manager.
bool openFolder(const QString& path);
// Opens a file in the desktop's default application for its type (a text editor for text).
bool openFile(const QString& path);
// Shows a file selected in a file-manager window (the file manager's D-Bus interface), else opens
// the folder that holds it.
bool revealFile(const QString& path);
// Runs a shell command line in a new terminal window that stays open until the user presses Enter.
bool runInTerminal(const QString& commandLine);

}  // namespace LHWorkspace
