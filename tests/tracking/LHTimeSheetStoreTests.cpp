/*
 * Checks how the tracker loads, sets aside and saves its time-sheet file, and how LHTimeSheet
 * reads JSON string escapes. Most tests write raw bytes to storePath(), build a tracker with
 * makeTracker(), which loads that file, and then inspect the tracker, the file left on disk and
 * any `.corrupt-` copies beside it. Table-driven suites cover files that load leniently, files
 * that are set aside with notice 1, and half surrogate pairs. The single tests cover two copies
 * made in the same second, the saved format, the storage path variable, the legacy import, an
 * unreadable store and failed writes with notice 2.
 */
#include "TrackingFixture.h"

#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/TestSupport.h"
#include "tracking/LHTimeSheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

// Returns an empty array when the file is missing or cannot be opened, the same value an empty
// file gives.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parsing with exceptions turned off returns a discarded value on malformed input, so a bad file
// fails the checks that follow instead of throwing out of the test.
json readJson(const QString& path)
{
    return json::parse(readAll(path).toStdString(), nullptr, false);
}

// Matches the store's file name followed by `.corrupt-` and any suffix, in the store's folder; the
// result holds bare file names, which is why callers prefix the folder before reading them.
QStringList setAsideCopies(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
}

// Plain fixture for the single tests; storePath(), makeTracker(), m_now, m_dir and m_log come from
// TrackingTest.
class StoreTest : public TrackingTest {};


// Files that load: their open and closed entries, custom projects, and whether they were kept.
struct LoadCase {
    const char* name;
    const char* file;
    // Expected counts of closed entries, open entries and custom projects once the file has
    // loaded.
    int closed;
    int open;
    int custom;
};

// Each case writes its file verbatim and expects it to load with no notice and no copy set aside.
class LenientLoading : public TrackingTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LenientLoading, LoadsWithoutSettingAside)
{
    const LoadCase& c = GetParam();
    ASSERT_TRUE(LHTestSupport::writeFile(storePath(), c.file));
    LHTracker& tracker = makeTracker();
    EXPECT_EQ(tracker.entries().size(), c.closed);
    EXPECT_EQ(tracker.openEntries().size(), c.open);
    EXPECT_EQ(tracker.customProjects().size(), c.custom);
    EXPECT_EQ(tracker.storageNotice(), 0);
    EXPECT_TRUE(tracker.canRecord());
    // No `.corrupt-` copy means the file was accepted as it stands.
    EXPECT_TRUE(setAsideCopies(storePath()).isEmpty());
    EXPECT_EQ(readAll(storePath()), QByteArray(c.file));  // loading never writes
    // Across the cases the tracker ticks just when at least one open entry was loaded.
    EXPECT_EQ(tracker.isTicking(), c.open > 0);
}

// A null list or task reads as absent, records without a start and non-object elements are
// skipped, an `end` on an open record is ignored, the older `current` record joins the open list
// (so `currentReadAsOpen` has 2 open) and yields nothing when it has an end, records under
// `entries` with no end or a null end load as open, non-string custom names are dropped (2 of 4
// kept), unknown keys and trailing white space are accepted, and lone surrogate escapes still
// load.
INSTANTIATE_TEST_SUITE_P(
    Table, LenientLoading,
    ::testing::Values(
        LoadCase {"emptyObject", "{}", 0, 0, 0},
        LoadCase {"nullEntries", R"({"entries": null})", 0, 0, 0},
        LoadCase {"nullTask", R"({"entries": [{"start": 1, "end": 2, "task": null}]})", 1, 0, 0},
        LoadCase {"recordWithoutStart", R"({"entries": [{"task": "x"}, {"start": 1, "end": 9}]})", 1, 0, 0},
        LoadCase {"nonObjectElements", R"({"entries": [3, "x", null, {"start": 1, "end": 2}]})", 1, 0, 0},
        LoadCase {"openRecordWithEnd", R"({"open": [{"start": 1, "end": 5}, {"start": 2}]})", 0, 1, 0},
        LoadCase {"currentReadAsOpen", R"({"open": [{"start": 1}], "current": {"start": 3}})", 0, 2, 0},
        LoadCase {"currentWithEnd", R"({"current": {"start": 3, "end": 4}})", 0, 0, 0},
        LoadCase {"closedWithoutEndIsOpen", R"({"entries": [{"start": 1}, {"start": 2, "end": null}]})", 0, 2, 0},
        LoadCase {"customNamesOnly", R"({"customProjects": ["Shop", 3, null, "Blog"]})", 0, 0, 2},
        LoadCase {"otherVersion", R"({"version": 2, "unknown": [1], "entries": [{"start": 1, "end": 2}]})", 1, 0, 0},
        LoadCase {"whiteSpaceAfter", "{\"entries\": [{\"start\": 1, \"end\": 2}]}\n \t\r\n", 1, 0, 0},
        LoadCase {"loneSurrogates",
                  R"({"entries": [{"start": 1, "end": 2, "task": "\ud800"}], "open": [{"start": 3, "id": "\udc00"}],)"
                  R"( "customProjects": ["\udbff\ud800"]})",
                  1, 1, 1}),
    LHCaseName());

