#pragma once

#include "platform/LHError.h"

#include <QString>
#include <QVariantList>

#include <optional>

// What the update window shows after a failed download: title, detail and whether it offers to
// try again. Texts localized.
struct LHDownloadFailureResult {
    QString title;
    QString detail;
    bool offerRetry = false;
};

// The result of a download that brought no archives; nullopt for a cancelled download, which
// brings the offer back instead.
std::optional<LHDownloadFailureResult> LHDownloadFailure(const std::optional<LHError>& error);

// What the update window shows after an install, and what it then does by itself.
struct LHInstallResult {
    enum class Step { None, Relaunch, Quit };
    QString title;
    QString detail;
    bool restartRequired = false;
    bool offerRestart = false;
    Step automatic = Step::None;
};

// The result of an install outcome (not 4, a dismissed password dialog) with the engine's message,
// the version it reported installed (null: none) and whether a quit was asked during the install.
LHInstallResult LHInstallResultFor(int outcome, const QString& message, const QString& applied,
                                   const QVariantList& chain, bool quitRequested);

// The "to" of the chain's step that starts at `version`, else of its last step, else "?".
QString LHVersionAfter(const QVariantList& chain, const QString& version);
