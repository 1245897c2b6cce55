// One log line, built in a fixed buffer on the caller's stack:
//   YYYY-MM-DD HH:MM:SS.mmm [pid:tid] LEVEL module file:line: text\r\n
// Portable: no Windows header, so it is built and tested natively too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ValueFormat.h"

// Ordered: a call is written when its level is at least the configured one.
enum class Level : int { Trace = 1, Value = 2, Message = 3, Error = 4, Off = 5 };

// "TRACE", "VALUE", "MSG", "ERROR" (the word written in a line), "OFF".
const char* LevelWord(Level level);
// "trace", "value", "message", "error", "off" (as configured).
const char* LevelName(Level level);
// Parses a configured level name, case-insensitively; false when unknown.
bool ParseLevel(const char* text, Level& level);

struct CivilTime {
  int year, month, day, hour, minute, second, millisecond;
};
// 100-ns ticks since 1601-01-01 (a FILETIME) to the calendar.
CivilTime CivilFromTicks(int64_t ticks);

struct LineStamp {
  CivilTime time;
  uint32_t processId;
  uint32_t threadId;
};

class LineBuilder {
 public:
  // Longest line, CR LF included; a longer text is cut and ends in "...".
  static constexpr size_t kCapacity = 4096;

  // The stamp, the level word, module and file:line, up to the text.
  LineBuilder(const LineStamp& stamp, Level level, const char* module, const char* file, int line);

  // Text with CR and LF replaced by spaces; "(null)" for null.
  void Text(const char* text);
  void Unsigned(uint64_t value);
  // The value operations' text: name, a space unless the name ends in one, value.
  void NamedValue(const char* name, const ValueFormat& format, const FormatArg& arg);
  // LogErrorText's text: "first: text", or the text alone when first is empty.
  void ErrorText(const char* first, const char* text);
  // LogErrorCode's text: "text (code N)".
  void ErrorCode(uint32_t code, const char* text);

  // Ends the line with CR LF and gives its size.
  size_t Finish();
  const char* Data() const { return buffer_; }

 private:
  static constexpr size_t kBodyLimit = kCapacity - 2;  // room kept for CR LF
  void Put(const char* s, size_t n);
  void Digits(uint64_t value, int width);
  void Sanitize(size_t from);
  void Field(const char* text);

  char buffer_[kCapacity];
  size_t length_ = 0;
  bool cut_ = false;
};

// Of data[0, size), which holds whole lines ending in '\n', the size of the
// longest prefix of whole lines that is no larger than room.
size_t WholeLinesThatFit(const char* data, size_t size, size_t room);
