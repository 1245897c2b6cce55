// The format an application opens with: a bare 16-byte PCMWAVEFORMAT at the
// end of its memory, and a format the device does not have.
#include <gtest/gtest.h>

#include <string>

#include "ClientProcess.h"
#include "WaveFormats.h"
#include "WinmmApplication.h"

namespace {

class Format : public ::testing::TestWithParam<Direction> {
 protected:
  HostDriverRegistration registration;
};

std::string DirectionName(const ::testing::TestParamInfo<Direction>& info) {
  return info.param == Direction::Play ? "Play" : "Record";
}

void ExpectWhole(const WAVEFORMATEX& f) {
  EXPECT_EQ(WAVE_FORMAT_PCM, f.wFormatTag);
  EXPECT_GT(f.nChannels, 0);
  EXPECT_GT(f.wBitsPerSample, 0);
  EXPECT_EQ(f.nChannels * f.wBitsPerSample / 8, f.nBlockAlign) << "bits and block align agree";
  EXPECT_EQ(f.nSamplesPerSec * f.nBlockAlign, f.nAvgBytesPerSec) << "byte rate and block align agree";
}

// The page behind the format cannot be touched: reading or writing past its
// 16 bytes ends the process.
TEST_P(Format, APcmFormatAtTheEndOfItsPageOpensWithoutReadingBeyondIt) {
  ASSERT_TRUE(registration.Registered());
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  auto* pages =
      static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * system.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(nullptr, pages);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages + system.dwPageSize, system.dwPageSize, PAGE_NOACCESS, &old));
  auto* pcm = reinterpret_cast<PCMWAVEFORMAT*>(pages + system.dwPageSize - sizeof(PCMWAVEFORMAT));
  pcm->wf.wFormatTag = WAVE_FORMAT_PCM;
  pcm->wf.nChannels = 1;
  pcm->wf.nSamplesPerSec = 22050;
  pcm->wBitsPerSample = 8;
  pcm->wf.nBlockAlign = 1;
  pcm->wf.nAvgBytesPerSec = 22050;
  {
    WaveDevice device(GetParam());
    ASSERT_EQ(MMSYSERR_NOERROR, device.Open(reinterpret_cast<const WAVEFORMATEX*>(pcm), 0, 0, CALLBACK_NULL));
    EXPECT_EQ(22050u, pcm->wf.nSamplesPerSec);
    EXPECT_EQ(8, pcm->wBitsPerSample);
    EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
  }
  EXPECT_EQ(MMSYSERR_NOERROR,
            waveOutOpen(nullptr, 0, reinterpret_cast<const WAVEFORMATEX*>(pcm), 0, 0, WAVE_FORMAT_QUERY))
      << "a query with the bare format";
  VirtualFree(pages, 0, MEM_RELEASE);
}

// 32-bit stereo, which the device does not have: what comes back is one
// whole format, its fields in agreement.
TEST_P(Format, AFormatTheDeviceLacksComesBackWhole) {
  ASSERT_TRUE(registration.Registered());
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  WAVEFORMATEX format = Pcm(44100, 32, 2);
  WaveDevice device(GetParam());
  MMRESULT opened = device.Open(&format, 0, 0, CALLBACK_NULL);
  ASSERT_TRUE(opened == MMSYSERR_NOERROR || opened == WAVERR_BADFORMAT) << opened;
  ExpectWhole(format);
  if (opened == MMSYSERR_NOERROR) {
    EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
  }
}

INSTANTIATE_TEST_SUITE_P(Winmm, Format, ::testing::Values(Direction::Play, Direction::Record), DirectionName);

}  // namespace