// Files that are not a time sheet: moved aside with notice 1, the tracker starts empty.
struct BadCase {
    const char* name;
    // Held as a QByteArray so that cases with embedded NUL bytes keep their full length; a C
    // string would end at the first NUL.
    QByteArray file;
};

class InvalidFiles : public TrackingTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(InvalidFiles, AreSetAsideWithNoticeOne)
{
    const BadCase& c = GetParam();
    ASSERT_TRUE(LHTestSupport::writeFile(storePath(), c.file));
    // The observer is added before makeTracker(), because the notice is posted while the tracker
    // loads; the count shows it is posted once.
    int notices = 0;
    QObject context;
    LHNotificationCenter::shared().addObserver(LHTrackerStorageNoticeNotification, nullptr, &context,
                                               [&notices](const LHNotification&) { ++notices; });
    LHTracker& tracker = makeTracker();
    // The copy is named after the store plus `.corrupt-` and m_now in whole seconds since the
    // epoch; with m_now at 1000 seconds a store `sheet.json` would be copied to
    // `sheet.json.corrupt-1000`.
    const QString expected = storePath() + QStringLiteral(".corrupt-") + QString::number(m_now.toSecsSinceEpoch());
    EXPECT_EQ(tracker.storageNotice(), 1);
    EXPECT_EQ(tracker.storageNoticePath(), expected);
    EXPECT_EQ(notices, 1);
    // The copy keeps the file's exact bytes and the store path no longer exists, while recording
    // stays possible with an empty sheet.
    EXPECT_EQ(readAll(expected), c.file);
    EXPECT_FALSE(QFileInfo::exists(storePath()));
    EXPECT_TRUE(tracker.entries().isEmpty());
    EXPECT_TRUE(tracker.canRecord());
}

INSTANTIATE_TEST_SUITE_P(Table, InvalidFiles,
                         ::testing::Values(BadCase {"empty", ""}, BadCase {"notJson", "{\"entries\": ["},
                                           BadCase {"topLevelArray", "[]"},
                                           BadCase {"entriesString", R"({"entries": "x"})"},
                                           BadCase {"customObject", R"({"customProjects": {}})"},
                                           BadCase {"taskNumber", R"({"entries": [{"start": 1, "task": 5}]})"},
                                           BadCase {"openIdNumber", R"({"open": [{"start": 1, "id": 5}]})"},
                                           BadCase {"nulThenMore", QByteArrayLiteral("{\"entries\": []}\0{\"entries\": 5}")},
                                           BadCase {"nulAfter", QByteArrayLiteral("{\"entries\": []}\n\0")},
                                           BadCase {"textAfter", R"({"entries": []} x)"},
                                           BadCase {"secondObject", R"({"entries": []}{})"},
                                           BadCase {"shortEscape", R"({"entries": [{"start": 1, "task": "\ud80"}]})"}),
                         LHCaseName());

