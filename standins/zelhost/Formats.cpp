/*
 * Maps between a PcmFormat and a WAVEFORMATEX, prints the latter, sizes a default buffer and
 * compares frame layouts. ToWaveFormat computes block alignment and byte rate from the PcmFormat,
 * while FromWaveFormat goes the other way and reads the sample size out of the alignment. The
 * functions share no state.
 */
#include "Formats.h"

#include <cstdio>

#include "JsonLine.h"

WAVEFORMATEX ToWaveFormat(const PcmFormat& format, WORD tag) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = tag;
  wave.nChannels = format.channels;
  wave.nSamplesPerSec = format.samplesPerSec;
  wave.wBitsPerSample = format.bitsPerSample;
  wave.nBlockAlign = format.BlockAlign();
  wave.nAvgBytesPerSec = format.AvgBytesPerSec();
  wave.cbSize = 0;
  return wave;
}

PcmFormat FromWaveFormat(const WAVEFORMATEX& wave) {
  PcmFormat format;
  // Zero channels are read as one, which also keeps the divisions below off zero.
  format.channels = wave.nChannels ? wave.nChannels : 1;
  format.samplesPerSec = wave.nSamplesPerSec;
  format.bitsPerSample = wave.wBitsPerSample;
  if (wave.nBlockAlign && wave.nBlockAlign % format.channels == 0) {
    // A stereo block of 4 gives 16 bits whatever wBitsPerSample says; a block of 6 gives 24, which
    // is not taken, so wBitsPerSample stands.
    unsigned bits = wave.nBlockAlign / format.channels * 8;
    if (bits == 8 || bits == 16) format.bitsPerSample = static_cast<uint16_t>(bits);
  }
  return format;
}

Json FormatJson(const WAVEFORMATEX& f) {
  return JsonLine()
      .Add("tag", f.wFormatTag)
      .Add("channels", f.nChannels)
      .Add("rate", f.nSamplesPerSec)
      .Add("avg_bytes", f.nAvgBytesPerSec)
      .Add("block_align", f.nBlockAlign)
      .Add("bits", f.wBitsPerSample)
      .Add("cb_size", f.cbSize)
      .Value();
}

std::string FormatText(const WAVEFORMATEX& f) {
  char text[160];
  snprintf(text, sizeof text, "tag %u, %lu Hz, %u bits, %u channel(s), block %u, %lu bytes/s", f.wFormatTag,
           f.nSamplesPerSec, f.wBitsPerSample, f.nChannels, f.nBlockAlign, f.nAvgBytesPerSec);
  return text;
}

DWORD DefaultBufferBytes(const PcmFormat& format) {
  DWORD bytes = format.AvgBytesPerSec() / 10;
  DWORD align = format.BlockAlign() ? format.BlockAlign() : 1;
  // Cut to whole frames: 2205 bytes with 2-byte frames becomes 2204. Zero is raised to one frame.
  bytes -= bytes % align;
  return bytes ? bytes : align;
}

// wBitsPerSample is not compared, as it can be stale after an open.
bool SameSamples(const WAVEFORMATEX& file, const WAVEFORMATEX& opened) {
  return file.wFormatTag == opened.wFormatTag && file.nSamplesPerSec == opened.nSamplesPerSec &&
         file.nChannels == opened.nChannels && file.nBlockAlign == opened.nBlockAlign;
}
