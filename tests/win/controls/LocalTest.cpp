// Controls answered without the client: the fixed capabilities, and the signal
// and peak the receiver thread last stored.
#include <string.h>

#include <string>
#include <vector>

#include "ControlsFixture.h"
#include "WAVECUST.h"

namespace {

// Neither zero nor part of any expected result, so bytes the driver left alone can be told from
// zeros it wrote.
constexpr uint8_t kFill = 0xCC;

// The call is told size, and copied is the smaller of that and the structure: 48 bytes for
// WAVEINCAPSA, 52 for WAVEOUTCAPSA with its extra dwSupport. The name becomes the suffix of the
// test's name.
struct CapsCase {
  const char* name;
  DWORD deviceType;
  DWORD size;
  size_t copied;
};

// Found by the test framework through the argument's namespace; without it a failing case would be
// shown as raw bytes.
void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.name; }

class DeviceCaps : public ControlsTest, public ::testing::WithParamInterface<CapsCase> {};

TEST_P(DeviceCaps, CopyTheSmallerOfStructureAndBuffer) {
  const CapsCase& c = GetParam();
  // Larger than every size passed in, so a write past the permitted end lands in the buffer and is
  // noticed.
  std::vector<uint8_t> buffer(128, kFill);
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetDevCaps(c.deviceType, buffer.data(), c.size));

  // The expected structure is built whole, and only its first bytes are compared. In WaveOutPart,
  // with size 11, bytes 0 to 10 must equal the image and bytes 11 to 127 must still be the fill.
  std::vector<uint8_t> image(64, 0);
  if (c.deviceType == 1) {
    WAVEINCAPSA caps = {};
    caps.vDriverVersion = 1;
    strcpy(caps.szPname, "Quendal Extensions Record");
    caps.dwFormats = WAVE_FORMAT_1M16;
    caps.wChannels = 1;
    memcpy(image.data(), &caps, sizeof caps);
  } else {
    WAVEOUTCAPSA caps = {};
    caps.vDriverVersion = 1;
    strcpy(caps.szPname, "Quendal Extensions Playback");
    caps.dwFormats = WAVE_FORMAT_1M16;
    caps.wChannels = 1;
    caps.dwSupport = WAVECAPS_VOLUME;
    memcpy(image.data(), &caps, sizeof caps);
  }
  for (size_t i = 0; i < buffer.size(); ++i) {
    // Assertions end the test at the first wrong byte instead of reporting up to 128 of them.
    if (i < c.copied)
      ASSERT_EQ(image[i], buffer[i]) << "byte " << i;
    else
      ASSERT_EQ(kFill, buffer[i]) << "byte " << i << " is beyond what may be written";
  }
  EXPECT_TRUE(ControlTexts().empty());
  ExpectNothingSent();
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeviceCaps,
                         ::testing::Values(CapsCase{"WaveInWhole", 1, 100, 48}, CapsCase{"WaveOutWhole", 2, 100, 52},
                                           CapsCase{"WaveInExact", 1, 48, 48}, CapsCase{"WaveOutExact", 2, 52, 52},
                                           CapsCase{"WaveInNothing", 1, 0, 0}, CapsCase{"WaveOutNothing", 2, 0, 0},
                                           CapsCase{"WaveInPart", 1, 10, 10}, CapsCase{"WaveOutPart", 2, 11, 11}),
                         [](const ::testing::TestParamInfo<CapsCase>& info) { return std::string(info.param.name); });

TEST_F(ControlsTest, DeviceCapsFieldsAreTheFixedOnes) {
  WAVEINCAPSA in;
  WAVEOUTCAPSA out;
  // The fill shows that the zero fields checked below were written and not merely left alone.
  memset(&in, kFill, sizeof in);
  memset(&out, kFill, sizeof out);
  ASSERT_EQ(MMSYSERR_NOERROR, WaveGetDevCaps(1, &in, sizeof in));
  ASSERT_EQ(MMSYSERR_NOERROR, WaveGetDevCaps(2, &out, sizeof out));
  EXPECT_EQ(0, in.wMid);
  EXPECT_EQ(0, in.wPid);
  EXPECT_EQ(1u, in.vDriverVersion);
  EXPECT_STREQ("Quendal Extensions Record", in.szPname);
  // The name has 25 characters and a terminator, so the remaining 6 of its 32 bytes start at index
  // 26.
  EXPECT_EQ(std::vector<char>(32 - 26, 0), std::vector<char>(in.szPname + 26, in.szPname + 32)) << "zero-padded";
  // WAVE_FORMAT_1M16 and WAVECAPS_VOLUME both have the value 4. The plain numbers check what
  // callers receive without relying on the names.
  EXPECT_EQ(0x4u, in.dwFormats);
  EXPECT_EQ(1, in.wChannels);
  EXPECT_EQ(0, in.wReserved1);
  EXPECT_STREQ("Quendal Extensions Playback", out.szPname);
  EXPECT_EQ(0x4u, out.dwFormats);
  EXPECT_EQ(1, out.wChannels);
  EXPECT_EQ(0x4u, out.dwSupport);
}

