// The script language: what each well-formed line means, and the reason
// given for each malformed one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptParser.h"

namespace {

// Checks the parser of the host's script language one line at a time, with no plug-in or device
// involved. Well-formed lines go through this helper, which expects success and returns the
// command for its fields to be compared; a refusal is reported with the parser's error, and the
// test goes on with whatever the command then holds. Malformed lines call ParseScriptLine directly
// and look for a fragment of the reason. Each line gets a fresh command, so nothing carries over
// from one to the next.
ScriptCommand Parse(const std::string& line) {
  ScriptCommand command;
  std::string error;
  EXPECT_TRUE(ParseScriptLine(line, &command, &error)) << line << ": " << error;
  return command;
}

TEST(ScriptParser, BlankAndCommentLinesAreNoCommand) {
  // The lone "\r" is what remains of an empty line ending in CR LF once the LF is cut off.
  for (const char* line : {"", "   ", "\t", "# a comment", "   # indented comment", "\r"})
    EXPECT_EQ(ScriptVerb::None, Parse(line).verb) << line;
}

TEST(ScriptParser, OpenTakesTheFormatAndCallbackWithDefaults) {
  // Only the direction is given, so the format and callback checked below are defaults.
  ScriptCommand plain = Parse("open in");
  EXPECT_EQ(ScriptVerb::Open, plain.verb);
  EXPECT_EQ(Direction::In, plain.direction);
  EXPECT_EQ(22050u, plain.rate);
  EXPECT_EQ(16u, plain.bits);
  EXPECT_EQ(1u, plain.channels);
  EXPECT_EQ(static_cast<unsigned>(WAVE_FORMAT_PCM), plain.tag);
  EXPECT_EQ(CallbackMode::Function, plain.callback);

  // Rate, bits and channels go by position; after them come pairs of a word and its value. Numbers
  // may be decimal or hexadecimal, and the text from # on is dropped.
  ScriptCommand full = Parse("open out 11025 8 2 tag 0x98 callback event flags 0x10 mapped 3  # comment");
  EXPECT_EQ(Direction::Out, full.direction);
  EXPECT_EQ(11025u, full.rate);
  EXPECT_EQ(8u, full.bits);
  EXPECT_EQ(2u, full.channels);
  EXPECT_EQ(0x98u, full.tag);
  EXPECT_EQ(CallbackMode::Event, full.callback);
  EXPECT_EQ(0x10u, full.openFlags);
  EXPECT_EQ(3u, full.mappedDeviceId);

  // A word that is not a number ends the positional part, so the rate is taken and bits falls back
  // to 16.
  ScriptCommand rateOnly = Parse("open in 8000 callback none");
  EXPECT_EQ(8000u, rateOnly.rate);
  EXPECT_EQ(16u, rateOnly.bits);
  EXPECT_EQ(CallbackMode::None, rateOnly.callback);
}

TEST(ScriptParser, QueryTakesTheWordsOfOpen) {
  // Only the verb differs from an open; direction, format and callback land in the same fields.
  ScriptCommand plain = Parse("query in");
  EXPECT_EQ(ScriptVerb::Query, plain.verb);
  EXPECT_EQ(Direction::In, plain.direction);
  EXPECT_EQ(22050u, plain.rate);
  EXPECT_EQ(CallbackMode::Function, plain.callback);
  EXPECT_EQ(0u, plain.openFlags) << "WAVE_FORMAT_QUERY is the runner's to add";

  ScriptCommand full = Parse("query out 44100 8 2 tag 3 callback none mapped 2");
  EXPECT_EQ(ScriptVerb::Query, full.verb);
  EXPECT_EQ(Direction::Out, full.direction);
  EXPECT_EQ(44100u, full.rate);
  EXPECT_EQ(8u, full.bits);
  EXPECT_EQ(2u, full.channels);
  EXPECT_EQ(3u, full.tag);
  EXPECT_EQ(CallbackMode::None, full.callback);
  EXPECT_EQ(2u, full.mappedDeviceId);
}

TEST(ScriptParser, QuerierAndApplockTakeTheirWords) {
  struct Case {
    const char* line;
    const char* name;
    Direction direction;
    // Lands in the command's value: 10 when a start line gives none, 0 for stop.
    unsigned long long interval;
    const char* query;
  };
  for (const Case& c : {
           // A query name may follow the direction directly: "querier start out numdevs" keeps the
           // interval of 10. With nothing after start the direction is in and the query name is
           // empty, and 0x20 reads as 32.
           Case{"querier start", "start", Direction::In, 10, ""},
           Case{"querier start out", "start", Direction::Out, 10, ""},
           Case{"querier start in 0", "start", Direction::In, 0, ""},
           Case{"querier start in 5 eostime", "start", Direction::In, 5, "eostime"},
           Case{"querier start out numdevs", "start", Direction::Out, 10, "numdevs"},
           Case{"querier start out 0x20 tone", "start", Direction::Out, 32, "tone"},
           Case{"querier stop", "stop", Direction::In, 0, ""},
       }) {
    ScriptCommand command = Parse(c.line);
    EXPECT_EQ(ScriptVerb::Querier, command.verb) << c.line;
    EXPECT_EQ(c.name, command.name) << c.line;
    EXPECT_EQ(c.direction, command.direction) << c.line;
    EXPECT_EQ(c.interval, command.value) << c.line;
    EXPECT_EQ(c.query, command.query) << c.line;
  }
  EXPECT_EQ(ScriptVerb::AppLock, Parse("applock on").verb);
  // The state travels in value, 1 for on and 0 for off.
  EXPECT_EQ(1u, Parse("applock on").value);
  EXPECT_EQ(0u, Parse("applock off").value);
}

TEST(ScriptParser, EachCommandCarriesItsArguments) {
  EXPECT_EQ(4096u, Parse("addbuffer 4096").value);
  EXPECT_EQ(7u, Parse("requeue 7").value);

  // The duration goes into value and the frequency into toneHz, which takes fractions such as
  // 440.5.
  ScriptCommand tone = Parse("write tone 440.5 250");
  EXPECT_EQ(WriteSource::Tone, tone.source);
  EXPECT_DOUBLE_EQ(440.5, tone.toneHz);
  EXPECT_EQ(250u, tone.value);
  // The doubled backslashes are C++ escapes; the script line has single ones. The quotes keep the
  // space inside one word and are not part of the path, and the backslashes come through
  // unchanged.
  ScriptCommand file = Parse("write file \"C:\\my files\\a.wav\" 3200");
  EXPECT_EQ(WriteSource::File, file.source);
  EXPECT_EQ("C:\\my files\\a.wav", file.path);
  EXPECT_TRUE(file.valueGiven);
  EXPECT_EQ(3200u, file.value);
  // valueGiven tells a missing count from a given one; a written 0 is refused, as the malformed
  // lines show.
  EXPECT_FALSE(Parse("write file a.wav").valueGiven);
  EXPECT_EQ(1549u, Parse("write bytes 1549").value);

  // The unit is carried in name and is bytes when the line gives none.
  EXPECT_EQ("bytes", Parse("getpos out").name);
  EXPECT_EQ("ms", Parse("getpos in ms").name);
  ScriptCommand reset = Parse("reset out");
  EXPECT_EQ(ScriptVerb::Reset, reset.verb);
  EXPECT_EQ(Direction::Out, reset.direction);

  ScriptCommand wait = Parse("wait WIM_DATA 2500");
  EXPECT_EQ(static_cast<UINT>(WIM_DATA), wait.waitMessage);
  EXPECT_EQ(2500u, wait.value);
  // With no number after the message, value is 5000.
  EXPECT_EQ(5000u, Parse("wait WOM_DONE").value);
  EXPECT_EQ(0x1001u, Parse("wait WIM_EOS").waitMessage);
  // A bare number is accepted in place of a name: 4096 is 0x1000.
  EXPECT_EQ(0x1000u, Parse("wait 4096").waitMessage);

  ScriptCommand expect = Parse("expect-all-returned out 100");
  EXPECT_TRUE(expect.directionGiven);
  EXPECT_EQ(100u, expect.value);
  // A bare line names no direction; the flag, not the direction field, records that.
  EXPECT_FALSE(Parse("expect-all-returned").directionGiven);
  EXPECT_EQ(50u, Parse("sleep 50").value);
  EXPECT_EQ(ScriptVerb::Quit, Parse("quit").verb);
}

TEST(ScriptParser, SetAndGetKnowTheDirectionOfEachProperty) {
  struct Case {
    const char* line;
    ScriptVerb verb;
    const char* name;
    Direction direction;
  };
  // Properties of one side imply the direction: speed and tone are out, the VOR and EOS levels and
  // granularity are in. Peak, numdevs, devcaps and zelcaps stand here with the direction spelled
  // out.
  for (const Case& c : {
           Case{"set speed 80", ScriptVerb::Set, "speed", Direction::Out},
           Case{"set tone 101", ScriptVerb::Set, "tone", Direction::Out},
           Case{"set vorlevel 30", ScriptVerb::Set, "vorlevel", Direction::In},
           Case{"set eoslevel 150", ScriptVerb::Set, "eoslevel", Direction::In},
           Case{"set granularity 1024", ScriptVerb::Set, "granularity", Direction::In},
           Case{"get format", ScriptVerb::Get, "format", Direction::In},
           Case{"get buffersize", ScriptVerb::Get, "buffersize", Direction::In},
           Case{"get peak out", ScriptVerb::Get, "peak", Direction::Out},
           Case{"get signal", ScriptVerb::Get, "signal", Direction::In},
           Case{"get numdevs out", ScriptVerb::Get, "numdevs", Direction::Out},
           Case{"get devcaps out 100", ScriptVerb::Get, "devcaps", Direction::Out},
           Case{"get zelcaps in 3", ScriptVerb::Get, "zelcaps", Direction::In},
       }) {
    ScriptCommand command = Parse(c.line);
    EXPECT_EQ(c.verb, command.verb) << c.line;
    EXPECT_EQ(c.name, command.name) << c.line;
    EXPECT_EQ(c.direction, command.direction) << c.line;
  }
  EXPECT_EQ(101u, Parse("set tone 101").value) << "range checks are the plug-in's";
  // With one number the parser fills in the other two: TIME_MS as the type in value2 and the size
  // of an MMTIME in value3. The line with 700 4 8 overrides both, so a script can also send a type
  // and size that differ from these.
  ScriptCommand eos = Parse("set eostime 700");
  EXPECT_EQ(700u, eos.value);
  EXPECT_EQ(static_cast<unsigned long long>(TIME_MS), eos.value2);
  EXPECT_EQ(sizeof(MMTIME), eos.value3);
  ScriptCommand eosBytes = Parse("set eostime 700 4 8");
  EXPECT_EQ(4u, eosBytes.value2);
  EXPECT_EQ(8u, eosBytes.value3);
  ScriptCommand caps = Parse("get devcaps in 100");
  EXPECT_TRUE(caps.valueGiven);
  EXPECT_EQ(100u, caps.value);
}

TEST(ScriptParser, RawTakesMessageNamesNumbersAndHeaderReferences) {
  // The parser only notes the number 3 of hdr:3 in headerId; it has no header to look up. The
  // second parameter needs 33 bits, so a 32-bit field would cut it to 0x30.
  ScriptCommand named = Parse("raw in WIDM_ADDBUFFER hdr:3 0x100000030");
  EXPECT_EQ(static_cast<UINT>(WIDM_ADDBUFFER), named.message);
  EXPECT_EQ(3, named.param1.headerId);
  EXPECT_EQ(0x100000030ull, named.param2.value);
  // 18446744073709551615 is 2^64 - 1, the largest value 64 bits can hold, so the parameter must be
  // read as unsigned.
  ScriptCommand numbered = Parse("raw out 0x4006 0 18446744073709551615");
  EXPECT_EQ(0x4006u, numbered.message);
  EXPECT_EQ(~0ull, numbered.param2.value);
  // Names go with the direction: WODM_PAUSE is known for out, while WODM_WRITE is refused for in
  // among the malformed lines.
  EXPECT_EQ(static_cast<UINT>(WODM_PAUSE), Parse("raw out WODM_PAUSE 0 0").message);
}

TEST(ScriptParser, MalformedLinesAreRefusedWithTheReason) {
  struct Case {
    const char* line;
    // A fragment that has to occur somewhere in the error, so the wording around it can change.
    const char* reason;
  };
  for (const Case& c : {
           // Some rows are about size: 70000 does not fit the 16 bits of a format tag, and
           // 0x1FFFFFFFF needs 33 bits. In the rows with an open quote, columns count from 1:
           // eleven characters stand before the quote of the write line, so it is at column 12.
           Case{"frobnicate", "unknown command"},
           Case{"open", "in or out"},
           Case{"open sideways", "in or out"},
           Case{"open in 22050 16 1 callback window", "callback"},
           Case{"open in 22050 16 1 colour blue", "unknown open word"},
           Case{"open in tag 70000", "bad tag"},
           Case{"close", "in or out"},
           Case{"addbuffer", "missing byte count"},
           Case{"addbuffer -5", "bad byte count"},
           Case{"addbuffer 12 extra", "unexpected word"},
           Case{"addbuffer 0x1FFFFFFFF", "bad byte count"},
           Case{"write", "tone, file or bytes"},
           Case{"write tone 0 100", "bad tone frequency"},
           Case{"write tone 440", "missing tone milliseconds"},
           Case{"write file", "missing file path"},
           Case{"write file a.wav 0", "must not be 0"},
           Case{"getpos in hours", "bytes, samples or ms"},
           Case{"set volume 5", "cannot set"},
           Case{"set format 1", "cannot set"},
           Case{"get granularity", "cannot get"},
           Case{"set speed", "missing value"},
           Case{"set speed fast", "bad value"},
           Case{"raw in WODM_WRITE 0 0", "unknown message"},
           Case{"raw in WIDM_OPEN 0", "raw wants"},
           Case{"raw in 52 hdr:x 0", "bad header"},
           Case{"wait WIM_LUNCH", "unknown callback"},
           Case{"wait", "wait wants"},
           Case{"sleep soon", "bad milliseconds"},
           Case{"quit now", "unexpected word"},
           Case{"query", "in or out"},
           Case{"query in 16000 colour blue", "unknown open word"},
           Case{"querier", "start or stop"},
           Case{"querier begin", "start or stop"},
           Case{"querier start in 5 speed", "no query 'speed' of the in device"},
           Case{"querier start out vorlevel", "no query 'vorlevel' of the out device"},
           Case{"querier start in 60001", "bad interval"},
           Case{"querier start in 5 vorlevel again", "unexpected word"},
           Case{"querier stop now", "unexpected word"},
           Case{"applock", "on or off"},
           Case{"applock maybe", "on or off"},
           // A quote left open is named as such, whatever the words.
           Case{"write file \"C:\\my files\\a.wav 3200", "the quote at column 12 is not closed"},
           Case{"\"load", "the quote at column 1 is not closed"},
           Case{"applock on off", "unexpected word"},
       }) {
    // Declared inside the loop, so a reason left from an earlier row cannot satisfy the search
    // below.
    ScriptCommand command;
    std::string error;
    // A failed expectation does not end the loop, so one run shows each row that is wrong.
    EXPECT_FALSE(ParseScriptLine(c.line, &command, &error)) << c.line;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.line << ": " << error;
  }
}

}  // namespace
