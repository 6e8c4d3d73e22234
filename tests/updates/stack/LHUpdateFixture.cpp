/*
 * Builds a throwaway stack root and publisher site for the stack update tests. SetUp records
 * 9.26.13 as the installed version and publishes two updates from random payloads. Only then does
 * it have the test HTTPS server serve the site. The helpers read the published files back, and
 * chain() verifies the signed feed and walks it from the version SetUp wrote.
 */
#include "LHUpdateFixture.h"

#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateFeed.h"

#include <QFile>
#include <QRandomGenerator>

void LHUpdateFixture::SetUp()
{
    ASSERT_TRUE(m_server.isListening());
    LHPaths::setRootCandidatesForTesting({m_root.path()});
    LHDefaults::standard().setValue(LHUpdateServerURLKey, m_server.updatesURL());
    ASSERT_NO_FATAL_FAILURE(LHInstallPublisherKey(m_dir.filePath("keys")));
    ASSERT_TRUE(LHTestSupport::writeFile(LHPaths::stackVersionPath(), "9.26.13\n"));
    // Two archives of different sizes, so that progress and the order of the chain show.
    for (const auto& [name, size] : {std::pair{"a", 300000}, std::pair{"b", 120000}}) {
        QByteArray bytes(size, Qt::Uninitialized);
        // Fills the buffer with random 32-bit words, size / 4 of them; both sizes divide by 4, so
        // every byte is written.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        ASSERT_TRUE(LHTestSupport::writeFile(m_dir.filePath(QStringLiteral("content-%1/payload").arg(name)), bytes));
    }
    ASSERT_EQ(LHRunPublisher({"stack", site(), signingKey(), m_server.updatesURL(), "9.26.13", "9.26.14",
                              m_dir.filePath("content-a"), "first"}),
              0);
    ASSERT_EQ(LHRunPublisher({"stack", site(), signingKey(), m_server.updatesURL(), "9.26.14", "9.27.0",
                              m_dir.filePath("content-b")}),
              0);
    // Serving starts only after both publisher runs have written the site.
    m_server.serveFolder(site());
}

void LHUpdateFixture::TearDown()
{
    // Undoes SetUp's global settings so later tests don't use this fixture's server URL or
    // temporary root.
    LHDefaults::standard().remove(LHUpdateServerURLKey);
    LHPaths::setRootCandidatesForTesting({});
}

QByteArray LHUpdateFixture::published(const QString& relative) const
{
    QFile file(site() + QLatin1Char('/') + relative);
    // A missing or unreadable file gives an empty array rather than a failure.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariantList LHUpdateFixture::chain() const
{
    const auto steps = LHUpdateFeed::updatesInFeed(published("updates/feed.json"), published("updates/feed.json.sig"),
                                                   LHUpdateFeed::publicKeyPEMAtPath(LHPaths::updateKeyPath()));
    // An unverifiable or missing feed yields an empty list, which tests can check for directly.
    return steps ? LHUpdateFeed::chainFrom(QStringLiteral("9.26.13"), *steps) : QVariantList();
}

QStringList LHUpdateFixture::filesIn(const QString& folder) const
{
    // Hidden and system entries count too; sorting by name keeps the list comparable between runs.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
