// Applying a scope: rewrite the Listen directives and install the files through the staged writer.

#include "platform/LHStrings.h"
#include "foundation/LHLayoutDirection.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHExposure.h"

#include <QFileInfo>

void LHExposure::applyScope(int scope, std::function<void(bool)> completion)
{
    // The files are read when the change's turn comes: a change that ran before it (a new
    // project's Listen, say) stays in them.
    const auto contents = [scope]() -> std::optional<QMap<QString, QByteArray>> {
        LHActions& actions = LHActions::shared();
        QString unreadable;
        bool notOpened = false;
        const auto files = readConfigurations(&unreadable, &notOpened);
        if (!files) {
            const QString key =
                notOpened ? QStringLiteral("vhost.closePort.err.unreadable") : QStringLiteral("exposure.err.unreadable");
            actions.postMessage(LHLocalizedFormat(key, {LHLeftToRightText(QFileInfo(unreadable).fileName())}), true);
            return std::nullopt;
        }
        QMap<QString, QByteArray> rewritten;
        const QMap<QString, QString> changed = rewriteConfigurations(*files, scope);
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            rewritten.insert(it.key(), it.value().toUtf8());
        if (rewritten.isEmpty())
            actions.postMessage(LHLocalized(QStringLiteral("exposure.nochange")), false);
        return rewritten;
    };
    const QString done = LHLocalizedFormat(QStringLiteral("exposure.done"), {nameForScope(scope)});
    LHActions::shared().replaceConfigurationComputed(contents, LHLocalized(QStringLiteral("exposure.applying")),
                                                     [done](bool&) { return done; }, std::move(completion));
}
