// The generated playback tone: its length in whole frames, every channel
// alike, and the sample encoding of each size.
#include <gtest/gtest.h>

#include <algorithm>

#include "Tone.h"

namespace {

TEST(Tone, LengthAndRangeFollowTheFormat) {
  struct Case {
    PcmFormat format;
    uint32_t ms;
  };
  for (const Case& c : {Case{{1, 8000, 8}, 250}, Case{{2, 22050, 16}, 100}, Case{{1, 11025, 16}, 0}}) {
    SCOPED_TRACE(std::to_string(c.format.bitsPerSample) + " bits, " + std::to_string(c.format.channels) + " ch");
    std::vector<uint8_t> samples = ToneSamples(c.format, 440, c.ms);
    size_t frames = static_cast<size_t>(c.format.samplesPerSec) * c.ms / 1000;
    ASSERT_EQ(frames * c.format.BlockAlign(), samples.size());
    int low = 1 << 20, high = -(1 << 20);
    for (size_t frame = 0; frame < frames; ++frame) {
      const uint8_t* p = samples.data() + frame * c.format.BlockAlign();
      int value = c.format.bitsPerSample == 8 ? p[0] - 128 : static_cast<int16_t>(p[0] | (p[1] << 8));
      if (c.format.channels == 2) {
        EXPECT_TRUE(std::equal(p, p + c.format.BlockAlign() / 2, p + c.format.BlockAlign() / 2));
      }
      low = std::min(low, value);
      high = std::max(high, value);
    }
    if (frames == 0) continue;
    int full = c.format.bitsPerSample == 8 ? 127 : 32767;
    // Half of full scale, both ways.
    EXPECT_NEAR(full / 2, high, full / 50 + 1);
    EXPECT_NEAR(-full / 2, low, full / 50 + 1);
  }
}

}  // namespace
