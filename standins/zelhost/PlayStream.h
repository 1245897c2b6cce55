// Playing a file's samples through an open wave-out device: the buffers kept
// queued, each refilled with the next piece as its WOM_DONE comes, until the
// whole file has come back. Used by play, and by record for a playback while
// it records.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CallbackQueue.h"
#include "HeaderBook.h"
#include "HostDevice.h"

struct PlayStreamCounts {
  size_t sent = 0;           // bytes of the file the plug-in took
  size_t played = 0;         // bytes of the buffers back played: not with bit 31
  unsigned buffersDone = 0;  // back played
  unsigned errors = 0, others = 0;
  unsigned flushed = 0;  // back with bit 31: handed back unfinished, not played
  bool refused = false;  // a WODM_WRITE failed
  bool stalled = false;  // no buffer came back for the stall time
};

struct PlayStreamHooks {
  // Something that happened once (an error callback, a refused write).
  std::function<void(const std::string&)> event;
  // After each round: the counts so far (may be empty).
  std::function<void(const PlayStreamCounts&)> progress;
  // True when the playback is to end now (may be empty); the caller resets.
  std::function<bool()> stop;
};

// Counts one callback of the wave-out device. A buffer back, played or
// not, is given in *backId (else 0).
void CountPlayCallback(const CallbackReport& report, HeaderBook& book, PlayStreamCounts& counts,
                       const PlayStreamHooks& hooks, int* backId);
// Every buffer played whole, no error callback, nothing refused or stalled.
bool PlayedWhole(const PlayStreamCounts& counts, size_t bytes);

// `buffers` headers of at most `bufferBytes` from `book`; callbacks of the
// device arrive in `callbacks`. Returns once every piece is back, a write is
// refused, nothing came back for 10 s plus four buffers' playing time, or
// hooks.stop says so.
PlayStreamCounts StreamPlayback(HeaderBook& book, HostDevice& device, CallbackQueue& callbacks,
                                const std::vector<uint8_t>& data, DWORD bufferBytes, unsigned buffers,
                                DWORD bytesPerSecond, const PlayStreamHooks& hooks);
