#include "platform/LHDefaults.h"

#include "platform/LHLog.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

const char* const kLegacyIdentifier = "it.corvastra.norba";

std::mutex& folderMutex()
{
    static std::mutex m;
    return m;
}

QString& testFolder()
{
    static QString folder;
    return folder;
}

QVariant fromJson(const json& j)
{
    switch (j.type()) {
    case json::value_t::boolean:
        return QVariant(j.get<bool>());
    case json::value_t::number_integer:
        return QVariant(static_cast<qlonglong>(j.get<std::int64_t>()));
    case json::value_t::number_unsigned:
        return QVariant(static_cast<qlonglong>(j.get<std::uint64_t>()));
    case json::value_t::number_float:
        return QVariant(j.get<double>());
    case json::value_t::string:
        return QVariant(QString::fromStdString(j.get<std::string>()));
    case json::value_t::array: {
        QVariantList list;
        for (const auto& item : j)
            list.append(fromJson(item));
        return list;
    }
    case json::value_t::object: {
        if (j.size() == 1 && j.contains("$date") && j["$date"].is_string()) {
            auto date = QDateTime::fromString(QString::fromStdString(j["$date"].get<std::string>()),
                                              Qt::ISODateWithMs);
            return date.isValid() ? QVariant(date) : QVariant();
        }
        QVariantMap map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
        return map;
    }
    default:
        return {};
    }
}

std::optional<json> toJson(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return json(v.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return json(static_cast<std::int64_t>(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return json(v.toDouble());
    case QMetaType::QString:
        return json(v.toString().toStdString());
    case QMetaType::QDateTime:
        return json{{"$date", v.toDateTime().toUTC().toString(Qt::ISODateWithMs).toStdString()}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        json arr = json::array();
        for (const QVariant& item : v.toList()) {
            auto j = toJson(item);
            if (!j)
                return std::nullopt;
            arr.push_back(*j);
        }
        return arr;
    }
    case QMetaType::QVariantMap: {
        json obj = json::object();
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto j = toJson(it.value());
            if (!j)
                return std::nullopt;
            obj[it.key().toStdString()] = *j;
        }
        return obj;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

LHDefaults::LHDefaults(QString fileName)
    : m_fileName(std::move(fileName))
{
}

LHDefaults& LHDefaults::standard()
{
    static LHDefaults d(QStringLiteral("NORBA"));
    return d;
}

LHDefaults& LHDefaults::legacy()
{
    static LHDefaults d(QString::fromLatin1(kLegacyIdentifier));
    return d;
}

void LHDefaults::setFolderForTesting(const QString& folder)
{
    {
        std::lock_guard lock(folderMutex());
        testFolder() = folder;
    }
    standard().reload();
    legacy().reload();
}

QString LHDefaults::filePath() const
{
    std::lock_guard lock(folderMutex());
    if (!testFolder().isEmpty())
        return testFolder() + QLatin1Char('/') + m_fileName + QStringLiteral(".json");
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + m_fileName + QStringLiteral("/defaults.json");
}

void LHDefaults::loadLocked()
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_values.clear();
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    json root = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!root.is_object()) {
        LHDiagnostic(QStringLiteral("NORBA: defaults file %1 is not a JSON object; starting empty").arg(filePath()));
        return;
    }
    for (auto it = root.begin(); it != root.end(); ++it) {
        QVariant v = fromJson(it.value());
        if (v.isValid())
            m_values.insert(QString::fromStdString(it.key()), v);
    }
}

bool LHDefaults::saveLocked()
{
    json root = json::object();
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (auto j = toJson(it.value()))
            root[it.key().toStdString()] = *j;
    }
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = root.dump(2) + "\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

bool LHDefaults::contains(const QString& key)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    return m_values.contains(key);
}

QVariant LHDefaults::value(const QString& key)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    return m_values.value(key);
}

std::optional<bool> LHDefaults::boolValue(const QString& key)
{
    QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

std::optional<qint64> LHDefaults::integerValue(const QString& key)
{
    QVariant v = value(key);
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return v.toLongLong();
    return std::nullopt;
}

std::optional<double> LHDefaults::doubleValue(const QString& key)
{
    QVariant v = value(key);
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> LHDefaults::stringValue(const QString& key)
{
    QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QDateTime> LHDefaults::dateValue(const QString& key)
{
    QVariant v = value(key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return std::nullopt;
}

std::optional<QVariantList> LHDefaults::listValue(const QString& key)
{
    QVariant v = value(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

bool LHDefaults::setValue(const QString& key, const QVariant& value)
{
    if (!value.isValid())
        return remove(key);
    auto j = toJson(value);
    if (!j)
        return false;
    std::lock_guard lock(m_mutex);
    loadLocked();
    m_values.insert(key, fromJson(*j));
    return saveLocked();
}

bool LHDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    if (!m_values.remove(key))
        return true;
    return saveLocked();
}

void LHDefaults::reload()
{
    std::lock_guard lock(m_mutex);
    m_loaded = false;
    m_values.clear();
}
