// PCM wave formats for the applications the tests and benchmarks play.
#pragma once

#include <windows.h>
#include <mmreg.h>

inline WAVEFORMATEX Pcm(DWORD rate, WORD bits = 16, WORD channels = 1) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}
