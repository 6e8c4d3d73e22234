#pragma once

#include "updates/core/LHCoreEnvironment.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// Keeps the identifiers of installed core packages for which the signed list offers a newer build
// here, so that the menus can announce updates without opening the PHP versions window. It follows
// the stack update check: after each real check it fetches the list once more. Main thread.
class LHCoreUpdateCheck : public QObject {
public:
    static LHCoreUpdateCheck& shared();
    LHCoreUpdateCheck(std::shared_ptr<LHCoreListFetching> fetcher, std::shared_ptr<LHCoreEnvironment> environment);
    ~LHCoreUpdateCheck() override;

    void start();
    void updateCheckDidFinish(const QVariantMap& userInfo);
    void noteList(const LHCoreListPtr& list);
    static QString menuTitleKeyForUpdatableCount(quint64 count, bool busy);
    void setUpdatable(const QStringList& identifiers);

    const QStringList& updatableIdentifiers() const { return m_updatable; }
    bool fetching() const { return m_fetching; }
    bool started() const { return m_started; }
    LHCoreListFetching& fetcher() { return *m_fetcher; }
    LHCoreEnvironment& environment() { return *m_environment; }

private:
    std::shared_ptr<LHCoreListFetching> m_fetcher;
    std::shared_ptr<LHCoreEnvironment> m_environment;
    QStringList m_updatable;
    bool m_fetching = false;
    bool m_started = false;
};
