// Applying a scope: rewrite the Listen directives and install the files through the staged writer.

#include "platform/LHStrings.h"
#include "stack/apache/LHExposure.h"
#include "stack/projects/LHActions.h"

#include <QFileInfo>

// Reads the configuration files; when one is unreadable it posts an error whose message key
// depends on whether the file could not even be opened, and reports false. Otherwise it rewrites
// the Listen directives for the scope. When no file changes, it posts a no-change message and
// reports true. Otherwise the UTF-8 texts of the changed files, keyed by path, go to the shared
// actions object's replaceConfigurationWith, which takes over the completion. The completion is
// called here only when it is non-null.
void LHExposure::applyScope(int scope, std::function<void(bool)> completion)
{
    LHActions& actions = LHActions::shared();
    QString unreadable;
    bool notOpened = false;
    const auto files = readConfigurations(&unreadable, &notOpened);
    if (!files) {
        const QString key = notOpened ? QStringLiteral("vhost.closePort.err.unreadable") : QStringLiteral("exposure.err.unreadable");
        actions.postMessage(LHLocalizedFormat(key, {QFileInfo(unreadable).fileName()}), true);
        if (completion)
            completion(false);
        return;
    }
    QMap<QString, QByteArray> contents;
    const QMap<QString, QString> rewritten = rewriteConfigurations(*files, scope);
    for (auto it = rewritten.cbegin(); it != rewritten.cend(); ++it)
        contents.insert(it.key(), it.value().toUtf8());
    if (contents.isEmpty()) {
        actions.postMessage(LHLocalized(QStringLiteral("exposure.nochange")), false);
        if (completion)
            completion(true);
        return;
    }
    actions.replaceConfigurationWith(contents, LHLocalized(QStringLiteral("exposure.applying")),
                                     LHLocalizedFormat(QStringLiteral("exposure.done"), {nameForScope(scope)}),
                                     std::move(completion));
}
