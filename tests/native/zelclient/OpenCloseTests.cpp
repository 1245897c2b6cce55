// REMOTE_OPEN negotiation and REMOTE_CLOSE acknowledgement.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <vector>

#include "ClientUnderTest.h"
#include "FormatHelpers.h"
#include "ScriptedServer.h"

namespace {

// requested and answered differ where the client replaces a format. A refusal can carry a
// replacement too: bad-format mode answers 44000 with result 32 and 44100 as the format.
struct OpenCase {
  const char* name;
  std::vector<std::string> options;
  ZELWAVEFORMAT requested;
  ZELWAVEFORMAT answered;
  uint32_t mmResult;
};

TEST(ZelClientOpen, NegotiatesTheFormatAndEchoesFlagsAndDeviceId) {
  // Some answers worked out: 14000 is 2000 away from both 12000 and 16000, and the higher rate
  // wins. With the list 22050/16/1 and 8000/8/2, a request for 16000/16/1 gets the first entry,
  // 6050 away instead of 8000. A block alignment of 4 for 16-bit mono comes back as the regular 2.
  const OpenCase cases[] = {
      {"supported", {}, Pcm(16000, 16, 1), Pcm(16000, 16, 1), 0},
      {"supported 8-bit stereo", {}, Pcm(9600, 8, 2), Pcm(9600, 8, 2), 0},
      {"nearest rate", {}, Pcm(44000, 16, 1), Pcm(44100, 16, 1), 0},
      {"nearest of everything", {}, Pcm(96000, 24, 6), Pcm(48000, 16, 2), 0},
      {"rate tie goes up", {}, Pcm(14000, 16, 1), Pcm(16000, 16, 1), 0},
      {"not PCM", {}, WithTag(Pcm(11025, 16, 1), 0x0098), Pcm(11025, 16, 1), 0},
      {"inconsistent block alignment", {}, WithBlockAlign(Pcm(8000, 16, 1), 4), Pcm(8000, 16, 1), 0},
      {"bad-format mode refuses", {"--bad-format"}, Pcm(44000, 16, 1), Pcm(44100, 16, 1), 32},
      {"bad-format mode accepts supported", {"--bad-format"}, Pcm(22050, 8, 1), Pcm(22050, 8, 1), 0},
      {"own format list", {"--format", "22050/16/1", "--format", "8000/8/2"}, Pcm(16000, 16, 1), Pcm(22050, 16, 1), 0},
      {"forced result", {"--open-result", "4"}, Pcm(16000, 16, 1), Pcm(16000, 16, 1), 4},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t type : {REMOTE_DEVICE_WAVE_IN, REMOTE_DEVICE_WAVE_OUT}) {
      // Each device type gets a fresh client, because a successful open keeps the device and the
      // second type would be answered with 4.
      ClientUnderTest client(c.options);
      ASSERT_TRUE(client.Started());
      ScriptedServer server(client.Port());
      ZELREMOTEOPEN reply = server.Open(type, c.requested, kCallbackFunction | 0x0008, 7);
      EXPECT_EQ(reply.wMessageId, REMOTE_OPEN);
      EXPECT_EQ(reply.mmResult, c.mmResult);
      // ExpectFormat does not look at cbSize, so these cases say nothing about it.
      ExpectFormat(reply.wavFormat, c.answered);
      EXPECT_EQ(reply.dwFlags, kCallbackFunction | 0x0008);
      EXPECT_EQ(reply.uMappedDeviceID, 7u);
    }
  }
}

TEST(ZelClientOpen, ARefusedOpenLeavesTheDeviceClosed) {
  ClientUnderTest client({"--bad-format", "--fast"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(44000, 16, 1)).mmResult, 32u);
  server.AddBuffer(100);
  server.Command(REMOTEWIDM_START);
  // Had the refused open left a device behind, the queued buffer and the start would bring
  // recorded data.
  EXPECT_TRUE(server.Silent(300));
  // 44100 is the rate bad-format mode offers in place of 44000, so a host can retry with it on the
  // same connection. A 0 instead of 4 also shows that the refusal allocated nothing.
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(44100, 16, 1)).mmResult, 0u);
}

TEST(ZelClientOpen, ASecondOpenOfAnOpenDeviceIsRefusedAsAllocated) {
  ClientUnderTest client;
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(16000, 16, 1)).mmResult, 0u);
  // The second open names the other device type and is still refused: wave-in and wave-out share
  // one device.
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 4u);
}

// A missing file is refused at the start (BadInputTests); one that is no
// longer audio by the time of the open fails that open.
TEST(ZelClientOpen, ARecordFileThatBecameUnreadableFailsTheWaveInOpen) {
  TemporaryFile source("", ".wav");
  {
    SF_INFO info{};
    // Rate, channels and sample width match the open below, so the format of the recording cannot
    // be what makes it fail.
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(source.Path().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> silence(1600, 0);
    sf_writef_short(file, silence.data(), 1600);
    sf_close(file);
  }
  ClientUnderTest client({"--record-from", source.Path()});
  // The client has to start while the file is still valid audio. Spoiling it earlier would test
  // the check at the start instead of the open.
  ASSERT_TRUE(client.Started());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the open is sent.
  std::ofstream(source.Path(), std::ios::binary | std::ios::trunc) << "no longer audio";
  ScriptedServer server(client.Port());
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 1u);
  // Playback does not need the record file, and the failed wave-in open has not left the device
  // allocated, which would give 4 here.
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(16000, 16, 1)).mmResult, 0u);
}

TEST(ZelClientClose, AnOpenDeviceIsAcknowledgedWithTheBareIdAndAClosedOneNotAtAll) {
  ClientUnderTest client;
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  server.Close(REMOTE_DEVICE_WAVE_IN);
  EXPECT_TRUE(server.Silent(300));

  // Both types run on one client, so the second open also shows that the first close really
  // released the device.
  for (uint32_t type : {REMOTE_DEVICE_WAVE_IN, REMOTE_DEVICE_WAVE_OUT}) {
    ASSERT_EQ(server.Open(type, Pcm(8000, 16, 1)).mmResult, 0u);
    server.Close(type);
    Bytes ack = server.Read();
    // The whole message is the 16-bit id, low byte first, with nothing after it.
    EXPECT_EQ(ack, (Bytes{REMOTE_CLOSE, 0}));
  }
  // The device was closed by the last round of the loop, so a repeated close is as silent as one
  // before any open.
  server.Close(REMOTE_DEVICE_WAVE_OUT);
  EXPECT_TRUE(server.Silent(300));
}

TEST(ZelClientClose, BuffersStillQueuedComeBackBeforeTheAcknowledgement) {
  ClientUnderTest client;
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 0u);
  // 40000 bytes at 8000 bytes per second last 5 s, and the client runs in real time, so both
  // blocks are still unfinished when the close arrives.
  server.Write(Bytes(40000, 128));
  server.Write(Bytes(40000, 128));
  server.Close(REMOTE_DEVICE_WAVE_OUT);
  for (int i = 0; i < 2; ++i) {
    // Takes the very next message instead of searching for a WOM_DONE, so an acknowledgement sent
    // too early fails the test.
    Bytes done = server.Read();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(GetWireU16(done.data()), REMOTEWODM_WOM_DONE);
  }
  EXPECT_EQ(server.Read(), (Bytes{REMOTE_CLOSE, 0}));
}

}  // namespace
