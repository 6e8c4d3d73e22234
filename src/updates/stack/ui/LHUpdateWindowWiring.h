#pragma once

// Connects the update window to the command object, whose update-check command and its validation
// (the application menu, the status menu) ask it. The relaunch and the guarded quit are the
// application's to connect (LHRelaunch, LHUpdateInstaller::setRelaunchHandler,
// LHUpdateWindowController::setApplicationQuit). Called once at start-up, on the main thread.
void LHConnectUpdateWindow();
