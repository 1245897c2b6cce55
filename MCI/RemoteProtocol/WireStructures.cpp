// The wire images of the protocol's structures, field by field at their
// offsets.
#include <string.h>

#include "RemoteProtocol.h"

// Turns message structures into fixed-size byte images and back, so that the layout rests on
// explicit offsets and not on how the compiler pads a struct. An encoder receives no length, so
// its caller must supply at least kWireSize writable bytes. Decoders check the length once, fill a
// local structure and hand it over only on success; nested structures go through the same
// overloads at their offset inside the outer image. Bytes that carry no field are written as zero
// and skipped when reading. Encoder and decoder of a type must therefore change together, along
// with the size assertions that open the code.
static_assert(ZELREMOTEHEADSHORT::kWireSize == 2, "id");
static_assert(ZELWAVEFORMAT::kWireSize == 18, "format header");
static_assert(ZELREMOTEOPEN::kWireSize == 54, "REMOTE_OPEN");
static_assert(ZELREMOTEVALUE::kWireSize == 10, "SET/GET value");
static_assert(ZELREMOTENUMDEVS::kWireSize == 6, "device count");
static_assert(ZELREMOTECLOSE::kWireSize == 10, "close request");
static_assert(ZELREMOTECOMMAND::kWireSize == 6, "start/reset");
static_assert(WAVEHDR32::kWireSize == 32, "header image");
static_assert(ZELREMOTEWODMWRITE::kWireSize == 1602, "REMOTEWODM_WRITE");
// The samples start at offset 16 and two bytes follow them, so the chunk constant must be 1602 -
// 16 - 2 = 1584. Changing either the chunk or the total alone stops the build here.
static_assert(16 + REMOTEWODM_WRITE_CHUNK_SIZE + 2 == ZELREMOTEWODMWRITE::kWireSize, "chunk");
static_assert(ZELREMOTEWIDMADDBUFFER::kWireSize == 46, "REMOTEWIDM_ADDBUFFER");
// Six bytes precede the nested header and eight follow it: 6 + 32 + 8 = 46.
static_assert(6 + WAVEHDR32::kWireSize + 8 == ZELREMOTEWIDMADDBUFFER::kWireSize, "add buffer");
static_assert(zelremotePeakSignal::kWireSize == 16, "peak/signal");
static_assert(ZELREMOTEWOMDONE::kWireSize == 30, "REMOTEWODM_WOM_DONE");
static_assert(14 + zelremotePeakSignal::kWireSize == ZELREMOTEWOMDONE::kWireSize, "wom done");
static_assert(ZELREMOTEWIMDATA::kWireSize == 1598, "REMOTEWIDM_WIM_DATA");
// Ties the recorded-data head and chunk to the full image. The short form below uses the same head
// plus two bytes, so the head is 50 - 2 = 48 and the chunk 1598 - 48 = 1550.
static_assert(REMOTEWIDM_WIM_DATA_HEAD_SIZE + REMOTEWIDM_WIM_DATA_CHUNK_SIZE == ZELREMOTEWIMDATA::kWireSize,
              "wim data");
static_assert(ZELREMOTEWIMDATASHORT::kWireSize == 50, "REMOTEWIDM_WIM_DATA_SHORT");
static_assert(REMOTEWIDM_WIM_DATA_HEAD_SIZE + 2 == ZELREMOTEWIMDATASHORT::kWireSize, "short");
static_assert(ZELREMOTEPARAM::kWireSize == 6, "VOR/EOS");
// 4 + 32 makes the head 36 bytes.
static_assert(PLAYBACK_BLOCK_HEAD_SIZE == 4 + WAVEHDR32::kWireSize, "playback block head");

