// Where the log goes and what it keeps: the [Log] section of the .ini file
// given to LogConfigure, over the defaults, under the environment overrides.
#pragma once

#include <stdint.h>

#include "LogLine.h"

constexpr uint32_t kMaxLogPath = 1024;
constexpr uint32_t kDefaultMaxSizeKB = 10240;

constexpr uint32_t kMaxRejected = 512;

struct LogSettings {
  char file[kMaxLogPath];         // File, default %TEMP%\XZELLOG.log
  char defaultFile[kMaxLogPath];  // where the log goes when `file` cannot be written
  Level level;                    // Level, default message
  uint32_t maxSizeKB;             // MaxSizeKB, default 10240; 0 means no limit
  bool iniFound;
  bool fileFromEnvironment, levelFromEnvironment, maxSizeFromEnvironment;
  // The keys whose value was given but refused, as "Level=verbose, MaxSizeKB=lots"
  // (environment variables by their name); empty when none was.
  char rejected[kMaxRejected];
};

// iniPath may be null (no file: defaults and environment only).
void ReadLogSettings(const char* iniPath, LogSettings& settings);
