#pragma once

// A stand-in for a stack server: a copy of sleep run from the stack's program path, so that
// `pgrep -f <path>` finds it just as it finds the real server.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

class LHFakeServerProgram {
public:
    LHFakeServerProgram() = default;
    ~LHFakeServerProgram() { stop(); }
    LHFakeServerProgram(const LHFakeServerProgram&) = delete;
    LHFakeServerProgram& operator=(const LHFakeServerProgram&) = delete;

    // Starts the copy at `path`; answers whether it runs.
    bool start(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        if (!QFile::copy(QStringLiteral("/bin/sleep"), path) ||
            !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        m_process.start(path, {QStringLiteral("60")});
        return m_process.waitForStarted();
    }
    qint64 pid() const { return m_process.processId(); }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};
