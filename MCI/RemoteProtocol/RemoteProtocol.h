// The messages spoken on the "ZelXMvr" virtual channel between the driver
// (server) and its client counterpart, byte by byte, for both directions.
//
// A message is a little-endian u16 id followed by a content whose size the id
// fixes. Fields follow each other without padding, so the structures below are
// plain values and every one of them is turned into bytes and back only by the
// Encode/Decode functions, at explicit offsets, whatever the compiler's packing
// or the host's byte order. No Windows header is used here.
//
// Decoders take (pointer, length), return false when the length is short and
// never read past it. Encoders write exactly kWireSize bytes. Nothing here
// throws: functions that allocate report a failed allocation as failure.
// Only GetAudioMessageContentSize logs; a peer that does not call it needs no
// log library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

// ---------------------------------------------------------------------------
// Message ids
// ---------------------------------------------------------------------------
constexpr uint16_t REMOTE_OPEN = 1;
constexpr uint16_t REMOTE_CLOSE = 2;
constexpr uint16_t REMOTEWODM_WRITE = 3;
constexpr uint16_t REMOTEWODM_RESET = 4;
constexpr uint16_t REMOTEWODM_WOM_DONE = 5;
constexpr uint16_t REMOTEWODM_SETSPEED = 7;
constexpr uint16_t REMOTEWODM_SETTONE = 8;
constexpr uint16_t REMOTEWODM_GETSPEED = 10;
constexpr uint16_t REMOTEWODM_GETTONE = 11;
constexpr uint16_t REMOTEWODM_GETNUMDEVS = 12;
constexpr uint16_t REMOTEWIDM_ADDBUFFER = 13;
constexpr uint16_t REMOTEWIDM_RESET = 14;
constexpr uint16_t REMOTEWIDM_WIM_DATA = 15;
constexpr uint16_t REMOTEWIDM_START = 16;
constexpr uint16_t REMOTEWIDM_SETGRANULARITY = 17;
constexpr uint16_t REMOTEWIDM_SETVORLEVEL = 18;
constexpr uint16_t REMOTEWIDM_SETEOSLEVEL = 19;
constexpr uint16_t REMOTEWIDM_SETEOSTIME = 20;
constexpr uint16_t REMOTEWIDM_GETNUMDEVS = 21;
constexpr uint16_t REMOTEWIDM_GETVORLEVEL = 22;
constexpr uint16_t REMOTEWIDM_GETEOSLEVEL = 23;
constexpr uint16_t REMOTEWIDM_GETEOSTIME = 24;
constexpr uint16_t REMOTEWIDM_VOR = 25;
constexpr uint16_t REMOTEWIDM_EOS = 26;
constexpr uint16_t REMOTEWIDM_RTV = 50;
constexpr uint16_t REMOTEWODM_RTV = 51;
constexpr uint16_t REMOTEWIDM_ERR = 52;
constexpr uint16_t REMOTEWODM_ERR = 53;
constexpr uint16_t REMOTEWIDM_WIM_DATA_SHORT = 54;
constexpr uint16_t REMOTE_DISCONNECT = 98;
constexpr uint16_t REMOTE_LOAD = 99;
constexpr uint16_t REMOTE_END = 100;

// Device types carried in REMOTE_OPEN and the close request.
constexpr uint32_t REMOTE_DEVICE_WAVE_IN = 1;
constexpr uint32_t REMOTE_DEVICE_WAVE_OUT = 2;

// ---------------------------------------------------------------------------
// Sizes
// ---------------------------------------------------------------------------
// The driver's receive buffer and the most it asks for in one message read.
constexpr uint32_t REMOTE_RECV_BUFFER_SIZE = 2540;
constexpr uint32_t REMOTE_RECV_READ_LIMIT = 1600;
// Largest message the client sends (REMOTEWIDM_WIM_DATA).
constexpr uint32_t REMOTE_MAX_CLIENT_MESSAGE_SIZE = 1598;
// Largest message the server sends (REMOTEWODM_WRITE).
constexpr uint32_t REMOTE_MAX_SERVER_MESSAGE_SIZE = 1602;

