/*
 * Builds the text of a log line in place and holds the helpers around it: level names,
 * tick-to-calendar conversion and the search for a line boundary. A LineBuilder writes the prefix
 * in its constructor, takes the text through its public methods and is closed by Finish. All text
 * passes through a length limit that records a cut instead of failing, and Finish turns that
 * record into the visible mark. Nothing here takes a lock or allocates memory.
 */
#include "LogLine.h"

#include <string.h>

namespace {

const char kNull[] = "(null)";
const char kCutMark[] = "...";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  // One text has ended here; they are equal if the other has too, so "val" does not match "value".
  return *a == *b;
}

// Days since 1970-01-01 to year/month/day (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0 becomes
  // 719468: era 4, year 369 of the era, day 306 of the year, shifted month 10, which comes out as
  // 1970-01-01.
  days += 719468;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative days are
  // moved down first to round to the earlier era.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, five months in a row have 153 days together; this and the next line map between
  // day and month by that ratio.
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

const char* LevelWord(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Value:
      return "VALUE";
    case Level::Message:
      return "MSG";
    case Level::Error:
      return "ERROR";
    default:
      return "OFF";
  }
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::Trace:
      return "trace";
    case Level::Value:
      return "value";
    case Level::Message:
      return "message";
    case Level::Error:
      return "error";
    default:
      return "off";
  }
}

// Matches the configured names, not the words written in a line: "Message" is accepted, "MSG" is
// not. On failure level keeps its value, which ReadLogSettings relies on.
bool ParseLevel(const char* text, Level& level) {
  if (!text) return false;
  static const Level all[] = {Level::Trace, Level::Value, Level::Message, Level::Error, Level::Off};
  for (Level candidate : all) {
    if (EqualsIgnoringCase(text, LevelName(candidate))) {
      level = candidate;
      return true;
    }
  }
  return false;
}

CivilTime CivilFromTicks(int64_t ticks) {
  constexpr int64_t kTicksPerMs = 10000;
  constexpr int64_t kMsPerDay = 86400000;
  constexpr int64_t kDays1601To1970 = 134774;
  int64_t ms = ticks / kTicksPerMs;
  int64_t days = ms / kMsPerDay;
  int64_t msOfDay = ms % kMsPerDay;
  // Before 1601 the remainder is negative, so a day is borrowed: -1 ms becomes 23:59:59.999 of the
  // day before.
  if (msOfDay < 0) {
    msOfDay += kMsPerDay;
    --days;
  }
  CivilTime t;
  CivilFromDays(days - kDays1601To1970, t.year, t.month, t.day);
  t.hour = static_cast<int>(msOfDay / 3600000);
  t.minute = static_cast<int>(msOfDay / 60000 % 60);
  t.second = static_cast<int>(msOfDay / 1000 % 60);
  t.millisecond = static_cast<int>(msOfDay % 1000);
  return t;
}

LineBuilder::LineBuilder(const LineStamp& stamp, Level level, const char* module, const char* file, int line) {
  const CivilTime& t = stamp.time;
  Digits(t.year, 4);
  Put("-", 1);
  Digits(t.month, 2);
  Put("-", 1);
  Digits(t.day, 2);
  Put(" ", 1);
  Digits(t.hour, 2);
  Put(":", 1);
  Digits(t.minute, 2);
  Put(":", 1);
  Digits(t.second, 2);
  Put(".", 1);
  Digits(t.millisecond, 3);
  Put(" [", 2);
  Digits(stamp.processId, 1);
  Put(":", 1);
  Digits(stamp.threadId, 1);
  Put("] ", 2);
  const char* word = LevelWord(level);
  Put(word, strlen(word));
  Put(" ", 1);
  Field(module);
  Put(" ", 1);
  Field(file);
  Put(":", 1);
  if (line < 0) {
    Put("-", 1);
    // Widened before negating, because the lowest int has no positive counterpart in int.
    Digits(0 - static_cast<uint64_t>(static_cast<int64_t>(line)), 1);
  } else {
    Digits(static_cast<uint64_t>(line), 1);
  }
  Put(": ", 2);
}

