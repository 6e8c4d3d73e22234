#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>

// The user defaults: a typed JSON file that keeps bool, integer, double, text, date and list values
// apart, saved atomically after every change. `legacy()` is the former identifier's domain.
class LHDefaults {
public:
    static LHDefaults& standard();
    static LHDefaults& legacy();

    // Points both domains at files in `folder` and forgets what was loaded (tests).
    // An empty folder returns to the real locations.
    static void setFolderForTesting(const QString& folder);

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

    QString m_fileName;
    std::mutex m_mutex;
    bool m_loaded = false;
    QVariantMap m_values;
};
