// Lets a test see what the driver logged: before anything is loaded it points
// the logging library at a file of its own (XZELLOG_FILE, level trace) and
// reads the lines back.
#pragma once

#include <string>
#include <vector>

struct LogLine {
  std::string level;  // TRACE, VALUE, MSG, ERROR
  std::string module;
  std::string file;
  int line = 0;
  std::string text;  // the text, or "name value", or "text (code N)"
  std::string raw;
};

class TestLog {
 public:
  // Sets the environment of this process (inherited by children it starts).
  explicit TestLog(const std::string& level = "trace");
  ~TestLog();

  const std::string& Path() const { return path_; }
  // Flushes the library (when it is loaded) and parses the whole file.
  std::vector<LogLine> Lines() const;
  // Lines whose text equals (or, for Contains, contains) the given text.
  std::vector<LogLine> WithText(const std::string& text) const;
  bool Contains(const std::string& fragment) const;
  // The texts of the lines that name this source file, in order.
  std::vector<std::string> TextsFrom(const std::string& file) const;
  size_t Count(const std::string& text) const;
  // Waits until at least n lines have exactly this text.
  bool WaitForCount(const std::string& text, size_t n, unsigned long timeoutMs = 10000) const;
  // Index of the first line with exactly this text at or after `from`, or -1.
  static long IndexOf(const std::vector<LogLine>& lines, const std::string& text, size_t from = 0);

  static bool Parse(const std::string& raw, LogLine& out);
  static void Flush();

 private:
  std::string path_;
};
