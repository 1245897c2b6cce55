/*
 * Gives each test a log file of its own and reads it back as parsed lines. The constructor directs
 * the logging library to a fresh path through environment variables. Every query goes through
 * Lines, which flushes the library and reads the whole file again, so results include what was
 * logged up to the call.
 */
#include "TestLog.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <regex>

namespace {
std::string UniqueLogPath() {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  char name[MAX_PATH];
  static LONG counter = 0;
  // GetTempPathA ends its path with a backslash, so the name follows directly. The counter
  // separates logs made by one process within the same tick.
  snprintf(name, sizeof name, "%szeltest-%lu-%lu-%ld.log", dir, GetCurrentProcessId(), GetTickCount(),
           InterlockedIncrement(&counter));
  return name;
}
}  // namespace

TestLog::TestLog(const std::string& level) : path_(UniqueLogPath()) {
  DeleteFileA(path_.c_str());
  SetEnvironmentVariableA("XZELLOG_FILE", path_.c_str());
  SetEnvironmentVariableA("XZELLOG_LEVEL", level.c_str());
  // A library already loaded (and perhaps already writing, from static
  // constructors) takes the new settings through its LogConfigure.
  if (HMODULE lib = GetModuleHandleA("XZELLOG.dll")) {
    using ConfigureFn = void (*)(const char*, const char*, int, const char*);
    // Looked up by ordinal 2, not by name. The variables must be set before this call.
    if (auto configure = reinterpret_cast<ConfigureFn>(GetProcAddress(lib, MAKEINTRESOURCEA(2))))
      configure("TestLog", __FILE__, __LINE__, "");
  }
}

TestLog::~TestLog() {
  if (!getenv("ZEL_KEEP_TEST_LOGS")) {
    // Lets the library write out what it still buffers before the file is deleted.
    Flush();
    DeleteFileA(path_.c_str());
  }
}

void TestLog::Flush() {
  HMODULE lib = GetModuleHandleA("XZELLOG.dll");
  // Without the library in the process there is nothing to flush.
  if (!lib) return;
  auto flush = reinterpret_cast<void (*)()>(GetProcAddress(lib, "LogFlush"));
  if (flush) flush();
}

bool TestLog::Parse(const std::string& raw, LogLine& out) {
  // 2026-12-22 16:40:47.123 [pid:tid] LEVEL module file:line: text
  static const std::regex re(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+:\d+\] (\w+) (\S+) (\S+):(\d+): ?(.*)$)");
  std::smatch m;
  if (!std::regex_match(raw, m, re)) return false;
  out.level = m[1];
  out.module = m[2];
  out.file = m[3];
  out.line = std::stoi(m[4]);
  out.text = m[5];
  out.raw = raw;
  return true;
}

std::vector<LogLine> TestLog::Lines() const {
  Flush();
  std::vector<LogLine> lines;
  std::ifstream in(path_, std::ios::binary);
  std::string raw;
  while (std::getline(in, raw)) {
    // Binary mode keeps the carriage return of a CRLF ending, which would otherwise end up in the
    // text.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    LogLine line;
    // Lines of another form, such as the further lines of a multi-line message, are left out.
    if (Parse(raw, line)) lines.push_back(line);
  }
  return lines;
}

std::vector<LogLine> TestLog::WithText(const std::string& text) const {
  std::vector<LogLine> found;
  for (auto& l : Lines())
    if (l.text == text) found.push_back(l);
  return found;
}

std::vector<std::string> TestLog::TextsFrom(const std::string& file) const {
  std::vector<std::string> texts;
  for (auto& l : Lines())
    if (l.file == file) texts.push_back(l.text);
  return texts;
}

bool TestLog::Contains(const std::string& fragment) const {
  for (auto& l : Lines())
    if (l.text.find(fragment) != std::string::npos) return true;
  return false;
}

size_t TestLog::Count(const std::string& text) const { return WithText(text).size(); }

bool TestLog::WaitForCount(const std::string& text, size_t n, unsigned long timeoutMs) const {
  DWORD start = GetTickCount();
  // The count is taken before the time is checked, so a time-out of 0 still tests once.
  while (Count(text) < n) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(10);
  }
  return true;
}

long TestLog::IndexOf(const std::vector<LogLine>& lines, const std::string& text, size_t from) {
  // Passing the previous index plus one as from checks that texts come in order.
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].text == text) return static_cast<long>(i);
  return -1;
}
