// A file's samples converted to the format a device opened in.
#include <gtest/gtest.h>

#include <vector>

#include "Convert.h"
#include "Formats.h"

namespace {

// Writes each sample low byte first, as 16-bit PCM is stored in memory and in WAV files. Negative
// values keep their two's complement form: -2 becomes the bytes 0xFE 0xFF.
std::vector<uint8_t> Le16(const std::vector<int>& samples) {
  std::vector<uint8_t> bytes;
  for (int s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return bytes;
}

PcmFormat Format(uint16_t channels, uint32_t rate, uint16_t bits) {
  PcmFormat f;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  return f;
}

TEST(Convert, ChannelsBitsAndRateBecomeTheDevicesOwn) {
  struct Case {
    const char* what;
    PcmFormat from, to;
    std::vector<uint8_t> in, out;
  };
  // The expected values follow from simple sums. The mean of 100 and 300 is 200. 8-bit samples are
  // unsigned around 128, so 256 becomes 256 / 256 + 128 = 129, and 255 becomes (255 - 128) * 256 =
  // 32512. At twice the rate the last sample has no successor to average with, so 200 is repeated.
  const Case cases[] = {
      {"8 channels to 2: the first two", Format(8, 16000, 16), Format(2, 16000, 16),
       Le16({1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, -5, -6, -7, -8}), Le16({1, 2, -1, -2})},
      {"stereo to mono: the mean", Format(2, 16000, 16), Format(1, 16000, 16), Le16({100, 300, -50, -150}),
       Le16({200, -100})},
      {"mono to stereo: a copy in each", Format(1, 16000, 16), Format(2, 16000, 16), Le16({7, -9}),
       Le16({7, 7, -9, -9})},
      {"mono to 3 channels", Format(1, 16000, 16), Format(3, 16000, 16), Le16({5}), Le16({5, 5, 5})},
      {"2 channels to 4: silence in the others", Format(2, 16000, 16), Format(4, 16000, 16), Le16({5, 6}),
       Le16({5, 6, 0, 0})},
      {"16 bits to 8", Format(1, 16000, 16), Format(1, 16000, 8), Le16({0, 32767, -32768, 256}), {128, 255, 0, 129}},
      {"8 bits to 16", Format(1, 16000, 8), Format(1, 16000, 16), {128, 255, 0}, Le16({0, 32512, -32768})},
      {"twice the rate: a sample between each two", Format(1, 8000, 16), Format(1, 16000, 16), Le16({0, 100, 200}),
       Le16({0, 50, 100, 150, 200, 200})},
      {"half the rate: every other sample", Format(1, 16000, 16), Format(1, 8000, 16), Le16({0, 10, 20, 30}),
       Le16({0, 20})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.out, ConvertSamples(c.in, c.from, c.to));
  }
}

TEST(Convert, AFileIsConvertedOnlyToPcmOfEightOrSixteenBits) {
  WavContents wav;
  wav.format = Format(8, 16000, 16);
  wav.data = Le16({1, 2, 3, 4, 5, 6, 7, 8});
  WAVEFORMATEX stereo = ToWaveFormat(Format(2, 22050, 16));
  // Success replaces the samples and also rewrites the format in the same object, so the two keep
  // describing each other.
  ASSERT_TRUE(ConvertForDevice(&wav, stereo));
  EXPECT_EQ(2, wav.format.channels);
  EXPECT_EQ(22050u, wav.format.samplesPerSec);

  // Two formats that must be refused: one has a format tag other than PCM, the other is PCM but
  // with 24 bits.
  WAVEFORMATEX adpcm = ToWaveFormat(Format(1, 16000, 16), 2);
  WAVEFORMATEX wide = ToWaveFormat(Format(1, 16000, 16));
  wide.wBitsPerSample = 24;
  wide.nBlockAlign = 3;
  for (const WAVEFORMATEX& opened : {adpcm, wide}) {
    // The copy shows that a refusal leaves the samples as they were, so a caller that gets false
    // still holds usable data.
    WavContents before = wav;
    EXPECT_FALSE(ConvertForDevice(&wav, opened));
    EXPECT_EQ(before.data, wav.data);
  }
}

}  // namespace
