/*
 * Keeps what the code under test logs in memory, so a test can ask for it afterwards. The C log
 * functions each build a LogLine from their arguments and hand it to Record, which appends it to
 * one list shared by all threads. The static LogCapture queries read that list under the same
 * mutex and return copies. Lines pile up until Clear is called, so a test that counts lines has to
 * clear what came before.
 */
#include "LogCapture.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ZelLog.h"

namespace {

// Guards g_lines. The queries copy while holding it, so a result stays valid while other threads
// go on logging.
std::mutex g_mutex;
std::vector<LogLine> g_lines;

void Record(LogLine line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.push_back(std::move(line));
}

// A null module or file becomes "" because a std::string must not be built from a null pointer.
// The operation is not checked: callers pass a literal.
LogLine Make(const char* operation, const char* module, const char* file, int line) {
  LogLine l;
  l.operation = operation;
  l.module = module ? module : "";
  l.file = file ? file : "";
  l.line = line;
  return l;
}

// "%S" is a UTF-16 string on the driver's platform; everything else is what
// vsnprintf knows.
std::string FormatValue(const char* format, va_list args) {
  if (format == nullptr) return "";
  if (strcmp(format, "%S") == 0) {
    // Only a format that is exactly "%S" comes here. The argument is read as 16-bit units, since
    // vsnprintf would take it for a wchar_t string, which may be wider.
    const uint16_t* wide = va_arg(args, const uint16_t*);
    std::string out;
    // Units from 0x80 up become '?', one for each unit, and a null pointer gives "".
    for (; wide && *wide; ++wide) out.push_back(*wide < 0x80 ? (char)*wide : '?');
    return out;
  }
  char buffer[512];
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return "";
  // vsnprintf returns the length the whole text needs, not what it stored: a 600-character value
  // returns 600 and is kept as its first 511 characters.
  return std::string(buffer, (size_t)n < sizeof buffer ? (size_t)n : sizeof buffer - 1);
}

void RecordValue(const char* operation, const char* module, const char* file, int line, const char* name,
                 const char* format, va_list args) {
  LogLine l = Make(operation, module, file, line);
  l.name = name ? name : "";
  l.value = FormatValue(format, args);
  Record(std::move(l));
}

// An operation fills text or name but not both, so an empty argument matches any line.
bool Matches(const LogLine& l, const std::string& textOrName) { return l.text == textOrName || l.name == textOrName; }

}  // namespace

extern "C" {

void LogConfigure(const char* module, const char* file, int line, const char* configPath) {
  LogLine l = Make("LogConfigure", module, file, line);
  l.text = configPath ? configPath : "";
  Record(std::move(l));
}

void LogTrace(const char* module, const char* file, int line, const char* text) {
  LogLine l = Make("LogTrace", module, file, line);
  l.text = text ? text : "";
  Record(std::move(l));
}

void LogTraceValue(const char* module, const char* file, int line, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RecordValue("LogTraceValue", module, file, line, name, format, args);
  va_end(args);
}

void LogErrorText(const char* module, const char* file, int line, const char* /*empty*/, const char* text) {
  LogLine l = Make("LogErrorText", module, file, line);
  l.text = text ? text : "";
  Record(std::move(l));
}

void LogMessage(const char* module, const char* file, int line, const char* text) {
  LogLine l = Make("LogMessage", module, file, line);
  l.text = text ? text : "";
  Record(std::move(l));
}

void LogValue(const char* module, const char* file, int line, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RecordValue("LogValue", module, file, line, name, format, args);
  va_end(args);
}

void LogErrorCode(const char* module, const char* file, int line, uint32_t code, const char* text) {
  LogLine l = Make("LogErrorCode", module, file, line);
  l.text = text ? text : "";
  l.code = code;
  Record(std::move(l));
}

}  // extern "C"

std::vector<LogLine> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

bool LogCapture::Contains(const std::string& textOrName) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const LogLine& l : g_lines) {
    if (Matches(l, textOrName)) return true;
  }
  return false;
}

std::vector<LogLine> LogCapture::Find(const std::string& operation, const std::string& textOrName) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<LogLine> found;
  for (const LogLine& l : g_lines) {
    if (l.operation == operation && Matches(l, textOrName)) found.push_back(l);
  }
  return found;
}

std::vector<std::string> LogCapture::Values(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> values;
  for (const LogLine& l : g_lines) {
    // Unlike Matches, this leaves out lines without a name even when the name asked for is empty.
    if (!l.name.empty() && l.name == name) values.push_back(l.value);
  }
  return values;
}
