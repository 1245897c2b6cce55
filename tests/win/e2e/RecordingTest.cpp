// Recording through the plug-in's wave-in entry point, with the client
// stand-in recording from a file this test writes or from its own signal:
// what lands in the application's buffers, their headers, position and peak.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eSupport.h"
#include "RegistrySandbox.h"
#include "WaveMessages.h"

namespace {

class Recording : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  DirectDevice device{1};
};

bool Untouched(const std::vector<uint8_t>& data, uint8_t fill) {
  for (uint8_t b : data)
    if (b != fill) return false;
  return true;
}

DWORD Position(DirectDevice& device, UINT asked, UINT* answeredType = nullptr) {
  MMTIME time;
  EXPECT_EQ(0u, device.Position(asked, &time));
  if (answeredType) *answeredType = time.wType;
  return time.wType == TIME_BYTES ? time.u.cb : time.u.sample;
}

TEST_F(Recording, AFileArrivesByteForByteInBuffersOfEverySize) {
  const std::vector<uint8_t> ramp = Ramp16(5000, 37);
  ScratchFile source("ramp.wav");
  ASSERT_TRUE(source.Write(WavImage(PcmFormat{1, 22050, 16}, ramp)));
  ClientProcess client("--fast --record-from " + source.Unix());
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(device.Load());
  ASSERT_EQ(0u, device.Open(Pcm(22050, 16, 1)));
  EXPECT_EQ(22050u, device.format.nSamplesPerSec);

  // One frame, less than a chunk, a chunk, a chunk and a frame, two chunks;
  // the file ends inside the sixth; the seventh gets nothing.
  const std::vector<size_t> sizes = {2, 1000, 1550, 1552, 3100, 4000, 6000};
  for (size_t size : sizes) {
    MMRESULT added = 1;
    device.Add(size, 0xEE, &added);
    EXPECT_EQ(0u, added);
  }
  EXPECT_EQ(0u, device.Start());
  ASSERT_TRUE(device.WaitForReturns(6));
  EXPECT_EQ(10000u, Position(device, TIME_BYTES));

  std::vector<uint8_t> recorded;
  size_t expectedBefore = 0;
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const WAVEHDR& h = device.Header(i);
    size_t expected = std::min(sizes[i], ramp.size() - expectedBefore);
    expectedBefore += expected;
    EXPECT_EQ(expected, h.dwBytesRecorded);
    EXPECT_TRUE(h.dwFlags & WHDR_DONE);
    EXPECT_FALSE(h.dwFlags & WHDR_INQUEUE);
    recorded.insert(recorded.end(), device.Data(i).begin(), device.Data(i).begin() + h.dwBytesRecorded);
    EXPECT_TRUE(Untouched(std::vector<uint8_t>(device.Data(i).begin() + h.dwBytesRecorded, device.Data(i).end()), 0xEE))
        << "nothing written behind the recorded bytes";
  }
  ASSERT_EQ(ramp.size(), recorded.size());
  for (size_t i = 0; i < ramp.size(); ++i) ASSERT_EQ(ramp[i], recorded[i]) << "byte " << i;
  // A buffer travels in chunks of at most 1550 bytes.
  for (auto [total, chunks] : std::vector<std::pair<int, size_t>>{{2, 1}, {1550, 1}, {1552, 2}, {3100, 2}, {2796, 2}})
    EXPECT_EQ(chunks, client
                          .TranscriptWith({"\"c->s\"", "REMOTEWIDM_WIM_DATA\"",
                                           "\"ulTotalSizeOfData\":" + std::to_string(total) + ","})
                          .size())
        << total;

  // The reset hands back the buffer the file could not fill.
  EXPECT_EQ(0u, device.Reset());
  ASSERT_TRUE(device.WaitForReturns(7));
  EXPECT_EQ(0u, device.Header(6).dwBytesRecorded);
  EXPECT_TRUE(Untouched(device.Data(6), 0xEE));
  EXPECT_EQ(0u, Position(device, TIME_BYTES)) << "position after the reset";
  EXPECT_EQ((std::vector<long>{0, 1, 2, 3, 4, 5, 6}), device.Returns()) << "each header once, in order";

  EXPECT_EQ(0u, device.Close());
  EXPECT_EQ(static_cast<UINT>(WIM_CLOSE), CallbackRecorder::Instance().Messages().back());
  EXPECT_EQ(7u, device.Returns().size());
}

