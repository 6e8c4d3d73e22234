// libsecret's GLib headers use names that Qt's keyword macros would replace: they come first.
#include <libsecret/secret.h>

#include "platform/LHSecretStore.h"

#include "platform/LHStrings.h"

#include <mutex>

namespace {

// Items are told apart by their attributes alone, like generic passwords, so that an item added
// by another build with the same service and account is found too.
const SecretSchema* schema()
{
    static const SecretSchema kSchema = {
        "it.tramelda.norba.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &kSchema;
}

std::mutex g_mutex;
std::shared_ptr<LHSecretStore> g_override;

}  // namespace

LHSecretStore& LHSecretStore::shared()
{
    static LHLibsecretStore real;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_override ? *g_override : static_cast<LHSecretStore&>(real);
}

void LHSecretStore::setSharedForTesting(std::shared_ptr<LHSecretStore> store)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = std::move(store);
}

std::optional<QString> LHLibsecretStore::find(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.constData(), "account",
                                               a.constData(), nullptr);
    if (error)
        g_error_free(error);
    if (!found)
        return std::nullopt;
    std::optional<QString> text = LHDecodeUtf8(QByteArray(found));
    secret_password_free(found);
    return text;
}

void LHLibsecretStore::remove(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    // One call deletes one match at a time; stop at the first call that deletes nothing or fails.
    for (int i = 0; i < 64; ++i) {
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(),
                                                            "account", a.constData(), nullptr);
        if (error)
            g_error_free(error);
        if (!removed || error)
            return;
    }
}

void LHLibsecretStore::add(const QString& service, const QString& account, const QString& label, const QString& secret)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    const QByteArray l = label.toUtf8();
    QByteArray value = secret.toUtf8();
    GError* error = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.constData(), value.constData(), nullptr, &error,
                               "service", s.constData(), "account", a.constData(), nullptr);
    if (error)
        g_error_free(error);
    value.fill('\0');
}
