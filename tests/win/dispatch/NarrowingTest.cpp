// Every narrowed parameter at the extremes of a pointer-sized value: the
// largest 32-bit value passes whole without a line, and only a value above it
// (which only a 64-bit process can pass) is logged once, and cut. In a 32-bit
// process both extremes are 0xFFFFFFFF and nothing is ever logged.
#include "DispatchFixture.h"

#include <stdint.h>
#include <string.h>

namespace {

// Where the narrowed parameter goes; the other one is the page, or 0.
enum class Narrowed { Param1, Param2 };

struct NarrowedCase {
  const char* trace;
  Entry entry;
  UINT msg;
  Narrowed narrowed;
  std::vector<uint8_t> page;  // the page's first bytes (an MMTIME), else filled
  std::vector<uint8_t> sent;  // what reaches the client with the low 32 bits all ones
};

using Narrowing = DispatchTest;

TEST_F(Narrowing, TheLargest32BitValuePassesWholeAndOnlyAWiderOneIsLogged) {
  const std::vector<uint8_t> msTime = {1, 0, 0, 0, 0xDC, 0x05, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> none;
  const NarrowedCase cases[] = {
      {"widMessage() - WIDM_GETDEVCAPS", Entry::Wid, WIDM_GETDEVCAPS, Narrowed::Param2, none, none},
      {"wodMessage() - WODM_GETDEVCAPS", Entry::Wod, WODM_GETDEVCAPS, Narrowed::Param2, none, none},
      {"widMessage() - WIDM_GETZELCAPS", Entry::Wid, WIDM_GETZELCAPS, Narrowed::Param2, none, none},
      {"wodMessage() - WODM_GETZELCAPS", Entry::Wod, WODM_GETZELCAPS, Narrowed::Param2, none, none},
      {"widMessage() - WIDM_GETFORMAT", Entry::Wid, WIDM_GETFORMAT, Narrowed::Param2, none, none},
      {"widMessage() - WIDM_GETPOS", Entry::Wid, WIDM_GETPOS, Narrowed::Param2, msTime, none},
      {"wodMessage() - WODM_GETPOS", Entry::Wod, WODM_GETPOS, Narrowed::Param2, msTime, none},
      {"widMessage() - WIDM_SETEOSTIME",
       Entry::Wid,
       WIDM_SETEOSTIME,
       Narrowed::Param2,
       msTime,
       {20, 0, 0, 0, 0, 0, 0xDC, 0x05, 0, 0}},
      {"widMessage() - WIDM_ADDBUFFER", Entry::Wid, WIDM_ADDBUFFER, Narrowed::Param2, none, none},
      {"wodMessage() - WODM_WRITE", Entry::Wod, WODM_WRITE, Narrowed::Param2, none, none},
      // Values out of their range are refused after the narrowing.
      {"widMessage() - WIDM_SETVORLEVEL", Entry::Wid, WIDM_SETVORLEVEL, Narrowed::Param1, none, none},
      {"widMessage() - WIDM_SETEOSLEVEL", Entry::Wid, WIDM_SETEOSLEVEL, Narrowed::Param1, none, none},
      {"wodMessage() - WODM_SETSPEED", Entry::Wod, WODM_SETSPEED, Narrowed::Param1, none, none},
      {"wodMessage() - WODM_SETTONE", Entry::Wod, WODM_SETTONE, Narrowed::Param1, none, none},
      {"widMessage() - WIDM_SETGRANULARITY",
       Entry::Wid,
       WIDM_SETGRANULARITY,
       Narrowed::Param1,
       none,
       {17, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  // The largest value a 32-bit process can pass, and the largest of this one.
  const DWORD_PTR extremes[] = {0xFFFFFFFFu, ~DWORD_PTR(0)};
  static std::vector<uint8_t> page(4096);
  for (const NarrowedCase& c : cases) {
    for (DWORD_PTR value : extremes) {
      SCOPED_TRACE(std::string(c.trace) + " with " + std::to_string(static_cast<uint64_t>(value)));
      memset(page.data(), 0xCC, page.size());
      memcpy(page.data(), c.page.data(), c.page.size());
      DWORD_PTR pointer = reinterpret_cast<DWORD_PTR>(page.data());
      DWORD_PTR p1 = c.narrowed == Narrowed::Param1 ? value : pointer;
      DWORD_PTR p2 = c.narrowed == Narrowed::Param2 ? value : 0;
      Send(c.entry, c.msg, 0, p1, p2);

      auto lines = NewLines();
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(IsDispatchTrace(lines[0], c.trace)) << lines[0].raw;
      const bool wider = value != static_cast<DWORD_PTR>(static_cast<uint32_t>(value));
      EXPECT_EQ(wider ? 1u : 0u, Truncations(lines));
      if (c.sent.empty()) {
        ExpectNothingSent();
      } else {
        ExpectSent(c.sent);
      }
    }
  }
}

}  // namespace
