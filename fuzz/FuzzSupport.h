#pragma once

// Shared by the fuzz targets: input as text, a check that stops the run with a message, and a
// process set up the way the readers expect (an application object, no syslog traffic).

#include "platform/LHLog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "fuzz check failed: %s (%s)\n", what, #condition);               \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

namespace LHFuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(bytes(data, size));
}

// The input cut at NUL bytes: several texts from one input.
inline QList<QByteArray> parts(const uint8_t* data, size_t size)
{
    return bytes(data, size).split('\0');
}

// Once per process: an application object for the code that asks for one, and diagnostics
// dropped instead of sent to the system log.
inline void setUp()
{
    static int argc = 1;
    static char name[] = "norba-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    LHSetDiagnosticSinkForTesting([](const QString&) {});
}

}  // namespace LHFuzz

#define FUZZ_SET_UP                                                                                  \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                               \
    {                                                                                                \
        LHFuzz::setUp();                                                                             \
        return 0;                                                                                    \
    }
