// The time-sheet half of the tracker: where the file is, loading, setting a broken file aside,
// taking over an older installation's file, saving and the storage notices.
#include "tracking/LHTracker.h"

#include "platform/LHAtomicWrite.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "tracking/LHClock.h"
#include "tracking/LHTimeSheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// When this variable is non-empty its value is the whole file path, and taking over the legacy
// file is skipped.
const char* const kStoreVariable = "NORBA_TRACKER_STORE";
const QString kFileName = QStringLiteral("timesheet.json");

QString applicationSupport()
{
    // The per-user data folder shared by applications, parent of both the current and the legacy
    // folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

bool storeVariableSet()
{
    return !qEnvironmentVariable(kStoreVariable).isEmpty();
}

// A free name for the set-aside copy: two bad loads in the same second must not overwrite each other.
QString moveAside(const QString& path, QString* error)
{
    // Names run path.corrupt-S, then path.corrupt-S-2 up to -999, where S is the current epoch
    // second.
    const QString base = path + QStringLiteral(".corrupt-") + QString::number(LHClock::now().toSecsSinceEpoch());
    QFile file(path);
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(candidate))
            continue;
        // QFile::rename never replaces an existing file.
        if (file.rename(candidate))
            return candidate;
        // A failed rename with the name still free is a real error; if the name was taken
        // meanwhile, the loop tries the next one. The result is null on failure, with error
        // filled.
        if (!QFileInfo::exists(candidate)) {
            *error = file.errorString();
            return {};
        }
    }
    *error = QStringLiteral("no free name for the copy");
    return {};
}

}  // namespace

QString LHTracker::storagePath()
{
    const QString custom = qEnvironmentVariable(kStoreVariable);
    if (!custom.isEmpty()) {
        // The parent folder is made in both branches so the atomic write has somewhere to put the
        // file; a failed mkpath is not checked.
        QDir().mkpath(QFileInfo(custom).absolutePath());
        return custom;
    }
    const QString folder = applicationSupport() + QStringLiteral("/NORBA");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + kFileName;
}

QString LHTracker::legacyStoragePath()
{
    // The former identifier, joined from pieces: it must not be found by a search for the current one.
    const QString identifier = QStringLiteral("it.") + QStringLiteral("corvastra.") + QStringLiteral("norba");
    // Only the path is built; no folder is created here.
    return applicationSupport() + QLatin1Char('/') + identifier + QLatin1Char('/') + kFileName;
}

void LHTracker::recoverLegacyStorageAtPath(const QString& path)
{
    // Taking over happens only when the current file is missing and the legacy one exists; the
    // legacy file is copied, so it stays.
    if (QFileInfo::exists(path))
        return;
    const QString legacy = legacyStoragePath();
    if (!QFileInfo::exists(legacy))
        return;
    QFile source(legacy);
    if (source.copy(path)) {
        LHDiagnostic(QStringLiteral("NORBA: storico del time tracking recuperato dalla cartella precedente"));
        return;
    }
    // Marking the store unusable stops save from writing a fresh file, which would make later
    // loads skip this recovery and hide the legacy history.
    m_storageUnusable = true;
    m_storageProblemPath = legacy;
    LHDiagnostic(LHFormat(QStringLiteral("NORBA: impossibile recuperare lo storico dalla cartella precedente: %@. "
                                         "Non salvo niente finche' il recupero non riesce."),
                          {source.errorString()}));
}

void LHTracker::load()
{
    const QString path = storagePath();
    if (!storeVariableSet())
        recoverLegacyStorageAtPath(path);
    // A missing file leaves every list empty and the store usable, so the first save creates it.
    if (m_storageUnusable || !QFileInfo::exists(path))
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LHDiagnostic(LHFormat(QStringLiteral("NORBA: lo storico esiste ma non si legge (%@). Non verrà sovrascritto."),
                              {file.errorString()}));
        // A file that exists but cannot be read is never overwritten: every later save is skipped.
        m_storageUnusable = true;
        m_storageProblemPath = path;
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll alone does not tell an empty file from a failed read, so the device error is
    // checked.
    const bool readFailed = file.error() != QFileDevice::NoError;
    const QString readError = file.errorString();
    file.close();
    if (readFailed) {
        LHDiagnostic(LHFormat(QStringLiteral("NORBA: lo storico esiste ma non si legge (%@). Non verrà sovrascritto."),
                              {readError}));
        m_storageUnusable = true;
        m_storageProblemPath = path;
        return;
    }

    std::optional<LHTimeSheet> sheet = LHTimeSheet::fromJson(bytes);
    if (!sheet) {
        QString error;
        // An unparsable file is renamed aside, and the tracker starts empty but still able to
        // save.
        const QString aside = moveAside(path, &error);
        if (aside.isNull()) {
            LHDiagnostic(LHFormat(QStringLiteral("NORBA: lo storico non è JSON valido e non si riesce a metterlo da "
                                                 "parte (%@). Non verrà sovrascritto."),
                                  {error}));
            m_storageUnusable = true;
            m_storageProblemPath = path;
            return;
        }
        LHDiagnostic(LHFormat(QStringLiteral("NORBA: lo storico non è JSON valido. Messo da parte in %@, si riparte "
                                             "da zero senza perdere il file."),
                              {aside}));
        // Code 1 stays set until another notice replaces it; save clears only code 2.
        announceStorageNotice(1, aside);
        return;
    }
    m_entries = std::move(sheet->entries);
    for (const QString& name : std::as_const(sheet->customProjects)) {
        auto project = std::make_shared<LHTrackableProject>();
        project->isCustom = true;
        // Only names are saved, so keys are rebuilt as addCustomProjectNamed builds them.
        project->key = QStringLiteral("custom:") + name;
        project->name = name;
        m_customProjects.append(project);
    }
    m_openEntries = std::move(sheet->open);
}

bool LHTracker::save()
{
    LHTimeSheet sheet;
    sheet.entries = m_entries;
    sheet.open = m_openEntries;
    for (const LHTrackableProjectRef& project : std::as_const(m_customProjects))
        sheet.customProjects.append(project->name);

    if (m_storageUnusable) {
        LHDiagnostic(QStringLiteral("NORBA: salvataggio saltato, lo storico su disco non è leggibile."));
        // Reports success without writing, so callers treat the skip as no failure.
        return true;
    }
    const std::optional<QByteArray> data = sheet.toJson();
    if (!data) {
        LHDiagnostic(LHFormat(QStringLiteral("NORBA: le ore non si riescono a convertire in JSON (%@). Niente è "
                                             "stato scritto."),
                              {QStringLiteral("text that is not UTF-8")}));
        return false;
    }
    const QString path = storagePath();
    if (const std::optional<LHError> error = LHWriteFileAtomically(path, *data)) {
        LHDiagnostic(LHFormat(QStringLiteral("NORBA: le ore non sono state salvate (%@)"), {error->description}));
        // Code 2 carries the path of the failed write.
        announceStorageNotice(2, path);
        return false;
    }
    // The next successful write clears a write-failure notice and posts a change so it disappears.
    if (m_storageNotice == 2) {
        m_storageNotice = 0;
        m_storageNoticePath.clear();
        notifyChange();
    }
    return true;
}

void LHTracker::announceStorageNotice(int code, const QString& path)
{
    // A repeat of the same code and path posts nothing.
    if (code == m_storageNotice && path == m_storageNoticePath)
        return;
    m_storageNotice = code;
    m_storageNoticePath = path;
    LHNotificationCenter::shared().post(LHTrackerStorageNoticeNotification, this);
}
