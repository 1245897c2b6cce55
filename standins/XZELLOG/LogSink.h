// The process-wide log: the configured level, the in-memory buffer every
// thread appends whole lines to, and the writer that empties it into the file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "LogLine.h"
#include "LogSettings.h"

// 0 until the first call has read the environment and the defaults.
extern std::atomic<int> g_threshold;

int InitialiseLog();

// Whether a call of that level is written: one atomic load once initialised.
inline bool LogAccepts(Level level) {
  int threshold = g_threshold.load(std::memory_order_relaxed);
  if (threshold == 0) threshold = InitialiseLog();
  return static_cast<int>(level) >= threshold;
}

// A configured file that cannot be written: the log goes on in the default one.
struct LogFileProblem {
  bool failed;
  uint32_t error;  // the system's error of the open
  char file[kMaxLogPath];
  char fallback[kMaxLogPath];
};

// Writes what was accepted so far to the old file, then switches to
// `settings`, or to their default file when theirs cannot be written.
void ApplyLogSettings(const LogSettings& settings, LogFileProblem* problem);

// The ERROR line that says which file could not be written, why, and where the log goes on.
void ReportLogFileProblem(const LogFileProblem& problem, const char* module, const char* file, int line);

// The time, the process and the thread, for the line being built.
LineStamp StampNow();

// Takes a whole line. Never drops it: when the buffer is full, the caller
// writes the buffer to the file itself.
void AppendLine(const char* line, size_t size);

// Everything appended so far is in the file when this returns.
void FlushLog();

// Unload by FreeLibrary: flush and close the file.
void CloseLog();
// Process exit: the other threads are gone and may have died holding a lock.
void FlushLogAtExit();

// After the module's detach nothing is written any more, and no call waits:
// a caller that comes later (the host's winmm frees its drivers from its own
// detach, after this module's) returns at once.
void StopLogging();
bool LoggingStopped();
