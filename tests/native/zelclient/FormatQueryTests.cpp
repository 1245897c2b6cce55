// REMOTE_OPEN with WAVE_FORMAT_QUERY in its flags: "would the device open in
// this format exactly?", answered without opening anything.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>

#include "ClientUnderTest.h"
#include "FormatNegotiation.h"
#include "FormatHelpers.h"
#include "ScriptedServer.h"

namespace {

// Base flags of each query here. Some tests add 0x0008, a bit that plays no part in the query, to
// show that the reply returns the whole flag word.
constexpr uint32_t kQueryFlags = kCallbackFunction | ZEL_WAVE_FORMAT_QUERY;

// A query's reply carries the format as asked, cbSize included.
void ExpectSameFormat(const ZELWAVEFORMAT& actual, const ZELWAVEFORMAT& expected) {
  ExpectFormat(actual, expected);
  // ExpectFormat leaves cbSize out, so it is compared here. A query echoes the request unchanged,
  // whereas an open may answer with a replaced format.
  EXPECT_EQ(actual.cbSize, expected.cbSize);
}

// There is no field for an answered format: whatever the result, the reply must repeat asked.
// mmResult is the answer to the query alone, not to an open of the same format.
struct QueryCase {
  const char* name;
  std::vector<std::string> options;
  ZELWAVEFORMAT asked;
  uint32_t mmResult;
};

TEST(ZelClientFormatQuery, AnswersWhetherTheFormatOpensExactlyAndEchoesTheRequest) {
  const QueryCase cases[] = {
      {"supported", {}, Pcm(16000, 16, 1), 0},
      {"supported 8-bit stereo", {}, Pcm(9600, 8, 2), 0},
      {"a rate an open would replace by the nearest", {}, Pcm(44000, 16, 1), 32},
      {"a bit depth an open would replace", {}, Pcm(22050, 24, 1), 32},
      {"not PCM", {}, WithTag(Pcm(11025, 16, 1), 0x0098), 32},
      {"inconsistent block alignment", {}, WithBlockAlign(Pcm(8000, 16, 1), 4), 32},
      {"bad-format mode, supported", {"--bad-format"}, Pcm(22050, 8, 1), 0},
      {"bad-format mode, unsupported", {"--bad-format"}, Pcm(44000, 16, 1), 32},
      {"own format list, listed", {"--format", "22050/16/1"}, Pcm(22050, 16, 1), 0},
      {"own format list, not listed", {"--format", "22050/16/1"}, Pcm(16000, 16, 1), 32},
      {"forced result", {"--open-result", "4"}, Pcm(16000, 16, 1), 4},
  };
  // The open that ends each round uses 16000/16/1 whatever the case asked, so a case whose query
  // got 32 still expects 0 there. With the list 22050/16/1 it also expects 0, because an open
  // takes the nearest entry instead of refusing. Only the forced result makes it 4.
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One client serves both queries and the open after them, so a query that left the device open
    // would show up as a 4 in the next open.
    ClientUnderTest client(c.options);
    ASSERT_TRUE(client.Started());
    ScriptedServer server(client.Port());
    for (uint32_t type : {REMOTE_DEVICE_WAVE_IN, REMOTE_DEVICE_WAVE_OUT}) {
      ZELREMOTEOPEN reply = server.Open(type, c.asked, kQueryFlags | 0x0008, 7);
      EXPECT_EQ(reply.wMessageId, REMOTE_OPEN);
      EXPECT_EQ(reply.uDeviceType, type);
      EXPECT_EQ(reply.mmResult, c.mmResult);
      // Holds for refused queries too: 44000 must come back as 44000, not as the 44100 an open
      // would offer.
      ExpectSameFormat(reply.wavFormat, c.asked);
      EXPECT_EQ(reply.dwFlags, kQueryFlags | 0x0008);
      EXPECT_EQ(reply.uMappedDeviceID, 7u);
    }
    // Two queries on one connection, and neither left anything open.
    EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(16000, 16, 1)).mmResult, c.mmResult == 4 ? 4u : 0u);
  }
}

