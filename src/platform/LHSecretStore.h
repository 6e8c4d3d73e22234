#pragma once

#include <QString>

#include <memory>
#include <optional>

// Generic passwords kept by the desktop's secret service, found by service and account. Failures
// are quiet: a store that cannot be reached finds nothing and keeps nothing, and never falls back
// to a file of its own.
class LHSecretStore {
public:
    virtual ~LHSecretStore() = default;

    // The secret stored for service and account; nullopt when none is found or it is not UTF-8.
    virtual std::optional<QString> find(const QString& service, const QString& account) = 0;
    // Deletes every secret of that service and account.
    virtual void remove(const QString& service, const QString& account) = 0;
    // Adds a secret under that service and account with a label the user sees in the store.
    virtual void add(const QString& service, const QString& account, const QString& label, const QString& secret) = 0;

    // The store in use (the desktop's secret service unless a test set another).
    static LHSecretStore& shared();
    // Tests: replace the shared store; null restores the real one.
    static void setSharedForTesting(std::shared_ptr<LHSecretStore> store);
};

// The Secret Service over D-Bus (libsecret) on the session bus of this process.
class LHLibsecretStore : public LHSecretStore {
public:
    std::optional<QString> find(const QString& service, const QString& account) override;
    void remove(const QString& service, const QString& account) override;
    void add(const QString& service, const QString& account, const QString& label, const QString& secret) override;
};