namespace {

// Offsets shared by ZELREMOTEWIMDATA and ZELREMOTEWIMDATASHORT.
template <typename T>
void EncodeRecordedHead(const T& m, uint8_t* out) {
  // Bytes 18 to 21 have no field, so clearing the head first gives them a defined value. Only the
  // head is cleared; whatever follows it is left to the calling encoder.
  memset(out, 0, REMOTEWIDM_WIM_DATA_HEAD_SIZE);
  PutWireU16(out + 0, m.wMessageId);
  PutWireU32(out + 2, m.dwInstance);
  PutWireU32(out + 6, m.dwwavHdr);
  PutWireU32(out + 10, m.dwFlags);
  PutWireU32(out + 14, m.dwBytesRecorded);
  // The nested image takes 16 bytes, 22 to 37, which is why the next field sits at 38.
  EncodeTo(m.peakSignal, out + 22);
  PutWireU32(out + 38, m.ulTotalSizeOfData);
  PutWireU32(out + 42, m.ulBytesSent);
  PutWireU16(out + 46, m.usActualBufferSize);
}

// Mirrors EncodeRecordedHead offset for offset. It checks no length itself and relies on
// DecodeChecked having established the full size of T, which is at least the head.
template <typename T>
void DecodeRecordedHead(const uint8_t* in, T& m) {
  m.wMessageId = GetWireU16(in + 0);
  m.dwInstance = GetWireU32(in + 2);
  m.dwwavHdr = GetWireU32(in + 6);
  m.dwFlags = GetWireU32(in + 10);
  m.dwBytesRecorded = GetWireU32(in + 14);
  // The result can be ignored: the pointer lies inside a checked image and the length passed is
  // exactly the size required, so this nested decode cannot refuse.
  Decode(in + 22, zelremotePeakSignal::kWireSize, m.peakSignal);
  m.ulTotalSizeOfData = GetWireU32(in + 38);
  m.ulBytesSent = GetWireU32(in + 42);
  m.usActualBufferSize = GetWireU16(in + 46);
}

// Runs fill on a copy and assigns it only when the length suffices.
template <typename T, typename Fill>
bool DecodeChecked(const uint8_t* data, size_t length, T& out, Fill fill) {
  // This single check covers every read in fill, provided fill stays within kWireSize. A longer
  // buffer is accepted and its tail ignored: 12 bytes decode as a ZELREMOTEVALUE from the first
  // 10, while 9 bytes are refused and leave out unchanged.
  if (data == nullptr || length < T::kWireSize) return false;
  T m;
  fill(data, m);
  out = m;
  return true;
}

}  // namespace

void EncodeTo(const ZELREMOTEHEADSHORT& m, uint8_t* out) { PutWireU16(out, m.wMessageId); }

void EncodeTo(const ZELWAVEFORMAT& m, uint8_t* out) {
  PutWireU16(out + 0, m.wFormatTag);
  PutWireU16(out + 2, m.nChannels);
  PutWireU32(out + 4, m.nSamplesPerSec);
  PutWireU32(out + 8, m.nAvgBytesPerSec);
  PutWireU16(out + 12, m.nBlockAlign);
  PutWireU16(out + 14, m.wBitsPerSample);
  PutWireU16(out + 16, m.cbSize);
}

void EncodeTo(const ZELREMOTEOPEN& m, uint8_t* out) {
  // Clears the two stretches without a field, bytes 6 to 13 and 32 to 41. The format image placed
  // at 14 is 18 bytes long and ends at 31.
  memset(out, 0, ZELREMOTEOPEN::kWireSize);
  PutWireU16(out + 0, m.wMessageId);
  PutWireU32(out + 2, m.uDeviceType);
  EncodeTo(m.wavFormat, out + 14);
  PutWireU32(out + 42, m.uMappedDeviceID);
  PutWireU32(out + 46, m.dwFlags);
  PutWireU32(out + 50, m.mmResult);
}

void EncodeTo(const ZELREMOTEVALUE& m, uint8_t* out) {
  PutWireU16(out + 0, m.wMessageId);
  // The value belongs at offset 6, not directly after the id; these four bytes are sent as zero
  // and the decoder skips them.
  PutWireU32(out + 2, 0);
  PutWireU32(out + 6, m.dwValue);
}

void EncodeTo(const ZELREMOTENUMDEVS& m, uint8_t* out) {
  PutWireU16(out + 0, m.wMessageId);
  PutWireU32(out + 2, m.dwNumDevs);
}

