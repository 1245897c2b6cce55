// Sessions through the host driver against the client stand-in: what the
// plug-in is handed is what the application handed the host driver, so the
// sound arrives byte for byte both ways and the callbacks name its headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallbackRecorder.h"
#include "ClientProcess.h"
#include "DriverContract.h"
#include "E2eSupport.h"
#include "HostDriverModule.h"
#include "HostedDevice.h"
#include "RegistrySandbox.h"

namespace {

class Forwarding : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  HostDriverModule driver;
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t size) {
  return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + size);
}

TEST_F(Forwarding, ARecordingArrivesByteForByteInTheApplicationsBuffers) {
  const std::vector<uint8_t> ramp = Ramp16(3000, 41);
  ScratchFile source("ramp.wav");
  ASSERT_TRUE(source.Write(WavImage(PcmFormat{1, 16000, 16}, ramp)));
  ClientProcess client("--fast --record-from " + source.Unix());
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(driver.Start());
  HostedDevice device(driver, true);
  ASSERT_EQ(0u, device.Open(Pcm(16000)));
  const std::vector<size_t> sizes = {2000, 1552, 2448};
  for (size_t size : sizes) EXPECT_EQ(0u, device.Add(std::vector<uint8_t>(size, 0xEE)));
  EXPECT_EQ(0u, device.Message(WIDM_START));
  ASSERT_TRUE(device.WaitForReturns(sizes.size()));
  EXPECT_EQ((std::vector<long>{0, 1, 2}), device.Returns()) << "each header once, in order";

  size_t offset = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sizes[i], device.Header(i).dwBytesRecorded);
    EXPECT_TRUE(device.Header(i).dwFlags & WHDR_DONE);
    EXPECT_EQ(Slice(ramp, offset, sizes[i]), device.Data(i));
    offset += sizes[i];
  }
  MMTIME position{};
  position.wType = TIME_BYTES;
  EXPECT_EQ(0u, device.Message(WIDM_GETPOS, reinterpret_cast<DWORD_PTR>(&position), sizeof position));
  EXPECT_EQ(static_cast<DWORD>(ramp.size()), position.u.cb);

  // The plug-in's own messages pass with their values.
  EXPECT_EQ(0u, device.Message(WIDM_SETVORLEVEL, 37));
  DWORD level = 0;
  EXPECT_EQ(0u, device.Message(WIDM_GETVORLEVEL, reinterpret_cast<DWORD_PTR>(&level)));
  EXPECT_EQ(37u, level);

  EXPECT_EQ(0u, device.Message(WIDM_RESET));
  EXPECT_EQ(0u, device.Close());
  std::vector<UINT> messages = CallbackRecorder::Instance().Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(static_cast<UINT>(WIM_OPEN), messages.front());
  EXPECT_EQ(static_cast<UINT>(WIM_CLOSE), messages.back());
  for (const RecordedCallback& call : CallbackRecorder::Instance().Calls())
    EXPECT_EQ(0xC0FFEEu, call.instance) << "the application's instance, as it opened with";
}

TEST_F(Forwarding, APlaybackReachesTheClientByteForByte) {
  const std::vector<uint8_t> ramp = Ramp16(4000, 29);
  ScratchFile played("played.wav");
  ClientProcess client("--fast --play-out " + played.Unix());
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(driver.Start());
  HostedDevice device(driver, false);
  ASSERT_EQ(0u, device.Open(Pcm(22050)));
  const std::vector<size_t> sizes = {3000, 1548, 3452};
  size_t offset = 0;
  for (size_t size : sizes) {
    EXPECT_EQ(0u, device.Add(Slice(ramp, offset, size)));
    offset += size;
  }
  ASSERT_TRUE(device.WaitForReturns(sizes.size()));
  EXPECT_EQ((std::vector<long>{0, 1, 2}), device.Returns()) << "each header once, in order";
  EXPECT_EQ(0u, device.Close());

  WavContents heard;
  std::string error;
  ASSERT_TRUE(ReadWavFile(played.Windows(), &heard, &error)) << error;
  EXPECT_EQ(22050u, heard.format.samplesPerSec);
  EXPECT_EQ(ramp, heard.data);
}

}  // namespace
