// The zelhost commands. Each adds its subcommand, with its options, to the
// command line and returns what runs it once the line is parsed; a run
// returns the process exit code.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

#include "Plugin.h"

using CommandRun = std::function<int(const Plugin&)>;

CommandRun AddLoadCommand(CLI::App& app);
CommandRun AddInfoCommand(CLI::App& app);
CommandRun AddConfigCommand(CLI::App& app);
CommandRun AddRecordCommand(CLI::App& app);
CommandRun AddPlayCommand(CLI::App& app);
CommandRun AddScriptCommand(CLI::App& app);
CommandRun AddSoakCommand(CLI::App& app);

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;         // the plug-in refused or a header went astray
constexpr int kExitUsage = 2;          // a usage error, or the plug-in could not be loaded
constexpr int kExitNotWhole = 3;       // record, play: the sound is not whole (lost client, gap, cut short)
constexpr int kExitInterrupted = 130;  // record, play: ended by Ctrl-C, as a shell reports SIGINT
constexpr const char* kSoundExitCodes =
    "Exit codes: 0 the sound is whole; 1 the plug-in refused something that mattered or a header went astray; "
    "2 a usage error; 3 the sound is not whole (the device lost its client, a gap, a recording short of its time, "
    "a buffer handed back unplayed); 130 Ctrl-C (the device reset and closed, the summary printed).";
