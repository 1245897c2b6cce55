/*
 * Feeds commands from a file or standard input, line by line, to one ScriptRunner session and
 * turns its final state into the exit code.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "Commands.h"
#include "Options.h"
#include "Paths.h"
#include "ScriptRunner.h"

namespace {

int RunScript(const Plugin& plugin, const std::string& path) {
  std::ifstream file;
  if (!path.empty()) {
    if (!OpenTypedStream(path, file)) return UsageError("script", "cannot read " + path + ": " + OpenErrorText(errno));
  }
  std::istream& input = path.empty() ? std::cin : file;
  // The plug-in may call back from its receiver thread until the process
  // ends, so the session is never destroyed.
  auto* session = new ScriptRunner(plugin);
  std::string line;
  unsigned lineNumber = 0;
  while (std::getline(input, line)) {
    // Lines count from 1, empty ones included. A false return leaves the remaining lines unread,
    // yet the exit code still comes from the session.
    if (!session->RunLine(line, ++lineNumber)) break;
  }
  return session->AllReturnedCleanly() ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun AddScriptCommand(CLI::App& app) {
  // Parsing fills this string after the function has returned, so the option's target is kept
  // alive by the returned lambda's copy of the pointer.
  auto path = std::make_shared<std::string>();
  CLI::App* c = app.add_subcommand("script", "runs commands, one per line, and prints a JSON line per result");
  c->add_option("file", *path, "the commands (default: standard input)");
  return [path](const Plugin& plugin) { return RunScript(plugin, *path); };
}
