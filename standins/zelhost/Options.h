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

// Parses the whole command line into `app` and its subcommands. False when
// zelhost is to end at once, with the exit code in *exitCode: after --help
// (0), or after a usage error (kExitUsage), which is printed as
// "zelhost COMMAND: reason" on standard error.
bool ParseArguments(CLI::App& app, int argc, char** argv, int* exitCode);

// A usage error of a command found after the parse: printed as above.
int UsageError(const std::string& command, const std::string& reason);
