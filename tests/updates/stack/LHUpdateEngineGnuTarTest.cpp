// The update engine and GNU tar on the same archives, as root: each signed archive, made header by
// header, is either refused by the engine with nothing changed, or leaves in the stack the very files
// that `tar -xf` extracts from it into an empty folder (names, kinds, contents, link targets, and the
// modes and times the engine keeps). Needs root, as on CI.

#include "LHUpdateEngineFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the tar file argv[1] of the case argv[2]: a manifest for 9.26.13 -> 9.26.14, then the case's
// headers and data, byte for byte.
const char* const kGnuTarCaseMaker = R"PY(
import sys
out, case = sys.argv[1], sys.argv[2]

def octal(value, width):
    return b"%0*o\0" % (width - 1, value)

def header(name, size=0, kind=b"0", link=b"", magic=b"ustar\x0000", prefix=b"", mode=0o644, fields=()):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108], h[108:116], h[116:124] = octal(mode, 8), octal(0, 8), octal(0, 8)
    h[124:136], h[136:148] = octal(size, 12), octal(1700000000, 12)
    h[156:157], h[157:157 + len(link)] = kind, link
    h[257:265], h[345:345 + len(prefix)] = magic, prefix
    for start, value in fields:  # fields written as given, over what the header would hold
        h[start:start + len(value)] = value
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)

def data(content):
    return content + bytes(-len(content) % 512)

def entry(name, content=b"", kind=b"0", **more):
    return header(name, len(content), kind, **more) + data(content)

def sized(body, zeros=0):  # a PAX record of the body " key=value\n", its length (after `zeros` 0s) in front
    length = len(body) + 1
    while zeros + len(str(length)) + len(body) != length:
        length += 1
    return b"0" * zeros + str(length).encode() + body

def record(key, value):
    return sized(b" %s=%s\n" % (key, value))

def pax(*records, kind=b"x"):
    return entry(b"PaxHeader/e", b"".join(records), kind)

def long(kind, text):
    return entry(b"././@LongLink", text + b"\0", kind, magic=b"ustar  \0")

def base256(value, width):
    return b"\x80" + value.to_bytes(width - 1, "big")

def checksum_in_base256(h):
    h = bytearray(h)
    h[148:156] = b"\x80" + (sum(h) - sum(h[148:156]) + 8 * 32).to_bytes(7, "big")
    return bytes(h)

