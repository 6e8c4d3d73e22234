#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <ostream>
#include <mutex>
#include <vector>

namespace LHTestSupport {

// Points the user defaults and the XDG folders at a fresh temporary folder for the whole run.
void isolateUserFolders();

// Runs the main event loop until `done` answers true or `milliseconds` pass; answers `done()`. The
// default is a deadline for a condition that will come, long enough for a loaded two-core machine;
// a passing test never waits it out. A wait for something that must not happen names its own time.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 60000);

// Writes a file, creating its folders; answers whether it worked.
bool writeFile(const QString& path, const QByteArray& bytes);

bool runningAsRoot();

}  // namespace LHTestSupport

// Stands in for the administrator-password helper: records every root line and answers as told.
class LHFakePrivilege {
public:
    enum class Answer { Ran, Cancelled, Failed };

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
