// The wave-out side of a connection: playback blocks reassembled from
// REMOTEWODM_WRITE chunks, played in order by the connection's playback
// thread, each answered with REMOTEWODM_WOM_DONE.
#pragma once

#include <stdint.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "ClientBlocks.h"
#include "RemoteProtocol.h"

struct Connection;

struct PlaybackBlock {
  WAVEHDR32 hdr;
  std::vector<uint8_t> samples;
  uint32_t dwwavHdr = 0;                          // our reference of the buffer: its number on this open
  std::chrono::steady_clock::time_point arrived;  // its last chunk came in
};

struct PlaybackState {
  ZELBLOCKASSEMBLY assembly;
  std::deque<PlaybackBlock> queue;  // the oldest first, the one playing included
  bool busy = false;                // the playback thread is playing or answering the front block
  bool cancel = false;              // stop playing the front block
  uint64_t position = 0;            // bytes played on this open
  uint32_t blocks = 0;
  std::chrono::steady_clock::time_point clock;  // when the last block played ends
  // Real time: gaps in the output, when a block came after the one before
  // had ended.
  uint32_t underruns = 0;
  uint64_t gapFrames = 0;
  uint64_t playedSinceReset = 0;  // bytes, for the summary at a reset or close
};

// Reader thread, with the connection's lock held.
void ClearPlayback(PlaybackState& playback);
void AddPlaybackChunkMessage(Connection& c, const uint8_t* message);
// Stops the block playing and takes every block not yet played off the
// queue, the oldest first; transcribes what was played and its gaps. The
// caller holds the lock in `lock`.
std::deque<PlaybackBlock> TakeUnplayedBlocks(Connection& c, std::unique_lock<std::mutex>& lock);
// Answers blocks that were not played (peak and signal 0), without the lock.
void ReturnUnplayedBlocks(Connection& c, std::deque<PlaybackBlock>& blocks, uint32_t position);
// The connection's playback thread.
void RunPlayback(Connection& c);
