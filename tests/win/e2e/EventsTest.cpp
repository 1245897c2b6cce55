// The client's own events reaching the application as callbacks: VOR and
// EOS from the generated speech, RTV and ERR sent on purpose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eSupport.h"
#include "RegistrySandbox.h"

namespace {

// As a fixture member the sandbox is in place before the test body starts its processes, and
// outlasts the session declared there.
class Events : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

std::vector<long long> Values(const std::vector<std::string>& lines, const std::string& key) {
  std::vector<long long> values;
  for (const std::string& line : lines) values.push_back(Number(line, key));
  return values;
}

// The positions depend on the generated speech, so the client's transcript serves as the
// reference: the callbacks must carry the same values in the same order.
TEST_F(Events, SpeechGivesVorAndEosWithTheClientsParameters) {
  ScriptSession session("--fast --record-signal speech --seed 3");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open in 16000 16 1"), "result"));
  EXPECT_EQ(0, Number(session.Run("set vorlevel 15"), "result"));
  EXPECT_EQ(0, Number(session.Run("set eostime 300"), "result"));
  // 20 buffers of 9600 bytes are 192000 bytes, at 32000 bytes a second for 16-bit mono at 16000
  // Hz.
  for (int i = 0; i < 20; ++i) session.Run("addbuffer 9600");  // 6 s of sound
  session.Run("start");
  EXPECT_EQ(1, Number(session.Run("expect-all-returned in 10000"), "ok"));
  // Callback lines are collected only while a command runs, so this pause picks up events that
  // trail the last buffer before the two lists are compared.
  session.Run("sleep 200");

  std::vector<long long> vorSent = Values(Messages(session.client, "c->s", "REMOTEWIDM_VOR"), "dwParam1");
  std::vector<long long> eosSent = Values(Messages(session.client, "c->s", "REMOTEWIDM_EOS"), "dwParam1");
  // Ends the test on a short list, since the first element is read below.
  ASSERT_GE(vorSent.size(), 2u) << "6 s of speech starts and stops";
  ASSERT_FALSE(eosSent.empty());
  EXPECT_EQ(1, vorSent[0]);
  EXPECT_EQ(vorSent, Values(session.Callbacks("WIM_VOR"), "param1"));
  EXPECT_EQ(eosSent, Values(session.Callbacks("WIM_EOS"), "param1"));
  for (long long position : eosSent) EXPECT_GT(position, 0);

  session.Run("reset in");
  EXPECT_EQ(0, Number(session.Run("close in"), "result"));
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

TEST_F(Events, RtvAndErrOfBothDevicesAreCalledBackWithoutParameters) {
  ScratchFile scenario("events.json");
  // Each event is tied to a buffer count of its own, one to four, which makes the order of the
  // callbacks predictable.
  ASSERT_TRUE(scenario.Write(std::string(R"({"faults": [
    {"action": "send", "message": "REMOTEWIDM_RTV", "after_buffers": 1},
    {"action": "send", "message": "REMOTEWIDM_ERR", "after_buffers": 2},
    {"action": "send", "message": "REMOTEWODM_RTV", "after_buffers": 3},
    {"action": "send", "message": "REMOTEWODM_ERR", "after_buffers": 4}]})")));
  // The client is given the Unix form of the path, while the file was written through the Windows
  // form.
  ScriptSession session("--fast --record-signal tone --scenario " + scenario.Unix());
  ASSERT_TRUE(session.Started());
  session.Run("load");
  // Only wave in is opened, yet the wave-out events are expected as callbacks too.
  ASSERT_EQ(0, Number(session.Run("open in 16000 16 1"), "result"));
  for (int i = 0; i < 5; ++i) session.Run("addbuffer 1600");
  session.Run("start");
  EXPECT_EQ(1, Number(session.Run("expect-all-returned in 5000"), "ok"));
  // WOM_ERR is set off by the fourth buffer, the last of the four, and may come after the headers
  // are back. Waiting for it also collects the lines before it.
  ASSERT_TRUE(HasFields(session.Run("wait WOM_ERR 5000"), {{"result", "ok"}}));

  const char* events[] = {"WIM_RTV", "WIM_ERR", "WOM_RTV", "WOM_ERR"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(events[i]);
    std::vector<std::string> calls = session.Callbacks(events[i]);
    // Exactly one call for each event; a missing one must end the test here because calls[0] is
    // read next.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0, Number(calls[0], "param1"));
    EXPECT_EQ(0, Number(calls[0], "param2"));
    // After the buffer that set it off.
    long afterBuffer = FindLine(session.Output(), {{"callback", "WIM_DATA"}, {"header", i + 1}});
    // Output() keeps lines in the order they were read, so a smaller index means an earlier
    // callback. For WIM_ERR, i is 1 and the return of header 2 must come first.
    EXPECT_LT(afterBuffer, FindLine(session.Output(), {{"callback", events[i]}}));
  }
  EXPECT_EQ(0, Number(session.Run("close in"), "result"));
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

TEST_F(Events, PlaybackFaultsGiveWomErrAndWomRtv) {
  ScriptSession session("--fast --send-after-buffers REMOTEWODM_ERR:1 --send-after-buffers REMOTEWODM_RTV:2");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open out 11025 16 1"), "result"));
  // Playback needs no start command. Three writes go past both thresholds, one buffer for WOM_ERR
  // and two for WOM_RTV.
  for (int i = 0; i < 3; ++i) session.Run("write tone 300 50");
  EXPECT_EQ(1, Number(session.Run("expect-all-returned out 5000"), "ok"));
  // The later of the two events is awaited, so the earlier one should already be among the lines
  // read when both are counted.
  ASSERT_TRUE(HasFields(session.Run("wait WOM_RTV 5000"), {{"result", "ok"}}));
  EXPECT_EQ(1u, session.Callbacks("WOM_ERR").size());
  EXPECT_EQ(1u, session.Callbacks("WOM_RTV").size());
  EXPECT_LT(FindLine(session.Output(), {{"callback", "WOM_ERR"}}),
            FindLine(session.Output(), {{"callback", "WOM_RTV"}}));
  EXPECT_EQ(0, Number(session.Run("close out"), "result"));
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

}  // namespace
