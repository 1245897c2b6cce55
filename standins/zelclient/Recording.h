// The wave-in side of a connection: record buffers announced by
// REMOTEWIDM_ADDBUFFER, filled from the record source by the connection's
// record thread after REMOTEWIDM_START and returned as REMOTEWIDM_WIM_DATA
// (or REMOTEWIDM_WIM_DATA_SHORT) with the voice events found on the way.
#pragma once

#include <stdint.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioSource.h"
#include "ClientBlocks.h"
#include "RemoteProtocol.h"
#include "SignalLevels.h"

struct Connection;

constexpr uint32_t ZEL_WHDR_DONE = 0x00000001;
constexpr uint32_t ZEL_WHDR_INQUEUE = 0x00000010;

struct RecordBuffer {
  WAVEHDR32 hdr;
  std::vector<uint8_t> data;  // what it holds so far
  uint32_t dwwavHdr = 0;
};

struct RecordState {
  std::deque<RecordBuffer> queue;
  std::unique_ptr<AudioSource> source;
  SpeechEventDetector events;
  bool started = false;
  bool ended = false;   // the source has no more sound
  bool busy = false;    // the record thread is filling or returning the front buffer
  bool cancel = false;  // stop filling the front buffer
  uint64_t position = 0;  // bytes recorded on this open
  uint32_t buffers = 0;
  std::chrono::steady_clock::time_point clock;  // when the sound recorded so far ends
};

// Reader thread, with the connection's lock held.
void ClearRecording(RecordState& record);
void AddRecordBuffer(Connection& c, const uint8_t* message);
// Stops filling and takes every queued buffer off the queue, the oldest
// first. The caller holds the lock in `lock`.
std::deque<RecordBuffer> TakeQueuedBuffers(Connection& c, std::unique_lock<std::mutex>& lock);
// Returns buffers with what they hold, without the lock.
void ReturnQueuedBuffers(Connection& c, std::deque<RecordBuffer>& buffers, uint32_t position);
// The connection's record thread.
void RunRecording(Connection& c);
