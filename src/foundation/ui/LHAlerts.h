#pragma once

#include "platform/LHAlertContent.h"

#include <functional>
#include <memory>

class LHAlertRunner;
class QMessageBox;
class QWidget;

// Alerts described by an LHAlertContent (the logic layers' description), shown as QMessageBoxes
// through one replaceable LHAlertRunner. Main thread only.
namespace LHAlerts {

// The message box for a description: plain text only, buttons in order, button 0 the default.
// The caller owns it.
QMessageBox* make(const LHAlertContent& content);

// The index of the button that closed `box`, -1 when none of `content`'s buttons did.
int chosenButton(QMessageBox* box);

// Runs the alert application-modal; answers the chosen button's index.
int runModal(const LHAlertContent& content);
// Shows the alert as a sheet on `host` (modal when there is none); `done` gets the chosen index.
void beginSheet(const LHAlertContent& content, QWidget* host, std::function<void(int)> done);

std::shared_ptr<LHAlertRunner> runner();
// Tests answer alerts through their own runner; null restores the real one.
void setRunner(std::shared_ptr<LHAlertRunner> runner);

}  // namespace LHAlerts
