// The client's side of the chunked blocks: recorded blocks cut into their
// messages, blocks put together from their chunks.
#include "ClientBlocks.h"

#include <string.h>

#include <new>

namespace {

// Rounds up: with chunks of 1550, 3100 bytes give 2 and 3101 give 3. The sum is taken in 64 bits
// because a blockSize near 2^32 would wrap in 32.
uint32_t ChunkCount(uint32_t blockSize, uint32_t chunkSize) {
  if (blockSize == 0) return 1;
  return (uint32_t)(((uint64_t)blockSize + chunkSize - 1) / chunkSize);
}

// offset must not exceed blockSize, or the unsigned subtraction wraps. For 4000 bytes in chunks of
// 1550, offset 3100 gives the last 900.
uint32_t ChunkLength(uint32_t blockSize, uint32_t offset, uint32_t chunkSize) {
  uint32_t rest = blockSize - offset;
  return rest < chunkSize ? rest : chunkSize;
}

// Never asks for more memory up front than this, whatever a peer announces as
// the block's size; the block grows with the bytes that actually arrive.
constexpr uint32_t kInitialReserve = 1u << 20;

// Shared by both directions. Every check and every allocation comes before the assembly changes,
// which is how a rejected chunk leaves it untouched. The caller must already have made sure that
// data holds size bytes.
ChunkResult AddChunk(ZELBLOCKASSEMBLY& assembly, uint32_t ulTotalSizeOfData, uint32_t ulBytesSent, const uint8_t* data,
                     uint32_t size, uint32_t minimumTotal) {
  // Added in 64 bits, so an offset near 2^32 cannot wrap round to a small sum and pass.
  if ((uint64_t)ulBytesSent + size > ulTotalSizeOfData) return ChunkResult::Rejected;
  // A chunk without bytes is accepted only as the whole of an empty block; elsewhere it would
  // never move the block forward.
  if (size == 0 && ulTotalSizeOfData != 0) return ChunkResult::Rejected;
  if (ulBytesSent == 0) {
    if (ulTotalSizeOfData < minimumTotal) return ChunkResult::Rejected;
    try {
      std::vector<uint8_t> fresh;
      fresh.reserve(ulTotalSizeOfData < kInitialReserve ? ulTotalSizeOfData : kInitialReserve);
      fresh.assign(data, data + size);
      // The swap follows the last step that can throw, so an unfinished older block is given up
      // only once the new one is in memory.
      assembly.block.swap(fresh);
    } catch (const std::bad_alloc&) {
      return ChunkResult::Rejected;
    }
    assembly.ulTotalSizeOfData = ulTotalSizeOfData;
  } else {
    // Requiring the offset to equal the bytes held refuses gaps and repeats alike. Once a block is
    // complete bPending is false, so its last chunk sent again is refused too.
    if (!assembly.bPending || ulTotalSizeOfData != assembly.ulTotalSizeOfData || ulBytesSent != assembly.block.size()) {
      return ChunkResult::Rejected;
    }
    try {
      assembly.block.insert(assembly.block.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      return ChunkResult::Rejected;
    }
  }
  // A playback block of 4000 bytes stands at 1584 and 3168 (Pending), then 4000 (Complete). An
  // empty block is complete at once, since 0 < 0 is false.
  assembly.bPending = assembly.block.size() < assembly.ulTotalSizeOfData;
  return assembly.bPending ? ChunkResult::Pending : ChunkResult::Complete;
}

}  // namespace

uint32_t PlaybackChunkCount(uint32_t blockSize) { return ChunkCount(blockSize, REMOTEWODM_WRITE_CHUNK_SIZE); }

// Lays the whole block out in memory first, header image and samples, and then cuts it, so the
// chunk borders need not respect where the head ends.
std::vector<std::array<uint8_t, ZELREMOTEWODMWRITE::kWireSize>> BuildPlaybackMessages(const WAVEHDR32& hdr,
                                                                                      const uint8_t* samples) {
  std::vector<std::array<uint8_t, ZELREMOTEWODMWRITE::kWireSize>> messages;
  uint32_t blockSize = PlaybackBlockSize(hdr.dwBufferLength);
  if (blockSize == 0) return messages;
  try {
    std::vector<uint8_t> block(blockSize);
    if (!WritePlaybackBlock(hdr, samples, block.data(), blockSize)) return messages;
    messages.resize(PlaybackChunkCount(blockSize));
    ZELREMOTEWODMWRITE chunk;
    for (uint32_t i = 0; i < messages.size(); ++i) {
      MakePlaybackChunk(block.data(), blockSize, i * REMOTEWODM_WRITE_CHUNK_SIZE, chunk);
      EncodeTo(chunk, messages[i].data());
    }
  } catch (const std::bad_alloc&) {
    // The caller gets all messages or none, never the first part of a block.
    messages.clear();
  }
  return messages;
}

bool SplitPlaybackBlock(const uint8_t* block, size_t blockSize, WAVEHDR32& hdr, const uint8_t*& samples,
                        uint32_t& sampleCount) {
  if (block == nullptr || blockSize < PLAYBACK_BLOCK_HEAD_SIZE) return false;
  WAVEHDR32 image;
  // The header image starts 4 bytes into the block; the bytes before it are not examined here.
  Decode(block + 4, WAVEHDR32::kWireSize, image);
  // The length check above keeps this subtraction from wrapping.
  if ((uint64_t)image.dwBufferLength != blockSize - PLAYBACK_BLOCK_HEAD_SIZE) return false;
  hdr = image;
  // No copy is made: for a block taken from a ZELBLOCKASSEMBLY, the pointer goes stale when the
  // next chunk at offset 0 replaces the vector.
  samples = block + PLAYBACK_BLOCK_HEAD_SIZE;
  sampleCount = image.dwBufferLength;
  return true;
}

uint32_t RecordedChunkCount(uint32_t blockSize) { return ChunkCount(blockSize, REMOTEWIDM_WIM_DATA_CHUNK_SIZE); }

bool MakeRecordedChunk(const ZELRECORDEDBLOCKINFO& info, const uint8_t* block, uint32_t blockSize, uint32_t ulBytesSent,
                       ZELREMOTEWIMDATA& chunk) {
  // For a block of 3100 bytes, offsets 0 to 3099 are inside and 3100 is not. The empty block needs
  // its own case, as 0 < 0 would refuse its only chunk.
  bool inside = blockSize == 0 ? ulBytesSent == 0 : ulBytesSent < blockSize;
  if (!inside || (block == nullptr && blockSize != 0)) return false;
  uint32_t length = ChunkLength(blockSize, ulBytesSent, REMOTEWIDM_WIM_DATA_CHUNK_SIZE);
  chunk.wMessageId = REMOTEWIDM_WIM_DATA;
  chunk.dwInstance = info.dwInstance;
  chunk.dwwavHdr = info.dwwavHdr;
  chunk.dwFlags = info.dwFlags;
  chunk.dwBytesRecorded = info.dwBytesRecorded;
  chunk.peakSignal = info.peakSignal;
  chunk.ulTotalSizeOfData = blockSize;
  chunk.ulBytesSent = ulBytesSent;
  chunk.usActualBufferSize = (uint16_t)length;
  // Clears what the previous chunk left behind, because BuildRecordedMessages reuses one object
  // and a short last chunk would otherwise carry old samples after its own.
  chunk.data.fill(0);
  if (length != 0) memcpy(chunk.data.data(), block + ulBytesSent, length);
  return true;
}

std::vector<std::array<uint8_t, ZELREMOTEWIMDATA::kWireSize>> BuildRecordedMessages(const ZELRECORDEDBLOCKINFO& info,
                                                                                    const uint8_t* block,
                                                                                    uint32_t blockSize) {
  std::vector<std::array<uint8_t, ZELREMOTEWIMDATA::kWireSize>> messages;
  if (block == nullptr && blockSize != 0) return messages;
  try {
    messages.resize(RecordedChunkCount(blockSize));
    ZELREMOTEWIMDATA chunk;
    for (uint32_t i = 0; i < messages.size(); ++i) {
      // The result can be ignored: a missing block was turned away above, and each offset is below
      // blockSize, or 0 for an empty block.
      MakeRecordedChunk(info, block, blockSize, i * REMOTEWIDM_WIM_DATA_CHUNK_SIZE, chunk);
      EncodeTo(chunk, messages[i].data());
    }
  } catch (const std::bad_alloc&) {
    messages.clear();
  }
  return messages;
}

// Sets only what info supplies; the message id and the size fields stay as the type constructs
// them.
ZELREMOTEWIMDATASHORT MakeRecordedShort(const ZELRECORDEDBLOCKINFO& info) {
  ZELREMOTEWIMDATASHORT m;
  m.dwInstance = info.dwInstance;
  m.dwwavHdr = info.dwwavHdr;
  m.dwFlags = info.dwFlags;
  m.dwBytesRecorded = info.dwBytesRecorded;
  m.peakSignal = info.peakSignal;
  return m;
}

// Measures the chunk against the total it announces itself, not against the size of any buffer
// waiting for it.
bool IsRecordedChunkInsideBlock(const ZELREMOTEWIMDATA& chunk) {
  return FitOfRecordedChunk(chunk, chunk.ulTotalSizeOfData) == ChunkFit::Inside;
}

ChunkResult AddPlaybackChunk(ZELBLOCKASSEMBLY& assembly, const ZELREMOTEWODMWRITE& chunk) {
  // The upper bound must hold before AddChunk reads that many bytes from chunk.data. Zero is
  // refused because a playback block always has at least its head.
  if (chunk.usActualBufferSize == 0 || chunk.usActualBufferSize > REMOTEWODM_WRITE_CHUNK_SIZE) {
    return ChunkResult::Rejected;
  }
  return AddChunk(assembly, chunk.ulTotalSizeOfData, chunk.ulBytesSent, chunk.data.data(), chunk.usActualBufferSize,
                  PLAYBACK_BLOCK_HEAD_SIZE);
}

ChunkResult AddRecordedChunk(ZELBLOCKASSEMBLY& assembly, const ZELREMOTEWIMDATA& chunk) {
  if (!IsRecordedChunkInsideBlock(chunk)) return ChunkResult::Rejected;
  // The minimum is 0 because a recorded block has no head and may be empty.
  return AddChunk(assembly, chunk.ulTotalSizeOfData, chunk.ulBytesSent, chunk.data.data(), chunk.usActualBufferSize, 0);
}
