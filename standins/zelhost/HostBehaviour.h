// What a host in front of a real application does beyond the bare calls, as
// options of record and play: a format query before the open (as the wave
// mapper asks), a second thread that asks the dictation queries while the
// device streams, and an application lock that the callback takes while
// another thread holds it to hand buffers in.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppLock.h"
#include "HostDevice.h"
#include "Options.h"
#include "Querier.h"

struct HostBehaviour {
  bool formatQuery = false;
  bool appLock = false;
  bool queryThread = false;
  unsigned long long queryIntervalMs = 0;
};

// The option "--query-thread MS" and the switches "--format-query" and
// "--app-lock" of a command.
void AddHostBehaviourOptions(CLI::App& command, HostBehaviour* behaviour);

// The host's side of a record or play run: the lock the device uses, the
// query before the open and the querier while it streams.
class HostRun {
 public:
  HostRun(const HostBehaviour& behaviour, HostDevice& device);
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;
  // WIDM_OPEN / WODM_OPEN with WAVE_FORMAT_QUERY for the format, when asked
  // for; prints the result, and the format when the call changed it.
  void QueryFormat(const WAVEFORMATEX& format);
  // The querier's thread, when asked for; false when it cannot start. A
  // querier stopped and started again (while the device is closed and
  // opened again) is a new thread; the figures are those of all of them.
  bool StartQuerier();
  void StopQuerier();
  // The queriers' summary lines; false when one of their calls failed.
  bool PrintQueries();
  // One JSON line per call of the querier into the plug-in:
  // {"query": KEY, "us": MICROSECONDS}.
  void WriteQueryTimes(FILE* file);

 private:
  HostBehaviour behaviour_;
  HostDevice& device_;
  AppLock* lock_;
  std::vector<std::unique_ptr<Querier>> queriers_;
};