// A playback buffer travels as one block: u32 0, the WAVEHDR32 image, then the
// samples; the block is cut into REMOTEWODM_WRITE chunks.
constexpr uint32_t PLAYBACK_BLOCK_HEAD_SIZE = 36;
constexpr uint32_t REMOTEWODM_WRITE_CHUNK_SIZE = 1584;
// A recorded block travels in REMOTEWIDM_WIM_DATA chunks.
constexpr uint32_t REMOTEWIDM_WIM_DATA_CHUNK_SIZE = 1550;
// The 48 wire bytes that a short completion shares with REMOTEWIDM_WIM_DATA.
constexpr uint32_t REMOTEWIDM_WIM_DATA_HEAD_SIZE = 48;

// ---------------------------------------------------------------------------
// Little-endian field access at a wire offset (no alignment needed)
// ---------------------------------------------------------------------------
inline uint16_t GetWireU16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t GetWireU32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void PutWireU16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void PutWireU32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// ---------------------------------------------------------------------------
// Structures (reserved wire fields are written as zero and ignored on decode)
// ---------------------------------------------------------------------------

// The bare id; the first two bytes of every message.
struct ZELREMOTEHEADSHORT {
  static constexpr uint32_t kWireSize = 2;
  uint16_t wMessageId = 0;
};

