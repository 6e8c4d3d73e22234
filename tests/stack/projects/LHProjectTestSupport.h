#pragma once

// What the project tests share: a core-package PHP record that exists only in memory, and the
// messages of the command object's channel as they were posted.

#include "stack/php/LHPhpVersion.h"

#include <QString>

#include <memory>

inline LHPhpVersionPtr LHTestCorePackage(const QString& version)
{
    auto php = std::make_shared<LHPhpVersion>();
    php->setOrigin(LHPhpVersion::CorePackage);
    php->setVersion(version);
    php->setPrefix(QStringLiteral("/nonexistent/php"));
    return php;
}

struct LHPostedMessage {
    QString text;
    bool isError = false;
    bool isWarning = false;
};