// The device type is checked before the forced result applies: with 10 forced, types 0 and 3 still
// give 2.
TEST(ZelClientFormatQuery, AnUnknownDeviceTypeIsABadDeviceEvenWhenTheResultIsForced) {
  // The first element is spelled out as a vector because a bare brace list gives the loop no type
  // to deduce. It stands for a client without options.
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--open-result", "10"}}) {
    ClientUnderTest client(options);
    ASSERT_TRUE(client.Started());
    ScriptedServer server(client.Port());
    for (uint32_t type : {0u, 3u}) EXPECT_EQ(server.Open(type, Pcm(16000, 16, 1), kQueryFlags).mmResult, 2u);
  }
}

TEST(ZelClientFormatQuery, NothingIsOpenedByAQuery) {
  ClientUnderTest client({"--fast", "--record-signal", "tone"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  // A supported format is used on purpose: a query answered with 0 is the one that could be
  // mistaken for a successful open.
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1), kQueryFlags).mmResult, 0u);
  // No device to record into, and no close to acknowledge.
  server.AddBuffer(320);
  server.Command(REMOTEWIDM_START);
  // Checked before the close is sent, so that a recorded block and a close acknowledgement cannot
  // be confused with each other.
  EXPECT_TRUE(server.Silent(300));
  server.Close(REMOTE_DEVICE_WAVE_IN);
  // An open device would answer with the bare REMOTE_CLOSE id, so silence shows that there was
  // nothing to close.
  EXPECT_TRUE(server.Silent(300));

  auto events = client.TranscriptWith({{"event", "format_query"}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["detail"], "answered without opening the device");
  auto transcript = client.Transcript();
  // The event is looked up by comparing whole transcript entries, which finds the right one
  // because exactly one format_query was counted above.
  auto at = std::find(transcript.begin(), transcript.end(), events[0]);
  ASSERT_NE(at, transcript.end());
  // Must come before the entry after the event is read: the event could be the last line of the
  // transcript.
  ASSERT_NE(at + 1, transcript.end());
  EXPECT_EQ((*(at + 1))["dir"], "c->s") << "the event comes just before the reply";
  EXPECT_EQ((*(at + 1))["name"], "REMOTE_OPEN");

  // The open that follows is the first: it opens, and records.
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  server.AddBuffer(320);
  server.Command(REMOTEWIDM_START);
  RecordedBlock block;
  ASSERT_TRUE(ReadRecordedBlock(server, block));
  // 320 bytes are 160 samples of 16-bit mono, 10 ms at 16000 Hz, so the buffer came back full.
  EXPECT_EQ(block.last.dwBytesRecorded, 320u);
  EXPECT_EQ(client.TranscriptWith({{"event", "format_query"}}).size(), 1u) << "an open is no query";
}

// The device is opened as 8000/8/1, then queried once with a format that is supported and once
// with one that is not. A second open, the playback position and the output file then each show
// that the first format is still in force.
TEST(ZelClientFormatQuery, AnOpenDeviceStaysAsItIsInItsOwnFormat) {
  ClientUnderTest client({"--fast", "--play-out", "@DIR@/played.wav"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 0u);
  // Answered as for a closed device: never "allocated".
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(44100, 16, 2), kQueryFlags).mmResult, 0u);
  ZELREMOTEOPEN refused = server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(44000, 16, 2), kQueryFlags);
  EXPECT_EQ(refused.mmResult, 32u);
  ExpectSameFormat(refused.wavFormat, Pcm(44000, 16, 2));
  // The 4 shows that neither the accepted nor the refused query closed the device.
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 4u) << "still open";

  // In 8-bit mono each byte is one frame, so these 800 bytes must give 800 frames in the file.
  // Taken as 16-bit stereo they would be only 200.
  server.Write(Bytes(800, 200));
  Bytes done = server.ReadUntil(REMOTEWODM_WOM_DONE);
  ZELREMOTEWOMDONE womDone;
  ASSERT_TRUE(Decode(done.data(), done.size(), womDone));
  EXPECT_EQ(womDone.peakSignal.dwPosition, 800u);
  server.Close(REMOTE_DEVICE_WAVE_OUT);
  // The client is still running when the file is read below, so the test first waits for the close
  // to be acknowledged.
  EXPECT_EQ(server.Read(), (Bytes{REMOTE_CLOSE, 0}));

  SF_INFO info{};
  SNDFILE* played = sf_open(client.Path("played.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(played, nullptr);
  EXPECT_EQ(info.samplerate, 8000) << "played in the format of the open, not of a query";
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.frames, 800);
  sf_close(played);
}

}  // namespace
