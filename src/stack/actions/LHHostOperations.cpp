// The command object's operations on one virtual host: switching its PHP and closing its port.

#include "stack/actions/LHActions.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHPhpChoice.h"
#include "stack/apache/LHVirtualHost.h"
#include "stack/php/LHPhpVersion.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// Paths relative to the stack root, resolved by stackFile; the probe time is in seconds.
const char* const kVhosts = "etc/extra/httpd-vhosts.conf";
const char* const kHttpd = "etc/httpd.conf";
const char* const kSsl = "etc/extra/httpd-ssl.conf";
constexpr double kStillOpenProbeSeconds = 0.3;

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

QString stackFile(const char* relative)
{
    return LHPaths::root(QString::fromLatin1(relative));
}

// The texts the closing editor reads: a key is absent for a missing file, and "ssl" holds no text
// when that file exists but cannot be read as text.
LHClosingTexts closingTexts()
{
    // A key missing from the map means the file is missing. An "ssl" entry holding nullopt means
    // the file is there but unreadable. The symlink test also catches a dangling link, for which
    // exists() is false.
    LHClosingTexts texts;
    if (auto httpd = LHReadUtf8FileKeepingMark(stackFile(kHttpd)))
        texts.insert(QStringLiteral("httpd"), *httpd);
    if (auto vhosts = LHReadUtf8FileKeepingMark(stackFile(kVhosts)))
        texts.insert(QStringLiteral("vhosts"), *vhosts);
    if (auto ssl = LHReadUtf8FileKeepingMark(stackFile(kSsl)))
        texts.insert(QStringLiteral("ssl"), *ssl);
    else if (QFileInfo::exists(stackFile(kSsl)) || QFileInfo(stackFile(kSsl)).isSymLink())
        texts.insert(QStringLiteral("ssl"), std::nullopt);
    return texts;
}

QString closingProblemMessage(int problem, int port, const QString& detail)
{
    // With no detail the message names the virtual-host file.
    const QString file = LHLeftToRightText(detail.isEmpty() ? QStringLiteral("httpd-vhosts.conf") : detail);
    switch (problem) {
    case LHVirtualHost::CloseReserved:
        return LHLocalizedFormat(QStringLiteral("vhost.closePort.err.reserved"), {port});
    case LHVirtualHost::CloseNothing:
        return LHLocalizedFormat(QStringLiteral("vhost.closePort.err.notFound"), {port});
    case LHVirtualHost::CloseNotSimple:
        return LHLocalizedFormat(QStringLiteral("vhost.closePort.err.notSimple"), {port, file});
    case LHVirtualHost::CloseUnreadable:
        return LHLocalizedFormat(QStringLiteral("vhost.closePort.err.unreadable"), {file});
    // Any other problem code, CloseSelfCheck included, gets the internal-error message.
    default:
        return L("vhost.closePort.err.internal");
    }
}

// Whether the block the user acted on is still in the virtual-host text: the same port, active,
// serving the same folder. The list may be stale, or a change that ran before this one moved it.
bool stillServed(const QString& vhosts, const LHVirtualHost& host)
{
    // A block matches on port, on not being Disabled and on the same document root. A block that
    // moved to another port, was disabled or now serves another folder counts as changed.
    for (const LHVirtualHost& current : LHVirtualHost::hostsFromContent(vhosts))
        if (current.port() == host.port() && current.state() != LHVirtualHost::Disabled
            && LHVirtualHost::pathIsSamePathAs(current.documentRoot(), host.documentRoot()))
            return true;
    return false;
}

void refuseChangedHost(LHActions& actions, int port)
{
    actions.postMessage(LHLocalizedFormat(QStringLiteral("vhost.closePort.err.changed"), {port}), true);
    // Posted so the project list rereads the files and stops showing the stale host.
    LHPostProjectsMayHaveChanged();
}

}  // namespace

