/*
 * Checks how a log line is built and the helpers around it: level names, conversion of ticks to
 * calendar time, and cutting a buffer at line ends. The LineBuilder tests create a line from a
 * fixed stamp, append text to it and finish it, then compare either the whole line or only the
 * text behind the place. Most tests walk a table of inputs and expected results, so a new case is
 * usually one more row.
 */
#include "LogLine.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

const LineStamp kStamp = {{2026, 12, 22, 16, 40, 47, 123}, 1234, 5678};
// Must stay in step with kStamp above, as it is that stamp in its written form.
const char kHeader[] = "2026-12-22 16:40:47.123 [1234:5678] ";

std::string Finished(LineBuilder& line) {
  // Finish() completes the line and returns its length, so it has to run before Data() is read.
  size_t n = line.Finish();
  return std::string(line.Data(), n);
}

// The text of a finished line, without header and CR LF.
std::string TextOf(LineBuilder& line) {
  std::string all = Finished(line);
  // Works only for lines from Line(), whose place ends in ".cpp:42: ". That marker is 9 characters
  // long, and the 2 at the end are CR and LF.
  size_t start = all.find(".cpp:42: ");
  return all.substr(start + 9, all.size() - start - 9 - 2);
}

LineBuilder Line(Level level = Level::Trace) { return LineBuilder(kStamp, level, "Mod", "dir/file.cpp", 42); }

TEST(LineBuilder, WritesTheStampLevelModuleAndPlace) {
  LineBuilder line = Line();
  line.Text("WaveOpen() - enter");
  EXPECT_EQ(Finished(line), std::string(kHeader) + "TRACE Mod dir/file.cpp:42: WaveOpen() - enter\r\n");

  // Date and time are padded with zeros (987 becomes 0987, 6 ms becomes 006), the two ids are not,
  // and a negative line number keeps its sign.
  LineStamp early = {{987, 1, 2, 3, 4, 5, 6}, 7, 8};
  LineBuilder padded(early, Level::Error, "M", "f.c", -3);
  padded.Text("x");
  EXPECT_EQ(Finished(padded), "0987-01-02 03:04:05.006 [7:8] ERROR M f.c:-3: x\r\n");
}

TEST(LineBuilder, EachLevelHasItsWord) {
  struct Case {
    Level level;
    const char* word;
  } cases[] = {{Level::Trace, "TRACE"}, {Level::Value, "VALUE"}, {Level::Message, "MSG"}, {Level::Error, "ERROR"}};
  for (const Case& c : cases) {
    LineBuilder line = Line(c.level);
    line.Text("t");
    EXPECT_EQ(Finished(line), std::string(kHeader) + c.word + " Mod dir/file.cpp:42: t\r\n");
  }
}

TEST(LineBuilder, NullAndEmptyFieldsKeepTheLineShape) {
  // Null and empty differ: null is written as (null) everywhere, while an empty module or file
  // becomes a dash so that the fields stay countable. An empty text stays empty.
  LineBuilder nulls(kStamp, Level::Message, nullptr, nullptr, 1);
  nulls.Text(nullptr);
  EXPECT_EQ(Finished(nulls), std::string(kHeader) + "MSG (null) (null):1: (null)\r\n");

  LineBuilder empties(kStamp, Level::Message, "", "", 1);
  empties.Text("");
  EXPECT_EQ(Finished(empties), std::string(kHeader) + "MSG - -:1: \r\n");
}

TEST(LineBuilder, LineBreaksInTextsBecomeSpaces) {
  LineBuilder line(kStamp, Level::Trace, "M\nod", "fi\rle.cpp", 42);
  // CR and LF each become one space, so a CR LF pair leaves two.
  line.Text("one\r\ntwo\nthree");
  std::string text = Finished(line);
  EXPECT_EQ(text, std::string(kHeader) + "TRACE M od fi le.cpp:42: one  two three\r\n");

  LineBuilder value = Line();
  // The line break in the name turns into a space, yet the separator is still added, which gives
  // two spaces before the value.
  value.NamedValue("name\n", ParseValueFormat("%s"), FormatArg{ArgKind::NarrowString, 0, "a\r\nb"});
  EXPECT_EQ(TextOf(value), "name  a  b");
}

// The separator is left out when the name is empty or already ends in a space. With %8X the six
// digits of A40000 are padded to eight, so three spaces follow hHeap. A format that is not
// supported, such as %f, is printed itself in place of the value.
TEST(LineBuilder, NamedValueSeparatesNameAndValueByOneSpace) {
  struct Case {
    const char* name;
    const char* format;
    FormatArg arg;
    const char* expected;
  } cases[] = {
      {"DeviceType: ", "%u", {ArgKind::Int32, 1, nullptr}, "DeviceType: 1"},
      {"hHeap", "%8X", {ArgKind::Int32, 0xA40000, nullptr}, "hHeap   A40000"},
      {"wParam ", "%d", {ArgKind::Int32, 3, nullptr}, "wParam 3"},
      {"", "%u", {ArgKind::Int32, 5, nullptr}, "5"},
      {nullptr, "%u", {ArgKind::Int32, 5, nullptr}, "(null) 5"},
      {"Format", nullptr, {}, "Format (null)"},
      {"Odd", "%f", {}, "Odd %f"},
  };
  for (const Case& c : cases) {
    LineBuilder line = Line();
    line.NamedValue(c.name, ParseValueFormat(c.format), c.arg);
    EXPECT_EQ(TextOf(line), c.expected);
  }
}

