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
  size_t sent = 0;  // bytes of the file the plug-in took
  unsigned buffersDone = 0;
  unsigned errors = 0, others = 0, flushed = 0;
  bool refused = false;  // a WODM_WRITE failed
  bool stalled = false;  // no buffer came back for the stall time
};

struct PlayStreamHooks {
  // Something that happened once (an error callback, a refused write).
  std::function<void(const std::string&)> event;
  // After each round: the counts so far (may be empty).
  std::function<void(const PlayStreamCounts&)> progress;
};

// `buffers` headers of at most `bufferBytes` from `book`; callbacks of the
// device arrive in `callbacks`. Returns once every piece is back, a write is
// refused or nothing came back for 10 s plus four buffers' playing time.
PlayStreamCounts StreamPlayback(HeaderBook& book, HostDevice& device, CallbackQueue& callbacks,
                                const std::vector<uint8_t>& data, DWORD bufferBytes, unsigned buffers,
                                DWORD bytesPerSecond, const PlayStreamHooks& hooks);
