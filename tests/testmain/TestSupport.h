#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <ostream>
#include <mutex>
#include <vector>

namespace LHTestSupport {

// Points the user defaults, the XDG folders and the hosts file at a fresh temporary folder for the
// whole run: the hosts file there names no "virtualhost", and no test reads the machine's /etc/hosts.
void isolateUserFolders();

// Runs the main event loop until `done` answers true or `milliseconds` pass; answers `done()`. The
// default is a deadline for a condition that will come, long enough for a loaded two-core machine;
// a passing test never waits it out. A wait for something that must not happen names its own time.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 60000);

// Writes a file, creating its folders; answers whether it worked.
bool writeFile(const QString& path, const QByteArray& bytes);

bool runningAsRoot();

// Runs the rest of a scope in another time zone (TZ, so child processes follow it too), then puts
// the previous one back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// Sets environment variables (a null value: unsets it) for the rest of a scope, then puts the
// previous values back.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QList<QPair<const char*, QByteArray>>& values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    QList<QPair<const char*, std::optional<QByteArray>>> m_previous;
};

// The lines the setup wizard appends to the hosts file; with them the local host name is
// "virtualhost".
inline constexpr char kWizardHostsLines[] = "\n# NORBA\n127.0.0.1\tvirtualhost\n::1\t\tvirtualhost\n";

// A hosts file of the test's own in a temporary folder, as a machine has it before the setup wizard
// ran or after (`wizardLines`), read for the local host name (LHPaths::localHostname) for the rest
// of a scope; the hosts file named before comes back at the end.
class ScopedHostsFile {
public:
    explicit ScopedHostsFile(bool wizardLines);
    ~ScopedHostsFile();
    ScopedHostsFile(const ScopedHostsFile&) = delete;
    ScopedHostsFile& operator=(const ScopedHostsFile&) = delete;

    bool ready() const { return m_ready; }  // the file was written
    QString path() const { return m_folder.filePath(QStringLiteral("hosts")); }
    // The local host name a machine with this hosts file uses in web addresses.
    QString hostname() const;

private:
    QTemporaryDir m_folder;
    QString m_previous;
    bool m_wizardLines = false;
    bool m_ready = false;
};

}  // namespace LHTestSupport

// Stands in for the administrator-password helper: records every root line and answers as told.
class LHFakePrivilege {
public:
    // Refused: the helper answered before the root shell started (not authorised, no agent).
    enum class Answer { Ran, Cancelled, Failed, Refused };

    LHFakePrivilege();
    ~LHFakePrivilege();
    LHFakePrivilege(const LHFakePrivilege&) = delete;
    LHFakePrivilege& operator=(const LHFakePrivilege&) = delete;

    void answer(Answer a, QByteArray output = {}, int status = 0);
    QStringList lines() const;

private:
    mutable std::mutex m_mutex;
    Answer m_answer = Answer::Ran;
    QByteArray m_output;
    int m_status = 0;
    QStringList m_lines;
};

// Readable failure messages for Qt text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}

// Names table-driven cases after their `name` field: INSTANTIATE_TEST_SUITE_P(..., LHCaseName()).
struct LHCaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        return std::string(info.param.name);
    }
};