void LHActions::setPhpVersion(const LHPhpVersionPtr& phpVersion, const LHVirtualHost* forHost,
                              std::function<void(bool)> completion)
{
    const auto answer = [completion](bool ok) {
        if (completion)
            completion(ok);
    };
    // A missing host or a non-positive port fails with no message.
    if (!forHost || forHost->port() <= 0) {
        answer(false);
        return;
    }
    if (forHost->state() == LHVirtualHost::Disabled) {
        postMessage(L("php.err.disabled"), true);
        answer(false);
        return;
    }
    if (LHPhpChoice::blocked()) {
        postMessage(L("update.core.phpBusy"), true);
        answer(false);
        return;
    }
    // LHBeginPhpChoice returns the call that ends the choice. Every path after this goes through
    // finish, so the choice is always ended before the caller hears.
    const std::function<void()> endChoice = LHBeginPhpChoice(phpVersion);
    const auto finish = [endChoice, answer](bool ok) {
        endChoice();
        answer(ok);
    };
    const QString path = stackFile(kVhosts);
    const std::optional<QString> text = LHReadUtf8FileKeepingMark(path);
    if (!text) {
        postMessage(L("wizard.failed.backup"), true);
        finish(false);
        return;
    }
    const QString directive = phpVersion ? phpVersion->virtualHostDirective() : QString();
    // Asked now as well, so that a host already on this version starts no pool.
    if (!LHVirtualHost::configuration(*text, directive, forHost->port())) {
        postMessage(L("php.done.nochange"), false);
        finish(true);
        return;
    }
    // Copied by value so the deferred lambda holds no pointer to the caller's host.
    const LHVirtualHost host = *forHost;
    // The text is made when the change's turn comes: one that ran before it stays in the file.
    const ConfigurationContents contents = [this, path, directive, host]() -> std::optional<QMap<QString, QByteArray>> {
        const std::optional<QString> current = LHReadUtf8FileKeepingMark(path);
        if (!current) {
            postMessage(L("wizard.failed.backup"), true);
            // nullopt makes replaceConfigurationComputed complete with false without running a
            // script.
            return std::nullopt;
        }
        if (!stillServed(*current, host)) {
            refuseChangedHost(*this, host.port());
            return std::nullopt;
        }
        const std::optional<QString> changed = LHVirtualHost::configuration(*current, directive, host.port());
        if (!changed) {
            postMessage(L("php.done.nochange"), false);
            // An empty map completes with true and runs no script, since
            // replaceConfigurationComputed passes computed.has_value().
            return QMap<QString, QByteArray>();
        }
        return QMap<QString, QByteArray>{{path, changed->toUtf8()}};
    };
    // A null name becomes an empty string before it goes into the message.
    const QString hostName = forHost->name().isNull() ? QString(QLatin1String("")) : forHost->name();
    preparePhpPool(phpVersion, [this, phpVersion, hostName, contents, finish](const QString& problem) {
        // A null problem means the pool is ready; any other value is the message to show.
        if (!problem.isNull()) {
            postMessage(problem, true);
            finish(false);
            return;
        }
        const QString description = phpVersion && !phpVersion->isBundled() ? phpVersion->description() : L("php.bundled");
        const QString success = LHLocalizedFormat(QStringLiteral("php.done"), {hostName, description});
        replaceConfigurationComputed(contents, L("wizard.progress.vhost"), [success](bool&) { return success; }, finish);
    });
}