void EncodeTo(const ZELREMOTECLOSE& m, uint8_t* out) {
  PutWireU16(out + 0, m.wMessageId);
  // Keeps the device type at offset 6, where the matching decoder looks for it.
  PutWireU32(out + 2, 0);
  PutWireU32(out + 6, m.uDeviceType);
}

void EncodeTo(const ZELREMOTECOMMAND& m, uint8_t* out) {
  PutWireU16(out + 0, m.wMessageId);
  PutWireU32(out + 2, 0);
}

void EncodeTo(const WAVEHDR32& m, uint8_t* out) {
  PutWireU32(out + 0, m.lpData);
  PutWireU32(out + 4, m.dwBufferLength);
  PutWireU32(out + 8, m.dwBytesRecorded);
  PutWireU32(out + 12, m.dwUser);
  PutWireU32(out + 16, m.dwFlags);
  PutWireU32(out + 20, m.dwLoops);
  PutWireU32(out + 24, m.lpNext);
  PutWireU32(out + 28, m.reserved);
}

void EncodeTo(const ZELREMOTEWODMWRITE& m, uint8_t* out) {
  // Must come before the copy: it zeroes bytes 2 to 5, the unused end of the chunk and the two
  // closing bytes, so that no stale buffer contents are sent.
  memset(out, 0, ZELREMOTEWODMWRITE::kWireSize);
  PutWireU16(out + 0, m.wMessageId);
  PutWireU32(out + 6, m.ulTotalSizeOfData);
  PutWireU32(out + 10, m.ulBytesSent);
  PutWireU16(out + 14, m.usActualBufferSize);
  // Limits the copy to what the data array holds, whatever the count says. With a count of 100,
  // bytes 16 to 115 carry samples and 116 to 1601 stay zero; the image is 1602 bytes long either
  // way.
  size_t used = m.usActualBufferSize < m.data.size() ? m.usActualBufferSize : m.data.size();
  memcpy(out + 16, m.data.data(), used);
}

void EncodeTo(const ZELREMOTEWIDMADDBUFFER& m, uint8_t* out) {
  PutWireU16(out + 0, m.wMessageId);
  PutWireU32(out + 2, 0);
  EncodeTo(m.wavHdr, out + 6);
  // The header image ends at 37, so bytes 38 to 41 are filled with zero and the header size
  // follows at 42.
  PutWireU32(out + 38, 0);
  PutWireU32(out + 42, m.dwWaveHdrSize);
}

void EncodeTo(const zelremotePeakSignal& m, uint8_t* out) {
  // The fields end at byte 7; the other eight bytes of the 16 are sent as zero.
  memset(out, 0, zelremotePeakSignal::kWireSize);
  PutWireU16(out + 0, m.wPeak);
  PutWireU16(out + 2, m.wSignal);
  PutWireU32(out + 4, m.dwPosition);
}

// No clearing is needed here, since the fields adjoin each other up to 14 and the nested encoder
// fills the remaining 16 bytes itself.
void EncodeTo(const ZELREMOTEWOMDONE& m, uint8_t* out) {
  PutWireU16(out + 0, m.wMessageId);
  PutWireU32(out + 2, m.dwInstance);
  PutWireU32(out + 6, m.dwwavHdr);
  PutWireU32(out + 10, m.dwFlags);
  EncodeTo(m.peakSignal, out + 14);
}

void EncodeTo(const ZELREMOTEWIMDATA& m, uint8_t* out) {
  EncodeRecordedHead(m, out);
  // The head encoder cleared only its own 48 bytes, so the chunk is cleared separately before the
  // samples are copied over its beginning.
  memset(out + REMOTEWIDM_WIM_DATA_HEAD_SIZE, 0, REMOTEWIDM_WIM_DATA_CHUNK_SIZE);
  size_t used = m.usActualBufferSize < m.data.size() ? m.usActualBufferSize : m.data.size();
  memcpy(out + REMOTEWIDM_WIM_DATA_HEAD_SIZE, m.data.data(), used);
}