TEST_F(Recording, OneBlockFillsOnlyTheOldestOfTwoBuffers) {
  const std::vector<uint8_t> ramp = Ramp16(500, 101);
  ScratchFile source("short.wav");
  ASSERT_TRUE(source.Write(WavImage(PcmFormat{1, 16000, 16}, ramp)));
  ClientProcess client("--fast --record-from " + source.Unix());
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(device.Load());
  ASSERT_EQ(0u, device.Open(Pcm(16000, 16, 1)));
  device.Add(4000);
  device.Add(4000);
  EXPECT_EQ(0u, device.Start());
  ASSERT_TRUE(device.WaitForReturns(1));
  ASSERT_TRUE(client.WaitForTranscript({"\"c->s\"", "REMOTEWIDM_WIM_DATA\"", "\"dwBytesRecorded\":1000"}));
  // The client's answer to a query comes after the block it sent: once it is
  // read, the driver has handled everything that came with the block.
  DWORD vorLevel = 0;
  ASSERT_EQ(static_cast<DWORD>(MMSYSERR_NOERROR),
            device.Message(WIDM_GETVORLEVEL, reinterpret_cast<DWORD_PTR>(&vorLevel)));
  EXPECT_EQ((std::vector<long>{0}), device.Returns());
  EXPECT_EQ(1000u, device.Header(0).dwBytesRecorded);
  EXPECT_EQ(ramp, std::vector<uint8_t>(device.Data(0).begin(), device.Data(0).begin() + 1000));
  EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE), device.Header(1).dwFlags) << "still queued";
  EXPECT_TRUE(Untouched(device.Data(1), 0xEE));

  UINT type = 0;
  EXPECT_EQ(500u, Position(device, TIME_MS, &type)) << "half the bytes, as samples";
  EXPECT_EQ(static_cast<UINT>(TIME_SAMPLES), type);

  EXPECT_EQ(0u, device.Reset());
  ASSERT_TRUE(device.WaitForReturns(2));
  EXPECT_EQ((std::vector<long>{0, 1}), device.Returns());
  EXPECT_EQ(0u, device.Close());
}

TEST_F(Recording, ShortCompletionsLeaveDataAndPositionAlone) {
  ClientProcess client("--fast --short-completions --record-signal tone");
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(device.Load());
  ASSERT_EQ(0u, device.Open(Pcm(16000, 16, 1)));
  device.Add(3200);
  device.Add(3200);
  EXPECT_EQ(0u, device.Start());
  ASSERT_TRUE(device.WaitForReturns(2));
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(3200u, device.Header(i).dwBytesRecorded) << "the client's count";
    EXPECT_TRUE(device.Header(i).dwFlags & WHDR_DONE);
    EXPECT_TRUE(Untouched(device.Data(i), 0xEE)) << "no data comes with a short completion";
  }
  EXPECT_EQ(0u, Position(device, TIME_BYTES));
  std::vector<std::string> shorts = Messages(client, "c->s", "REMOTEWIDM_WIM_DATA_SHORT");
  ASSERT_EQ(2u, shorts.size());
  EXPECT_TRUE(Messages(client, "c->s", "REMOTEWIDM_WIM_DATA").empty());
  DWORD peak = 0xABABABAB;
  EXPECT_EQ(0u, device.Message(WIDM_GETPEAK, reinterpret_cast<DWORD_PTR>(&peak)));
  EXPECT_EQ(Number(shorts.back(), "wPeak"), static_cast<long long>(peak));
  EXPECT_GT(peak, 0u);

  EXPECT_EQ(0u, device.Reset());
  EXPECT_EQ(0u, device.Close());
  EXPECT_EQ((std::vector<long>{0, 1}), device.Returns());
}

