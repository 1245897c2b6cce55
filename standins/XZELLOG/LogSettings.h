// Where the log goes and what it keeps: the [Log] section of the .ini file
// given to LogConfigure, over the defaults, under the environment overrides.
#pragma once

#include <stdint.h>

#include "LogLine.h"

constexpr uint32_t kMaxLogPath = 1024;
constexpr uint32_t kDefaultMaxSizeKB = 10240;

struct LogSettings {
  char file[kMaxLogPath];  // File, default %TEMP%\XZELLOG.log
  Level level;             // Level, default message
  uint32_t maxSizeKB;      // MaxSizeKB, default 10240; 0 means no limit
  bool iniFound;
  bool fileFromEnvironment, levelFromEnvironment, maxSizeFromEnvironment;
};

// iniPath may be null (no file: defaults and environment only).
void ReadLogSettings(const char* iniPath, LogSettings& settings);