// The 18-byte WAVEFORMATEX header as it travels.
struct ZELWAVEFORMAT {
  static constexpr uint32_t kWireSize = 18;
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

// REMOTE_OPEN, request (s->c) and reply (c->s).
struct ZELREMOTEOPEN {
  static constexpr uint32_t kWireSize = 54;
  uint16_t wMessageId = REMOTE_OPEN;  // 0
  uint32_t uDeviceType = 0;           // 2
  ZELWAVEFORMAT wavFormat;            // 14
  uint32_t uMappedDeviceID = 0;       // 42
  uint32_t dwFlags = 0;               // 46
  uint32_t mmResult = 0;              // 50
};

// The SET and GET messages 7, 8, 10, 11, 17-20, 22-24.
struct ZELREMOTEVALUE {
  static constexpr uint32_t kWireSize = 10;
  uint16_t wMessageId = 0;  // 0
  uint32_t dwValue = 0;     // 6
};

// Reply to REMOTEWODM_GETNUMDEVS / REMOTEWIDM_GETNUMDEVS (the requests are the
// bare id, ZELREMOTEHEADSHORT).
struct ZELREMOTENUMDEVS {
  static constexpr uint32_t kWireSize = 6;
  uint16_t wMessageId = 0;  // 0
  uint32_t dwNumDevs = 0;   // 2
};

// REMOTE_CLOSE request (s->c); the client's acknowledgement is the bare id.
struct ZELREMOTECLOSE {
  static constexpr uint32_t kWireSize = 10;
  uint16_t wMessageId = REMOTE_CLOSE;  // 0
  uint32_t uDeviceType = 0;            // 6
};

// REMOTEWODM_RESET, REMOTEWIDM_RESET and REMOTEWIDM_START: the id and a u32 0.
struct ZELREMOTECOMMAND {
  static constexpr uint32_t kWireSize = 6;
  uint16_t wMessageId = 0;
};

// A wave header with 32-bit members, inside REMOTEWODM_WRITE blocks and
// REMOTEWIDM_ADDBUFFER.
struct WAVEHDR32 {
  static constexpr uint32_t kWireSize = 32;
  uint32_t lpData = 0;
  uint32_t dwBufferLength = 0;
  uint32_t dwBytesRecorded = 0;
  uint32_t dwUser = 0;
  uint32_t dwFlags = 0;
  uint32_t dwLoops = 0;
  uint32_t lpNext = 0;
  uint32_t reserved = 0;
};

// One chunk of a playback block (s->c).
struct ZELREMOTEWODMWRITE {
  static constexpr uint32_t kWireSize = 1602;
  uint16_t wMessageId = REMOTEWODM_WRITE;                   // 0
  uint32_t ulTotalSizeOfData = 0;                           // 6
  uint32_t ulBytesSent = 0;                                 // 10
  uint16_t usActualBufferSize = 0;                          // 14
  std::array<uint8_t, REMOTEWODM_WRITE_CHUNK_SIZE> data{};  // 16; bytes behind usActualBufferSize are sent as zero
};

// A record buffer was queued (s->c).
struct ZELREMOTEWIDMADDBUFFER {
  static constexpr uint32_t kWireSize = 46;
  uint16_t wMessageId = REMOTEWIDM_ADDBUFFER;  // 0
  WAVEHDR32 wavHdr;                            // 6
  uint32_t dwWaveHdrSize = 0;                  // 42: size of the application's WAVEHDR
};

// Peak, signal and position inside messages 5, 15 and 54.
struct zelremotePeakSignal {
  static constexpr uint32_t kWireSize = 16;
  uint16_t wPeak = 0;
  uint16_t wSignal = 0;
  uint32_t dwPosition = 0;
};

// The oldest queued playback buffer has been played (c->s).
struct ZELREMOTEWOMDONE {
  static constexpr uint32_t kWireSize = 30;
  uint16_t wMessageId = REMOTEWODM_WOM_DONE;  // 0
  uint32_t dwInstance = 0;                    // 2
  uint32_t dwwavHdr = 0;                      // 6
  uint32_t dwFlags = 0;                       // 10
  zelremotePeakSignal peakSignal;             // 14
};

// One chunk of a recorded block (c->s).
struct ZELREMOTEWIMDATA {
  static constexpr uint32_t kWireSize = 1598;
  uint16_t wMessageId = REMOTEWIDM_WIM_DATA;                   // 0
  uint32_t dwInstance = 0;                                     // 2
  uint32_t dwwavHdr = 0;                                       // 6
  uint32_t dwFlags = 0;                                        // 10
  uint32_t dwBytesRecorded = 0;                                // 14
  zelremotePeakSignal peakSignal;                              // 22
  uint32_t ulTotalSizeOfData = 0;                              // 38
  uint32_t ulBytesSent = 0;                                    // 42
  uint16_t usActualBufferSize = 0;                             // 46
  std::array<uint8_t, REMOTEWIDM_WIM_DATA_CHUNK_SIZE> data{};  // 48
};

// A record buffer is complete, without sample data (c->s): the first 48 wire
// bytes of ZELREMOTEWIMDATA and 2 reserved bytes.
struct ZELREMOTEWIMDATASHORT {
  static constexpr uint32_t kWireSize = 50;
  uint16_t wMessageId = REMOTEWIDM_WIM_DATA_SHORT;
  uint32_t dwInstance = 0;
  uint32_t dwwavHdr = 0;
  uint32_t dwFlags = 0;
  uint32_t dwBytesRecorded = 0;
  zelremotePeakSignal peakSignal;
  uint32_t ulTotalSizeOfData = 0;
  uint32_t ulBytesSent = 0;
  uint16_t usActualBufferSize = 0;
};

// REMOTEWIDM_VOR and REMOTEWIDM_EOS (c->s).
struct ZELREMOTEPARAM {
  static constexpr uint32_t kWireSize = 6;
  uint16_t wMessageId = 0;  // 0
  uint32_t dwParam1 = 0;    // 2
};

// The answer to a query as either way of reading it takes it: the GET replies
// 10, 11, 22, 23 and 24 carry dwValue, the device counts 12 and 21 dwNumDevs.
struct ZELREMOTEQUERYREPLY {
  uint16_t wMessageId = 0;
  uint32_t dwValue = 0;
};

// ---------------------------------------------------------------------------
// Encode / Decode
// ---------------------------------------------------------------------------
// EncodeTo writes exactly T::kWireSize bytes at out.
void EncodeTo(const ZELREMOTEHEADSHORT& m, uint8_t* out);
void EncodeTo(const ZELWAVEFORMAT& m, uint8_t* out);
void EncodeTo(const ZELREMOTEOPEN& m, uint8_t* out);
void EncodeTo(const ZELREMOTEVALUE& m, uint8_t* out);
void EncodeTo(const ZELREMOTENUMDEVS& m, uint8_t* out);
void EncodeTo(const ZELREMOTECLOSE& m, uint8_t* out);
void EncodeTo(const ZELREMOTECOMMAND& m, uint8_t* out);
void EncodeTo(const WAVEHDR32& m, uint8_t* out);
void EncodeTo(const ZELREMOTEWODMWRITE& m, uint8_t* out);
void EncodeTo(const ZELREMOTEWIDMADDBUFFER& m, uint8_t* out);
void EncodeTo(const zelremotePeakSignal& m, uint8_t* out);
void EncodeTo(const ZELREMOTEWOMDONE& m, uint8_t* out);
void EncodeTo(const ZELREMOTEWIMDATA& m, uint8_t* out);
void EncodeTo(const ZELREMOTEWIMDATASHORT& m, uint8_t* out);
void EncodeTo(const ZELREMOTEPARAM& m, uint8_t* out);

// Decode reads the first T::kWireSize bytes; false (out untouched) when
// length is shorter. The id is taken as it stands: the caller judges it.
bool Decode(const uint8_t* data, size_t length, ZELREMOTEHEADSHORT& out);
bool Decode(const uint8_t* data, size_t length, ZELWAVEFORMAT& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTEOPEN& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTEVALUE& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTENUMDEVS& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTECLOSE& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTECOMMAND& out);
bool Decode(const uint8_t* data, size_t length, WAVEHDR32& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTEWODMWRITE& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTEWIDMADDBUFFER& out);
bool Decode(const uint8_t* data, size_t length, zelremotePeakSignal& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTEWOMDONE& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTEWIMDATA& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTEWIMDATASHORT& out);
bool Decode(const uint8_t* data, size_t length, ZELREMOTEPARAM& out);
// False (out untouched) when the id is no query's or the length is short of
// its reply.
bool Decode(const uint8_t* data, size_t length, ZELREMOTEQUERYREPLY& out);

// The wire image of a message as a value: auto bytes = Encode(open);
template <typename T>
std::array<uint8_t, T::kWireSize> Encode(const T& m) {
  std::array<uint8_t, T::kWireSize> bytes{};
  EncodeTo(m, bytes.data());
  return bytes;
}

// EncodeTo into a caller buffer of known capacity; false when it is too small.
template <typename T>
bool EncodeInto(const T& m, uint8_t* out, size_t capacity) {
  if (out == nullptr || capacity < T::kWireSize) return false;
  EncodeTo(m, out);
  return true;
}

// ---------------------------------------------------------------------------
// Framing
// ---------------------------------------------------------------------------
// Content size of a received message by its id (the bytes behind the id).
// Logs the id; an unknown id is logged as such and has content size 0.
uint32_t GetAudioMessageContentSize(uint16_t messageId);
// The same table without logging.
uint32_t AudioMessageContentSize(uint16_t messageId);
// Whether the id is one of the protocol's messages.
bool IsKnownMessageId(uint16_t messageId);
// Whether the id's message is a ZELREMOTEVALUE (a setting, a query or its
// answer: the id, reserved bytes and one 32-bit value).
bool CarriesValue(uint16_t messageId);
// The whole size (id included) of a message as the client sends it, which is
// also what the server reads: content size + 2 (2 for an unknown id).
uint32_t ClientToServerMessageSize(uint16_t messageId);
// The whole size of a message as the server sends it: as the table, except
// REMOTE_CLOSE (10 bytes) and the two device-count requests (2 bytes).
uint32_t ServerToClientMessageSize(uint16_t messageId);
// Whether a message of that id from the client answers a request of the
// server's (the open, the close, the queries): a reply carries its request's
// id.
bool IsReplyMessage(uint16_t wMessageId);
// The id at the start of a message; false when fewer than 2 bytes are given.
bool ReadMessageId(const uint8_t* data, size_t length, uint16_t& messageId);
// The protocol name of an id ("REMOTE_OPEN"), or "unknown".
const char* RemoteMessageName(uint16_t messageId);

// A source of exact byte counts (the channel reader, in the driver).
class ExactSizeReader {
 public:
  // Reads exactly size bytes into buffer; false when they could not all be
  // read, and then none of them is taken: the next read starts where this
  // one did.
  virtual bool ReadExact(uint8_t* buffer, uint32_t size) = 0;
  // As ReadExact, but the bytes are not taken: the next read gets them again.
  virtual bool PeekExact(uint8_t* buffer, uint32_t size) = 0;