TEST(LineBuilder, ErrorTexts) {
  struct Case {
    const char* first;
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "Cannot create Record key", "Cannot create Record key"},
      {nullptr, "Timeout", "Timeout"},
      {"WaveOpen", "failed", "WaveOpen: failed"},
      {"", nullptr, "(null)"},
  };
  for (const Case& c : cases) {
    LineBuilder line = Line(Level::Error);
    line.ErrorText(c.first, c.text);
    EXPECT_EQ(TextOf(line), c.expected);
  }

  LineBuilder code = Line(Level::Error);
  // The code is written unsigned, so all bits set gives 4294967295 and not -1.
  code.ErrorCode(0xFFFFFFFF, "RegOpenKeyEx failed");
  EXPECT_EQ(TextOf(code), "RegOpenKeyEx failed (code 4294967295)");
  LineBuilder nullCode = Line(Level::Error);
  nullCode.ErrorCode(87, nullptr);
  EXPECT_EQ(TextOf(nullCode), "(null) (code 87)");
}

TEST(LineBuilder, LongTextIsCutToOneLineMarkedWithDots) {
  LineBuilder line = Line();
  line.Text(std::string(10000, 'x').c_str());
  std::string text = Finished(line);
  EXPECT_EQ(text.size(), LineBuilder::kCapacity);
  EXPECT_EQ(text.substr(text.size() - 5), "...\r\n");
  // The only line feed is the last character, so a cut text still counts as one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);

  // Two-byte characters: the cut falls between characters.
  std::string umlauts;
  for (int i = 0; i < 3000; ++i) umlauts += "\xC3\xBC";
  // One leading byte shifts all the two-byte characters, so with one of the two offsets the limit
  // falls inside a character, whatever the length of the header.
  for (size_t offset = 0; offset < 2; ++offset) {
    LineBuilder shifted = Line();
    shifted.Text(std::string(offset, 'a').c_str());
    shifted.Text(umlauts.c_str());
    std::string cut = Finished(shifted);
    std::string body = cut.substr(0, cut.size() - 5);
    // 0xC3 is the first byte of the character; ending on it would mean the cut left half a
    // character behind.
    EXPECT_NE(static_cast<unsigned char>(body.back()), 0xC3) << offset;
    EXPECT_EQ(cut.substr(cut.size() - 5), "...\r\n");
  }

  LineBuilder value = Line();
  std::string longValue(10000, 'v');
  value.NamedValue("Name", ParseValueFormat("%s"), FormatArg{ArgKind::NarrowString, 0, longValue.c_str()});
  std::string valueLine = Finished(value);
  EXPECT_EQ(valueLine.size(), LineBuilder::kCapacity);
  EXPECT_EQ(valueLine.substr(valueLine.size() - 5), "...\r\n");
}

TEST(ParseLevel, KnowsTheFiveNamesInAnyCase) {
  struct Case {
    const char* text;
    bool known;
    Level level;
  } cases[] = {
      {"trace", true, Level::Trace}, {"VALUE", true, Level::Value},     {"Message", true, Level::Message},
      {"error", true, Level::Error}, {"off", true, Level::Off},         {"msg", false, Level::Message},
      {"", false, Level::Message},   {"traces", false, Level::Message}, {nullptr, false, Level::Message},
  };
  for (const Case& c : cases) {
    // Set beforehand because a text that is not known must leave the level as it was.
    Level level = Level::Message;
    EXPECT_EQ(ParseLevel(c.text, level), c.known) << (c.text ? c.text : "null");
    EXPECT_EQ(level, c.level);
  }
  EXPECT_STREQ(LevelName(Level::Message), "message");
}

// Ticks are 100 ns steps since 1601, so 10000 make a millisecond: the third case lies exactly that
// much before the midnight that begins 2001.
TEST(CivilFromTicks, ConvertsFileTimesToTheCalendar) {
  struct Case {
    int64_t ticks;
    CivilTime expected;
  } cases[] = {
      {0, {1601, 1, 1, 0, 0, 0, 0}},
      {116444736000000000, {1970, 1, 1, 0, 0, 0, 0}},
      {126227807999990000, {2000, 12, 31, 23, 59, 59, 999}},
      {133536836967890000, {2024, 2, 29, 12, 34, 56, 789}},
      {134424312471230000, {2026, 12, 22, 16, 40, 47, 123}},
  };
  for (const Case& c : cases) {
    CivilTime t = CivilFromTicks(c.ticks);
    const CivilTime& e = c.expected;
    EXPECT_EQ(std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond),
              std::make_tuple(e.year, e.month, e.day, e.hour, e.minute, e.second, e.millisecond))
        << c.ticks;
  }
}

TEST(WholeLinesThatFit, TakesOnlyWholeLines) {
  // The lines end after 2, 5 and 9 bytes. Room for 4 bytes would split the second line, so only 2
  // are taken; more room than data yields all 9.
  const char data[] = "a\nbb\nccc\n";
  struct Case {
    size_t room, expected;
  } cases[] = {{0, 0}, {1, 0}, {2, 2}, {4, 2}, {5, 5}, {8, 5}, {9, 9}, {100, 9}};
  for (const Case& c : cases) EXPECT_EQ(WholeLinesThatFit(data, 9, c.room), c.expected) << c.room;
}

}  // namespace
