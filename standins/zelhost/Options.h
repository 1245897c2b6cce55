// The command lines of the zelhost commands, with CLI11: one subcommand per
// command, its numbers checked as they are read.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

// "--name N": a number, decimal or 0x hexadecimal, from min to max, into
// *value (which keeps its default when the option is absent). *given, when
// not null, is set once the option is there.
CLI::Option* AddNumber(CLI::App& command, const std::string& name, unsigned long long* value, unsigned long long min,
                       unsigned long long max, const std::string& help, bool* given = nullptr);

// The end of each command's help: that a client must be listening, and
// where (ZEL_BRIDGE_ENDPOINT as it is now); the script's commands.
void AddHelpFooters(CLI::App& app);

// Parses the whole command line into `app` and its subcommands. False when
// zelhost is to end at once, with the exit code in *exitCode: after --help
// (0), or after a usage error (kExitUsage), which is printed as
// "zelhost COMMAND: reason" on standard error.
bool ParseArguments(CLI::App& app, int argc, char** argv, int* exitCode);

// Why buffers of bufferBytes (0: the default, a whole number of frames)
// cannot carry sound of frames of blockAlign bytes, or empty when they can.
std::string BufferBelowFrame(unsigned long long bufferBytes, unsigned blockAlign, const std::string& ofWhat);

// A usage error of a command found after the parse: printed as above.
int UsageError(const std::string& command, const std::string& reason);