// An escape of half a surrogate pair reads as U+FFFD; the rest of the string reads as written.
struct EscapeCase {
    const char* name;
    const char* task;      // as the file spells it, between the quotes
    const char16_t* read;  // the task read back
};

// Works on LHTimeSheet directly, with no tracker or files, so it needs no TrackingTest fixture.
class SurrogateEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(SurrogateEscapes, ReadHalfPairsAsReplacementCharacters)
{
    // The task text is spliced between quotes as raw JSON, so each case must be a valid string
    // body; only its escapes vary.
    const QByteArray file =
        QByteArray(R"({"entries": [{"start": 1, "end": 2, "task": ")") + GetParam().task + R"("}]})";
    const std::optional<LHTimeSheet> sheet = LHTimeSheet::fromJson(file);
    ASSERT_TRUE(sheet.has_value());
    ASSERT_EQ(sheet->entries.size(), 1);
    const QString read = QString::fromUtf16(GetParam().read);
    EXPECT_EQ(sheet->entries[0]->task(), read);
    // What was read is text the next save can write, and it reads back the same.
    const std::optional<QByteArray> saved = sheet->toJson();
    ASSERT_TRUE(saved.has_value());
    const std::optional<LHTimeSheet> again = LHTimeSheet::fromJson(*saved);
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->entries.size(), 1);
    EXPECT_EQ(again->entries[0]->task(), read);
}

INSTANTIATE_TEST_SUITE_P(Table, SurrogateEscapes,
                         ::testing::Values(EscapeCase {"loneHigh", R"(\ud800)", u"\uFFFD"},
                                           EscapeCase {"loneLow", R"(\udc00)", u"\uFFFD"},
                                           EscapeCase {"reversedPair", R"(\udc00\ud800)", u"\uFFFD\uFFFD"},
                                           EscapeCase {"highAtTheEnd", R"(ok\udbff)", u"ok\uFFFD"},
                                           EscapeCase {"highBeforeText", R"(\ud800x)", u"\uFFFDx"},
                                           EscapeCase {"highBeforeAnotherEscape", R"(\ud800\u0041\n)", u"\uFFFDA\n"},
                                           EscapeCase {"highThenPair", R"(\ud800\ud83d\ude00)", u"\uFFFD\U0001F600"},
                                           EscapeCase {"pair", R"(\ud83d\ude00)", u"\U0001F600"},
                                           EscapeCase {"capitalDigits", R"(\uD83D\uDE00 \uDFFF)", u"\U0001F600 \uFFFD"},
                                           EscapeCase {"escapedBackslash", R"(\\ud800)", u"\\ud800"},
                                           EscapeCase {"escapedQuoteBefore", R"(\"\ud800)", u"\"\uFFFD"}),
                         LHCaseName());

// m_now does not move between the two loads, so both copies carry the same second; the test
// expects two distinct copies holding each file's bytes, with the notice path naming the second.
TEST_F(StoreTest, TwoBadLoadsInOneSecondKeepBothCopies)
{
    ASSERT_TRUE(LHTestSupport::writeFile(storePath(), "first"));
    makeTracker();
    ASSERT_TRUE(LHTestSupport::writeFile(storePath(), "second"));
    LHTracker& tracker = makeTracker();
    const QStringList copies = setAsideCopies(storePath());
    ASSERT_EQ(copies.size(), 2);
    const QString folder = QFileInfo(storePath()).absolutePath() + QLatin1Char('/');
    QSet<QByteArray> contents;
    for (const QString& copy : copies)
        contents.insert(readAll(folder + copy));
    EXPECT_EQ(contents, (QSet<QByteArray> {"first", "second"}));
    EXPECT_EQ(readAll(tracker.storageNoticePath()), QByteArray("second"));
}

