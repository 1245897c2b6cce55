// The application's wave structures as this kind of process lays them out
// (x64 or x86, from the platform's own headers), and the header image the
// driver puts on the wire from them: the same 32 bytes from either, whatever
// the pointer-sized members hold.
#include "SessionFixture.h"

#include <stddef.h>

#include <numeric>

namespace {

constexpr bool kX64 = sizeof(void*) == 8;

struct Layout {
  const char* what;
  size_t actual;
  size_t x64;
  size_t x86;
};

TEST(Layouts, WaveStructuresOfThisKindOfProcess) {
  const Layout layouts[] = {
      {"sizeof(WAVEHDR)", sizeof(WAVEHDR), 48, 32},
      {"WAVEHDR.lpData", offsetof(WAVEHDR, lpData), 0, 0},
      {"WAVEHDR.dwBufferLength", offsetof(WAVEHDR, dwBufferLength), 8, 4},
      {"WAVEHDR.dwBytesRecorded", offsetof(WAVEHDR, dwBytesRecorded), 12, 8},
      {"WAVEHDR.dwUser", offsetof(WAVEHDR, dwUser), 16, 12},
      {"WAVEHDR.dwFlags", offsetof(WAVEHDR, dwFlags), 24, 16},
      {"WAVEHDR.dwLoops", offsetof(WAVEHDR, dwLoops), 28, 20},
      {"WAVEHDR.lpNext", offsetof(WAVEHDR, lpNext), 32, 24},
      {"WAVEHDR.reserved", offsetof(WAVEHDR, reserved), 40, 28},
      {"sizeof(WAVEOPENDESC)", sizeof(WAVEOPENDESC), 44, 24},
      {"WAVEOPENDESC.hWave", offsetof(WAVEOPENDESC, hWave), 0, 0},
      {"WAVEOPENDESC.lpFormat", offsetof(WAVEOPENDESC, lpFormat), 8, 4},
      {"WAVEOPENDESC.dwCallback", offsetof(WAVEOPENDESC, dwCallback), 16, 8},
      {"WAVEOPENDESC.dwInstance", offsetof(WAVEOPENDESC, dwInstance), 24, 12},
      {"WAVEOPENDESC.uMappedDeviceID", offsetof(WAVEOPENDESC, uMappedDeviceID), 32, 16},
      {"WAVEOPENDESC.dnDevNode", offsetof(WAVEOPENDESC, dnDevNode), 36, 20},
      {"sizeof(MMTIME)", sizeof(MMTIME), 12, 12},
      {"MMTIME.wType", offsetof(MMTIME, wType), 0, 0},
      {"MMTIME.u.ms", offsetof(MMTIME, u.ms), 4, 4},
      {"sizeof(WAVEFORMATEX)", sizeof(WAVEFORMATEX), 18, 18},
      // The record's own view of the application's header.
      {"sizeof(ZELWAVEHDR)", sizeof(ZELWAVEHDR), 48, 32},
      {"ZELWAVEHDR.dwBytesRecorded", offsetof(ZELWAVEHDR, dwBytesRecorded), 12, 8},
      {"ZELWAVEHDR.dwFlags", offsetof(ZELWAVEHDR, dwFlags), 24, 16},
  };
  for (const Layout& l : layouts) EXPECT_EQ(kX64 ? l.x64 : l.x86, l.actual) << l.what;
}

// Every member of the application's header set, the pointer-sized ones to
// their widest: the image carries only the four 32-bit members, each at its
// place, and zeros for the pointers, so nothing of a pointer's width can cut
// or shift it.
class HeaderImage : public SessionTest {
 protected:
  void Open(DWORD deviceType) {
    ASSERT_EQ(0u, OpenAccepted(deviceType));
    ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
    CallbackRecorder::Instance().Clear();
  }
  // The client gives the device up, which hands the header back: it is the
  // fixture's, so it outlives the receiver thread that writes to it.
  void HandBack(UINT message) {
    SendToDriver({REMOTE_DISCONNECT, 0});
    ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
    EXPECT_EQ(message, CallbackRecorder::Instance().Calls()[0].message);
  }
  void Fill(DWORD length) {
    samples.resize(length);
    std::iota(samples.begin(), samples.end(), '\x01');
    header.lpData = samples.data();
    header.dwBufferLength = length;
    header.dwBytesRecorded = 0x11223344;
    header.dwUser = ~DWORD_PTR(0);
    header.dwFlags = WHDR_PREPARED | 0x00AB0000;
    header.dwLoops = 0x55667788;
    header.lpNext = reinterpret_cast<WAVEHDR*>(~DWORD_PTR(0));
    header.reserved = ~DWORD_PTR(0) - 1;
  }
  WAVEHDR header{};
  std::vector<char> samples;
  static WAVEHDR32 Expected(DWORD length) {
    WAVEHDR32 image;
    image.dwBufferLength = length;
    image.dwBytesRecorded = 0x11223344;
    image.dwFlags = WHDR_PREPARED | 0x00AB0000;
    image.dwLoops = 0x55667788;
    return image;
  }
};

TEST_F(HeaderImage, ARecordBufferIsAnnouncedWithTheImageAndTheApplicationsHeaderSize) {
  Open(kDeviceWaveIn);
  Fill(3200);
  ASSERT_EQ(0u, WaveWrite(kDeviceWaveIn, &header, sizeof header));

  ZELREMOTEWIDMADDBUFFER expected;
  expected.wavHdr = Expected(3200);
  expected.dwWaveHdrSize = kX64 ? 48 : 32;
  EXPECT_EQ(Bytes(expected), client->ReadExact(ZELREMOTEWIDMADDBUFFER::kWireSize));
  ExpectMarkerNext("the announcement only");
  HandBack(WIM_DATA);
}

TEST_F(HeaderImage, APlaybackBlockStartsWithTheImageBeforeTheSamples) {
  Open(kDeviceWaveOut);
  Fill(100);
  ASSERT_EQ(0u, WaveWrite(kDeviceWaveOut, &header, sizeof header));

  auto bytes = client->ReadExact(ZELREMOTEWODMWRITE::kWireSize);
  ZELREMOTEWODMWRITE chunk;
  ASSERT_TRUE(Decode(bytes.data(), bytes.size(), chunk));
  ASSERT_EQ(100u + PLAYBACK_BLOCK_HEAD_SIZE, chunk.usActualBufferSize);
  ZELBLOCKASSEMBLY assembly;
  AddPlaybackChunk(assembly, chunk);
  WAVEHDR32 image;
  const uint8_t* received = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(SplitPlaybackBlock(assembly.block.data(), assembly.block.size(), image, received, count));
  EXPECT_EQ(Encode(Expected(100)), Encode(image));
  ASSERT_EQ(100u, count);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), reinterpret_cast<const char*>(received)));
  ExpectMarkerNext("one chunk only");
  HandBack(WOM_DONE);
}

}  // namespace