end = bytes(1024)
hidden = entry(b"bin/httpd", b"#!/bin/sh\necho hidden\n", mode=0o755)
cases = {
    # Read alike.
    "entriesOfEveryKind": entry(b"www/new/", kind=b"5", mode=0o755) + entry(b"www/new/a.html", b"a", mode=0o640)
        + entry(b"www/new/link", kind=b"2", link=b"a.html")
        + entry(b"www/new/copy.html", kind=b"1", link=b"www/new/a.html")
        + entry(b"bin/tool", b"#!/bin/sh\n", mode=0o4777) + end,
    "gnuLongNameAndLinkTarget": long(b"L", b"www/" + b"n" * 150 + b".html") + entry(b"www/short", b"long")
        + long(b"K", b"../" + b"t" * 120) + entry(b"www/l", kind=b"2", link=b"short") + end,
    "paxRecordsOverTheHeader": pax(record(b"path", b"www/p\xc3\xa9ge.html"),
                                   record(b"mtime", b"1600000000.999999999999"), record(b"size", b"5"),
                                   sized(b" comment=leading zeros\n", zeros=3))
        + header(b"www/ignored", 0) + data(b"hello")
        + pax(record(b"linkpath", b"p\xc3\xa9ge.html")) + entry(b"www/l", kind=b"2", link=b"other") + end,
    "ustarPrefixWhateverItsVersion": entry(b"a.html", b"1", prefix=b"www/pre")
        + entry(b"b.html", b"2", magic=b"ustar\0  ", prefix=b"www/pre")
        + entry(b"c.html", b"3", magic=b"ustar  \0", prefix=b"www/pre") + end,
    "fileNamesEndingInASlashAreFolders": entry(b"www/old/", kind=b"\0") + entry(b"www/reg/")
        + entry(b"www/cont/", kind=b"7")
        + pax(record(b"path", b"www/pax/")) + entry(b"www/ignored") + entry(b"", prefix=b"www/pre") + end,
    "numericFieldsAsGnuTarReadsThem": entry(b"www/nul.sh", b"#!", fields=((100, b"\x000000755"),))
        + entry(b"www/after-nul", b"x", fields=((100, b"0640\0xyz"),))
        + entry(b"www/blank", b"x", fields=((100, b"06 44\0"),))
        + entry(b"www/zero", b"x", fields=((100, bytes(8)),)) + entry(b"www/spaces", b"x", fields=((100, b"  640\0 "),))
        + header(b"www/b256", 0, fields=((124, base256(3, 12)), (100, base256(0o600, 8)))) + data(b"abc")
        + entry(b"www/time", b"t", fields=((136, base256(1600000000, 12)),)) + end,
    "globalHeadersEachReplacingTheLast": pax(record(b"mtime", b"1600000000"), kind=b"g") + entry(b"www/g1", b"1")
        + pax(record(b"comment", b"c"), kind=b"g") + entry(b"www/g2", b"2") + end,
    "globalAndOwnHeadersOfOtherValues": pax(record(b"mtime", b"1600000000"), kind=b"g")
        + pax(record(b"path", b"www/own")) + entry(b"www/x", b"o") + end,
    "linkNamesEndingInASlash": entry(b"www/f", b"d") + entry(b"www/sym/", kind=b"2", link=b"f")
        + entry(b"www/hard/", kind=b"1", link=b"./www/f") + end,
    "recordsNeitherReads": pax(record(b"comment", b"c"), record(b"foo", b"bar"), record(b"SCHILY.xattr.user.a", b"b"))
        + entry(b"www/x", b"x") + end,
    "noEndBlocks": entry(b"www/last", b"x"),
    "bytesAfterTheEnd": entry(b"www/last", b"x") + end + b"junk" * 300,
    # Read otherwise by GNU tar, or only with a complaint.
    "theIssuesTwoPaxHeaders": pax(record(b"path", b"bin/httpd")) + pax(record(b"mtime", b"1700000001"))
        + entry(b"www/readme.txt", b"#!/bin/sh\necho replaced\n", mode=0o755) + end,
    "twoLongNames": long(b"L", b"www/first") + long(b"L", b"www/second") + entry(b"www/x", b"1") + end,
    "twoLongLinkTargets": long(b"K", b"a") + long(b"K", b"b") + entry(b"www/l", kind=b"2", link=b"c") + end,
    "longNameAndPaxPath": long(b"L", b"www/long") + pax(record(b"path", b"www/pax")) + entry(b"www/x", b"1") + end,
    "paxPathAndLongName": pax(record(b"path", b"www/pax")) + long(b"L", b"www/long") + entry(b"www/x", b"1") + end,
    "longLinkAndPaxLinkpath": long(b"K", b"a") + pax(record(b"linkpath", b"b"))
        + entry(b"www/l", kind=b"2", link=b"c") + end,
    "globalHeaderAmongAnEntrysOwn": pax(record(b"path", b"www/own")) + pax(record(b"mtime", b"1600000000"), kind=b"g")
        + entry(b"www/x", b"1") + end,
    "twoGlobalHeadersInARow": pax(record(b"path", b"www/g1"), kind=b"g")
        + pax(record(b"mtime", b"1600000000"), kind=b"g") + entry(b"www/x", b"1") + end,
    "pathTwiceInOneHeader": pax(record(b"path", b"www/a"), record(b"path", b"www/b")) + entry(b"www/x", b"1") + end,
    "fileNamedAsAFolderWithData": entry(b"www/d/", hidden) + end,
    "folderWithData": entry(b"www/d", hidden, kind=b"5") + end,
    "unreadableMode": entry(b"www/f", b"x", fields=((100, b"abc\0"),)) + end,
    "blankMode": entry(b"www/f", b"x", fields=((100, b" " * 8),)) + end,
    "unreadableOwner": entry(b"www/f", b"x", fields=((108, b"zz\0"),)) + end,
    "blankTime": entry(b"www/f", b"x", fields=((136, b" " * 12),)) + end,
    "blankSize": entry(b"www/f", fields=((124, b" " * 12),)) + end,
    "oldBase64Size": entry(b"www/f", fields=((124, b"+0000000000\0"),)) + end,
    "checksumInBase256": checksum_in_base256(header(b"www/f", 1)) + data(b"x") + end,
    "paxRecordWithTwoBlanks": pax(sized(b"  path=www/evil\n")) + entry(b"www/x", b"1") + end,
    "paxKeyWithANulByte": pax(b"11 pa\0th=x\n", record(b"path", b"www/evil")) + entry(b"www/x", b"1") + end,
    "paxSizeEmpty": pax(record(b"size", b"")) + entry(b"www/x", b"1") + end,
    "paxRecordOfGnuTarsOwn": pax(record(b"GNU.volume.label", b"v")) + entry(b"www/x", b"1") + end,
    "loneZeroBlockThenAnEntry": entry(b"www/a", b"1") + bytes(512) + entry(b"www/b", b"2") + end,
    "loneZeroBlockAtTheEnd": entry(b"www/a", b"1") + bytes(512),
    "extendedHeaderWithoutEntry": entry(b"www/a", b"1") + pax(record(b"path", b"www/b")) + end,
    "hardLinkToAFolderName": entry(b"www/f", b"d") + entry(b"www/h", kind=b"1", link=b"www/f/") + end,
}
with open(out, "wb") as f:
    f.write(entry(b".norba-update", b"from=9.26.13\nto=9.26.14\n") + cases[case])
)PY";

