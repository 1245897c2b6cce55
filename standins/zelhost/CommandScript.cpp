#include <iostream>
#include <string>

#include "Commands.h"
#include "ScriptRunner.h"

int CommandScript(const Plugin& plugin) {
  // The plug-in may call back from its receiver thread until the process
  // ends, so the session is never destroyed.
  auto* session = new ScriptRunner(plugin);
  std::string line;
  unsigned lineNumber = 0;
  while (std::getline(std::cin, line)) {
    if (!session->RunLine(line, ++lineNumber)) break;
  }
  return session->AllReturnedCleanly() ? kExitOk : kExitFailed;
}
