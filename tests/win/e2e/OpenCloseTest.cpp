// Opening and closing the remote device with the client stand-in at the far
// end: the format the client settles on, one device per session, and the
// three ways a close ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "RegistrySandbox.h"

namespace {

// GoogleTest builds a new fixture object for each test, so no test inherits registry state through
// this member from an earlier one.
class OpenClose : public ::testing::Test {
 protected:
  // Being a fixture member, the sandbox exists before the test body starts a ScriptSession and is
  // destroyed after that local session is gone.
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

// One row of the table: the client options, the open request, and the result and format expected
// back. The format columns count for refused opens too, where they hold what the client offers
// instead.
struct NegotiationCase {
  const char* what;
  const char* clientOptions;
  const char* open;  // the script's open arguments
  long long result;
  // For PCM, blockAlign is channels times bytes per sample and avgBytes is rate times blockAlign.
  // In the "nearest bits" row, 24-bit stereo is expected as blockAlign 4, meaning 16-bit samples,
  // and 44100 * 4 = 176400.
  long long tag, channels, rate, avgBytes, blockAlign;
};

TEST_F(OpenClose, TheApplicationGetsTheFormatTheClientSettledOn) {
  const NegotiationCase cases[] = {
      {"supported", "--fast", "in 16000 16 1", 0, 1, 1, 16000, 32000, 2},
      {"supported stereo 8 bit", "--fast", "out 44100 8 2", 0, 1, 2, 44100, 88200, 2},
      {"nearest rate", "--fast", "in 12345 16 1", 0, 1, 1, 12000, 24000, 2},
      {"nearest bits", "--fast", "out 44100 24 2", 0, 1, 2, 44100, 176400, 4},
      {"not PCM", "--fast", "in 22050 32 1 tag 3", 0, 1, 1, 22050, 44100, 2},
      {"refused with the client's format", "--fast --bad-format", "in 12345 16 1", 32, 1, 1, 12000, 24000, 2},
      {"supported under --bad-format", "--fast --bad-format", "out 8000 16 1", 0, 1, 1, 8000, 16000, 2},
      {"forced result", "--fast --open-result 10", "out 22050 16 1", 10, 1, 1, 22050, 44100, 2},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session for each row gives the client that row's options and starts the message and
    // callback counts again. The checks for exactly one reply or callback depend on that.
    ScriptSession session(c.clientOptions);
    ASSERT_TRUE(session.Started());
    // A failed ASSERT returns from the whole test, so later rows are not tried. The EXPECT checks
    // below let the loop go on.
    ASSERT_TRUE(HasFields(session.Run("load"), {{"result", 1}}));
    std::string open = session.Run(std::string("open ") + c.open);
    EXPECT_EQ(c.result, Number(open, "result")) << open;
    EXPECT_EQ(c.tag, Number(open, "format/tag")) << open;
    EXPECT_EQ(c.channels, Number(open, "format/channels")) << open;
    EXPECT_EQ(c.rate, Number(open, "format/rate")) << open;
    EXPECT_EQ(c.avgBytes, Number(open, "format/avg_bytes")) << open;
    EXPECT_EQ(c.blockAlign, Number(open, "format/block_align")) << open;

    // The client's own reply is compared with what the application received, tying the returned
    // result and rate to the client's answer. The size is asserted first because replies[0] is
    // read next.
    std::vector<std::string> replies = Messages(session.client, "c->s", "REMOTE_OPEN");
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(c.result, Number(replies[0], "mmResult")) << replies[0];
    EXPECT_EQ(c.rate, Number(replies[0], "nSamplesPerSec")) << replies[0];

    // The direction comes from the reply to the open command and picks between the WIM and WOM
    // callback names.
    std::string dir = Field(open, "dir");
    bool in = dir == "in";
    if (c.result == 0) {
      EXPECT_EQ(1u, session.Callbacks(in ? "WIM_OPEN" : "WOM_OPEN").size());
      std::string close = session.Run("close " + dir);
      EXPECT_EQ(0, Number(close, "result")) << close;
      EXPECT_EQ(1u, session.Callbacks(in ? "WIM_CLOSE" : "WOM_CLOSE").size());
    } else {
      // A refused open must not produce an open callback, and this branch sends no close.
      EXPECT_TRUE(session.Callbacks(in ? "WIM_OPEN" : "WOM_OPEN").empty());
      // Nothing stays taken: the other device is refused by the client
      // again, not by the driver as already allocated.
      std::string format = std::string(c.open).substr(std::string(c.open).find(' '));
      // The substring starts at the first space and keeps it, so "in 12345 16 1" leaves " 12345 16
      // 1" and the second request becomes "out 12345 16 1".
      std::string other = session.Run(std::string("open ") + (in ? "out" : "in") + format);
      EXPECT_EQ(c.result, Number(other, "result")) << other;
      // A count of two shows that the second open also reached the client. A refusal made by the
      // driver itself would leave it at one.
      EXPECT_EQ(2u, Messages(session.client, "s->c", "REMOTE_OPEN").size());
      EXPECT_EQ(50, Number(session.Run("get speed"), "value")) << "answered without a receiver thread";
    }
    session.Run("free");
    EXPECT_EQ(0, session.Quit());
  }
}

TEST_F(OpenClose, OneDeviceAtATimeAndTheCloseIsAcknowledged) {
  ScriptSession session("--fast");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  EXPECT_EQ(0, Number(session.Run("open in 22050 16 1"), "result"));
  // Repeating the open for the direction this process already holds succeeds, but adds neither a
  // client request nor a second WIM_OPEN. Opening the other direction is refused with 4.
  std::string again = session.Run("open in 22050 16 1");
  EXPECT_EQ(0, Number(again, "result")) << again;
  std::string out = session.Run("open out 22050 16 1");
  EXPECT_EQ(4, Number(out, "result")) << out;
  EXPECT_EQ(1u, Messages(session.client, "s->c", "REMOTE_OPEN").size()) << "neither asked the client";
  EXPECT_EQ(1u, session.Callbacks("WIM_OPEN").size());
  EXPECT_TRUE(session.Callbacks("WOM_OPEN").empty());

  std::string closed = session.Run("close in");
  EXPECT_EQ(0, Number(closed, "result")) << closed;
  long closeCallback = FindLine(session.Output(), {{"callback", "WIM_CLOSE"}});
  // A negative index would satisfy the less-than comparison below, so the callback has to be found
  // first.
  ASSERT_GE(closeCallback, 0);
  EXPECT_LT(closeCallback, FindLine(session.Output(), {{"cmd", "close"}})) << "called back before the close returned";
  std::vector<std::string> requests = Messages(session.client, "s->c", "REMOTE_CLOSE");
  ASSERT_EQ(1u, requests.size());
  // Device type 1 is the input side, matching the mapping in the child test, where "in" gives 1
  // and "out" gives 2.
  EXPECT_EQ(1, Number(requests[0], "uDeviceType"));
  EXPECT_EQ(1u, Messages(session.client, "c->s", "REMOTE_CLOSE").size());

  // The direction refused with 4 above now opens, which shows that the close released the device
  // for both directions.
  EXPECT_EQ(0, Number(session.Run("open out 22050 16 1"), "result"));
  EXPECT_EQ(0, Number(session.Run("close out"), "result"));
  EXPECT_EQ(1u, session.Callbacks("WOM_CLOSE").size());
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

// Child side: another process of the same session (the bridge settings and
// the session id come through the inherited environment).
TEST(OpenCloseChild, OpensTheDeviceWithTheExpectedResult) {
  std::string expected = ChildArgument("expect-open");
  if (expected.empty()) GTEST_SKIP() << "runs as the child of AnotherProcessOfTheSessionWaitsForTheClose";
  UINT type = ChildArgument("device") == "in" ? 1 : 2;
  DirectDevice device(type);
  ASSERT_TRUE(device.Load());
  MMRESULT result = device.Open(Pcm(22050, 16, 1));
  ASSERT_EQ(static_cast<MMRESULT>(std::stoul(expected)), result);
  if (result != MMSYSERR_NOERROR) {
    // A refused open must leave the recorder empty, and the early return avoids closing a device
    // that was never opened.
    EXPECT_TRUE(CallbackRecorder::Instance().Messages().empty());
    return;
  }
  EXPECT_EQ(0u, device.Close());
  // Comparing the whole list checks order as well as content: one open, then one close, and no
  // other message.
  EXPECT_EQ(
      (std::vector<UINT>{type == 1 ? UINT(WIM_OPEN) : UINT(WOM_OPEN), type == 1 ? UINT(WIM_CLOSE) : UINT(WOM_CLOSE)}),
      CallbackRecorder::Instance().Messages());
}

TEST_F(OpenClose, AnotherProcessOfTheSessionWaitsForTheClose) {
  ScriptSession session("--fast");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open in 22050 16 1"), "result"));
  // The trailing space separates the filter from the arguments appended for each run.
  const std::string child = "--gtest_filter=OpenCloseChild.OpensTheDeviceWithTheExpectedResult ";
  EXPECT_EQ(0, RunSelf(child + "--expect-open=4 --device=out"));
  // Even the direction that is already open is refused here, while a repeated open inside the
  // owning process returns 0.
  EXPECT_EQ(0, RunSelf(child + "--expect-open=4 --device=in"));
  EXPECT_EQ(1u, Messages(session.client, "s->c", "REMOTE_OPEN").size()) << "the refusals asked no client";
  // The three loads are the script session's own and one from each refused child.
  EXPECT_EQ(3u, Messages(session.client, "s->c", "REMOTE_LOAD").size()) << "each process has its channel";

  EXPECT_EQ(0, Number(session.Run("close in"), "result"));
  // Each child closes the device before it ends, so the second one can open it in turn.
  EXPECT_EQ(0, RunSelf(child + "--expect-open=0 --device=out"));
  EXPECT_EQ(0, RunSelf(child + "--expect-open=0 --device=in"));
  // One open from the script session plus two from the successful children makes three, and the
  // closes add up the same way.
  EXPECT_EQ(3u, Messages(session.client, "s->c", "REMOTE_OPEN").size());
  EXPECT_EQ(3u, Messages(session.client, "c->s", "REMOTE_CLOSE").size());
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

TEST_F(OpenClose, ADisconnectReturnsEveryPlaybackBufferAndTheCloseReturnsAtOnce) {
  // Played in real time: the three buffers are all queued when the client
  // gives up the device after the first.
  ScriptSession session("--disconnect-after-buffers 1");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open out 8000 16 1"), "result"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, Number(session.Run("write tone 440 100"), "result"));
  // WOM_RTV is the last callback expected after the disconnect, so waiting for it lets the checks
  // below see the complete sequence.
  std::string rtv = session.Run("wait WOM_RTV 5000");
  ASSERT_TRUE(HasFields(rtv, {{"result", "ok"}})) << rtv;
  EXPECT_EQ(1u, Messages(session.client, "c->s", "REMOTE_DISCONNECT").size());

  std::vector<std::string> done = session.Callbacks("WOM_DONE");
  ASSERT_EQ(3u, done.size());
  // The headers must come back as 1, 2, 3. The first was played and has flushed 0; the other two
  // were still queued and have flushed 1.
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(static_cast<long long>(i + 1), Number(done[i], "header")) << done[i];
    EXPECT_EQ("first", Field(done[i], "verdict")) << done[i];
    EXPECT_EQ(i == 0 ? 0 : 1, Number(done[i], "flushed")) << done[i];
  }
  const std::vector<std::string>& lines = session.Output();
  long lastDone = FindLine(lines, {{"callback", "WOM_DONE"}, {"header", 3}});
  long err = FindLine(lines, {{"callback", "WOM_ERR"}});
  long rtvLine = FindLine(lines, {{"callback", "WOM_RTV"}});
  // The required order is the last WOM_DONE, then WOM_ERR, then WOM_RTV. The three buffers checked
  // above establish that lastDone exists, so a negative index for either later line would fail its
  // comparison.
  EXPECT_LT(lastDone, err);
  EXPECT_LT(err, rtvLine);
  EXPECT_EQ(1u, session.Callbacks("WOM_ERR").size());

  std::string close = session.Run("close out", 10000);  // well before a 30 s wait would end
  EXPECT_EQ(0, Number(close, "result")) << close;
  EXPECT_EQ(1u, session.Callbacks("WOM_CLOSE").size());
  EXPECT_EQ(0, Number(session.Run("open out 8000 16 1"), "result")) << "the device is free again";
  EXPECT_EQ(0, Number(session.Run("close out"), "result"));
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

TEST_F(OpenClose, ADisconnectReturnsEveryRecordBufferWithoutRtv) {
  ScriptSession session("--fast --disconnect-after-buffers 1 --record-signal tone");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open in 16000 16 1"), "result"));
  for (int i = 0; i < 3; ++i) session.Run("addbuffer 3200");
  // Recording starts after the three buffers are queued, so the disconnect finds two still waiting
  // even with --fast.
  session.Run("start");
  // Recording gives no RTV to wait for, so WIM_ERR marks the point by which the buffers must have
  // been returned.
  ASSERT_TRUE(HasFields(session.Run("wait WIM_ERR 5000"), {{"result", "ok"}}));
  std::vector<std::string> data = session.Callbacks("WIM_DATA");
  ASSERT_EQ(3u, data.size());
  EXPECT_EQ(0, Number(data[0], "flushed")) << data[0];
  // The first buffer comes back full: 3200 bytes is 100 ms at 16000 Hz, 16-bit mono.
  EXPECT_EQ(3200, Number(data[0], "dwBytesRecorded")) << data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    EXPECT_EQ(1, Number(data[i], "flushed")) << data[i];
    EXPECT_EQ("first", Field(data[i], "verdict")) << data[i];
  }
  // The pause gives a late RTV time to arrive; checking at once could pass merely because it had
  // not been delivered yet.
  session.Run("sleep 300");
  EXPECT_TRUE(session.Callbacks("WIM_RTV").empty());
  EXPECT_TRUE(session.Callbacks("WOM_RTV").empty());

  std::string close = session.Run("close in", 10000);
  EXPECT_EQ(0, Number(close, "result")) << close;
  EXPECT_EQ(1u, session.Callbacks("WIM_CLOSE").size());
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

}  // namespace
