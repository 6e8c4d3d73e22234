#pragma once

#include <cstdio>

// The option that turns the program into a command-line tool printing a root command line.
inline constexpr const char* kPrivilegedCommandOption = "--privileged-command-for";

// True when the arguments ask for the command-line mode (the option is the first argument).
bool LHIsCommandLineMode(int argc, const char* const* argv);

// Runs the command-line mode and gives the exit status. Reads no defaults, starts nothing.
int LHRunCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
