// The PCM formats the stand-in's device accepts, and the answer to an open
// that asks for another one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "RemoteProtocol.h"

constexpr uint16_t ZEL_WAVE_FORMAT_PCM = 1;
// Bit 0 of the open flags (REMOTE_OPEN dwFlags): the server asks whether the
// device would open in this format exactly, without opening it.
constexpr uint32_t ZEL_WAVE_FORMAT_QUERY = 0x0001;

struct PcmFormat {
  uint32_t nSamplesPerSec = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t nChannels = 0;
};

// PCM at 8000, 9600, 11025, 12000, 16000, 22050, 44100 and 48000 Hz, 8 and
// 16 bit, mono and stereo.
std::vector<PcmFormat> DefaultFormats();
// "RATE/BITS/CHANNELS", e.g. "16000/16/1"; bits 8 or 16, channels 1 or 2.
bool ParsePcmFormat(const std::string& text, PcmFormat& out);
// The whole WAVEFORMATEX header of a PCM format (block alignment and byte
// rate derived, cbSize 0).
ZELWAVEFORMAT WaveFormatOf(const PcmFormat& format);
// A request is supported when it is PCM, in the list, and its block
// alignment and byte rate are the ones its rate, bits and channels give.
bool IsSupportedFormat(const std::vector<PcmFormat>& formats, const ZELWAVEFORMAT& requested);
// The supported format closest to the request: nearest rate (the higher one
// on a tie), then nearest bits, then nearest channel count.
ZELWAVEFORMAT NearestSupportedFormat(const std::vector<PcmFormat>& formats, const ZELWAVEFORMAT& requested);
