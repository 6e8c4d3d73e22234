// Applying a scope: rewrite the Listen directives and install the files through the staged writer.

#include "platform/LHStrings.h"
#include "stack/apache/LHExposure.h"
#include "stack/projects/LHActions.h"

#include <QFileInfo>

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
    // Apache reads httpd.conf first and the others only through it: a listener it opens outside
    // every section is open whenever another file is read, which then must not repeat it.
    const QString mainFile = configurationFiles().first();
    QSet<int> mainListeners;
    QMap<QString, QByteArray> contents;
    for (const auto& [path, text] : *files) {
        const bool main = path == mainFile;
        if (auto rewritten = rewrite(text, scope, main ? QSet<int>() : mainListeners, main ? &mainListeners : nullptr))
            contents.insert(path, rewritten->toUtf8());
    }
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
