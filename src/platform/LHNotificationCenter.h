#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

// One posted notification: its name, the posting object (may be null) and its user info.
struct LHNotification {
    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

// Named notifications between components. Delivery is synchronous, on the posting thread,
// in the order observers were added. NORBA posts on the main thread only.
class LHNotificationCenter {
public:
    using Callback = std::function<void(const LHNotification&)>;

    static LHNotificationCenter& shared();

    // Observes `name` posted by `sender` (any sender when null). The observation ends when
    // `context` is destroyed, or by removeObserver. Returns a token for removeObserver.
    quint64 addObserver(const QString& name, const void* sender, QObject* context, Callback callback);
    void removeObserver(quint64 token);
    void removeObservers(QObject* context);

    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});

private:
    struct Observer {
        quint64 token;
        QString name;
        const void* sender;
        QPointer<QObject> context;
        // The context's address, the key of the index by context (the guarded pointer is
        // already null while the context is being destroyed).
        const QObject* contextKey;
        bool hasContext;
        Callback callback;
    };

    // Callers must hold m_mutex.
    void eraseLocked(std::list<Observer>::iterator it);

    std::mutex m_mutex;
    // In the order added (the order of delivery), with indexes by token and by context so that
    // removing one of thousands of observers (a list's rows going away) costs no scan.
    std::list<Observer> m_observers;
    std::unordered_map<quint64, std::list<Observer>::iterator> m_byToken;
    std::unordered_multimap<const QObject*, quint64> m_byContext;
    quint64 m_next = 1;
};
