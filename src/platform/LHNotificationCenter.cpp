#include "platform/LHNotificationCenter.h"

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
        token = m_next++;
        m_observers.push_back({token, name, sender, QPointer<QObject>(context), context != nullptr,
                               std::move(callback)});
    }
    if (context) {
        QObject::connect(context, &QObject::destroyed, context, [this, token] { removeObserver(token); },
                         Qt::DirectConnection);
    }
    return token;
}

void LHNotificationCenter::removeObserver(quint64 token)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [token](const Observer& o) { return o.token == token; });
}

void LHNotificationCenter::removeObservers(QObject* context)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [context](const Observer& o) { return o.hasContext && o.context == context; });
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
            targets.emplace_back(o.token, o.callback);
        }
    }
    const LHNotification note{name, object, userInfo};
    for (auto& [token, callback] : targets) {
        // An observer removed by an earlier callback of this post is not called.
        bool stillThere = false;
        {
            std::lock_guard lock(m_mutex);
            for (const Observer& o : m_observers)
                if (o.token == token && (!o.hasContext || o.context)) {
                    stillThere = true;
                    break;
                }
        }
        if (stillThere)
            callback(note);
    }
}
