/*
 * Keeps every secret as an item in one list guarded by a single mutex, so the store can be used
 * from several threads at once. The scope class makes a new, empty store when it is built,
 * installs it as the shared store, and clears the shared store again when it is destroyed.
 */
#pragma once

// A secret store held in memory, for tests of code that keeps passwords.

#include "platform/LHSecretStore.h"

#include <QList>

#include <memory>
#include <mutex>

class LHMemorySecretStore : public LHSecretStore {
public:
    struct Item {
        QString service;
        QString account;
        QString label;
        QString secret;
    };

    std::optional<QString> find(const QString& service, const QString& account) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This is a linear search, so when the same pair was added twice the item added first is
        // the one returned.
        for (const Item& item : m_items)
            if (item.service == service && item.account == account)
                return item.secret;
        return std::nullopt;
    }
    void remove(const QString& service, const QString& account) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Removes every item that matches the pair, so one remove clears all duplicates that
        // earlier adds left.
        m_items.removeIf([&](const Item& item) { return item.service == service && item.account == account; });
    }
    void add(const QString& service, const QString& account, const QString& label, const QString& secret) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Appends even when the pair is already present; nothing is replaced.
        m_items.append({service, account, label, secret});
    }
    QList<Item> items() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can iterate over it while other
        // threads keep adding.
        return m_items;
    }

private:
    // This is mutable so that the const items() can lock it.
    mutable std::mutex m_mutex;
    QList<Item> m_items;
};

// While it lives, LHSecretStore::shared() is a fresh memory store.
class LHMemorySecretStoreScope {
public:
    LHMemorySecretStoreScope() { LHSecretStore::setSharedForTesting(m_store); }
    ~LHMemorySecretStoreScope() { LHSecretStore::setSharedForTesting(nullptr); }
    LHMemorySecretStoreScope(const LHMemorySecretStoreScope&) = delete;
    LHMemorySecretStoreScope& operator=(const LHMemorySecretStoreScope&) = delete;

    LHMemorySecretStore& store() { return *m_store; }

private:
    std::shared_ptr<LHMemorySecretStore> m_store = std::make_shared<LHMemorySecretStore>();
};
