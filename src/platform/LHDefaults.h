#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

// The user defaults: a typed JSON file that keeps bool, integer, double, text, date and list values
// apart, saved atomically after every change. `legacy()` is the former identifier's domain.
// A value the program cannot represent (a null, a date that does not read) is written back exactly
// as it was read; a file that exists but cannot be read or parsed is never overwritten.
class LHDefaults {
public:
    static LHDefaults& standard();
    static LHDefaults& legacy();
    // The former application identifier, the legacy domain's name.
    static QString legacyIdentifier();

    // Points both domains at files in `folder` and forgets what was loaded (tests).
    // An empty folder returns to the real locations.
    static void setFolderForTesting(const QString& folder);
    // Replaces the open(2) of the defaults files (tests); null restores it.
    using OpenFunction = int (*)(const char* path, int flags);
    static void setOpenForTesting(OpenFunction open);

    QString filePath() const;

    bool contains(const QString& key);
    QVariant value(const QString& key);
    std::optional<bool> boolValue(const QString& key);
    std::optional<qint64> integerValue(const QString& key);
    std::optional<double> doubleValue(const QString& key);
    std::optional<QString> stringValue(const QString& key);
    std::optional<QDateTime> dateValue(const QString& key);
    std::optional<QVariantList> listValue(const QString& key);

    // Accepts bool, integer, double, text, date, list and map values; an invalid QVariant removes.
    bool setValue(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    // Drops what was loaded; the next read loads the file again.
    void reload();

private:
    explicit LHDefaults(QString fileName);
    void loadLocked();
    bool saveLocked();

    enum class FileState { NotLoaded, Usable, Unreadable, Unparseable };

    QString m_fileName;
    std::mutex m_mutex;
    FileState m_state = FileState::NotLoaded;
    nlohmann::json m_stored;  // what the file holds: every key as read, changed keys as set
    QVariantMap m_values;     // the keys whose values the program can represent
};