// Keeps length_ at or below kBodyLimit, so the subtraction cannot wrap. What does not fit is
// dropped and noted in cut_.
void LineBuilder::Put(const char* s, size_t n) {
  if (n > kBodyLimit - length_) {
    n = kBodyLimit - length_;
    cut_ = true;
  }
  memcpy(buffer_ + length_, s, n);
  length_ += n;
}

void LineBuilder::Digits(uint64_t value, int width) {
  // The largest 64-bit value has 20 digits, so width must not exceed 20 either.
  char reversed[20];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width) reversed[n++] = '0';
  char text[20];
  for (int i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
  Put(text, n);
}

// A line break inside caller text would split one entry in two and mislead WholeLinesThatFit,
// which takes '\n' as the end of a line.
void LineBuilder::Sanitize(size_t from) {
  for (size_t i = from; i < length_; ++i)
    if (buffer_[i] == '\r' || buffer_[i] == '\n') buffer_[i] = ' ';
}

// Module and file are fields of the line: an empty one would leave a gap
// where a reader expects a word.
void LineBuilder::Field(const char* text) {
  if (text && !*text) text = "-";
  Text(text);
}

void LineBuilder::Text(const char* text) {
  if (!text) text = kNull;
  size_t from = length_;
  Put(text, strlen(text));
  Sanitize(from);
}

void LineBuilder::Unsigned(uint64_t value) { Digits(value, 1); }

void LineBuilder::NamedValue(const char* name, const ValueFormat& format, const FormatArg& arg) {
  Text(name);
  // Text has already written "(null)" for a null name; the same text is used here to decide on the
  // space.
  if (!name) name = kNull;
  size_t nameLength = strlen(name);
  if (nameLength > 0 && name[nameLength - 1] != ' ') Put(" ", 1);
  size_t from = length_;
  size_t room = kBodyLimit - length_;
  size_t n = FormatValue(format, arg, buffer_ + length_, room);
  length_ += n;
  // A value that exactly fills the room is also marked as cut.
  if (n == room) cut_ = true;
  Sanitize(from);
}

void LineBuilder::ErrorText(const char* first, const char* text) {
  if (first && *first) {
    Text(first);
    Put(": ", 2);
  }
  Text(text);
}

void LineBuilder::ErrorCode(uint32_t code, const char* text) {
  Text(text);
  Put(" (code ", 7);
  Unsigned(code);
  Put(")", 1);
}

// Call it once and last: the line ending goes past kBodyLimit, and a later Put would compute its
// room wrongly.
size_t LineBuilder::Finish() {
  if (cut_) {
    // Step back over UTF-8 continuation bytes so that no character is split.
    size_t end = kBodyLimit - (sizeof kCutMark - 1);
    if (end > length_) end = length_;
    while (end > 0 && end < length_ && (static_cast<unsigned char>(buffer_[end]) & 0xC0) == 0x80) --end;
    // The mark replaces the end of the text. If a two-byte character sits at 4090 and 4091, end
    // moves from 4091 to 4090 and the whole character goes.
    length_ = end;
    memcpy(buffer_ + length_, kCutMark, sizeof kCutMark - 1);
    length_ += sizeof kCutMark - 1;
  }
  buffer_[length_++] = '\r';
  buffer_[length_++] = '\n';
  return length_;
}

// Searches backwards from room for a line end. For "ab\ncd\n" a room of 5 gives 3, and a room of 2
// gives 0, which WriteChunk answers by rotating or by writing the long line alone.
size_t WholeLinesThatFit(const char* data, size_t size, size_t room) {
  if (room >= size) return size;
  for (size_t end = room; end > 0; --end)
    if (data[end - 1] == '\n') return end;
  return 0;
}
