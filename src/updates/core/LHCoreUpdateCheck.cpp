/*
 * Keeps the list of installed core packages that have an update, refreshes it after each app
 * update check, and posts LHCoreUpdatesDidChangeNotification only when that list changes. start
 * registers once for LHUpdateCheckDidFinishNotification. Each notification is handled on the main
 * thread: when the check ran, the core list is fetched and its rows are reduced to Updatable
 * identifiers. The fetcher and environment are injected; shared builds the process-wide instance
 * with the system implementations.
 */
#include "updates/core/LHCoreUpdateCheck.h"

#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"

#include <QPointer>

LHCoreUpdateCheck& LHCoreUpdateCheck::shared()
{
    // Created once and never deleted, so the reference stays valid for the life of the process.
    static LHCoreUpdateCheck* check = new LHCoreUpdateCheck(std::make_shared<LHCoreFeedFetcher>(),
                                                            std::make_shared<LHCoreSystemEnvironment>());
    return *check;
}

LHCoreUpdateCheck::LHCoreUpdateCheck(std::shared_ptr<LHCoreListFetching> fetcher,
                                     std::shared_ptr<LHCoreEnvironment> environment)
    : m_fetcher(std::move(fetcher)), m_environment(std::move(environment))
{
}

LHCoreUpdateCheck::~LHCoreUpdateCheck() = default;

void LHCoreUpdateCheck::start()
{
    if (m_started)
        return;
    m_started = true;
    // The m_started guard keeps this observer from being added more than once.
    LHNotificationCenter::shared().addObserver(LHUpdateCheckDidFinishNotification, nullptr, this,
                                               [this](const LHNotification& note) { updateCheckDidFinish(note.userInfo); });
}

void LHCoreUpdateCheck::updateCheckDidFinish(const QVariantMap& userInfo)
{
    if (!LHDispatch::isMainThread()) {
        QPointer<LHCoreUpdateCheck> weak(this);
        LHDispatch::main([weak, userInfo] {
            if (weak)
                weak->updateCheckDidFinish(userInfo);
        });
        return;
    }
    const QVariant checked = userInfo.value(QStringLiteral("checked"));
    // Only a Bool, Int, LongLong or Double value counts; a string such as "true" is ignored.
    const bool isNumber = checked.typeId() == QMetaType::Bool || checked.typeId() == QMetaType::Int ||
                          checked.typeId() == QMetaType::LongLong || checked.typeId() == QMetaType::Double;
    if (isNumber && checked.toBool()) {
        // With nothing installed, no fetch is made and the list is cleared.
        if (m_environment->installedVersions().isEmpty())
            return setUpdatable({});
        // Only one fetch runs at a time; a notification that arrives during a fetch is dropped.
        if (m_fetching)
            return;  // the running fetch will count
        m_fetching = true;
        QPointer<LHCoreUpdateCheck> weak(this);
        // The callback may arrive on any thread. Both m_fetching and the list are handled on the
        // main thread, and the QPointer skips the work if this object is gone.
        m_fetcher->fetchCoreList([weak](const LHCoreListPtr& list, qint64) {
            LHDispatch::main([weak, list] {
                if (!weak)
                    return;
                weak->m_fetching = false;
                weak->noteList(list);
            });
        });
        return;
    }
    // When the check did not run, the list is cleared only if automatic checks are off; otherwise
    // the previous list stays.
    if (!m_environment->updateCheckAutomatic())
        setUpdatable({});
}

void LHCoreUpdateCheck::noteList(const LHCoreListPtr& list)
{
    // A null list clears the updatable set.
    if (!list)
        return setUpdatable({});
    QStringList identifiers;
    for (const LHCoreRow& row :
         LHCoreFeed::rowsForList(list, m_environment->installedVersions(), m_environment->architecture(),
                                 m_environment->macOSVersion(), m_environment->appVersion()))
        if (row.state == LHCoreRow::Updatable)
            identifiers.append(row.identifier);
    setUpdatable(identifiers);
}

QString LHCoreUpdateCheck::menuTitleKeyForUpdatableCount(quint64 count, bool busy)
{
    // Busy takes precedence over any count.
    if (busy)
        return QStringLiteral("update.core.menu.busy");
    return count > 0 ? QStringLiteral("update.core.menu.update") : QStringLiteral("update.core.menu");
}

void LHCoreUpdateCheck::setUpdatable(const QStringList& identifiers)
{
    // Comparing in order means an unchanged list posts nothing, while the same identifiers in a
    // new order do post.
    if (identifiers == m_updatable)
        return;
    m_updatable = identifiers;
    LHNotificationCenter::shared().post(LHCoreUpdatesDidChangeNotification, this);
}
