// ZELMAVROwidMessage and ZELMAVROwodMessage through the loaded module: which
// messages are served, their trace lines, the narrowing of the 32-bit
// parameters, and what reaches the client.
#include "DispatchFixture.h"

#include <string.h>

#include "WAVECUST.h"

namespace {

// Fill byte for memory handed to the driver. It is not zero, so a byte the driver left alone can
// be told from a zero it wrote: the GetZelCaps cases expect four written bytes followed by one
// that is still 0xCC.
constexpr uint8_t kFill = 0xCC;

// A page above 4 GB in a 64-bit process: pointers passed through must arrive
// whole.
uint8_t* HighPage() {
  // Allocated on the first call and kept for the whole process, so every test works on the same
  // page and finds what the last one left there; each use has to refill it first. A failed
  // allocation gives null and is remembered too, which is why callers assert on the pointer before
  // writing.
  static uint8_t* page =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
  return page;
}

// Both ends are included: Range(0x4000, 0x4009) gives ten messages. If first is above last the
// result is empty. The last value must stay below 0xFFFFFFFF, because v would wrap to 0 and the
// loop condition would hold for ever; the tables therefore list 0xFFFFFFFF as a single value.
std::vector<UINT> Range(UINT first, UINT last) {
  std::vector<UINT> values;
  for (UINT v = first; v <= last; ++v) values.push_back(v);
  return values;
}

// Flattens single messages and ranges into one list, in the order given. Duplicates are kept,
// which only means that a message is sent twice.
std::vector<UINT> Join(std::initializer_list<std::vector<UINT>> parts) {
  std::vector<UINT> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

using Dispatch = DispatchTest;

// A refused message must leave no sign at all: no trace, no narrowing error, no write through
// dwParam1 and no bytes to the client. The two tables also send each entry the other direction's
// messages, so a number served by the wrong entry fails here.
TEST_F(Dispatch, MessagesOutsideEitherTableAreRefusedWithoutALine) {
  struct Case {
    Entry entry;
    std::vector<UINT> messages;
  };
  // Each list mixes messages of the entry's own direction that it does not serve, such as prepare
  // and unprepare, with the other direction's numbers and with values just outside the custom
  // block: 0x3FFF below 0x4000 and 0x4018 above 0x4017. A message that becomes served has to leave
  // its list here and gain a case further down.
  const Case cases[] = {
      {Entry::Wid, Join({{WIDM_PREPARE, WIDM_UNPREPARE, 0x4012, 0x4013},
                         Range(0x4000, 0x4009),  // the wave-out range and the gap
                         Range(WODM_GETNUMDEVS, WODM_BREAKLOOP),
                         {0, 1, 2, 49, WIDM_PREFERRED, 0x3FFF, 0x4018, 0x4100, 0xFFFFFFFF}})},
      {Entry::Wod, Join({{WODM_PREPARE, WODM_UNPREPARE, 0x4006, 0x4007, WODM_GETPITCH, WODM_SETPITCH, WODM_GETVOLUME,
                          WODM_SETVOLUME, WODM_GETPLAYBACKRATE, WODM_SETPLAYBACKRATE, WODM_BREAKLOOP, WODM_PREFERRED},
                         Range(0x4009, 0x4017),  // the gap and the wave-in range
                         Range(WIDM_GETNUMDEVS, WIDM_GETPOS),
                         {0, 1, 2, 0x3FFF, 0x4018, 0xFFFFFFFF}})},
  };
  // Real, writable memory is passed even though no message should touch it. If one were served
  // after all, the write would show up in the comparison below instead of crashing the test
  // process.
  uint8_t* buffer = HighPage();
  ASSERT_NE(nullptr, buffer);
  for (const Case& c : cases) {
    for (UINT msg : c.messages) {
      // The message number is printed in decimal, so a failure for 0x4018 reads "wid 16408" or
      // "wod 16408".
      SCOPED_TRACE((c.entry == Entry::Wid ? "wid " : "wod ") + std::to_string(msg));
      // Refilled for every message, so that a stray write is reported for the message that made it
      // and not again for those after it.
      memset(buffer, kFill, 64);
      // Both parameters are chosen to betray early work. The second has a bit above the low 32, so
      // in a 64-bit process narrowing it to 64 would log an error; the first is a pointer with 64
      // bytes of room behind it.
      EXPECT_EQ(MMSYSERR_NOTSUPPORTED, Send(c.entry, msg, 1, reinterpret_cast<DWORD_PTR>(buffer), kHigh | 64));
      // Empty means that the refusal comes before both the trace and the narrowing. NewLines also
      // moves its mark forward, so each pass sees only the lines of its own message.
      EXPECT_TRUE(NewLines().empty());
      EXPECT_EQ(std::vector<uint8_t>(64, kFill), std::vector<uint8_t>(buffer, buffer + 64));
    }
  }
  // One check after the loops covers every message of both entries: the marker goes out last, so
  // anything sent earlier would be read in its place. A failure here does not tell which message
  // was at fault.
  ExpectNothingSent();
}

// Unlike the messages above, these have a branch of their own in the dispatch: they are traced
// first and refused afterwards. The return value alone cannot tell the two kinds apart, only the
// log can.
TEST_F(Dispatch, StopPauseAndRestartAreRefusedAfterTheirTrace) {
  struct Case {
    Entry entry;
    UINT msg;
    // The whole text of the line, compared for equality. The prefix follows the entry,
    // widMessage() or wodMessage().
    const char* trace;
  };
  const Case cases[] = {{Entry::Wid, WIDM_STOP, "widMessage() - WIDM_STOP"},
                        {Entry::Wod, WODM_PAUSE, "wodMessage() - WODM_PAUSE"},
                        {Entry::Wod, WODM_RESTART, "wodMessage() - WODM_RESTART"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // The second parameter is kHigh so that narrowing it would add an error line in a 64-bit
    // process. The count of exactly one line below thus also shows that the parameter is left
    // alone.
    EXPECT_EQ(MMSYSERR_NOTSUPPORTED, Send(c.entry, c.msg, 0, 0, kHigh));
    auto lines = NewLines();
    // Fatal, because lines[0] is read next and an empty vector has no such element. It ends the
    // whole test, so the remaining cases are not run after a failure here.
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(IsDispatchTrace(lines[0], c.trace)) << lines[0].raw;
  }
  ExpectNothingSent();
}

// A message served by the controls: dwParam1 is either a value or the high
// page, filled with `in`.
struct ControlCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and hold only
  // letters, digits and underscores. GetNumDevs can appear for both directions because the suite
  // prefixes differ. The cases are filled by position, so a field added or moved here shifts the
  // values in both tables.
  const char* name;
  Entry entry;
  UINT msg;
  std::vector<uint8_t> in;  // empty: dwParam1 is value1
  // Passed as dwParam1 only when `in` is empty; otherwise the page's address is passed and this
  // value is ignored.
  DWORD_PTR value1;
  // Passed as dwParam2: the size of the caller's structure for messages that take one. Some
  // getters that take no size are given kHigh with `truncated` false, to show that they do not
  // narrow it.
  DWORD_PTR param2;
  std::vector<uint8_t> reply;  // what the client has answered already
  std::vector<uint8_t> sent;   // empty: nothing reaches the client
  // The entry's return value. For the GetNumDevs cases that is the device count from the client's
  // reply, for the others a multimedia error code, where 0 is success and 11 is
  // MMSYSERR_INVALPARAM.
  DWORD result;
  std::vector<uint8_t> out;  // the start of the page afterwards
  const char* trace;
  // True when a parameter carries kHigh and the message narrows it. Only a 64-bit process logs
  // that; in a 32-bit one kHigh is 0, so the same case runs with the plain value and expects no
  // error line.
  bool truncated;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ControlCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

// DispatchTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base. Each case gets its own fixture, and with it a
// fresh load and a new connection, so no setting or unread byte is carried over through them.
class ControlMessage : public DispatchTest, public ::testing::WithParamInterface<ControlCase> {};

// Runs one table row: prepare the page and the client's answer, make the call, then check result,
// log, channel and memory in that order.
TEST_P(ControlMessage, ReachesItsControl) {
  const ControlCase& c = GetParam();
  uint8_t* page = HighPage();
  ASSERT_NE(nullptr, page);
  if (kNarrowingCuts) {
    // Checks the premise of the pointer cases. If the page lay below 4 GB, a driver that cut the
    // pointer to 32 bits would still reach it and the case would pass without proving anything.
    ASSERT_GT(static_cast<uint64_t>(reinterpret_cast<DWORD_PTR>(page)), 0xFFFFFFFFu);
  }
  // The page is shared by all cases, so leftovers are wiped before the input is laid over its
  // start. Bytes past the input stay at the fill value.
  memset(page, kFill, 4096);
  memcpy(page, c.in.data(), c.in.size());
  if (!c.reply.empty()) {
    // The answer is written before the question is asked. The call below runs on this same thread,
    // so nothing here could reply while the driver waits for it.
    ASSERT_TRUE(client->Write(c.reply));
  }
  // An empty `in` selects the plain value. A case that needs the page but no particular content
  // must therefore still give some bytes, which is what kWord is for.
  DWORD_PTR p1 = c.in.empty() ? c.value1 : reinterpret_cast<DWORD_PTR>(page);

  EXPECT_EQ(c.result, Send(c.entry, c.msg, 0, p1, c.param2));

  // Has to be read before the channel checks: they send the speed marker through the driver and
  // then move the log mark past everything, which would drop this call's lines.
  auto lines = NewLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(IsDispatchTrace(lines[0], c.trace)) << lines[0].raw;
  const bool cut = c.truncated && kNarrowingCuts;
  // Exactly one error, or none, among all lines of the call. This catches a second parameter being
  // narrowed as well as a lost error, wherever in the log it stands.
  EXPECT_EQ(cut ? 1u : 0u, Truncations(lines));
  if (cut) {
    // The checks above do not stop the test, so the log may hold the trace alone at this point;
    // lines[1] must not be read then.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(IsTruncation(lines[1])) << "narrowed before the control runs: " << lines[1].raw;
  }
  if (c.sent.empty()) {
    // Either way the marker must follow, so a message that is missing, doubled or too long fails
    // just as one with wrong bytes does.
    ExpectNothingSent();
  } else {
    ExpectSent(c.sent);
  }
  // Only the first out.size() bytes are compared, so an empty `out` checks nothing. To show that a
  // write stops in time, a case adds the next fill byte to its list.
  EXPECT_EQ(c.out, std::vector<uint8_t>(page, page + c.out.size()));
}

// Its meaning depends on the field: no page for `in`, no waiting answer for `reply`, silence on
// the channel for `sent`.
const std::vector<uint8_t> kNone;
// The same bytes the page is filled with. As `in` it only selects the page; as `out` it demands
// that the first four bytes were not written.
const std::vector<uint8_t> kWord(4, kFill);
// A 12-byte MMTIME in little-endian order: type 1 is TIME_MS and 0x05DC is 1500, so 1500 ms. The
// same two bytes, 0xDC and 0x05, appear in the message that SetEosTime expects at the client.
const std::vector<uint8_t> kMsTime = {1, 0, 0, 0, 0xDC, 0x05, 0, 0, 0, 0, 0, 0};
// Type 4 is TIME_BYTES. GetEosTime starts from it and expects type 1 back with 0x2710, which is
// 10000, so the driver must overwrite the type and not just the value.
const std::vector<uint8_t> kBytesTime = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// More room than the largest size passed with it, 52. It is zeroed instead of filled, so in these
// cases a zero in `out` does not prove a write.
const std::vector<uint8_t> kSpace(64, 0);
// A question to the client has the same ten bytes as its answer, with the value left at zero:
// GetVorLevel sends Query(22) and is answered by Value(22, 40).
std::vector<uint8_t> Query(uint8_t id) { return {id, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
// The value sits in byte 6, so Value(18, 50) is 18, five zeros, 50, three zeros. It takes one
// byte, up to 255; larger values such as the times are written out in the tables with byte 7 as
// well.
std::vector<uint8_t> Value(uint8_t id, uint8_t value) { return {id, 0, 0, 0, 0, 0, value, 0, 0, 0}; }

// The Narrowed cases show that the control works with the low 32 bits. kHigh | 50 sends the same
// message as 50, while kHigh | 101 becomes 101, is refused with 11 and sends nothing. Sizes behave
// alike: kHigh | 12 is enough for an MMTIME, but kHigh | 8 and, for GetZelCaps, kHigh | 3 fall
// short and leave the page as it was. Setters send without waiting for an answer, so their `reply`
// is empty; the level and time getters need one.
INSTANTIATE_TEST_SUITE_P(
    WaveIn, ControlMessage,
    ::testing::Values(ControlCase{"GetNumDevs",
                                  Entry::Wid,
                                  WIDM_GETNUMDEVS,
                                  kNone,
                                  0,
                                  0,
                                  {21, 0, 1, 0, 0, 0},
                                  {21, 0},
                                  1,
                                  {},
                                  "widMessage() - WIDM_GETNUMDEVS",
                                  false},
                      ControlCase{"GetDevCaps",
                                  Entry::Wid,
                                  WIDM_GETDEVCAPS,
                                  kSpace,
                                  0,
                                  48,
                                  kNone,
                                  kNone,
                                  0,
                                  {0, 0, 0, 0, 1, 0, 0, 0, 'Q', 'u', 'e'},
                                  "widMessage() - WIDM_GETDEVCAPS",
                                  false},
                      ControlCase{"GetDevCapsNarrowed",
                                  Entry::Wid,
                                  WIDM_GETDEVCAPS,
                                  kSpace,
                                  0,
                                  kHigh | 2,
                                  kNone,
                                  kNone,
                                  0,
                                  {0, 0, 0},
                                  "widMessage() - WIDM_GETDEVCAPS",
                                  true},
                      ControlCase{"GetZelCaps",
                                  Entry::Wid,
                                  WIDM_GETZELCAPS,
                                  kWord,
                                  0,
                                  4,
                                  kNone,
                                  kNone,
                                  0,
                                  {0, 0, 0x50, 0x80, kFill},
                                  "widMessage() - WIDM_GETZELCAPS",
                                  false},
                      ControlCase{"GetZelCapsNarrowedToThree", Entry::Wid, WIDM_GETZELCAPS, kWord, 0, kHigh | 3, kNone,
                                  kNone, 11, kWord, "widMessage() - WIDM_GETZELCAPS", true},
                      ControlCase{"SetVorLevel",
                                  Entry::Wid,
                                  WIDM_SETVORLEVEL,
                                  kNone,
                                  50,
                                  0,
                                  kNone,
                                  Value(18, 50),
                                  0,
                                  {},
                                  "widMessage() - WIDM_SETVORLEVEL",
                                  false},
                      ControlCase{"SetVorLevelNarrowed",
                                  Entry::Wid,
                                  WIDM_SETVORLEVEL,
                                  kNone,
                                  kHigh | 50,
                                  0,
                                  kNone,
                                  Value(18, 50),
                                  0,
                                  {},
                                  "widMessage() - WIDM_SETVORLEVEL",
                                  true},
                      ControlCase{"GetVorLevel",
                                  Entry::Wid,
                                  WIDM_GETVORLEVEL,
                                  kWord,
                                  0,
                                  kHigh,
                                  Value(22, 40),
                                  Query(22),
                                  0,
                                  {40, 0, 0, 0},
                                  "widMessage() - WIDM_GETVORLEVEL",
                                  false},
                      ControlCase{"SetEosLevel",
                                  Entry::Wid,
                                  WIDM_SETEOSLEVEL,
                                  kNone,
                                  30,
                                  0,
                                  kNone,
                                  Value(19, 30),
                                  0,
                                  {},
                                  "widMessage() - WIDM_SETEOSLEVEL",
                                  false},
                      ControlCase{"SetEosLevelNarrowedOutOfRange",
                                  Entry::Wid,
                                  WIDM_SETEOSLEVEL,
                                  kNone,
                                  kHigh | 101,
                                  0,
                                  kNone,
                                  kNone,
                                  11,
                                  {},
                                  "widMessage() - WIDM_SETEOSLEVEL",
                                  true},
                      ControlCase{"GetEosLevel",
                                  Entry::Wid,
                                  WIDM_GETEOSLEVEL,
                                  kWord,
                                  0,
                                  0,
                                  Value(23, 25),
                                  Query(23),
                                  0,
                                  {25, 0, 0, 0},
                                  "widMessage() - WIDM_GETEOSLEVEL",
                                  false},
                      ControlCase{"SetEosTime",
                                  Entry::Wid,
                                  WIDM_SETEOSTIME,
                                  kMsTime,
                                  0,
                                  12,
                                  kNone,
                                  {20, 0, 0, 0, 0, 0, 0xDC, 0x05, 0, 0},
                                  0,
                                  kMsTime,
                                  "widMessage() - WIDM_SETEOSTIME",
                                  false},
                      ControlCase{"SetEosTimeNarrowed",
                                  Entry::Wid,
                                  WIDM_SETEOSTIME,
                                  kMsTime,
                                  0,
                                  kHigh | 12,
                                  kNone,
                                  {20, 0, 0, 0, 0, 0, 0xDC, 0x05, 0, 0},
                                  0,
                                  kMsTime,
                                  "widMessage() - WIDM_SETEOSTIME",
                                  true},
                      ControlCase{"SetEosTimeNarrowedToEight", Entry::Wid, WIDM_SETEOSTIME, kMsTime, 0, kHigh | 8,
                                  kNone, kNone, 11, kMsTime, "widMessage() - WIDM_SETEOSTIME", true},
                      ControlCase{"GetEosTime",
                                  Entry::Wid,
                                  WIDM_GETEOSTIME,
                                  kBytesTime,
                                  0,
                                  12,
                                  {24, 0, 0, 0, 0, 0, 0x10, 0x27, 0, 0},
                                  Query(24),
                                  0,
                                  {1, 0, 0, 0, 0x10, 0x27, 0, 0},
                                  "widMessage() - WIDM_GETEOSTIME",
                                  false},
                      ControlCase{"GetSignal",
                                  Entry::Wid,
                                  WIDM_GETSIGNAL,
                                  kWord,
                                  0,
                                  kHigh,
                                  kNone,
                                  kNone,
                                  0,
                                  {0, 0, 0, 0},
                                  "widMessage() - WIDM_GETSIGNAL",
                                  false},
                      ControlCase{"GetFormatNowhere",
                                  Entry::Wid,
                                  WIDM_GETFORMAT,
                                  kSpace,
                                  0,
                                  18,
                                  kNone,
                                  kNone,
                                  16,
                                  {},
                                  "widMessage() - WIDM_GETFORMAT",
                                  false},
                      ControlCase{"GetFormatNarrowedToSeventeen", Entry::Wid, WIDM_GETFORMAT, kWord, 0, kHigh | 17,
                                  kNone, kNone, 11, kWord, "widMessage() - WIDM_GETFORMAT", true},
                      ControlCase{"GetBufferSize",
                                  Entry::Wid,
                                  WIDM_GETBUFFERSIZE,
                                  kWord,
                                  0,
                                  0,
                                  kNone,
                                  kNone,
                                  0,
                                  {1, 0, 0, 0},
                                  "widMessage() - WIDM_GETBUFFERSIZE",
                                  false},
                      ControlCase{"GetPeak",
                                  Entry::Wid,
                                  WIDM_GETPEAK,
                                  kWord,
                                  0,
                                  kHigh,
                                  kNone,
                                  kNone,
                                  0,
                                  {0, 0, 0, 0},
                                  "widMessage() - WIDM_GETPEAK",
                                  false}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// The same checks for the other entry, whose GetNumDevs is answered with 2. For the tone, 0 is a
// valid value and must still be sent, while 101 is refused with 11 before anything goes out.
// GetZelCaps passes a size of 8 but expects the fifth byte to keep its fill, so four bytes are
// written however much room is offered. GetSpeed shows the full round trip: Query(10) goes out,
// Value(10, 60) comes back, and the page holds 60 as a 32-bit number.
INSTANTIATE_TEST_SUITE_P(WaveOut, ControlMessage,
                         ::testing::Values(ControlCase{"GetNumDevs",
                                                       Entry::Wod,
                                                       WODM_GETNUMDEVS,
                                                       kNone,
                                                       0,
                                                       0,
                                                       {12, 0, 2, 0, 0, 0},
                                                       {12, 0},
                                                       2,
                                                       {},
                                                       "wodMessage() - WODM_GETNUMDEVS",
                                                       false},
                                           ControlCase{"GetDevCaps",
                                                       Entry::Wod,
                                                       WODM_GETDEVCAPS,
                                                       kSpace,
                                                       0,
                                                       52,
                                                       kNone,
                                                       kNone,
                                                       0,
                                                       {0, 0, 0, 0, 1, 0, 0, 0, 'Q', 'u', 'e'},
                                                       "wodMessage() - WODM_GETDEVCAPS",
                                                       false},
                                           ControlCase{"GetDevCapsNarrowed",
                                                       Entry::Wod,
                                                       WODM_GETDEVCAPS,
                                                       kSpace,
                                                       0,
                                                       kHigh | 5,
                                                       kNone,
                                                       kNone,
                                                       0,
                                                       {0, 0, 0, 0, 1, 0},
                                                       "wodMessage() - WODM_GETDEVCAPS",
                                                       true},
                                           ControlCase{"GetZelCaps",
                                                       Entry::Wod,
                                                       WODM_GETZELCAPS,
                                                       kWord,
                                                       0,
                                                       8,
                                                       kNone,
                                                       kNone,
                                                       0,
                                                       {0, 0, 0x07, 0x80, kFill},
                                                       "wodMessage() - WODM_GETZELCAPS",
                                                       false},
                                           ControlCase{"GetZelCapsNarrowed",
                                                       Entry::Wod,
                                                       WODM_GETZELCAPS,
                                                       kWord,
                                                       0,
                                                       kHigh | 4,
                                                       kNone,
                                                       kNone,
                                                       0,
                                                       {0, 0, 0x07, 0x80},
                                                       "wodMessage() - WODM_GETZELCAPS",
                                                       true},
                                           ControlCase{"SetSpeed",
                                                       Entry::Wod,
                                                       WODM_SETSPEED,
                                                       kNone,
                                                       100,
                                                       0,
                                                       kNone,
                                                       Value(7, 100),
                                                       0,
                                                       {},
                                                       "wodMessage() - WODM_SETSPEED",
                                                       false},
                                           ControlCase{"SetSpeedNarrowed",
                                                       Entry::Wod,
                                                       WODM_SETSPEED,
                                                       kNone,
                                                       kHigh | 100,
                                                       0,
                                                       kNone,
                                                       Value(7, 100),
                                                       0,
                                                       {},
                                                       "wodMessage() - WODM_SETSPEED",
                                                       true},
                                           ControlCase{"GetSpeed",
                                                       Entry::Wod,
                                                       WODM_GETSPEED,
                                                       kWord,
                                                       0,
                                                       kHigh,
                                                       Value(10, 60),
                                                       Query(10),
                                                       0,
                                                       {60, 0, 0, 0},
                                                       "wodMessage() - WODM_GETSPEED",
                                                       false},
                                           ControlCase{"SetTone",
                                                       Entry::Wod,
                                                       WODM_SETTONE,
                                                       kNone,
                                                       0,
                                                       0,
                                                       kNone,
                                                       Value(8, 0),
                                                       0,
                                                       {},
                                                       "wodMessage() - WODM_SETTONE",
                                                       false},
                                           ControlCase{"SetToneOutOfRange",
                                                       Entry::Wod,
                                                       WODM_SETTONE,
                                                       kNone,
                                                       101,
                                                       0,
                                                       kNone,
                                                       kNone,
                                                       11,
                                                       {},
                                                       "wodMessage() - WODM_SETTONE",
                                                       false},
                                           ControlCase{"GetTone",
                                                       Entry::Wod,
                                                       WODM_GETTONE,
                                                       kWord,
                                                       0,
                                                       0,
                                                       Value(11, 45),
                                                       Query(11),
                                                       0,
                                                       {45, 0, 0, 0},
                                                       "wodMessage() - WODM_GETTONE",
                                                       false},
                                           ControlCase{"GetSignal",
                                                       Entry::Wod,
                                                       WODM_GETSIGNAL,
                                                       kWord,
                                                       0,
                                                       0,
                                                       kNone,
                                                       kNone,
                                                       0,
                                                       {0, 0, 0, 0},
                                                       "wodMessage() - WODM_GETSIGNAL",
                                                       false},
                                           ControlCase{"GetPeak",
                                                       Entry::Wod,
                                                       WODM_GETPEAK,
                                                       kWord,
                                                       0,
                                                       0,
                                                       kNone,
                                                       kNone,
                                                       0,
                                                       {0, 0, 0, 0},
                                                       "wodMessage() - WODM_GETPEAK",
                                                       false}),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                           // Gives names such as WaveOut/ControlMessage.ReachesItsControl/SetSpeed
                           // in place of a running index, so a filter for one case still works
                           // when rows are added or moved.
                           return std::string(info.param.name);
                         });

}  // namespace
