#pragma once

// Connects the update window to the parts that ask about it: the command object's update-check
// command and its validation (the application menu, the status menu), and the update driver's
// relaunch. Called once at start-up, on the main thread.
void LHConnectUpdateWindow();
