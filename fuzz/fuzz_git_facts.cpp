// The git facts readers. Input: the text of .git/HEAD, a NUL byte, then the text of .git/config.
// No address NORBA shows or opens carries a user name or a password.
#include "FuzzSupport.h"

#include "foundation/LHPaths.h"
#include "stack/git/LHGitInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

FUZZ_SET_UP

namespace {

// Runs both remote readers on one text. The address built from it must be empty or valid and must
// never carry user info. The short-name reader is only exercised; its result is not checked.
void checkRemote(const QString& remote)
{
    const QUrl url = LHGitInfo::webURLFromRemote(remote);
    FUZZ_CHECK(url.isEmpty() || url.isValid(), "an address is valid or absent");
    FUZZ_CHECK(url.userInfo().isEmpty(), "no user name or password in the address");
    LHGitInfo::shortNameFromRemote(remote);
}

// Truncates the file and writes the whole array. Answers false when the file cannot be opened or
// when fewer bytes are written than the array holds.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The temporary directory and the repository layout are built once per process, on the first
    // input, and reused. Each input then overwrites HEAD and config.
    static QTemporaryDir dir;
    static const QString repository = [] {
        const QString web = dir.path() + QStringLiteral("/stack/www");
        QDir().mkpath(web + QStringLiteral("/site/.git"));
        // Root lookups are pointed at the temporary stack, so path resolution stays inside the
        // temporary directory.
        LHPaths::setRootCandidatesForTesting({dir.path() + QStringLiteral("/stack")});
        return web + QStringLiteral("/site");
    }();

    // Part 0 is the HEAD text. Every later part is joined again with NUL, so a config text that
    // itself holds NUL bytes reaches the file unchanged.
    const QList<QByteArray> parts = LHFuzz::parts(data, size);
    checkRemote(QString::fromUtf8(parts.value(0)));
    // When a write fails, the input is skipped rather than checking the readers against files left
    // by an earlier input.
    if (!writeAll(repository + QStringLiteral("/.git/HEAD"), parts.value(0))
        || !writeAll(repository + QStringLiteral("/.git/config"), parts.mid(1).join('\0')))
        return 0;
    // A null answer means no origin was found, and only a found origin is checked.
    const QString origin = LHGitInfo::originURLInRepository(repository);
    if (!origin.isNull())
        checkRemote(origin);
    if (const auto info = LHGitInfo::infoForPath(repository)) {
        FUZZ_CHECK(info->webURL().userInfo().isEmpty(), "no user name or password in the address");
        FUZZ_CHECK(!info->shortName().isNull() || !info->branch().isNull(), "an info has a name or a branch");
    }
    return 0;
}
