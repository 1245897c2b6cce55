// Generated test signals for playback.
#pragma once

#include <cstdint>
#include <vector>

#include "WavFile.h"

// A sine of `hz` for `ms` milliseconds at half of full scale, every channel
// the same, in the format's sample size (8-bit unsigned, 16-bit signed).
std::vector<uint8_t> ToneSamples(const PcmFormat& format, double hz, uint32_t ms);
