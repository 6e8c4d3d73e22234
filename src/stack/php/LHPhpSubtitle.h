#pragma once

#include "stack/php/LHPhpVersion.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// Keeps the main window header's subtitle up to date: the application version and the short
// versions of the PHP the stack itself offers (built in and core packages), worked out off the
// main thread at creation and whenever the installations change. Main thread only.
class LHPhpSubtitle : public QObject {
public:
    using Provider = std::function<QStringList()>;        // runs on a background queue
    using TextSetter = std::function<void(const QString&)>;
    using Lookup = std::function<QString(const QString& key)>;  // localization

    // The header's label (held weakly) and how to set its text; the real installations.
    LHPhpSubtitle(QObject* label, TextSetter setText, const QString& appVersion);
    LHPhpSubtitle(QObject* label, TextSetter setText, const QString& appVersion, Lookup lookup, Provider provider);

    void versionsDidChange() { refresh(); }
    // Recomputes the text; any thread. Only the latest refresh's result is shown.
    void refresh();

    QString appVersion() const { return m_appVersion; }
    quint64 generation() const { return m_generation; }

    static QString subtitleForAppVersion(const QString& appVersion, const QVariantList& phpVersions,
                                         const Lookup& lookup = {});
    static QStringList phpVersionsWithAvailable(const LHPhpVersionList& available, const LHPhpPackageMap& packages);

private:
    QPointer<QObject> m_label;
    TextSetter m_setText;
    QString m_appVersion;
    Lookup m_lookup;
    Provider m_provider;
    quint64 m_generation = 0;
};
