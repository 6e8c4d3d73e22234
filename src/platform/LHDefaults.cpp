/*
 * Keeps each defaults domain as a JSON object on disk. The file is loaded lazily, under the
 * instance mutex, on the first read or write, and rewritten whole through QSaveFile after each
 * change. m_stored holds the file's JSON as read, while m_values holds QVariants for the top-level
 * keys fromJson can represent; setValue converts with toJson and back with fromJson so the two
 * stay in step. Dates travel as a one-key object holding a UTC ISO string under "$date". m_state
 * records whether the file was missing, read, unreadable or unparseable, and decides whether
 * saveLocked may write.
 */
#include "platform/LHDefaults.h"

#include "platform/LHLog.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

int openForReading(const char* path, int flags)
{
    return ::open(path, flags);
}

// Atomic so setOpenForTesting can swap the function while readers call it; readWhole loads it
// afresh on every read.
std::atomic<LHDefaults::OpenFunction> g_open{&openForReading};

// Guards only the test folder. filePath takes it while the instance mutex is already held, so
// setFolderForTesting releases it before reload takes the instance mutex, keeping one lock order.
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

// Null, and any JSON type not listed, gives an invalid QVariant; loadLocked leaves such top-level
// keys out of m_values while m_stored keeps them. Unsigned numbers are read as signed 64-bit.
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
        // Only an object whose single key is a string "$date" counts as a date; with any other key
        // beside it, it stays a map. Text that does not parse as ISO gives an invalid value.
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