// The two outcomes a case can demand: the engine's result in the stack equals GNU tar's
// extraction, or the engine exits with status 3 and leaves the stack as it was.
enum class Engine { LeavesWhatGnuTarExtracts, Refuses };

// One row of the table below; `name` picks the case from the Python maker's `cases` dictionary,
// and the same string is passed on to make the test's name.
struct GnuTarCase {
    const char* name;
    Engine engine;
    const char* expected = "";  // a refusal: a part of the FAILED sentence
    // Checked only when not empty, against `tar -tvf` output, and for both outcomes, so a refused
    // case can still show which entry GNU tar itself reports.
    const char* listed = "";    // a name GNU tar's listing shows
};

// Each parameter names one archive: SetUp gives the stack a bin/httpd the archives could
// overwrite, caseArchive builds and signs the case's archive, gnuTar runs the system tar on it,
// and kept/keptBelow turn both the extracted tree and the stack into text that compares equal only
// when the two agree.
class LHUpdateEngineGnuTarTest : public LHUpdateEngineTest, public ::testing::WithParamInterface<GnuTarCase> {
protected:
    void SetUp() override
    {
        LHUpdateEngineTest::SetUp();
        // A skipped or fatally failed base setup already keeps the test body from running;
        // returning here also keeps the writes below off a stack that was never made.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The content differs from both the `hidden` entry ("echo hidden") and "echo replaced" in
        // the maker, so an archive that slips either into bin/httpd changes the snapshot a refused
        // case compares.
        ASSERT_TRUE(LHTestSupport::writeFile(path("bin/httpd"), "#!/bin/sh\necho the stack's\n"));
        // Gives the file the executable mode 0755, the same mode the maker's `hidden` entry
        // carries.
        ASSERT_EQ(::chmod(QFile::encodeName(path("bin/httpd")).constData(), 0755), 0);
    }

    QString caseArchive(const QString& name)
    {
        // Each case gets its own folder under the work area, e.g. work("blankMode/" + kArchive),
        // so archives of different cases never share a path.
        const QString file = work(name + "/" + kArchive);
        QDir().mkpath(QFileInfo(file).path());
        QProcess maker;
        // With -c the script sees `file` as sys.argv[1] and `name` as sys.argv[2]; -I runs Python
        // isolated, ignoring PYTHON* variables and the user's site-packages.
        maker.start(kPython, {"-I", "-c", kGnuTarCaseMaker, file, name});
        // The maker's error output is shown when it fails or runs past kLong; as an EXPECT, the
        // test continues and signs whatever file exists.
        EXPECT_TRUE(maker.waitForFinished(kLong) && maker.exitCode() == 0)
            << maker.readAllStandardError().toStdString();
        signFile(file);
        return file;
    }

    struct Tar {
        // Stays -1 when tar did not finish within kLong or ended by a signal, so a hung or crashed
        // tar never reads as exit status 0.
        int status = -1;
        QString output;
    };
    // Runs the system tar with an environment of only these three variables: a fixed PATH, the C
    // locale so listing and warning texts are the same on every host, and UTC so listed times do
    // not depend on the host's zone.
    static Tar gnuTar(const QStringList& arguments)
    {
        QProcess tar;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        tar.setProcessEnvironment(environment);
        // Warnings and listing land in one stream, so the failure messages that print `output`
        // show both.
        tar.setProcessChannelMode(QProcess::MergedChannels);
        tar.start(QStringLiteral("tar"), arguments);
        Tar result;
        if (tar.waitForFinished(kLong) && tar.exitStatus() == QProcess::NormalExit)
            result.status = tar.exitCode();
        // Read whether or not tar succeeded, so a failed listing or extraction still explains
        // itself in the assertion message.
        result.output = QString::fromUtf8(tar.readAll());
        return result;
    }