TEST_F(Recording, AResetBeforeTheStartReturnsEveryQueuedBuffer) {
  ClientProcess client("--fast --record-signal tone");
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(device.Load());
  ASSERT_EQ(0u, device.Open(Pcm(22050, 16, 1)));
  for (size_t size : {100, 2000, 8820}) device.Add(size);
  EXPECT_TRUE(WaitForMessages(client, "s->c", "REMOTEWIDM_ADDBUFFER", 3));
  EXPECT_EQ(0u, device.Reset());
  ASSERT_TRUE(device.WaitForReturns(3));
  EXPECT_EQ((std::vector<long>{0, 1, 2}), device.Returns());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(0u, device.Header(i).dwBytesRecorded);
    EXPECT_TRUE(Untouched(device.Data(i), 0xEE));
  }
  EXPECT_EQ(0u, Position(device, TIME_BYTES));
  EXPECT_EQ(0u, device.Close());
  EXPECT_EQ(3u, device.Returns().size());
}

// The client keeps time as a dictation device does: a host that keeps its
// buffers queued loses nothing, one that holds its only buffer back for
// longer than the device's store loses sound, and the client's transcript
// says where and how much.
TEST(RecordingInRealTime, SoundIsLostOnlyWhenTheHostHoldsItsBuffersBackLongerThanTheDeviceStores) {
  struct Case {
    const char* name;
    int buffers;       // queued at the start
    DWORD holdBackMs;  // after the first buffer is back, before it is queued again
    int storeMs;       // the device's store
  };
  // Kept queued, the device has its usual 2 s store: a host that a busy
  // machine holds up for a moment still loses nothing, as with a real device.
  const Case cases[] = {{"buffers kept queued", 4, 0, 2000}, {"the one buffer held back", 1, 1500, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrySandbox registry = RegistrySandbox::ForDriver();
    ScriptSession session("--record-signal tone --device-store-ms " + std::to_string(c.storeMs));
    ASSERT_TRUE(session.Started());
    session.Run("load");
    ASSERT_EQ(0, Number(session.Run("open in 16000 16 1"), "result"));
    for (int i = 0; i < c.buffers; ++i) session.Run("addbuffer 3200");
    session.Run("start");
    // Eight buffers of 100 ms come back, each queued again as it does.
    for (int i = 0; i < 8; ++i) {
      std::string back = session.Run("wait WIM_DATA 5000");
      ASSERT_EQ("ok", Field(back, "result")) << back;
      if (i == 0 && c.holdBackMs) session.Run("sleep " + std::to_string(c.holdBackMs));
      session.Run("requeue " + std::to_string(Number(back, "header")));
    }
    session.Run("reset in");
    std::string all = session.Run("expect-all-returned in 5000");
    EXPECT_EQ(1, Number(all, "ok")) << all;
    EXPECT_EQ(0, Number(session.Run("close in"), "result"));
    session.Run("free");
    EXPECT_EQ(0, session.Quit());

    ASSERT_TRUE(session.client.WaitForTranscript({"\"event\":\"record_stopped\""}));
    std::string stopped = session.client.TranscriptWith({"\"event\":\"record_stopped\""}).at(0);
    std::vector<std::string> losses = session.client.TranscriptWith({"\"event\":\"record_lost\""});
    if (!c.holdBackMs) {
      EXPECT_EQ(0, Number(stopped, "lost_samples")) << stopped;
      EXPECT_TRUE(losses.empty());
      continue;
    }
    EXPECT_GT(Number(stopped, "lost_samples"), 0) << stopped;
    ASSERT_EQ(1u, losses.size());
    // Kept: the first buffer and the store's 300 ms; the loss begins after them.
    EXPECT_EQ(1600 + 4800, Number(losses[0], "position")) << losses[0];
    EXPECT_EQ(3200 + 9600, Number(losses[0], "stream_position")) << losses[0];
    EXPECT_EQ(Number(stopped, "lost_samples"), Number(losses[0], "samples"));
  }
}

}  // namespace
