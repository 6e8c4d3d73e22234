#pragma once

#include <QList>
#include <QString>

#include <gtest/gtest.h>

// A real demo stack (Apache, MariaDB, PHP) laid out by stackkit/make-stack in a temporary folder on
// free ports. Needs root: its servers start as root and drop to their own users. The destructor
// stops the servers and ends whatever still runs from the stack.
class LHDemoStack {
public:
    LHDemoStack();
    ~LHDemoStack();
    LHDemoStack(const LHDemoStack&) = delete;
    LHDemoStack& operator=(const LHDemoStack&) = delete;

    // Why a test cannot use a demo stack here (not root, no stackkit); empty when it can.
    static QString unavailableReason();

    // Lays the stack out; answers false with `error()` holding the tail of make-stack's output.
    bool make();
    const QString& error() const { return m_error; }

    const QString& root() const { return m_root; }
    QString controlScript() const { return m_root + QStringLiteral("/norba"); }
    quint16 httpPort() const { return m_http; }
    quint16 httpsPort() const { return m_https; }
    quint16 mysqlPort() const { return m_mysql; }

    // Runs the control script with one word, as this (root) process; answers whether it succeeded.
    bool control(const QString& word, QString* output = nullptr) const;
    // Stops both servers and ends anything left running from the stack.
    void stopEverything() const;

    // Processes whose program lies under `root`.
    static QList<qint64> processesUnder(const QString& root);
    // A TCP port on 127.0.0.1 that nothing listens on at the moment.
    static quint16 freePort();

private:
    QString m_folder;
    QString m_root;
    quint16 m_http = 0;
    quint16 m_https = 0;
    quint16 m_mysql = 0;
    QString m_error;
};

// A test with a freshly made demo stack; it skips, saying why, where there can be none.
class LHDemoStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = LHDemoStack::unavailableReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_stack.make()) << m_stack.error().toStdString();
    }
    // For fixtures built on this one: whether their own set-up should go on.
    bool stackReady() const { return !IsSkipped() && !HasFatalFailure(); }

    LHDemoStack m_stack;
};