    // What the engine keeps of an entry: its kind, a file's bytes, its permission bits less write access for
    // group and others and less the set-id and sticky bits, and its time in whole seconds; a link's target
    // and time; a folder's kind alone (the engine makes folders 0755, and sets no folder's time).
    static QString kept(const QString& file)
    {
        // Zero-initialised so no field holds garbage if lstat fails before filling it.
        struct stat st {};
        // lstat, not stat: a link is described as itself, never as what it leads to; a path the
        // engine did not make reads as "nothing", which then differs from GNU tar's description.
        if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
            return QStringLiteral("nothing");
        if (S_ISDIR(st.st_mode))
            return QStringLiteral("folder");
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink writes no terminating NUL, so only `size` bytes are used; a failure (-1)
            // gives an empty target rather than a negative length.
            const ssize_t size = ::readlink(QFile::encodeName(file).constData(), target, sizeof target);
            // For the entriesOfEveryKind case this gives e.g. "link -> a.html at 1700000000", the
            // time being the link's own, as lstat reports it.
            return QStringLiteral("link -> %1 at %2")
                .arg(QString::fromUtf8(target, size < 0 ? 0 : int(size)))
                .arg(st.st_mtime);
        }
        // Fifos, devices and sockets all collapse into "other"; none is given a mode or time.
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("other");
        // Contents are percent-encoded so any byte prints as text. Masking with 0755 drops group
        // and other write access and the set-id and sticky bits, then prints in octal: bin/tool's
        // 04777 becomes "755" and a.html's 0640 stays "640", giving e.g. "file a mode 640 at
        // 1700000000".
        return QStringLiteral("file %1 mode %2 at %3")
            .arg(QString::fromUtf8(readAll(file).toPercentEncoding()))
            .arg(st.st_mode & 0755, 0, 8)
            .arg(st.st_mtime);
    }

    // Every entry below `root` as kept() describes it, by its path below `root`.
    static QMap<QString, QString> keptBelow(const QString& root)
    {
        QMap<QString, QString> all;
        // Hidden keeps dot-names such as .norba-update in the listing, System keeps entries that
        // are neither file nor folder, and without FollowSymlinks a linked folder is listed once
        // as a link and not entered.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // Keys are relative: root + "/www/new/a.html" becomes "www/new/a.html", the +1
            // dropping the separator, so they can be looked up with path() in the stack.
            all.insert(file.mid(root.size() + 1), kept(file));
        }
        return all;
    }
};

TEST_P(LHUpdateEngineGnuTarTest, RefusesOrLeavesWhatGnuTarExtracts)
{
    const GnuTarCase& c = GetParam();
    const QString tar = caseArchive(QString::fromLatin1(c.name));
    // The listing is taken for every case, refused ones too, since `listed` may need checking
    // either way.
    const Tar listing = gnuTar({"-tvf", tar});
    if (*c.listed) {
        EXPECT_TRUE(listing.output.contains(QString::fromUtf8(c.listed))) << listing.output.toStdString();
    }
    const QString extracted = work(QStringLiteral("extracted"));
    ASSERT_TRUE(QDir().mkpath(extracted));
    // GNU tar extracts into an empty folder of its own; the snapshot is taken after both tar runs,
    // so `before` holds the stack as SetUp left it.
    const Tar extraction = gnuTar({"-xf", tar, "-C", extracted});
    const QMap<QString, QByteArray> before = snapshot();

    const Run r = apply(tar);
    // For a refusal GNU tar's exit statuses are not checked, as these archives are ones GNU tar
    // reads otherwise or only with a complaint; what matters is the engine's status 3, its
    // message, and an unchanged stack.
    if (c.engine == Engine::Refuses) {
        EXPECT_EQ(r.status, 3) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.expected))) << r.output.toStdString();
        EXPECT_EQ(snapshot(), before);
        return;
    }
    // For accepted cases GNU tar must succeed first, so a later mismatch comes from the engine
    // rather than from tar failing.
    ASSERT_EQ(listing.status, 0) << "GNU tar reads it without an error\n" << listing.output.toStdString();
    ASSERT_EQ(extraction.status, 0) << extraction.output.toStdString();
    ASSERT_EQ(r.status, 0) << r.output.toStdString();
    QMap<QString, QString> byGnuTar = keptBelow(extracted);
    byGnuTar.remove(QStringLiteral(".norba-update"));  // the engine reads it, and writes no such file
    // With the manifest removed, an empty map would make the loop below compare nothing and pass;
    // at least one extracted entry must remain.
    ASSERT_FALSE(byGnuTar.isEmpty());
    // Each path GNU tar extracted is described at the same relative path in the stack; a missing
    // or different entry fails with that path.
    for (auto it = byGnuTar.cbegin(); it != byGnuTar.cend(); ++it)
        EXPECT_EQ(kept(path(it.key())), it.value()) << it.key().toStdString();
    // Nothing else of the stack changed but the engine's own files.
    const QMap<QString, QByteArray> after = snapshot();
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QString relative = it.key().mid(QStringLiteral("stack/").size());
        // `before.value` gives an empty value for a key it lacks, so a new file with content
        // counts as changed; every changed or new file outside etc/norba/ must be one GNU tar also
        // extracted.
        if (before.value(it.key()) != it.value() && !relative.startsWith(QLatin1String("etc/norba/"))) {
            EXPECT_TRUE(byGnuTar.contains(relative)) << it.key().toStdString();
        }
    }
}

