#pragma once

#include "stack/apache/LHVirtualHost.h"
#include "updates/core/LHCoreFeed.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

// Where core lists come from.
class LHCoreListFetching {
public:
    virtual ~LHCoreListFetching() = default;
    virtual void fetchCoreList(LHCoreListCompletion completion) = 0;
};

// Pool situation of a core package, as the PHP versions window shows it after an install.
enum LHCorePoolSituation : qint64 {
    LHCorePoolUnknown = 0,     // no such package, or the virtual-host file cannot be read
    LHCorePoolUnused = 1,      // no enabled, unconditional host wants its socket
    LHCorePoolApacheOff = 2,   // wanted, Apache stopped
    LHCorePoolSibling = 3,     // wanted, served by a sibling php-fpm of the same short version
    LHCorePoolRunning = 4,     // wanted, its own pool runs
    LHCorePoolNotRunning = 5,  // wanted, its pool does not run
};

// What the core-package update check and the PHP versions window ask of the rest of the program.
// The asynchronous answers always arrive on the main thread.
class LHCoreEnvironment {
public:
    virtual ~LHCoreEnvironment() = default;
    virtual QMap<QString, QString> installedVersions() = 0;
    virtual QString architecture() = 0;
    virtual QString macOSVersion() = 0;
    virtual QString appVersion() = 0;
    virtual bool otherOperationInProgress() = 0;
    virtual bool phpChoiceInProgress() = 0;
    virtual void apachePhpShortVersion(std::function<void(const QString& shortVersion)> callback) = 0;
    virtual bool updateCheckAutomatic() = 0;
    virtual void hostsUsingIdentifier(const QString& identifier,
                                      std::function<void(const QList<LHVirtualHost>& hosts, bool readable)> completion) = 0;
    virtual void poolSituationForShortVersion(const QString& shortVersion,
                                              std::function<void(qint64 situation)> completion) = 0;
};

// The signed list through LHCoreFeed.
class LHCoreFeedFetcher : public LHCoreListFetching {
public:
    void fetchCoreList(LHCoreListCompletion completion) override;
};

// The real machine, stack and operations.
class LHCoreSystemEnvironment : public LHCoreEnvironment {
public:
    QMap<QString, QString> installedVersions() override;
    QString architecture() override;
    QString macOSVersion() override;
    QString appVersion() override;
    bool otherOperationInProgress() override;
    bool phpChoiceInProgress() override;
    void apachePhpShortVersion(std::function<void(const QString& shortVersion)> callback) override;
    bool updateCheckAutomatic() override;
    void hostsUsingIdentifier(const QString& identifier,
                              std::function<void(const QList<LHVirtualHost>& hosts, bool readable)> completion) override;
    void poolSituationForShortVersion(const QString& shortVersion, std::function<void(qint64 situation)> completion) override;

    static qint64 situationForUsed(bool used, bool apacheOff, int holder);

    // Whether the stack-update window is busy: that window lives above this layer, so it may fill
    // this in at start-up; unset, the update check's operation-in-progress flag answers.
    static void setUpdateWindowBusyQuery(std::function<bool()> query);
};

// Reads the virtual-host file: false when it exists but cannot be read or kept changing.
bool LHReadHosts(QList<LHVirtualHost>* hosts);
// "8.3" of "php-8.3"; any other text unchanged.
QString LHShortOf(const QString& identifier);