 protected:
  ~ExactSizeReader() = default;
};

// What one message read came to.
enum class FramingOutcome {
  MessageRead,       // the whole message is in the buffer
  BufferTooSmall,    // the buffer cannot hold an id; nothing was read
  IdUnread,          // the id could not be read
  RefusedDrained,    // larger than the buffer: its content was read and dropped
  RefusedUndrained,  // larger than the buffer, and its content could not be read
  ContentUnread,     // the content could not be read
};

struct ZELFRAMEDMESSAGE {
  FramingOutcome outcome = FramingOutcome::IdUnread;
  uint32_t messageLength = 0;  // id and content, when the message was read
  uint32_t neededSize = 0;     // what a refused message needs (id and content)
};

// Reads exactly one whole message into buffer: the id, then the content size
// the id fixes (GetAudioMessageContentSize). A message larger than
// readBufferSize is read to its end and dropped, so that the next read starts
// at the next message. The buffer must hold readBufferSize bytes.
ZELFRAMEDMESSAGE ReadOneMessage(ExactSizeReader& reader, uint8_t* buffer, uint32_t readBufferSize);

// ---------------------------------------------------------------------------
// Playback block (REMOTEWODM_WRITE)
// ---------------------------------------------------------------------------
// dwBufferLength + 36; 0 when the block would not fit ulTotalSizeOfData.
uint32_t PlaybackBlockSize(uint32_t dwBufferLength);
// Writes the block of a buffer (u32 0, header image, hdr.dwBufferLength bytes
// of samples) into block; false unless blockSize is exactly
// PlaybackBlockSize(hdr.dwBufferLength). samples may be null only when
// dwBufferLength is 0.
bool WritePlaybackBlock(const WAVEHDR32& hdr, const uint8_t* samples, uint8_t* block, uint32_t blockSize);
// The chunk that starts at ulBytesSent of the block: up to 1584 bytes, zeros
// behind them. False when ulBytesSent is not inside the block.
bool MakePlaybackChunk(const uint8_t* block, uint32_t blockSize, uint32_t ulBytesSent, ZELREMOTEWODMWRITE& chunk);
// The same chunk of the block of hdr and samples, made without the block:
// its bytes are taken from the header image and the samples where they stand.
// False when ulBytesSent is not inside the block, the block would not fit
// ulTotalSizeOfData, or samples is null and dwBufferLength is not 0.
bool MakePlaybackChunkOf(const WAVEHDR32& hdr, const uint8_t* samples, uint32_t ulBytesSent, ZELREMOTEWODMWRITE& chunk);

// ---------------------------------------------------------------------------
// Recorded block (REMOTEWIDM_WIM_DATA)
// ---------------------------------------------------------------------------
// Where a received chunk's data falls in a block of blockSize bytes: inside,
// or refused because usActualBufferSize is above 1550, or because
// ulBytesSent + usActualBufferSize is beyond blockSize.
enum class ChunkFit { Inside, LargerThanAChunk, BeyondTheBlock };
ChunkFit FitOfRecordedChunk(const ZELREMOTEWIMDATA& chunk, uint32_t blockSize);