using E = Engine;

// The first twelve rows are archives GNU tar reads without complaint and the engine must match;
// every later row must be refused, with `expected` a piece of the engine's refusal text and
// `listed`, where given, a name `tar -tvf` must show.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineGnuTarTest,
    ::testing::Values(
        GnuTarCase{"entriesOfEveryKind", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"gnuLongNameAndLinkTarget", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"paxRecordsOverTheHeader", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"ustarPrefixWhateverItsVersion", E::LeavesWhatGnuTarExtracts, "", "www/pre/b.html"},
        GnuTarCase{"fileNamesEndingInASlashAreFolders", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"numericFieldsAsGnuTarReadsThem", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"globalHeadersEachReplacingTheLast", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"globalAndOwnHeadersOfOtherValues", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"linkNamesEndingInASlash", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"recordsNeitherReads", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"noEndBlocks", E::LeavesWhatGnuTarExtracts},
        GnuTarCase{"bytesAfterTheEnd", E::LeavesWhatGnuTarExtracts},
        // GNU tar lists and extracts www/readme.txt alone; an engine that merged the two headers
        // replaced bin/httpd with a program no listing shows.
        GnuTarCase{"theIssuesTwoPaxHeaders", E::Refuses, "two PAX headers before one entry", "www/readme.txt"},
        GnuTarCase{"twoLongNames", E::Refuses, "two long name headers"},
        GnuTarCase{"twoLongLinkTargets", E::Refuses, "two long link target headers"},
        GnuTarCase{"longNameAndPaxPath", E::Refuses, "a name given by two extended headers"},
        GnuTarCase{"paxPathAndLongName", E::Refuses, "a name given by two extended headers"},
        GnuTarCase{"longLinkAndPaxLinkpath", E::Refuses, "a link target given by two extended headers"},
        GnuTarCase{"globalHeaderAmongAnEntrysOwn", E::Refuses, "global PAX header among"},
        GnuTarCase{"twoGlobalHeadersInARow", E::Refuses, "two global PAX headers"},
        GnuTarCase{"pathTwiceInOneHeader", E::Refuses, "giving path twice"},
        // GNU tar lists www/d/ alone, but makes a folder of it and then extracts its data as a header:
        // bin/httpd.
        GnuTarCase{"fileNamedAsAFolderWithData", E::Refuses, "data its kind cannot have", "www/d/"},
        GnuTarCase{"folderWithData", E::Refuses, "data its kind cannot have"},
        GnuTarCase{"unreadableMode", E::Refuses, "header field GNU tar cannot read"},
        GnuTarCase{"blankMode", E::Refuses, "header field GNU tar cannot read"},
        GnuTarCase{"unreadableOwner", E::Refuses, "header field GNU tar cannot read"},
        GnuTarCase{"blankTime", E::Refuses, "header field GNU tar cannot read"},
        GnuTarCase{"blankSize", E::Refuses, "size that does not fit"},
        GnuTarCase{"oldBase64Size", E::Refuses, "size that does not fit"},
        GnuTarCase{"checksumInBase256", E::Refuses, "checksum does not match"},
        GnuTarCase{"paxRecordWithTwoBlanks", E::Refuses, "record of a wrong form"},
        GnuTarCase{"paxKeyWithANulByte", E::Refuses, "record of a wrong form"},
        GnuTarCase{"paxSizeEmpty", E::Refuses, "size that does not fit"},
        GnuTarCase{"paxRecordOfGnuTarsOwn", E::Refuses, "the engine does not read"},
        GnuTarCase{"loneZeroBlockThenAnEntry", E::Refuses, "one zero block"},
        GnuTarCase{"loneZeroBlockAtTheEnd", E::Refuses, "one zero block"},
        GnuTarCase{"extendedHeaderWithoutEntry", E::Refuses, "followed by no entry"},
        GnuTarCase{"hardLinkToAFolderName", E::Refuses, "which names a folder"}),
    LHCaseName());

}  // namespace
