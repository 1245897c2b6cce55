/*
 * Lists the device's PCM formats and answers whether a requested one is among them, or which comes
 * closest. Both answers go through WaveFormatOf, so the derived header fields are worked out in
 * one place.
 */
#include "FormatNegotiation.h"

#include <stdio.h>
#include <stdlib.h>

#include <tuple>

std::vector<PcmFormat> DefaultFormats() {
  std::vector<PcmFormat> formats;
  for (uint32_t rate : {8000u, 9600u, 11025u, 12000u, 16000u, 22050u, 44100u, 48000u}) {
    for (uint16_t bits : {8, 16}) {
      for (uint16_t channels : {1, 2}) formats.push_back(PcmFormat{rate, bits, channels});
    }
  }
  return formats;
}

bool ParsePcmFormat(const std::string& text, PcmFormat& out) {
  unsigned rate = 0, bits = 0, channels = 0;
  char tail = 0;
  // %c matches only if something follows the channels: "16000/16/1" gives 3, while "16000/16/1x"
  // gives 4 and is refused.
  if (sscanf(text.c_str(), "%u/%u/%u%c", &rate, &bits, &channels, &tail) != 3) return false;
  if (rate == 0 || rate > 384000 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) {
    return false;
  }
  out = PcmFormat{rate, (uint16_t)bits, (uint16_t)channels};
  return true;
}

ZELWAVEFORMAT WaveFormatOf(const PcmFormat& format) {
  ZELWAVEFORMAT w;
  w.wFormatTag = ZEL_WAVE_FORMAT_PCM;
  w.nChannels = format.nChannels;
  w.nSamplesPerSec = format.nSamplesPerSec;
  w.wBitsPerSample = format.wBitsPerSample;
  // For 16000/16/2 this is 2 * 16 / 8 = 4 bytes per frame, and the byte rate below is 64000.
  w.nBlockAlign = (uint16_t)(format.nChannels * format.wBitsPerSample / 8);
  w.nAvgBytesPerSec = format.nSamplesPerSec * w.nBlockAlign;
  w.cbSize = 0;
  return w;
}

bool IsSupportedFormat(const std::vector<PcmFormat>& formats, const ZELWAVEFORMAT& requested) {
  if (requested.wFormatTag != ZEL_WAVE_FORMAT_PCM) return false;
  for (const PcmFormat& f : formats) {
    ZELWAVEFORMAT w = WaveFormatOf(f);
    if (w.nSamplesPerSec == requested.nSamplesPerSec && w.wBitsPerSample == requested.wBitsPerSample &&
        w.nChannels == requested.nChannels && w.nBlockAlign == requested.nBlockAlign &&
        w.nAvgBytesPerSec == requested.nAvgBytesPerSec) {
      return true;
    }
  }
  return false;
}

ZELWAVEFORMAT NearestSupportedFormat(const std::vector<PcmFormat>& formats, const ZELWAVEFORMAT& requested) {
  auto distance = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
  const PcmFormat* best = nullptr;
  std::tuple<uint32_t, int, uint32_t, uint32_t> bestKey;
  for (const PcmFormat& f : formats) {
    // Tuples compare from the left. For 12000 Hz between 8000 and 16000 both distances are 4000,
    // and the second element, 1 for the lower rate, makes 16000 win.
    auto key = std::make_tuple(
        distance(f.nSamplesPerSec, requested.nSamplesPerSec), f.nSamplesPerSec < requested.nSamplesPerSec ? 1 : 0,
        distance(f.wBitsPerSample, requested.wBitsPerSample), distance(f.nChannels, requested.nChannels));
    // Strictly less, so of equal keys the earlier in the list stays.
    if (best == nullptr || key < bestKey) {
      best = &f;
      bestKey = key;
    }
  }
  // An empty list falls back to 11025 Hz, 16 bit, mono.
  return WaveFormatOf(best ? *best : PcmFormat{11025, 16, 1});
}
