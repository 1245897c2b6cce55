// PCM WAV files (RIFF/WAVE with a fmt and a data chunk, 8 or 16 bits).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PcmFormat {
  uint16_t channels = 1;
  uint32_t samplesPerSec = 22050;
  uint16_t bitsPerSample = 16;

  uint16_t BlockAlign() const { return static_cast<uint16_t>(channels * (bitsPerSample / 8)); }
  uint32_t AvgBytesPerSec() const { return samplesPerSec * BlockAlign(); }
};

struct WavContents {
  PcmFormat format;
  std::vector<uint8_t> data;
  // Set when the file is taken but is not what it says: a data chunk that
  // claims more bytes than the file holds.
  std::string warning;
};

// Parses a whole file image. Unknown chunks are skipped; only PCM (tag 1, or
// WAVE_FORMAT_EXTENSIBLE with a PCM sub-format) of 8 or 16 bits is taken.
// On failure returns false with the reason in *error.
bool ParseWav(const std::vector<uint8_t>& image, WavContents* contents, std::string* error);
bool ReadWavFile(const std::string& path, WavContents* contents, std::string* error);

// The 44-byte header of a canonical file with dataBytes of sample data.
std::vector<uint8_t> WavHeader(const PcmFormat& format, uint32_t dataBytes);

// Writes a file as the data arrives; the sizes in the header are right after
// Finish (and are kept right after each Append, so a file cut short by a
// crash is still readable).
class WavWriter {
 public:
  ~WavWriter();
  // Creates the file (errno says why it cannot) with the header of `format`.
  bool Open(const std::string& path, const PcmFormat& format);
  // The format of the samples to come, when it is known only after the open
  // (before the first Append).
  bool SetFormat(const PcmFormat& format);
  bool Append(const void* data, uint32_t bytes);
  bool Finish();
  uint32_t DataBytes() const { return dataBytes_; }

 private:
  bool WriteHeader();
  FILE* file_ = nullptr;
  PcmFormat format_;
  uint32_t dataBytes_ = 0;
};
