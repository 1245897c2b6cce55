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
  format.channels = wave.nChannels ? wave.nChannels : 1;
  format.samplesPerSec = wave.nSamplesPerSec;
  format.bitsPerSample = wave.wBitsPerSample;
  if (wave.nBlockAlign && wave.nBlockAlign % format.channels == 0) {
    unsigned bits = wave.nBlockAlign / format.channels * 8;
    if (bits == 8 || bits == 16) format.bitsPerSample = static_cast<uint16_t>(bits);
  }
  return format;
}

std::string FormatJson(const WAVEFORMATEX& f) {
  return JsonLine()
      .Unsigned("tag", f.wFormatTag)
      .Unsigned("channels", f.nChannels)
      .Unsigned("rate", f.nSamplesPerSec)
      .Unsigned("avg_bytes", f.nAvgBytesPerSec)
      .Unsigned("block_align", f.nBlockAlign)
      .Unsigned("bits", f.wBitsPerSample)
      .Unsigned("cb_size", f.cbSize)
      .Str();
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
  bytes -= bytes % align;
  return bytes ? bytes : align;
}
