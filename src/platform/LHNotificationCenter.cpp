#include "platform/LHNotificationCenter.h"

// Keeps observers in a list in the order added, with a token map and a context multimap pointing
// into it, all under one mutex. Removal by token, by context or on the context's destroyed signal
// goes through eraseLocked, which clears all three. post() copies the matching callbacks under the
// lock, then calls them unlocked, checking each one is still registered.
LHNotificationCenter& LHNotificationCenter::shared()
{
    static LHNotificationCenter center;
    return center;
}

quint64 LHNotificationCenter::addObserver(const QString& name, const void* sender, QObject* context,
                                          Callback callback)
{
    quint64 token = 0;
    {
        std::lock_guard lock(m_mutex);
        // Tokens start at 1, so 0 is never handed out.
        token = m_next++;
        m_observers.push_back({token, name, sender, QPointer<QObject>(context), context, context != nullptr,
                               std::move(callback)});
        m_byToken.emplace(token, std::prev(m_observers.end()));
        if (context)
            m_byContext.emplace(context, token);
    }
    if (context) {
        // A direct connection, so the removal happens inside the destroyed signal on the
        // destroying thread; it is connected outside the lock because removeObserver takes that
        // lock.
        QObject::connect(context, &QObject::destroyed, context, [this, token] { removeObserver(token); },
                         Qt::DirectConnection);
    }
    return token;
}

void LHNotificationCenter::eraseLocked(std::list<Observer>::iterator it)
{
    if (it->hasContext) {
        // A context has few observers: its run in the index is short.
        auto [first, last] = m_byContext.equal_range(it->contextKey);
        for (auto entry = first; entry != last; ++entry)
            if (entry->second == it->token) {
                m_byContext.erase(entry);
                break;
            }
    }
    m_byToken.erase(it->token);
    m_observers.erase(it);
}

void LHNotificationCenter::removeObserver(quint64 token)
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_byToken.find(token); found != m_byToken.end())
        eraseLocked(found->second);
}

void LHNotificationCenter::removeObservers(QObject* context)
{
    std::lock_guard lock(m_mutex);
    // Each erase invalidates the multimap iterator, so the search restarts until no entry for the
    // context is left; an entry whose token is already gone is simply dropped.
    for (auto entry = m_byContext.find(context); entry != m_byContext.end(); entry = m_byContext.find(context)) {
        const auto found = m_byToken.find(entry->second);
        if (found == m_byToken.end()) {
            m_byContext.erase(entry);
            continue;
        }
        eraseLocked(found->second);
    }
}

void LHNotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    std::vector<std::pair<quint64, Callback>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const Observer& o : m_observers) {
            if (o.name != name)
                continue;
            if (o.sender && o.sender != object)
                continue;
            if (o.hasContext && !o.context)
                continue;
            // The callback is copied so that it can run without the lock, which lets it add or
            // remove observers.
            targets.emplace_back(o.token, o.callback);
        }
    }
    const LHNotification note{name, object, userInfo};
    for (auto& [token, callback] : targets) {
        // An observer removed by an earlier callback of this post is not called.
        bool stillThere = false;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_byToken.find(token);
            stillThere = found != m_byToken.end() && (!found->second->hasContext || found->second->context);
        }
        if (stillThere)
            callback(note);
    }
}