// Same head as the full form, but two zero bytes take the place of the chunk, giving 50 bytes
// instead of 1598.
void EncodeTo(const ZELREMOTEWIMDATASHORT& m, uint8_t* out) {
  EncodeRecordedHead(m, out);
  PutWireU16(out + REMOTEWIDM_WIM_DATA_HEAD_SIZE, 0);
}

void EncodeTo(const ZELREMOTEPARAM& m, uint8_t* out) {
  PutWireU16(out + 0, m.wMessageId);
  PutWireU32(out + 2, m.dwParam1);
}

// Since longer input is accepted, this also reads the id from the front of a larger message, where
// the encoders here place it at offset 0.
bool Decode(const uint8_t* data, size_t length, ZELREMOTEHEADSHORT& out) {
  return DecodeChecked(data, length, out,
                       [](const uint8_t* in, ZELREMOTEHEADSHORT& m) { m.wMessageId = GetWireU16(in); });
}

bool Decode(const uint8_t* data, size_t length, ZELWAVEFORMAT& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELWAVEFORMAT& m) {
    m.wFormatTag = GetWireU16(in + 0);
    m.nChannels = GetWireU16(in + 2);
    m.nSamplesPerSec = GetWireU32(in + 4);
    m.nAvgBytesPerSec = GetWireU32(in + 8);
    m.nBlockAlign = GetWireU16(in + 12);
    m.wBitsPerSample = GetWireU16(in + 14);
    m.cbSize = GetWireU16(in + 16);
  });
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTEOPEN& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTEOPEN& m) {
    m.wMessageId = GetWireU16(in + 0);
    m.uDeviceType = GetWireU32(in + 2);
    Decode(in + 14, ZELWAVEFORMAT::kWireSize, m.wavFormat);
    m.uMappedDeviceID = GetWireU32(in + 42);
    m.dwFlags = GetWireU32(in + 46);
    m.mmResult = GetWireU32(in + 50);
  });
}

// A 6-byte message is refused even though it holds an id and four more bytes, because the value is
// read from offsets 6 to 9.
bool Decode(const uint8_t* data, size_t length, ZELREMOTEVALUE& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTEVALUE& m) {
    m.wMessageId = GetWireU16(in + 0);
    m.dwValue = GetWireU32(in + 6);
  });
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTENUMDEVS& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTENUMDEVS& m) {
    m.wMessageId = GetWireU16(in + 0);
    m.dwNumDevs = GetWireU32(in + 2);
  });
}

namespace {

// The queries' replies: a device count (ZELREMOTENUMDEVS) or a value
// (ZELREMOTEVALUE).
struct QueryReplyKind {
  // The id as it stands at the front of the reply, compared with the one received.
  uint16_t wMessageId;
  // True selects the 6-byte count layout with the number at offset 2, false the 10-byte value
  // layout with it at offset 6.
  bool bCount;
};

// An id that is not listed here is not accepted as a query reply, so a further query needs a row
// with the right layout flag.
constexpr QueryReplyKind kQueryReplies[] = {
    {REMOTEWODM_GETSPEED, false},   {REMOTEWODM_GETTONE, false},     {REMOTEWODM_GETNUMDEVS, true},
    {REMOTEWIDM_GETNUMDEVS, true},  {REMOTEWIDM_GETVORLEVEL, false}, {REMOTEWIDM_GETEOSLEVEL, false},
    {REMOTEWIDM_GETEOSTIME, false},
};

}  // namespace