// Unlike the device capabilities, this word is never copied in part: fewer than four bytes are
// refused and the buffer stays untouched, so both words remain 0xCCCCCCCC. With 8 bytes allowed,
// still only the first word is written.
TEST_F(ControlsTest, ExtensionCapsNeedFourBytes) {
  struct Case {
    DWORD deviceType;
    DWORD size;
    MMRESULT result;
    DWORD word;
  };
  const Case cases[] = {
      {1, 3, MMSYSERR_INVALPARAM, kFill * 0x01010101u},
      {2, 3, MMSYSERR_INVALPARAM, kFill * 0x01010101u},
      {1, 0, MMSYSERR_INVALPARAM, kFill * 0x01010101u},
      {1, 4, MMSYSERR_NOERROR, 0x80500000},
      {2, 4, MMSYSERR_NOERROR, 0x80070000},
      {1, 8, MMSYSERR_NOERROR, 0x80500000},
      {2, 8, MMSYSERR_NOERROR, 0x80070000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("device " + std::to_string(c.deviceType) + " size " + std::to_string(c.size));
    DWORD words[2];
    memset(words, kFill, sizeof words);
    EXPECT_EQ(c.result, WaveGetZelCaps(c.deviceType, words, c.size));
    EXPECT_EQ(c.word, words[0]);
    EXPECT_EQ(kFill * 0x01010101u, words[1]) << "one word only";
  }
  EXPECT_TRUE(ControlTexts().empty()) << "no line, also when refused";
  ExpectNothingSent();
}

TEST_F(ControlsTest, SignalAndPeakAreTheStoredFieldsWidened) {
  DWORD signal = kFill, peak = kFill;
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetSignal(&signal));
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetPeak(&peak));
  EXPECT_EQ(0u, signal) << "nothing reported since the load";
  EXPECT_EQ(0u, peak);

  // Set directly, in place of the receiver thread. Both values have the top bit of 16 set, so
  // widening with a sign would give 0xFFFFFFFF and 0xFFFF8001 instead.
  zelRemoteInstance.wCurrentSignal = 0xFFFF;
  zelRemoteInstance.wCurrentPeak = 0x8001;
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetSignal(&signal));
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetPeak(&peak));
  EXPECT_EQ(0xFFFFu, signal);
  EXPECT_EQ(0x8001u, peak);
  // The peak is logged as an unsigned decimal, 0x8001 being 32769, while the signal's value is not
  // logged.
  EXPECT_EQ((std::vector<std::string>{"WaveGetSignal() - enter", "WaveGetSignal() - exit", "WaveGetPeak() - enter",
                                      "zelRemoteInstance.wCurrentPeak 0", "WaveGetPeak() - exit",
                                      "WaveGetSignal() - enter", "WaveGetSignal() - exit", "WaveGetPeak() - enter",
                                      "zelRemoteInstance.wCurrentPeak 32769", "WaveGetPeak() - exit"}),
            ControlTexts());
  ExpectNothingSent();
}

// A null pointer is refused even with a sufficient size, so the pointer itself must be checked.
// Only the device capabilities with size 0 accept it. The final marker shows that the refused
// speed and VOR level queries did not send a request first.
TEST_F(ControlsTest, MissingOutLocationsAreRefusedUnsent) {
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetSignal(nullptr));
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetPeak(nullptr));
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetSpeed(nullptr));
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetVORLevel(nullptr));
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetZelCaps(1, nullptr, 4));
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetDevCaps(1, nullptr, 48));
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetDevCaps(2, nullptr, 0)) << "nothing to copy";
  ExpectNothingSent();
}

}  // namespace
