#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What an alert shows, independent of how a window system draws it. Button 0 is the default.
struct LHAlertContent {
    enum class Style { Warning, Informational, Critical };

    Style style = Style::Warning;
    QString title;
    QString informativeText;
    QStringList buttons;  // empty: one default "OK" button
};

// Runs an alert modally and answers the index of the chosen button (-1 when dismissed otherwise).
using LHModalAlertRunner = std::function<int(const LHAlertContent&)>;
// Shows an alert as a sheet on the main window; `done` receives the chosen button's index.
using LHSheetAlertRunner = std::function<void(const LHAlertContent&, std::function<void(int)> done)>;
