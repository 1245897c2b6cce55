// Helpers for the logging library's tests: a scratch folder, environment
// settings that are put back, and reading a log file line by line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "TestLog.h"

// A fresh folder under %TEMP%, removed with its files.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Sets (or, with null, removes) an environment variable and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

// Points the library at a fresh file of its own through XZELLOG_FILE and
// XZELLOG_LEVEL only: unlike TestLog it does not call LogConfigure, so a test
// sees the library as configured by the environment alone. Removes the file
// (and its rotated .1) and restores the environment at the end.
class EnvironmentLog {
 public:
  explicit EnvironmentLog(const char* level = "trace");
  ~EnvironmentLog();
  const std::string& Path() const { return path_; }
  std::string Old() const { return path_ + ".1"; }

 private:
  std::string path_;
  ScopedEnv file_;
  ScopedEnv level_;
};

// Flushes the library, then returns the file's raw lines (without CR LF).
std::vector<std::string> RawLines(const std::string& path);
// The lines that parse; `unparsed` counts those that do not.
std::vector<LogLine> ParsedLines(const std::string& path, size_t* unparsed = nullptr);
std::vector<LogLine> LinesContaining(const std::vector<LogLine>& lines, const std::string& fragment);
bool FileExists(const std::string& path);
long long FileSize(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& content);

constexpr const char* kModule = "LogTests";
constexpr const char* kFile = "tests/win/log/here.cpp";