// Does not use DecodeChecked, because the length needed depends on the id. The id is read first,
// its table row picks the layout, and the Decode for that layout checks the length. Six bytes
// suffice for REMOTEWODM_GETNUMDEVS, but the same six with REMOTEWODM_GETSPEED are refused.
bool Decode(const uint8_t* data, size_t length, ZELREMOTEQUERYREPLY& out) {
  uint16_t id = 0;
  if (!ReadMessageId(data, length, id)) return false;
  for (const QueryReplyKind& kind : kQueryReplies) {
    if (kind.wMessageId != id) continue;
    ZELREMOTEQUERYREPLY reply;
    reply.wMessageId = id;
    if (kind.bCount) {
      ZELREMOTENUMDEVS count;
      if (!Decode(data, length, count)) return false;
      reply.dwValue = count.dwNumDevs;
    } else {
      ZELREMOTEVALUE value;
      if (!Decode(data, length, value)) return false;
      reply.dwValue = value.dwValue;
    }
    // Reached only after the chosen layout was decoded, so a failed call leaves the caller's
    // structure as it was.
    out = reply;
    return true;
  }
  return false;
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTECLOSE& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTECLOSE& m) {
    m.wMessageId = GetWireU16(in + 0);
    m.uDeviceType = GetWireU32(in + 6);
  });
}

// The four bytes after the id are not looked at but must be present: a bare 2-byte id is refused.
bool Decode(const uint8_t* data, size_t length, ZELREMOTECOMMAND& out) {
  return DecodeChecked(data, length, out,
                       [](const uint8_t* in, ZELREMOTECOMMAND& m) { m.wMessageId = GetWireU16(in + 0); });
}

bool Decode(const uint8_t* data, size_t length, WAVEHDR32& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, WAVEHDR32& m) {
    m.lpData = GetWireU32(in + 0);
    m.dwBufferLength = GetWireU32(in + 4);
    m.dwBytesRecorded = GetWireU32(in + 8);
    m.dwUser = GetWireU32(in + 12);
    m.dwFlags = GetWireU32(in + 16);
    m.dwLoops = GetWireU32(in + 20);
    m.lpNext = GetWireU32(in + 24);
    m.reserved = GetWireU32(in + 28);
  });
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTEWODMWRITE& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTEWODMWRITE& m) {
    m.wMessageId = GetWireU16(in + 0);
    m.ulTotalSizeOfData = GetWireU32(in + 6);
    m.ulBytesSent = GetWireU32(in + 10);
    m.usActualBufferSize = GetWireU16(in + 14);
    // Copies the whole array regardless of the count, so the zero padding comes along;
    // usActualBufferSize tells how much of it is samples.
    memcpy(m.data.data(), in + 16, m.data.size());
  });
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTEWIDMADDBUFFER& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTEWIDMADDBUFFER& m) {
    m.wMessageId = GetWireU16(in + 0);
    // The outer length check already covers bytes 6 to 37, so this nested decode cannot fail.
    Decode(in + 6, WAVEHDR32::kWireSize, m.wavHdr);
    m.dwWaveHdrSize = GetWireU32(in + 42);
  });
}

bool Decode(const uint8_t* data, size_t length, zelremotePeakSignal& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, zelremotePeakSignal& m) {
    m.wPeak = GetWireU16(in + 0);
    m.wSignal = GetWireU16(in + 2);
    m.dwPosition = GetWireU32(in + 4);
  });
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTEWOMDONE& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTEWOMDONE& m) {
    m.wMessageId = GetWireU16(in + 0);
    m.dwInstance = GetWireU32(in + 2);
    m.dwwavHdr = GetWireU32(in + 6);
    m.dwFlags = GetWireU32(in + 10);
    Decode(in + 14, zelremotePeakSignal::kWireSize, m.peakSignal);
  });
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTEWIMDATA& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTEWIMDATA& m) {
    DecodeRecordedHead(in, m);
    // As with playback data, the full array is copied, which is why a message of less than 1598
    // bytes is refused even when its count is small.
    memcpy(m.data.data(), in + REMOTEWIDM_WIM_DATA_HEAD_SIZE, m.data.size());
  });
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTEWIMDATASHORT& out) {
  return DecodeChecked(data, length, out,
                       [](const uint8_t* in, ZELREMOTEWIMDATASHORT& m) { DecodeRecordedHead(in, m); });
}

bool Decode(const uint8_t* data, size_t length, ZELREMOTEPARAM& out) {
  return DecodeChecked(data, length, out, [](const uint8_t* in, ZELREMOTEPARAM& m) {
    m.wMessageId = GetWireU16(in + 0);
    m.dwParam1 = GetWireU32(in + 2);
  });
}
