// Peak and signal of a block of samples, and the voice-operated-recording and
// end-of-speech events found in recorded sound.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "RemoteProtocol.h"

// Both on the scale 0..32767 of a 16-bit sample's magnitude (8-bit samples
// are centred on 128 and scaled by 256): wPeak is the largest magnitude of
// any sample of the block, wSignal the root mean square of all its samples,
// every channel counted. 0 for an empty block.
struct BlockLevels {
  uint16_t wPeak = 0;
  uint16_t wSignal = 0;
};
BlockLevels MeasureLevels(const uint8_t* data, size_t bytes, uint16_t bitsPerSample);

struct SpeechEventSettings {
  uint32_t vorLevel = 0;  // percent of full scale
  uint32_t eosLevel = 0;  // percent of full scale
  uint32_t eosTimeMs = 0;
  uint32_t vorHoldMs = 0;  // below the VOR level this long before VOR goes off
};

// The level is measured in consecutive windows of 10 ms of the recorded
// stream: the root mean square of the window's samples as a percent of full
// scale (32767).
struct SpeechEventDetector {
  ZELWAVEFORMAT format;
  uint32_t windowBytes = 0;
  uint64_t windowStart = 0;  // stream position of the window being measured
  uint32_t windowFill = 0;
  double sumOfSquares = 0;
  uint32_t sampleCount = 0;
  bool aboveVor = false;
  uint64_t belowVorBytes = 0;  // while VOR is on: the bytes since the level was last at the VOR level
  bool eosArmed = false;       // there was sound at or above the EOS level since the last EOS
  bool inSilence = false;
  uint64_t silenceStart = 0;
  uint64_t silenceBytes = 0;
};

void ResetSpeechEvents(SpeechEventDetector& detector, const ZELWAVEFORMAT& format);
// Feeds the next bytes of the stream (whole frames); appends REMOTEWIDM_VOR
// and REMOTEWIDM_EOS messages for the windows they complete:
// - VOR with dwParam1 1 when a window's level reaches the VOR level while
//   VOR is off (as it is at the start), 0 once the windows have stayed below
//   it for the hold time (at least one window), so that the dips between
//   syllables do not switch it off;
// - EOS when, after sound at or above the EOS level, the level has stayed
//   below the EOS level for the EOS time; dwParam1 is the stream position in
//   bytes where that silence began. One EOS per silence.
void DetectSpeechEvents(SpeechEventDetector& detector, const uint8_t* data, size_t bytes,
                        const SpeechEventSettings& settings, std::vector<ZELREMOTEPARAM>& events);
