#pragma once

#include <functional>

class QMessageBox;
class QWidget;

// Shows alerts for the error presenter. The presenter goes through this interface so that tests
// can answer alerts without a real modal loop.
class LHAlertRunner {
public:
    virtual ~LHAlertRunner() = default;

    // Runs the alert application-modal, ahead of other applications; returns once it is dismissed.
    virtual void runModal(QMessageBox* alert) = 0;
    // Begins the alert window-modal on `host` and returns at once; `completion` runs when the alert
    // is dismissed.
    virtual void beginSheet(QMessageBox* alert, QWidget* host, std::function<void()> completion) = 0;
};

// The real thing: QMessageBox::exec() for the modal alert, QMessageBox::open() on the host window
// for the sheet.
class LHQtAlertRunner : public LHAlertRunner {
public:
    void runModal(QMessageBox* alert) override;
    void beginSheet(QMessageBox* alert, QWidget* host, std::function<void()> completion) override;
};
