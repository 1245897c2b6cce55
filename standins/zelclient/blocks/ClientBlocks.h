// The client's side of the chunked blocks: cutting a recorded block into its
// REMOTEWIDM_WIM_DATA messages, and putting playback (or recorded) blocks
// together from their chunks. The client stand-in, the tests and the
// benchmarks use it; the driver does not (it builds playback chunks and checks
// recorded ones with the protocol's own functions).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "RemoteProtocol.h"

// ---------------------------------------------------------------------------
// Playback block (REMOTEWODM_WRITE)
// ---------------------------------------------------------------------------
// Number of REMOTEWODM_WRITE messages for a block: ceil(blockSize / 1584),
// at least 1.
uint32_t PlaybackChunkCount(uint32_t blockSize);
// Every REMOTEWODM_WRITE message of a buffer, in order, ready to send. Empty
// when the buffer cannot be sent (too large, samples missing, no memory).
std::vector<std::array<uint8_t, ZELREMOTEWODMWRITE::kWireSize>> BuildPlaybackMessages(const WAVEHDR32& hdr,
                                                                                      const uint8_t* samples);
// Takes a complete block apart: its header image and its samples (which point
// into block). False when the block is shorter than its head or its
// dwBufferLength does not match the bytes behind the head.
bool SplitPlaybackBlock(const uint8_t* block, size_t blockSize, WAVEHDR32& hdr, const uint8_t*& samples,
                        uint32_t& sampleCount);

// ---------------------------------------------------------------------------
// Recorded block (REMOTEWIDM_WIM_DATA)
// ---------------------------------------------------------------------------
// What the client reports with each chunk of a recorded block.
struct ZELRECORDEDBLOCKINFO {
  uint32_t dwInstance = 0;
  uint32_t dwwavHdr = 0;
  uint32_t dwFlags = 0;
  uint32_t dwBytesRecorded = 0;
  zelremotePeakSignal peakSignal;
};
// Number of REMOTEWIDM_WIM_DATA messages for a block: ceil(blockSize / 1550),
// at least 1 (an empty block is one chunk of 0 bytes).
uint32_t RecordedChunkCount(uint32_t blockSize);
// The chunk that starts at ulBytesSent of the block; false when ulBytesSent
// is not inside the block (0 is inside an empty block).
bool MakeRecordedChunk(const ZELRECORDEDBLOCKINFO& info, const uint8_t* block, uint32_t blockSize, uint32_t ulBytesSent,
                       ZELREMOTEWIMDATA& chunk);
// Every REMOTEWIDM_WIM_DATA message of a block, in order. Empty on no memory.
std::vector<std::array<uint8_t, ZELREMOTEWIMDATA::kWireSize>> BuildRecordedMessages(const ZELRECORDEDBLOCKINFO& info,
                                                                                    const uint8_t* block,
                                                                                    uint32_t blockSize);
// A short completion for the same information (no data).
ZELREMOTEWIMDATASHORT MakeRecordedShort(const ZELRECORDEDBLOCKINFO& info);
// Whether a received chunk stays inside the block it announces
// (ulTotalSizeOfData).
bool IsRecordedChunkInsideBlock(const ZELREMOTEWIMDATA& chunk);

// ---------------------------------------------------------------------------
// Reassembly of a chunked block (either direction)
// ---------------------------------------------------------------------------
// Chunks must come in order: a chunk at offset 0 starts a new block (an
// unfinished one is dropped), every further chunk must continue exactly where
// the block stands, with the same ulTotalSizeOfData, and must not reach beyond
// it. A rejected chunk leaves the assembly as it was.
struct ZELBLOCKASSEMBLY {
  std::vector<uint8_t> block;      // the bytes received so far
  uint32_t ulTotalSizeOfData = 0;  // of the block being assembled
  bool bPending = false;           // a block is started and not complete
};
enum class ChunkResult { Rejected, Pending, Complete };
// On Complete, assembly.block holds the whole block until the next chunk
// at offset 0.
ChunkResult AddPlaybackChunk(ZELBLOCKASSEMBLY& assembly, const ZELREMOTEWODMWRITE& chunk);
ChunkResult AddRecordedChunk(ZELBLOCKASSEMBLY& assembly, const ZELREMOTEWIMDATA& chunk);