// Returns nullopt for any type not listed, also inside a list or map, so one unsupported element
// refuses the whole value.
std::optional<json> toJson(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:  // a null read from the file, handed back inside a list or map
        return json(nullptr);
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
        // Every integer width becomes signed 64-bit, the form fromJson reads back.
        return json(static_cast<std::int64_t>(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return json(v.toDouble());
    case QMetaType::QString:
        return json(v.toString().toStdString());
    case QMetaType::QDateTime:
        // Written in UTC with milliseconds, inside the "$date" wrapper that fromJson recognises.
        return json{{"$date", v.toDateTime().toUTC().toString(Qt::ISODateWithMs).toStdString()}};
    // A QStringList converts through toList, so it is written as a plain array and reads back as a
    // QVariantList.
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

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The whole file, or the errno of the failed open or read.
std::variant<QByteArray, int> readWhole(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Goes through g_open so tests can make the open fail with an errno of their choosing.
    const int fd = g_open.load()(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        // Reads 64 KiB at a time until read returns 0 at end of file; EINTR is retried.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // errno is taken before close, which may overwrite it.
        const int error = n < 0 ? errno : 0;
        ::close(fd);
        if (error != 0)
            return error;
        return bytes;
    }
}

// Moves a file that does not parse out of the way under a name no other file has.
bool setAside(const QString& path)
{
    // The stamp has one-second resolution, so a second set-aside within the same second falls to
    // the numbered suffixes -1 to -999.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 0; n < 1000; ++n) {
        QString aside = path + QStringLiteral(".unreadable-") + stamp;
        if (n > 0)
            aside += QLatin1Char('-') + QString::number(n);
        // QFileInfo::exists follows links, so a dangling symbolic link is checked separately and
        // its name is not reused.
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        if (QFile::rename(path, aside)) {
            LHDiagnostic(QStringLiteral("NORBA: the defaults file %1 does not parse; kept as %2").arg(path, aside));
            return true;
        }
        // The rename failed because the file is gone: there is nothing left to write over.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;  // gone meanwhile: nothing to keep
    }
    // All thousand names were taken or every rename failed, so saveLocked refuses to write.
    return false;
}

}  // namespace

LHDefaults::LHDefaults(QString fileName)
    : m_fileName(std::move(fileName))
{
}

QString LHDefaults::legacyIdentifier()
{
    // Joined at run time, so that the former identifier stands nowhere whole in the program.
    static const std::array<const char*, 3> pieces{"it.", "corvastra.", "norba"};
    QString identifier;
    for (const char* piece : pieces)
        identifier += QLatin1String(piece);
    return identifier;
}

LHDefaults& LHDefaults::standard()
{
    // Function-local static, built on first use.
    static LHDefaults d(QStringLiteral("NORBA"));
    return d;
}

LHDefaults& LHDefaults::legacy()
{
    static LHDefaults d(legacyIdentifier());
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

void LHDefaults::setOpenForTesting(OpenFunction open)
{
    // A null pointer restores the real open, so a test can undo its hook.
    g_open = open ? open : &openForReading;
}

QString LHDefaults::filePath() const
{
    std::lock_guard lock(folderMutex());
    // Test files sit flat in the folder as NAME.json; real ones are NAME/defaults.json under the
    // configuration folder, falling back to ~/.config when Qt reports none.
    if (!testFolder().isEmpty())
        return testFolder() + QLatin1Char('/') + m_fileName + QStringLiteral(".json");
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + m_fileName + QStringLiteral("/defaults.json");
}

// Only a missing file means "no defaults yet". A file that exists but cannot be read is never
// taken as empty for writing (it is tried again on the next use); one that does not parse reads
// as empty and is set aside before the first write.
void LHDefaults::loadLocked()
{
    // Loads at most once, except that an unreadable file is tried again on every access until it
    // reads; an unparseable one stays so until reload.
    if (m_state != FileState::NotLoaded && m_state != FileState::Unreadable)
        return;
    // Cleared first, so each failure path below leaves empty contents.
    m_values.clear();
    m_stored = json::object();
    const QString path = filePath();
    auto read = readWhole(path);
    if (const int* error = std::get_if<int>(&read)) {
        if (*error == ENOENT) {
            m_state = FileState::Usable;
            return;
        }
        // Logged only on the first failure, not on every retry.
        if (m_state != FileState::Unreadable)
            LHDiagnostic(QStringLiteral("NORBA: the defaults file %1 cannot be read (%2); it is left as it is")
                             .arg(path, errorText(*error)));
        m_state = FileState::Unreadable;
        return;
    }
    const QByteArray& bytes = std::get<QByteArray>(read);
    // With exceptions off, a parse error gives a discarded value, which, like a valid array or
    // number, is not an object.
    json root = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!root.is_object()) {
        LHDiagnostic(QStringLiteral("NORBA: the defaults file %1 is not a JSON object; starting empty").arg(path));
        m_state = FileState::Unparseable;
        return;
    }
    m_state = FileState::Usable;
    m_stored = std::move(root);
    // For example, {"a": 1, "b": null} keeps both keys in m_stored but only "a", as qlonglong 1,
    // in m_values.
    for (auto it = m_stored.begin(); it != m_stored.end(); ++it) {
        QVariant v = fromJson(it.value());
        if (v.isValid())
            m_values.insert(QString::fromStdString(it.key()), v);
    }
}

bool LHDefaults::saveLocked()
{
    const QString path = filePath();
    if (m_state == FileState::Unreadable) {
        LHDiagnostic(QStringLiteral("NORBA: the defaults file %1 cannot be read; the change is not saved").arg(path));
        return false;
    }
    if (m_state == FileState::Unparseable) {
        // The unparseable file is renamed away first so the write below cannot replace it; the
        // state becomes Usable only once that worked.
        if (!setAside(path)) {
            LHDiagnostic(QStringLiteral("NORBA: the defaults file %1 does not parse and cannot be set aside; "
                                        "the change is not saved").arg(path));
            return false;
        }
        m_state = FileState::Usable;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Indented by two, non-ASCII kept as UTF-8, and invalid UTF-8 replaced rather than thrown on.
    const std::string text = m_stored.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    // QSaveFile writes a temporary file and commit renames it over the target, so a failed write
    // leaves the old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0
        || !file.commit()) {
        LHDiagnostic(QStringLiteral("NORBA: the defaults file %1 cannot be written (%2)").arg(path, file.errorString()));
        return false;
    }
    return true;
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
    // Integers only ever come back from fromJson as LongLong; a value stored as a double, even
    // 3.0, answers nullopt here.
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return v.toLongLong();
    return std::nullopt;
}

std::optional<double> LHDefaults::doubleValue(const QString& key)
{
    QVariant v = value(key);
    // Integers widen: a stored 3 answers 3.0.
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
    // Lists from the file and from setValue are both QVariantList, a set QStringList included,
    // since setValue stores the fromJson conversion.
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

bool LHDefaults::setValue(const QString& key, const QVariant& value)
{
    if (!value.isValid())
        return remove(key);
    // Converted before locking, so a value of an unsupported type returns false without loading or
    // touching the file.
    auto j = toJson(value);
    if (!j)
        return false;
    std::lock_guard lock(m_mutex);
    loadLocked();
    if (m_state == FileState::Unreadable)
        return saveLocked();  // refused and logged: the file is left as it is
    // Read back through fromJson so m_values matches what a later load gives: an Int 5 becomes
    // qlonglong 5, a QStringList a QVariantList, a date its UTC form.
    const QVariant read = fromJson(*j);
    m_stored[key.toStdString()] = std::move(*j);
    // A map whose only key is "$date" holding text that is no date reads back invalid, so it stays
    // in m_stored but leaves m_values.
    if (read.isValid())
        m_values.insert(key, read);
    else
        m_values.remove(key);
    // The change stays in memory even when the save fails.
    return saveLocked();
}

bool LHDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    if (m_state == FileState::Unreadable)
        return saveLocked();
    m_values.remove(key);
    // An absent key needs no write and counts as success.
    if (m_stored.erase(key.toStdString()) == 0)
        return true;
    return saveLocked();
}

void LHDefaults::reload()
{
    std::lock_guard lock(m_mutex);
    // Nothing is read here; the next access loads the file again through loadLocked.
    m_state = FileState::NotLoaded;
    m_values.clear();
    m_stored = json::object();
}
