#include "WavFile.h"

#include <cerrno>
#include <cstring>

#include "Paths.h"

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagExtensible = 0xFFFE;

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool ParseFormatChunk(const uint8_t* p, uint32_t size, PcmFormat* format, std::string* error) {
  if (size < 16) return Fail(error, "fmt chunk shorter than 16 bytes");
  uint16_t tag = U16(p);
  if (tag == kTagExtensible) {
    // cbSize(2) validBits(2) channelMask(4), then the sub-format GUID whose
    // first two bytes are the format tag.
    if (size < 40) return Fail(error, "extensible fmt chunk shorter than 40 bytes");
    // The sub-format starts at 16 + 2 + 2 + 4 = 24.
    tag = U16(p + 24);
  }
  if (tag != kTagPcm) return Fail(error, "not PCM");
  // The chunk's own byte rate and block size are not read.
  format->channels = U16(p + 2);
  format->samplesPerSec = U32(p + 4);
  format->bitsPerSample = U16(p + 14);
  if (format->channels == 0) return Fail(error, "no channels");
  if (format->samplesPerSec == 0) return Fail(error, "sample rate 0");
  if (format->bitsPerSample != 8 && format->bitsPerSample != 16) return Fail(error, "not 8 or 16 bits per sample");
  return true;
}

}  // namespace

bool ParseWav(const std::vector<uint8_t>& image, WavContents* contents, std::string* error) {
  contents->warning.clear();
  if (image.size() < 12 || memcmp(image.data(), "RIFF", 4) != 0 || memcmp(image.data() + 8, "WAVE", 4) != 0)
    return Fail(error, "not a RIFF/WAVE file");
  bool haveFormat = false;
  size_t pos = 12;
  while (image.size() - pos >= 8) {
    const uint8_t* chunk = image.data() + pos;
    uint32_t size = U32(chunk + 4);
    size_t available = image.size() - pos - 8;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (size > available) return Fail(error, "fmt chunk runs past the end of the file");
      if (!ParseFormatChunk(chunk + 8, size, &contents->format, error)) return false;
      haveFormat = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail(error, "data chunk before the fmt chunk");
      // A writer that never came back to fix the sizes leaves them short or
      // 0xFFFFFFFF: take what the file holds.
      uint32_t take = size > available ? static_cast<uint32_t>(available) : size;
      uint32_t align = contents->format.BlockAlign();
      // Drops a partial frame at the end: 1003 bytes of 16-bit stereo become 1000.
      take -= take % align;
      if (size > available)
        contents->warning = "the data chunk claims " + std::to_string(size) + " bytes but the file holds " +
                            std::to_string(available) + "; only the " + std::to_string(take) + " bytes there are taken";
      contents->data.assign(chunk + 8, chunk + 8 + take);
      return true;
    }
    if (size > available) break;
    pos += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return Fail(error, haveFormat ? "no data chunk" : "no fmt chunk");
}

bool ReadWavFile(const std::string& path, WavContents* contents, std::string* error) {
  FILE* file = OpenTypedPath(path, L"rb");
  if (!file) return Fail(error, "cannot open the file: " + OpenErrorText(errno));
  std::vector<uint8_t> image;
  uint8_t block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, file)) > 0) image.insert(image.end(), block, block + n);
  bool readError = ferror(file) != 0;
  fclose(file);
  if (readError) return Fail(error, "cannot read the file");
  return ParseWav(image, contents, error);
}

std::vector<uint8_t> WavHeader(const PcmFormat& format, uint32_t dataBytes) {
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  // The RIFF size counts what follows this field, with the pad byte of odd data; the data size
  // below leaves the pad out. 5 sample bytes give 42 here and 5 there.
  Put32(out, 36 + dataBytes + (dataBytes & 1));
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, 16);
  Put16(out, kTagPcm);
  Put16(out, format.channels);
  Put32(out, format.samplesPerSec);
  Put32(out, format.AvgBytesPerSec());
  Put16(out, format.BlockAlign());
  Put16(out, format.bitsPerSample);
  PutTag(out, "data");
  Put32(out, dataBytes);
  return out;
}

WavWriter::~WavWriter() {
  if (file_) Finish();
}

bool WavWriter::Open(const std::string& path, const PcmFormat& format) {
  if (file_) Finish();
  file_ = OpenTypedPath(path, L"wb+");
  if (!file_) return false;
  format_ = format;
  dataBytes_ = 0;
  return WriteHeader();
}

// Only changes the header; samples already written stay as they are.
bool WavWriter::SetFormat(const PcmFormat& format) {
  if (!file_) return false;
  format_ = format;
  return WriteHeader();
}

bool WavWriter::WriteHeader() {
  std::vector<uint8_t> header = WavHeader(format_, dataBytes_);
  long end = ftell(file_);
  if (fseek(file_, 0, SEEK_SET) != 0) return false;
  bool ok = fwrite(header.data(), 1, header.size(), file_) == header.size();
  // Goes back to where the next samples belong. At 0 the file is new, and the position is already
  // right behind the header just written.
  if (end > 0) ok = fseek(file_, end, SEEK_SET) == 0 && ok;
  return ok;
}

bool WavWriter::Append(const void* data, uint32_t bytes) {
  if (!file_) return false;
  // Keeps the 32-bit sizes in the header from wrapping. Subtracting instead of adding keeps the
  // check itself from overflowing.
  if (bytes > 0xFFFFFFF0u - 36 - dataBytes_) return false;
  if (fwrite(data, 1, bytes, file_) != bytes) return false;
  dataBytes_ += bytes;
  return WriteHeader();
}

// The pad byte goes in while the position is still at the end of the samples. Each step runs even
// if one before it failed, and the file is closed and forgotten either way.
bool WavWriter::Finish() {
  if (!file_) return false;
  bool ok = true;
  if (dataBytes_ & 1) ok = fputc(0, file_) != EOF;
  ok = WriteHeader() && ok;
  ok = fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}
