/*
 * Measures 8-bit or 16-bit PCM: a peak and an RMS signal level for a block, and voice events for a
 * running stream. Detection adds the samples of all channels into windows of about 10 ms and
 * judges each full window by its RMS as a percentage of full scale. ResetSpeechEvents has to set
 * the format and window size before DetectSpeechEvents runs; after that the detector keeps its
 * state between calls, so a window or a silence may span several of them.
 */
#include "SignalLevels.h"

#include <math.h>

namespace {

constexpr double kFullScale = 32767.0;

double SampleAt(const uint8_t* data, size_t index, uint16_t bitsPerSample) {
  // 8-bit samples are unsigned around 128: 0 becomes -32768 and 255 becomes 32512, the scale of
  // 16-bit samples.
  if (bitsPerSample == 8) return ((int)data[index] - 128) * 256.0;
  return (int16_t)GetWireU16(data + 2 * index);
}

uint16_t Scaled(double magnitude) {
  if (magnitude > kFullScale) return (uint16_t)kFullScale;
  return (uint16_t)lround(magnitude);
}

void CloseWindow(SpeechEventDetector& d, const SpeechEventSettings& s, std::vector<ZELREMOTEPARAM>& events) {
  double rms = d.sampleCount ? sqrt(d.sumOfSquares / d.sampleCount) : 0.0;
  double level = rms * 100.0 / kFullScale;
  if (level >= s.vorLevel) {
    d.belowVorBytes = 0;
    if (!d.aboveVor) {
      d.aboveVor = true;
      events.push_back(ZELREMOTEPARAM{REMOTEWIDM_VOR, 1});
    }
  } else if (d.aboveVor) {
    d.belowVorBytes += d.windowFill;
    // At 8000 bytes a second a hold of 500 ms is 4000 bytes, or 50 quiet windows of 80 bytes in a
    // row; one loud window starts the count again.
    uint64_t holdBytes = (uint64_t)s.vorHoldMs * d.format.nAvgBytesPerSec / 1000;
    if (d.belowVorBytes >= holdBytes) {
      d.aboveVor = false;
      d.belowVorBytes = 0;
      events.push_back(ZELREMOTEPARAM{REMOTEWIDM_VOR, 0});
    }
  }
  if (level >= s.eosLevel) {
    d.eosArmed = true;
    d.inSilence = false;
    d.silenceBytes = 0;
  } else {
    if (!d.inSilence) {
      d.inSilence = true;
      d.silenceStart = d.windowStart;
      d.silenceBytes = 0;
    }
    d.silenceBytes += d.windowFill;
    uint64_t eosBytes = (uint64_t)s.eosTimeMs * d.format.nAvgBytesPerSec / 1000;
    // Only a window at or above eosLevel arms this, so silence before any such sound raises
    // nothing and a longer silence raises one event, carrying the byte offset since the reset at
    // which it began.
    if (d.eosArmed && d.silenceBytes >= eosBytes) {
      d.eosArmed = false;
      events.push_back(ZELREMOTEPARAM{REMOTEWIDM_EOS, (uint32_t)d.silenceStart});
    }
  }
  d.windowStart += d.windowFill;
  d.windowFill = 0;
  d.sumOfSquares = 0;
  d.sampleCount = 0;
}

}  // namespace

BlockLevels MeasureLevels(const uint8_t* data, size_t bytes, uint16_t bitsPerSample) {
  BlockLevels levels;
  size_t count = bitsPerSample == 8 ? bytes : bytes / 2;
  if (count == 0) return levels;
  double peak = 0, sumOfSquares = 0;
  for (size_t i = 0; i < count; ++i) {
    double v = SampleAt(data, i, bitsPerSample);
    peak = fmax(peak, fabs(v));
    sumOfSquares += v * v;
  }
  levels.wPeak = Scaled(peak);
  levels.wSignal = Scaled(sqrt(sumOfSquares / count));
  return levels;
}

void ResetSpeechEvents(SpeechEventDetector& detector, const ZELWAVEFORMAT& format) {
  detector = SpeechEventDetector{};
  detector.format = format;
  uint32_t frames = format.nSamplesPerSec / 100;
  detector.windowBytes = (frames ? frames : 1) * (format.nBlockAlign ? format.nBlockAlign : 1);
}

void DetectSpeechEvents(SpeechEventDetector& d, const uint8_t* data, size_t bytes, const SpeechEventSettings& settings,
                        std::vector<ZELREMOTEPARAM>& events) {
  uint16_t bits = d.format.wBitsPerSample;
  uint32_t sampleBytes = bits == 8 ? 1 : 2;
  for (size_t offset = 0; offset + sampleBytes <= bytes; offset += sampleBytes) {
    double v = SampleAt(data + offset, 0, bits);
    d.sumOfSquares += v * v;
    ++d.sampleCount;
    d.windowFill += sampleBytes;
    if (d.windowFill >= d.windowBytes) CloseWindow(d, settings, events);
  }
}