void LHActions::closePortOfHost(const LHVirtualHost* host, std::function<void(bool)> completion)
{
    const auto answer = [completion](bool ok) {
        if (completion)
            completion(ok);
    };
    if (!host || host->port() <= 0) {
        answer(false);
        return;
    }
    const int port = host->port();
    if (host->state() == LHVirtualHost::Disabled) {
        postMessage(LHLocalizedFormat(QStringLiteral("vhost.closePort.err.notFound"), {port}), true);
        answer(false);
        return;
    }
    if (LHPhpChoice::blocked()) {
        postMessage(L("update.core.phpBusy"), true);
        answer(false);
        return;
    }
    // Checked here before anything is read, as well as in runReplacement when the change runs.
    if (m_hooks.refuseStartIfInterrupted && m_hooks.refuseStartIfInterrupted()) {
        answer(false);
        return;
    }
    const LHVirtualHost current = *host;
    // Set with the texts the closing is made from, for its success message.
    const auto closedText = std::make_shared<QString>();
    // The texts are read when the change's turn comes: a change that ran before it stays in them.
    const ConfigurationContents contents = [this, current, port, closedText]() -> std::optional<QMap<QString, QByteArray>> {
        const LHClosingTexts texts = closingTexts();
        // With no readable vhosts text the stillServed check is skipped, and the closing editor
        // judges the texts on its own.
        const std::optional<QString> vhosts = texts.value(QStringLiteral("vhosts"), std::nullopt);
        if (vhosts && !stillServed(*vhosts, current)) {
            refuseChangedHost(*this, port);
            return std::nullopt;
        }
        // Starts at CloseSelfCheck; only a result together with CloseOK lets the change go on.
        int problem = LHVirtualHost::CloseSelfCheck;
        QString detail;
        const std::optional<QMap<QString, QString>> closed =
            LHVirtualHost::configurationsClosingPort(port, texts, &problem, &detail);
        if (!closed || problem != LHVirtualHost::CloseOK) {
            postMessage(closingProblemMessage(problem, port, detail), true);
            return std::nullopt;
        }
        // Only the main and virtual-host files are ever written; anything else spoils the change.
        QMap<QString, QByteArray> files;
        bool spoiled = false;
        // Keys name the files: "httpd" and "vhosts" map to their stack paths. Any other key, "ssl"
        // included, marks the change spoiled.
        for (auto it = closed->begin(); it != closed->end(); ++it) {
            if (it.key() == QLatin1String("httpd"))
                files.insert(stackFile(kHttpd), it.value().toUtf8());
            else if (it.key() == QLatin1String("vhosts"))
                files.insert(stackFile(kVhosts), it.value().toUtf8());
            else
                spoiled = true;
        }
        if (spoiled || files.isEmpty()) {
            postMessage(L("vhost.closePort.err.internal"), true);
            return std::nullopt;
        }
        bool returnsToFolders = false;
        // Judged on the vhosts text from before the close, with this host's port left out. The
        // message can then say whether the folder returns to the list of folders without a port.
        closePortFolderOfHost(current, vhosts.value_or(QString()), nullptr, &returnsToFolders);
        *closedText = closedPortMessageForPort(port, closePortNameOfHost(current), returnsToFolders);
        return files;
    };
    const auto success = [port, closedText](bool& warning) {
        // The probe runs only for a valid TCP port. If either loopback address still answers, the
        // warning flag is set and the still-open message replaces the closing text.
        if (port >= 1 && port <= 65535) {
            for (const QString& address : {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}) {
                if (LHService::portIsListeningOnAddress(port, address, kStillOpenProbeSeconds)) {
                    warning = true;
                    return LHLocalizedFormat(QStringLiteral("vhost.closePort.stillOpen"), {port, port});
                }
            }
        }
        // Reached when nothing answers on either address; the text was set in the contents lambda.
        return *closedText;
    };
    replaceConfigurationComputed(contents, L("vhost.closePort.progress"), success, answer);
}

QString LHActions::closedPortMessageForPort(int port, const QString& name, bool returnsToFolders)
{
    // "done" when the folder goes back to the folder list, "doneGone" otherwise. A null name
    // becomes empty.
    return LHLocalizedFormat(returnsToFolders ? QStringLiteral("vhost.closePort.done") : QStringLiteral("vhost.closePort.doneGone"),
                             {port, name.isNull() ? QString(QLatin1String("")) : name});
}

void LHActions::closePortFolderOfHost(const LHVirtualHost& host, const QString& vhostsText, bool* exists,
                                      bool* returnsToFolders)
{
    const QString root = host.documentRoot();
    if (exists)
        *exists = !root.isEmpty() && QFileInfo(root).isDir();
    if (!returnsToFolders)
        return;
    *returnsToFolders = false;
    // A null text (unread file) or an empty root leaves returnsToFolders false.
    if (vhostsText.isNull() || root.isEmpty())
        return;
    QList<LHVirtualHost> others;
    // Every block on the host's own port is dropped. Its folder then counts as having no port, as
    // it will once the port is closed.
    for (const LHVirtualHost& other : LHVirtualHost::hostsFromContent(vhostsText))
        if (other.port() != host.port())
            others.append(other);
    const QString projects = LHPaths::projectsRoot();
    for (const QString& folder : LHVirtualHost::foldersWithoutPortIn(projects, others)) {
        const QString path = projects + QLatin1Char('/') + folder;
        // A root that is one of those folders, or lies inside one, counts as returning.
        if (LHVirtualHost::pathIsSamePathAs(root, path) || LHVirtualHost::pathIsInsideFolder(root, path)) {
            *returnsToFolders = true;
            return;
        }
    }
}

void LHActions::closePortFolderOfHost(const LHVirtualHost& host, bool* exists, bool* returnsToFolders)
{
    // An unreadable vhosts file gives a null QString through value_or(QString()), so
    // returnsToFolders stays false.
    closePortFolderOfHost(host, LHReadUtf8File(stackFile(kVhosts)).value_or(QString()), exists, returnsToFolders);
}

QString LHActions::closePortNameOfHost(const LHVirtualHost& host)
{
    // Falls back to the last component of the document root, e.g. "/x/site" gives "site", then to
    // an empty string.
    if (!host.name().isEmpty())
        return host.name();
    const QString root = host.documentRoot();
    if (!root.isEmpty()) {
        const QString last = QFileInfo(root).fileName();
        if (!last.isEmpty())
            return last;
    }
    return QString(QLatin1String(""));
}
