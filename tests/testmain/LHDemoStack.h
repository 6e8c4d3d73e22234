#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// A real demo stack (Apache, MariaDB, PHP) laid out by stackkit/make-stack in a temporary folder on
// free ports reserved for this process. Needs root: its servers start as root and drop to their own users. The destructor
// stops the servers and ends whatever still runs from the stack.
//
// Sharing a stack: making one takes seconds to minutes on a busy machine, so a test that does not
// need a brand-new stack derives its fixture from LHSharedDemoStackTest instead of LHDemoStackTest
// (the same `m_stack`, `stackReady()` and skip). The tests of one source file then share one stack,
// their pool (named after the file), made on first use under /tmp and kept there; the pools of
// other files have stacks of their own, on ports of their own, and run beside it. CTest runs every
// test in a process of its own, so a pool's stack is held under a lock by one test process at a
// time, and before each test it is put back to the state make-stack left it in: servers stopped,
// every file and folder of the stack (configuration, web folder, logs, MariaDB data) restored. The
// tests of one pool are serialised by CTest, and its stack removed after them (see
// cmake/NorbaRealStackTests.cmake.in); wait on conditions with `kPatientWaitMs`, never sleep.
// What a killed test or an aborted run leaves in /tmp, the program's next run removes before its
// first real-stack test (testmain/LHDemoStackFolders.h).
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
    // A TCP port that nothing listens on at the moment, reserved for this process (LHTestPorts).
    static quint16 freePort();
    // The local addresses (hex, as the kernel lists them, IPv4 then IPv6) listening on a TCP port.
    static QStringList listeningAddresses(quint16 port);

    // How long a real-stack test waits for a condition (milliseconds): a deadline, not a pause, long
    // enough for a busy two-core machine; a passing test never waits it out.
    static constexpr int kPatientWaitMs = 180000;

    // The pool of the running test: the name of the source file that defines it, without its
    // extension (empty outside a test).
    static QString currentPool();
    // The shared stack of a pool of this test program; `acquireShared()` makes it ready before
    // each use.
    static LHDemoStack& shared(const QString& pool);
    // Takes the shared stack for this process (waiting for another test process of the program to
    // end), makes it when there is none or when stackkit or Debian's programs changed since, and
    // puts it back to its state as made. Answers false with `error()` saying why.
    bool acquireShared();
    // Stops and removes the shared stack of a pool: the clean-up step after the pool's tests.
    static bool removeShared(const QString& pool, QString* error = nullptr);

private:
    struct SharedTag {};
    LHDemoStack(SharedTag, const QString& pool);
    bool makeShared(const QString& stamp);
    bool restoreShared();

    QString m_folder;
    QString m_root;
    quint16 m_http = 0;
    quint16 m_https = 0;
    quint16 m_mysql = 0;
    QString m_error;
    bool m_shared = false;
    int m_lock = -1;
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

// A test on the shared demo stack of its source file's pool, put back to its state as made before
// the test.
class LHSharedDemoStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = LHDemoStack::unavailableReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_stack.acquireShared()) << m_stack.error().toStdString();
    }
    bool stackReady() const { return !IsSkipped() && !HasFatalFailure(); }

    LHDemoStack& m_stack = LHDemoStack::shared(LHDemoStack::currentPool());
};