TEST_F(StoreTest, SaveWritesEveryListAndDropsOldForms)
{
    // The input mixes a valid record with an unknown key, a record without a start, the older
    // `current` record and an unknown top-level key; the save keeps version 1, the one closed
    // entry without `extra`, `current` moved into `open`, the custom list, and nothing else.
    ASSERT_TRUE(LHTestSupport::writeFile(
        storePath(), R"({"entries": [{"start": 1, "end": 100, "extra": 1}, {"task": "no start"}],
                        "current": {"start": 50, "task": "old"}, "customProjects": ["Shop"], "junk": true})"));
    LHTracker& tracker = makeTracker();
    ASSERT_TRUE(tracker.save());
    const json saved = readJson(storePath());
    EXPECT_EQ(saved["version"], 1);
    ASSERT_EQ(saved["entries"].size(), 1u);
    EXPECT_FALSE(saved["entries"][0].contains("extra"));
    ASSERT_EQ(saved["open"].size(), 1u);
    EXPECT_EQ(saved["open"][0]["task"], "old");
    EXPECT_EQ(saved["customProjects"], json::array({"Shop"}));
    EXPECT_FALSE(saved.contains("current"));
    EXPECT_FALSE(saved.contains("junk"));
    // Comparing with dump(2) of the parsed file checks both the two-space indentation and that
    // keys appear in the sorted order nlohmann::json objects use by default.
    EXPECT_TRUE(saved.dump(2) == readAll(storePath()).toStdString());  // pretty-printed
}

TEST_F(StoreTest, NoFileStartsEmptyAndWritesNothingUntilAChange)
{
    // Without a store file the tracker starts empty and raises no notice; the file appears only
    // once a change such as a new custom project is recorded.
    LHTracker& tracker = makeTracker();
    EXPECT_EQ(tracker.storageNotice(), 0);
    EXPECT_FALSE(QFileInfo::exists(storePath()));
    tracker.addCustomProjectNamed(QStringLiteral("Shop"));
    EXPECT_TRUE(QFileInfo::exists(storePath()));
}

TEST_F(StoreTest, StoreVariableMakesItsFolderAndSkipsTheLegacyImport)
{
    const QString nested = m_dir.path() + QStringLiteral("/a/b/c/sheet.json");
    // Setting NORBA_TRACKER_STORE points storagePath() at that file and creates its missing
    // folders as soon as the path is asked for, before any tracker exists; with the variable set,
    // a legacy sheet is not imported and nothing is written.
    qputenv("NORBA_TRACKER_STORE", nested.toUtf8());
    ASSERT_TRUE(LHTestSupport::writeFile(LHTracker::legacyStoragePath(), R"({"entries": [{"start": 1, "end": 9}]})"));
    EXPECT_EQ(LHTracker::storagePath(), nested);
    EXPECT_TRUE(QFileInfo(m_dir.path() + QStringLiteral("/a/b/c")).isDir());
    LHTracker& tracker = makeTracker();
    EXPECT_TRUE(tracker.entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(nested));
    // Removed so that the legacy file does not reach later tests.
    QFile::remove(LHTracker::legacyStoragePath());
}

TEST_F(StoreTest, LegacyTimeSheetIsCopiedOnceAndLeftInPlace)
{
    // An empty variable falls back to the default path; any file left there is removed so the
    // legacy sheet is the only source.
    qputenv("NORBA_TRACKER_STORE", "");
    const QString current = LHTracker::storagePath();
    EXPECT_TRUE(current.endsWith(QStringLiteral("/NORBA/timesheet.json"))) << current.toStdString();
    QFile::remove(current);
    const QString legacy = LHTracker::legacyStoragePath();
    ASSERT_TRUE(LHTestSupport::writeFile(legacy, R"({"entries": [{"start": 1, "end": 9}]})"));

    // The first load takes the legacy entry, leaves the legacy file where it was and logs the
    // recovery.
    LHTracker& first = makeTracker();
    EXPECT_EQ(first.entries().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(legacy));
    EXPECT_TRUE(m_log.contains(QStringLiteral("NORBA: storico del time tracking recuperato dalla cartella precedente")));

    // A later start finds the copy and imports nothing again.
    ASSERT_TRUE(LHTestSupport::writeFile(legacy, R"({"entries": []})"));
    m_log.clear();
    // Rewriting the legacy file to an empty sheet changes nothing: the tracker still shows the
    // copied entry and logs nothing, since the copy now exists.
    LHTracker& second = makeTracker();
    EXPECT_EQ(second.entries().size(), 1);
    EXPECT_TRUE(m_log.isEmpty());
    // Both files are removed so later tests see neither.
    QFile::remove(legacy);
    QFile::remove(current);
}

