// Playback through zelhost's script with the client stand-in playing as fast
// as it can: what the client receives, in how many messages, and what the
// application gets back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eSupport.h"
#include "RegistrySandbox.h"

namespace {

class Playback : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

// The WOM_DONE lines name headers first..last once each, in order.
void ExpectReturnedInOrder(const ScriptSession& session, long long first, long long last) {
  std::vector<std::string> done = session.Callbacks("WOM_DONE");
  ASSERT_EQ(static_cast<size_t>(last - first + 1), done.size());
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(first + static_cast<long long>(i), Number(done[i], "header")) << done[i];
    EXPECT_EQ("first", Field(done[i], "verdict")) << done[i];
    EXPECT_EQ(1, Number(done[i], "in_order")) << done[i];
    EXPECT_EQ(0, Number(done[i], "flushed")) << done[i];
  }
}

TEST_F(Playback, AFileReachesTheClientByteForByte) {
  const std::vector<uint8_t> ramp = Ramp16(10000, 53);
  ScratchFile source("source.wav");
  ASSERT_TRUE(source.Write(WavImage(PcmFormat{1, 22050, 16}, ramp)));
  ScratchFile played("played.wav");
  ScriptSession session("--fast --play-out " + played.Unix());
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open out 22050 16 1"), "result"));
  std::string written = session.Run("write file \"" + source.Windows() + "\" 3000");
  EXPECT_EQ(0, Number(written, "result")) << written;
  EXPECT_TRUE(HasFields(written, {{"headers", nlohmann::json::array({1, 2, 3, 4, 5, 6, 7})}})) << written;
  std::string all = session.Run("expect-all-returned out 10000");
  EXPECT_EQ(1, Number(all, "ok")) << all;
  ExpectReturnedInOrder(session, 1, 7);
  std::string position = session.Run("getpos out bytes");
  EXPECT_EQ(20000, Number(position, "value")) << position;
  EXPECT_EQ(0, Number(session.Run("close out"), "result"));
  session.Run("free");
  EXPECT_EQ(0, session.Quit());

  WavContents heard;
  std::string error;
  ASSERT_TRUE(ReadWavFile(played.Windows(), &heard, &error)) << error;
  EXPECT_EQ(22050u, heard.format.samplesPerSec);
  EXPECT_EQ(ramp, heard.data);
}

TEST_F(Playback, EachBufferTravelsInTheChunksItsSizeNeeds) {
  ScriptSession session("--fast");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open out 22050 16 1"), "result"));
  struct Case {
    int bytes;
    std::vector<int> chunks;  // usActualBufferSize of each message: ceil((bytes + 36) / 1584)
  };
  const Case cases[] = {{0, {36}}, {1548, {1584}}, {1549, {1584, 1}}, {5000, {1584, 1584, 1584, 284}}};
  for (const Case& c : cases) EXPECT_EQ(0, Number(session.Run("write bytes " + std::to_string(c.bytes)), "result"));
  EXPECT_EQ(1, Number(session.Run("expect-all-returned out 10000"), "ok"));
  ExpectReturnedInOrder(session, 1, 4);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<std::string> messages = session.client.TranscriptWith(
        {"\"REMOTEWODM_WRITE\"", "\"ulTotalSizeOfData\":" + std::to_string(c.bytes + 36) + ","});
    ASSERT_EQ(c.chunks.size(), messages.size());
    long long offset = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(1602, Number(messages[i], "bytes"));
      EXPECT_EQ(offset, Number(messages[i], "ulBytesSent")) << messages[i];
      EXPECT_EQ(c.chunks[i], Number(messages[i], "usActualBufferSize")) << messages[i];
      offset += c.chunks[i];
    }
  }
  std::vector<std::string> done = Messages(session.client, "c->s", "REMOTEWODM_WOM_DONE");
  ASSERT_EQ(4u, done.size());
  EXPECT_EQ(0 + 1548 + 1549 + 5000, Number(done.back(), "dwPosition"));

  std::string bytes = session.Run("getpos out bytes");
  EXPECT_EQ(8097, Number(bytes, "value")) << bytes;
  std::string ms = session.Run("getpos out ms");
  EXPECT_EQ("samples", Field(ms, "type_name")) << ms;
  EXPECT_EQ(8097 / 2, Number(ms, "value")) << ms;
  EXPECT_EQ(0, Number(session.Run("reset out"), "result"));
  EXPECT_EQ(0, Number(session.Run("getpos out bytes"), "value")) << "position after the reset";
  EXPECT_EQ(0, Number(session.Run("close out"), "result"));
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

TEST_F(Playback, AResetReturnsWhatIsStillPlaying) {
  // In real time: a second of sound per buffer, so the reset comes while the
  // first plays and the others wait.
  ScriptSession session("");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open out 8000 16 1"), "result"));
  for (int i = 0; i < 3; ++i) session.Run("write tone 440 1000");
  ASSERT_TRUE(WaitForMessages(session.client, "s->c", "REMOTEWODM_WRITE", 3 * 11));
  EXPECT_EQ(0, Number(session.Run("reset out"), "result"));
  std::string all = session.Run("expect-all-returned out 5000");
  EXPECT_EQ(1, Number(all, "ok")) << all;
  ExpectReturnedInOrder(session, 1, 3);
  EXPECT_EQ(0, Number(session.Run("getpos out bytes"), "value"));
  EXPECT_EQ(0, Number(session.Run("close out"), "result"));
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

}  // namespace
