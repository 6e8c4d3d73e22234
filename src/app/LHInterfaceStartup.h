#pragma once

// Start-up of the interface layer: the look (Fusion with the stored theme), what the command object
// and the update guard ask of the windows, and the error alerts hosted by the main window. Called
// once after the QApplication exists, before any window is shown.
void LHPrepareInterface();

// What the command object and the update guard ask of the windows, then the error alerts hosted by
// the main window: LHPrepareInterface without the look (the launch applies it as a step of its own).
void LHInstallErrorAlerts();

// Where the windows that may refuse a quit fill their queries (LHQuit::refusals()): the update
// window and the core-package window. Called once at start-up (part of LHInstallErrorAlerts).
void LHConnectQuitRefusals();
