#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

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
        bool hasContext;
        Callback callback;
    };

    std::mutex m_mutex;
    std::vector<Observer> m_observers;
    quint64 m_next = 1;
};
