// The settings forwarded to the client: range checks, what is logged, and the
// exact message sent.
#include <string>
#include <vector>

#include "ControlsFixture.h"
#include "WAVECUST.h"

namespace {

// Calls each setter with a value and checks three things together: the result code, the log lines
// and the bytes that reach the client. Percent settings share one signature and one table; the
// end-of-speech time takes a structure with a size and has its own table and test body. In both
// tables an empty byte list means that the client must receive nothing, which goes with the
// refused values. Send failures are tested apart from the tables, with values that pass the
// checks, so that the error can come only from the transport.
struct SettingCase {
  const char* name;
  MMRESULT (*set)(DWORD);
  DWORD value;
  MMRESULT result;
  std::vector<std::string> texts;  // the controls' log lines, in order
  std::vector<uint8_t> sent;       // empty: nothing reaches the client
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class Setting : public ControlsTest, public ::testing::WithParamInterface<SettingCase> {};

// The log is compared as a whole, so an additional or missing line fails the case just as a wrong
// one does.
TEST_P(Setting, IsCheckedLoggedAndSent) {
  const SettingCase& c = GetParam();
  EXPECT_EQ(c.result, c.set(c.value));
  EXPECT_EQ(c.texts, ControlTexts());
  // Refused values need the explicit check that nothing was sent, since a setter could return the
  // right error and still have forwarded the value.
  if (c.sent.empty())
    ExpectNothingSent();
  else
    ExpectSent(c.sent);
}

// Gives the empty list a name, so the refused rows in the table read clearly.
const std::vector<uint8_t> kNothing;

// Each message is ten bytes: the id in the first two and the value as a little-endian DWORD from
// offset 6, so Speed100 has 100 at index 6. The limit is inclusive: 100 is sent and 101 refused. A
// negative speed arrives as 4294967295 because the parameter is unsigned, and the same upper check
// catches it. The value is logged before the check, so refused values appear in the log too. The
// rows also fix details that differ between setters, such as the missing exit line of a refused
// speed.
INSTANTIATE_TEST_SUITE_P(
    Percent, Setting,
    ::testing::Values(SettingCase{"Speed100",
                                  WaveSetSpeed,
                                  100,
                                  MMSYSERR_NOERROR,
                                  {"WaveSetSpeed() - enter", "Speed: 100", "WaveSetSpeed() - exit"},
                                  {7, 0, 0, 0, 0, 0, 100, 0, 0, 0}},
                      SettingCase{"Speed0",
                                  WaveSetSpeed,
                                  0,
                                  MMSYSERR_NOERROR,
                                  {"WaveSetSpeed() - enter", "Speed: 0", "WaveSetSpeed() - exit"},
                                  {7, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      SettingCase{"Speed101RefusedWithoutExitTrace",
                                  WaveSetSpeed,
                                  101,
                                  MMSYSERR_INVALPARAM,
                                  {"WaveSetSpeed() - enter", "Speed: 101", "Invalid speed value (>100%)"},
                                  kNothing},
                      SettingCase{"SpeedNegativeRefused",
                                  WaveSetSpeed,
                                  0xFFFFFFFF,
                                  MMSYSERR_INVALPARAM,
                                  {"WaveSetSpeed() - enter", "Speed: 4294967295", "Invalid speed value (>100%)"},
                                  kNothing},
                      SettingCase{"Tone55",
                                  WaveSetTone,
                                  55,
                                  MMSYSERR_NOERROR,
                                  {"WaveSetTone() - enter", "Tone: 55", "WaveSetTone() - exit"},
                                  {8, 0, 0, 0, 0, 0, 55, 0, 0, 0}},
                      SettingCase{
                          "Tone101RefusedWithExitTrace",
                          WaveSetTone,
                          101,
                          MMSYSERR_INVALPARAM,
                          {"WaveSetTone() - enter", "Tone: 101", "Invalid tone value (>100%)", "WaveSetTone() - exit"},
                          kNothing},
                      SettingCase{"VorLevel50",
                                  WaveSetVORLevel,
                                  50,
                                  MMSYSERR_NOERROR,
                                  {"WaveSetVORLevel() - enter", "VORLevel: 50", "WaveSetVORLevel() - exit"},
                                  {18, 0, 0, 0, 0, 0, 50, 0, 0, 0}},
                      SettingCase{"VorLevel101Refused",
                                  WaveSetVORLevel,
                                  101,
                                  MMSYSERR_INVALPARAM,
                                  {"WaveSetVORLevel() - enter", "VORLevel: 101", "Invalid VOR level (>100%)",
                                   "WaveSetVORLevel() - exit"},
                                  kNothing},
                      SettingCase{"EosLevel100",
                                  WaveSetEOSLevel,
                                  100,
                                  MMSYSERR_NOERROR,
                                  {"WaveSetEOSLevel() - enter", "EOSLevel: 100", "WaveSetEOSLevel() - exit"},
                                  {19, 0, 0, 0, 0, 0, 100, 0, 0, 0}},
                      SettingCase{"EosLevel150RefusedWithTheVorText",
                                  WaveSetEOSLevel,
                                  150,
                                  MMSYSERR_INVALPARAM,
                                  {"WaveSetEOSLevel() - enter", "EOSLevel: 150", "Invalid VOR level (>100%)",
                                   "WaveSetEOSLevel() - exit"},
                                  kNothing}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

TEST_F(ControlsTest, SettingThatCannotBeSentReturnsError) {
  for (auto set : {WaveSetSpeed, WaveSetTone, WaveSetVORLevel, WaveSetEOSLevel}) {
    // The fault is set up again before each call, so each setter meets a failing write of its own.
    ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
    // 20 is a valid percentage for all four setters, so the result must be MMSYSERR_ERROR from
    // sending and not MMSYSERR_INVALPARAM from the range check.
    EXPECT_EQ(MMSYSERR_ERROR, set(20));
  }
  MMTIME time = {};
  // The type and size are valid as well, so this call also gets as far as sending.
  time.wType = TIME_MS;
  time.u.ms = 700;
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
  EXPECT_EQ(MMSYSERR_ERROR, WaveSetEOSTime(&time, sizeof time));
  // One check at the end covers the four percent setters and the time.
  ExpectNothingSent();
}

// The size is what the caller claims, independent of the real buffer, so a row can claim less than
// a whole MMTIME. As in SettingCase, an empty sent list means that the client gets nothing.
struct EosTimeCase {
  const char* name;
  UINT wType;
  DWORD size;
  MMRESULT result;
  std::vector<std::string> texts;
  std::vector<uint8_t> sent;
};

void PrintTo(const EosTimeCase& c, std::ostream* os) { *os << c.name; }

class EosTimeSetting : public ControlsTest, public ::testing::WithParamInterface<EosTimeCase> {};

// The time is 1500 in every row, which makes the type and the size the only reasons for a
// different outcome.
TEST_P(EosTimeSetting, TakesMillisecondsOnly) {
  const EosTimeCase& c = GetParam();
  // Room behind the structure, so a size above 12 is a real buffer.
  struct {
    MMTIME time;
    uint8_t more[20];
  } buffer = {};
  buffer.time.wType = c.wType;
  // 1500 is 0x05DC, which appears in the expected messages as the bytes 0xDC, 0x05, 0, 0. A value
  // above 255 also checks the byte order, which the percent values cannot do.
  buffer.time.u.ms = 1500;
  // The pointer leads to the start of the whole buffer. The largest size in the table, 32, is
  // exactly the 12 bytes of MMTIME and the 20 behind them.
  EXPECT_EQ(c.result, WaveSetEOSTime(&buffer.time, c.size));
  EXPECT_EQ(c.texts, ControlTexts());
  if (c.sent.empty())
    ExpectNothingSent();
  else
    ExpectSent(c.sent);
}

// The log shows the order of the checks. With sizes 8 and 11 neither type nor time is logged, so
// the size is checked before the structure is read. With TIME_BYTES, logged as type 4, both are
// logged first and the type is refused afterwards. A size above 12 is accepted and sends the same
// message as 12 does.
INSTANTIATE_TEST_SUITE_P(
    Structures, EosTimeSetting,
    ::testing::Values(
        EosTimeCase{"Milliseconds",
                    TIME_MS,
                    12,
                    MMSYSERR_NOERROR,
                    {"WaveSetEOSTime() - enter", "Time type: 1", "EOS time[ms]: 1500", "WaveSetEOSTime() - exit"},
                    {20, 0, 0, 0, 0, 0, 0xDC, 0x05, 0, 0}},
        EosTimeCase{"LargerStructure",
                    TIME_MS,
                    32,
                    MMSYSERR_NOERROR,
                    {"WaveSetEOSTime() - enter", "Time type: 1", "EOS time[ms]: 1500", "WaveSetEOSTime() - exit"},
                    {20, 0, 0, 0, 0, 0, 0xDC, 0x05, 0, 0}},
        EosTimeCase{"BytesRefusedAfterLoggingBoth",
                    TIME_BYTES,
                    12,
                    MMSYSERR_INVALPARAM,
                    {"WaveSetEOSTime() - enter", "Time type: 4", "EOS time[ms]: 1500", "WaveSetEOSTime() - exit"},
                    {}},
        EosTimeCase{"SizeEightRefusedUnread",
                    TIME_MS,
                    8,
                    MMSYSERR_INVALPARAM,
                    {"WaveSetEOSTime() - enter", "WaveSetEOSTime() - exit"},
                    {}},
        EosTimeCase{"SizeElevenRefusedUnread",
                    TIME_MS,
                    11,
                    MMSYSERR_INVALPARAM,
                    {"WaveSetEOSTime() - enter", "WaveSetEOSTime() - exit"},
                    {}}),
    [](const ::testing::TestParamInfo<EosTimeCase>& info) { return std::string(info.param.name); });

TEST_F(ControlsTest, MissingEosTimeStructureIsRefused) {
  // The size is correct, so the null pointer alone has to cause the refusal.
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveSetEOSTime(nullptr, sizeof(MMTIME)));
  ExpectNothingSent();
}

}  // namespace
