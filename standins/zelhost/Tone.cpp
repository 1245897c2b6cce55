/*
 * Computes a sine tone frame by frame and packs it as little-endian PCM bytes.
 */
#include "Tone.h"

#include <cmath>

std::vector<uint8_t> ToneSamples(const PcmFormat& format, double hz, uint32_t ms) {
  const double kPi = 3.14159265358979323846;
  // The 64-bit product cannot overflow; 22050 frames per second for 100 ms give 2205 frames.
  uint64_t frames = static_cast<uint64_t>(format.samplesPerSec) * ms / 1000;
  std::vector<uint8_t> out;
  out.reserve(frames * format.BlockAlign());
  for (uint64_t i = 0; i < frames; ++i) {
    double value = 0.5 * std::sin(2.0 * kPi * hz * static_cast<double>(i) / format.samplesPerSec);
    for (uint16_t c = 0; c < format.channels; ++c) {
      if (format.bitsPerSample == 8) {
        // Silence is 128 in 8-bit samples; at half scale they run from 65 to 192.
        out.push_back(static_cast<uint8_t>(std::lround(128.0 + 127.0 * value)));
      } else {
        auto sample = static_cast<int16_t>(std::lround(32767.0 * value));
        out.push_back(static_cast<uint8_t>(sample & 0xFF));
        out.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
      }
    }
  }
  return out;
}
