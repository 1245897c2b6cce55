// Runs script commands against the plug-in and reports each result and
// each callback as one JSON line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AppLock.h"
#include "CallbackQueue.h"
#include "HeaderBook.h"
#include "HostDevice.h"
#include "JsonLine.h"
#include "Plugin.h"
#include "Querier.h"
#include "ScriptParser.h"

class ScriptRunner {
 public:
  explicit ScriptRunner(const Plugin& plugin);
  // Parses and runs one line; false once the script asked to quit.
  bool RunLine(const std::string& line, unsigned lineNumber);
  // The bookkeeping verdict of the whole run (the line "quit" prints).
  bool AllReturnedCleanly();

 private:
  void Run(const ScriptCommand& c, JsonLine& out);
  HostDevice& Device(Direction direction) { return direction == Direction::In ? in_ : out_; }
  void OnCallback(const CallbackReport& report);
  void Queue(Direction direction, int id, JsonLine& out);
  void Write(const ScriptCommand& c, JsonLine& out);
  void Set(const ScriptCommand& c, JsonLine& out);
  void Get(const ScriptCommand& c, JsonLine& out);
  void GetPos(const ScriptCommand& c, JsonLine& out);
  void Raw(const ScriptCommand& c, JsonLine& out);
  void Wait(const ScriptCommand& c, JsonLine& out);
  void ExpectAllReturned(const ScriptCommand& c, JsonLine& out);
  void OpenOrQuery(const ScriptCommand& c, JsonLine& out);
  void RunQuerier(const ScriptCommand& c, JsonLine& out);

  const Plugin& plugin_;
  // Before the devices, which use it, and never destroyed before them.
  AppLock appLock_;
  HeaderBook book_;
  CallbackQueue pending_;
  HostDevice in_;
  HostDevice out_;
  DWORD scriptThread_;
  std::vector<std::unique_ptr<Querier>> queriers_;
};

// The JSON line of one callback.
std::string CallbackJson(const CallbackReport& report, DWORD scriptThread);
