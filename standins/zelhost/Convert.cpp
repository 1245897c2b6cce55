/*
 * Converts PCM by widening each sample to the 16-bit range, blending the two source frames around
 * each output frame's position, then packing the result in the target size. ConvertForDevice
 * derives the target from the opened format and replaces data and format together. The source
 * needs at least one channel and a non-zero rate, since both are divisors.
 */
#include "Convert.h"

#include <algorithm>
#include <cmath>

#include "Formats.h"

namespace {

// Samples as 16-bit values, frame by frame.
std::vector<int> Decode(const std::vector<uint8_t>& data, const PcmFormat& format) {
  std::vector<int> samples;
  if (format.bitsPerSample == 8) {
    // 8-bit PCM is unsigned around 128: 128 becomes 0, 0 becomes -32768 and 255 becomes 32512.
    for (uint8_t byte : data) samples.push_back((static_cast<int>(byte) - 128) * 256);
  } else {
    // An odd byte at the end is dropped.
    for (size_t i = 0; i + 1 < data.size(); i += 2)
      samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(data[i] | (data[i + 1] << 8))));
  }
  return samples;
}

void Encode(int sample, const PcmFormat& format, std::vector<uint8_t>* out) {
  sample = std::clamp(sample, -32768, 32767);
  if (format.bitsPerSample == 8) {
    out->push_back(static_cast<uint8_t>((sample >> 8) + 128));
  } else {
    out->push_back(static_cast<uint8_t>(sample & 0xFF));
    out->push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
  }
}

int Channel(const int* frame, unsigned fromChannels, unsigned toChannels, unsigned channel) {
  if (toChannels == 1 && fromChannels > 1) {
    long sum = 0;
    for (unsigned c = 0; c < fromChannels; ++c) sum += frame[c];
    return static_cast<int>(sum / static_cast<long>(fromChannels));
  }
  if (fromChannels == 1) return frame[0];
  return channel < fromChannels ? frame[channel] : 0;
}

}  // namespace

std::vector<uint8_t> ConvertSamples(const std::vector<uint8_t>& data, const PcmFormat& from, const PcmFormat& to) {
  std::vector<int> samples = Decode(data, from);
  const unsigned fromChannels = from.channels, toChannels = to.channels;
  const size_t frames = samples.size() / fromChannels;
  // The product is taken in 64 bits, so a long file does not overflow a 32-bit size_t.
  const size_t outFrames =
      from.samplesPerSec == to.samplesPerSec
          ? frames
          : static_cast<size_t>(static_cast<unsigned long long>(frames) * to.samplesPerSec / from.samplesPerSec);
  std::vector<uint8_t> out;
  out.reserve(outFrames * to.BlockAlign());
  for (size_t i = 0; i < outFrames; ++i) {
    double position = static_cast<double>(i) * from.samplesPerSec / to.samplesPerSec;
    // Empty input gives no output frames, so frames - 1 is not evaluated at zero. From 8000 to
    // 16000 Hz, output frame 3 sits at 1.5, halfway between frames 1 and 2; past the last frame,
    // that frame is repeated.
    size_t first = std::min(static_cast<size_t>(position), frames - 1);
    size_t second = std::min(first + 1, frames - 1);
    double weight = position - static_cast<double>(first);
    for (unsigned c = 0; c < toChannels; ++c) {
      int a = Channel(&samples[first * fromChannels], fromChannels, toChannels, c);
      int b = Channel(&samples[second * fromChannels], fromChannels, toChannels, c);
      Encode(static_cast<int>(std::lround(a + (b - a) * weight)), to, &out);
    }
  }
  return out;
}

bool ConvertForDevice(WavContents* wav, const WAVEFORMATEX& opened) {
  PcmFormat to = FromWaveFormat(opened);
  bool pcm = opened.wFormatTag == WAVE_FORMAT_PCM && to.samplesPerSec != 0 &&
             (to.bitsPerSample == 8 || to.bitsPerSample == 16) && to.BlockAlign() == opened.nBlockAlign;
  if (!pcm) return false;
  // Converted first, because wav->format must still describe the old bytes here.
  wav->data = ConvertSamples(wav->data, wav->format, to);
  wav->format = to;
  return true;
}
