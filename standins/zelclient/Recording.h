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
  uint64_t lastCaptured = 0;  // real time: the capture position just after its last byte
};

// Sound the device captured while no buffer was there to take it, in the
// order it was captured; capturePosition is the byte of the device's stream
// (counted from START, lost bytes included) where the run begins.
struct StoredRun {
  uint64_t capturePosition = 0;
  std::vector<uint8_t> bytes;
  size_t taken = 0;  // bytes already moved into buffers
};

// A device that keeps time (real-time mode): from START it captures the
// source at the format's byte rate whether or not a buffer is queued.
struct CaptureState {
  bool running = false;
  std::chrono::steady_clock::time_point start;  // the capture of byte 0 began
  int64_t startRawNs = 0;                       // the same instant on CLOCK_MONOTONIC_RAW
  uint64_t captured = 0;                        // bytes captured since START
  std::deque<StoredRun> store;
  size_t stored = 0;  // bytes in the store
  uint64_t lostBytes = 0;
  uint32_t losses = 0;
  bool losing = false;  // a run of lost bytes is open
  uint64_t lossCapturePosition = 0, lossBytes = 0, lossStreamPosition = 0;
  uint32_t buffersAdded = 0;  // AddRecordBuffer counts them, so the record thread wakes for each
};

struct RecordState {
  std::deque<RecordBuffer> queue;
  std::unique_ptr<AudioSource> source;
  SpeechEventDetector events;
  bool started = false;
  bool ended = false;     // the source has no more sound
  bool busy = false;      // the record thread is filling or returning the front buffer
  bool cancel = false;    // stop filling the front buffer
  uint64_t position = 0;  // bytes recorded on this open
  uint32_t buffers = 0;
  std::chrono::steady_clock::time_point clock;  // fast mode: when the sound recorded so far ends
  CaptureState capture;
};

// Reader thread, with the connection's lock held.
void ClearRecording(RecordState& record);
void AddRecordBuffer(Connection& c, const uint8_t* message);
// REMOTEWIDM_START: the device starts capturing (once per run).
void StartRecording(Connection& c);
// Stops filling and takes every queued buffer off the queue, the oldest
// first; the device stops capturing and its store is emptied. The caller
// holds the lock in `lock`.
std::deque<RecordBuffer> TakeQueuedBuffers(Connection& c, std::unique_lock<std::mutex>& lock);
// With the lock held: the device stops capturing and transcribes what it
// lost (nothing in fast mode).
void FinishCapture(Connection& c);
// Returns buffers with what they hold, without the lock.
void ReturnQueuedBuffers(Connection& c, std::deque<RecordBuffer>& buffers, uint32_t position);
// The connection's record thread.
void RunRecording(Connection& c);
