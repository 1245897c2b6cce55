// The zelhost commands; each returns the process exit code.
#pragma once

#include "Plugin.h"

int CommandLoad(const Plugin& plugin);
int CommandInfo(const Plugin& plugin);
int CommandConfig(const Plugin& plugin, int argc, char** argv);
int CommandRecord(const Plugin& plugin, int argc, char** argv);
int CommandPlay(const Plugin& plugin, int argc, char** argv);
int CommandScript(const Plugin& plugin);
int CommandSoak(const Plugin& plugin, int argc, char** argv);

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;      // the plug-in refused or a header went astray
constexpr int kExitUsage = 2;
