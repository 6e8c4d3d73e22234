/*
 * Prints the privileged shell command line for the one command given after the option. The
 * argument count is checked and the command must decode as UTF-8; each failure writes a message to
 * err and returns its own exit status.
 */
#include "app/LHCommandLine.h"

#include "foundation/LHTaskRunner.h"

#include <QByteArray>
#include "platform/LHStrings.h"

#include <cstring>

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitData = 65;
constexpr int kExitIO = 74;

}  // namespace

bool LHIsCommandLineMode(int argc, const char* const* argv)
{
    return argc >= 2 && argv[1] && std::strcmp(argv[1], kPrivilegedCommandOption) == 0;
}

int LHRunCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    if (argc != 3) {
        std::fputs("usage: NORBA --privileged-command-for '<command>'\n", err);
        return kExitUsage;
    }
    const auto command = LHDecodeUtf8(QByteArray(argv[2]));
    if (!command) {
        std::fputs("NORBA: the command is not valid UTF-8\n", err);
        return kExitData;
    }
    const QByteArray line = LHTaskRunner::privilegedShellCommandFor(*command).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out);
    // Success needs both a clean flush and no error flag left on out.
    return std::fflush(out) == 0 && !std::ferror(out) ? 0 : kExitIO;
}
