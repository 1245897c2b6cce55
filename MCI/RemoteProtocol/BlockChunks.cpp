// Playback blocks cut into their REMOTEWODM_WRITE messages, and the bounds of
// a received recorded chunk.
#include <string.h>

#include "RemoteProtocol.h"

namespace {

// Cuts a playback block into fixed-size chunk messages, either from a block already laid out in
// memory or straight from the header image and the samples. Both ways share one length rule and
// one field setup, so the same buffer and offset give the same chunk. No state is kept between
// calls: the caller walks the offset. For a recorded chunk it only judges the fit and copies
// nothing.
uint32_t ChunkLength(uint32_t blockSize, uint32_t offset, uint32_t chunkSize) {
  // Would wrap if offset were past blockSize; both chunk makers refuse that first.
  uint32_t rest = blockSize - offset;
  return rest < chunkSize ? rest : chunkSize;
}

// The block's head: u32 0, then the header image.
void WritePlaybackHead(const WAVEHDR32& hdr, uint8_t* head) {
  PutWireU32(head, 0);
  EncodeTo(hdr, head + 4);
}

}  // namespace

uint32_t PlaybackBlockSize(uint32_t dwBufferLength) {
  // Checked before adding because the sum would wrap: 0xFFFFFFF0 + 36 would give 20. An empty
  // buffer still gives 36, so 0 can only mean failure.
  if (dwBufferLength > UINT32_MAX - PLAYBACK_BLOCK_HEAD_SIZE) return 0;
  return dwBufferLength + PLAYBACK_BLOCK_HEAD_SIZE;
}

bool WritePlaybackBlock(const WAVEHDR32& hdr, const uint8_t* samples, uint8_t* block, uint32_t blockSize) {
  uint32_t expected = PlaybackBlockSize(hdr.dwBufferLength);
  if (expected == 0 || blockSize != expected || block == nullptr) return false;
  if (samples == nullptr && hdr.dwBufferLength != 0) return false;
  WritePlaybackHead(hdr, block);
  if (hdr.dwBufferLength != 0) memcpy(block + PLAYBACK_BLOCK_HEAD_SIZE, samples, hdr.dwBufferLength);
  return true;
}

namespace {

// The chunk's fields for the bytes of a block from ulBytesSent on, its data
// zeroed; the length of those bytes.
uint32_t StartPlaybackChunk(uint32_t blockSize, uint32_t ulBytesSent, ZELREMOTEWODMWRITE& chunk) {
  uint32_t length = ChunkLength(blockSize, ulBytesSent, REMOTEWODM_WRITE_CHUNK_SIZE);
  chunk.wMessageId = REMOTEWODM_WRITE;
  chunk.ulTotalSizeOfData = blockSize;
  chunk.ulBytesSent = ulBytesSent;
  chunk.usActualBufferSize = (uint16_t)length;
  // Also clears what an earlier, longer chunk left when the caller reuses the structure.
  chunk.data.fill(0);
  return length;
}

}  // namespace

bool MakePlaybackChunk(const uint8_t* block, uint32_t blockSize, uint32_t ulBytesSent, ZELREMOTEWODMWRITE& chunk) {
  if (block == nullptr || ulBytesSent >= blockSize) return false;
  uint32_t length = StartPlaybackChunk(blockSize, ulBytesSent, chunk);
  memcpy(chunk.data.data(), block + ulBytesSent, length);
  return true;
}

bool MakePlaybackChunkOf(const WAVEHDR32& hdr, const uint8_t* samples, uint32_t ulBytesSent,
                         ZELREMOTEWODMWRITE& chunk) {
  uint32_t blockSize = PlaybackBlockSize(hdr.dwBufferLength);
  if (blockSize == 0 || ulBytesSent >= blockSize) return false;
  if (samples == nullptr && hdr.dwBufferLength != 0) return false;
  uint32_t length = StartPlaybackChunk(blockSize, ulBytesSent, chunk);
  uint8_t* out = chunk.data.data();
  uint32_t at = ulBytesSent;
  uint32_t end = ulBytesSent + length;
  // A 2000-byte buffer makes a 2036-byte block: offset 0 takes 36 head bytes and 1548 samples,
  // offset 1584 the last 452 samples, from sample byte 1548.
  if (at < PLAYBACK_BLOCK_HEAD_SIZE) {
    uint8_t head[PLAYBACK_BLOCK_HEAD_SIZE];
    WritePlaybackHead(hdr, head);
    uint32_t fromHead = (end < PLAYBACK_BLOCK_HEAD_SIZE ? end : PLAYBACK_BLOCK_HEAD_SIZE) - at;
    memcpy(out, head + at, fromHead);
    out += fromHead;
    at += fromHead;
  }
  // For an empty buffer the head is all there is, so a null samples is not touched.
  if (end > at) memcpy(out, samples + (at - PLAYBACK_BLOCK_HEAD_SIZE), end - at);
  return true;
}

ChunkFit FitOfRecordedChunk(const ZELREMOTEWIMDATA& chunk, uint32_t blockSize) {
  if (chunk.usActualBufferSize > REMOTEWIDM_WIM_DATA_CHUNK_SIZE) return ChunkFit::LargerThanAChunk;
  // Summed in 64 bits: 0xFFFFFFFF + 1 would wrap to 0 and pass.
  if ((uint64_t)chunk.ulBytesSent + chunk.usActualBufferSize > blockSize) return ChunkFit::BeyondTheBlock;
  return ChunkFit::Inside;
}
