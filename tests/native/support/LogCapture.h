// What the code under test logged, in call order, across all threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct LogLine {
  std::string operation;  // "LogTrace", "LogTraceValue", "LogErrorText", ...
  std::string module;
  std::string file;
  int line = 0;
  std::string text;   // LogTrace/LogErrorText/LogMessage/LogErrorCode text, LogConfigure path
  std::string name;   // LogTraceValue/LogValue name
  std::string value;  // the value formatted with its format
  uint32_t code = 0;  // LogErrorCode
};

class LogCapture {
 public:
  static std::vector<LogLine> Lines();
  static void Clear();
  // A line whose text or name is exactly this.
  static bool Contains(const std::string& textOrName);
  // Lines of one operation whose text or name is exactly this.
  static std::vector<LogLine> Find(const std::string& operation, const std::string& textOrName);
  // The formatted values logged under a name, in order.
  static std::vector<std::string> Values(const std::string& name);
};