TEST_F(StoreTest, UnusableStoreRefusesChangesButPausesInMemory)
{
    // A folder where the file should be cannot be read as a file, even by root.
    ASSERT_TRUE(QDir().mkpath(storePath()));
    ASSERT_TRUE(LHTestSupport::writeFile(storePath() + QStringLiteral("/x"), "keep"));
    // With a folder at the store path the sheet cannot load: recording is refused, the problem
    // path names the store, and no notice is raised, so nothing is moved aside and the folder's
    // file stays untouched.
    LHTracker& tracker = makeTracker();
    EXPECT_FALSE(tracker.canRecord());
    EXPECT_EQ(tracker.storageProblemPath(), storePath());
    EXPECT_EQ(tracker.storageNotice(), 0);
    EXPECT_TRUE(m_log.constFirst().startsWith(QStringLiteral("NORBA: lo storico esiste ma non si legge (")));

    m_log.clear();
    const auto shop = project(QStringLiteral("custom:Shop"), QStringLiteral("Shop"));
    // startProject returns nothing, so its refusal shows as an empty open list; each of the three
    // refused changes logs the same line.
    tracker.startProject(shop, QString());
    EXPECT_TRUE(tracker.openEntries().isEmpty());
    EXPECT_FALSE(tracker.addCustomProjectNamed(QStringLiteral("Blog")));
    EXPECT_FALSE(tracker.addEntryForProject(shop, QString(), m_now.addSecs(-60), m_now));
    const QString refused = QStringLiteral("NORBA: modifica rifiutata, lo storico non si puo' salvare (%1).").arg(storePath());
    EXPECT_EQ(m_log, QStringList({refused, refused, refused}));
    // saveNow() returns true while skipping the write, leaving the folder's file as it was.
    EXPECT_TRUE(tracker.saveNow());
    EXPECT_EQ(m_log.constLast(), QStringLiteral("NORBA: salvataggio saltato, lo storico su disco non è leggibile."));
    EXPECT_EQ(readAll(storePath() + QStringLiteral("/x")), QByteArray("keep"));
}

TEST_F(StoreTest, FailedWriteRaisesNoticeTwoOnceAndAGoodWriteClearsIt)
{
    LHTracker& tracker = makeTracker();
    int notices = 0;
    int changes = 0;
    QObject context;
    LHNotificationCenter::shared().addObserver(LHTrackerStorageNoticeNotification, &tracker, &context,
                                               [&notices](const LHNotification&) { ++notices; });
    LHNotificationCenter::shared().addObserver(LHTrackerDidChangeNotification, &tracker, &context,
                                               [&changes](const LHNotification&) { ++changes; });
    // The temporary file cannot be made where a folder has its name.
    ASSERT_TRUE(QDir().mkpath(storePath() + QStringLiteral(".saving")));
    // Two failures in a row raise notice 2 but post the storage notice only once, and the notice
    // path names the store.
    EXPECT_FALSE(tracker.save());
    EXPECT_FALSE(tracker.save());
    EXPECT_EQ(tracker.storageNotice(), 2);
    EXPECT_EQ(tracker.storageNoticePath(), storePath());
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(m_log.constFirst().startsWith(QStringLiteral("NORBA: le ore non sono state salvate (")));

    ASSERT_TRUE(QDir(storePath() + QStringLiteral(".saving")).removeRecursively());
    // Once the folder is gone a save succeeds and clears the notice and its path without posting
    // another storage notice; across the three saves one change notice is posted.
    EXPECT_TRUE(tracker.save());
    EXPECT_EQ(tracker.storageNotice(), 0);
    EXPECT_TRUE(tracker.storageNoticePath().isEmpty());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(changes, 1);
}

}  // namespace
