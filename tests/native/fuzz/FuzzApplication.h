// The application as the receive-path fuzzers play it, and the checks they
// make of the record: one header for each fuzzer's single translation unit.
//
// The application queues heap headers of exact sizes, filled with a pattern
// of their own, and frees each one as soon as it has it back, so any later
// touch by the driver is a use after free. A header must come back in queue
// order, once, after it has left the queued list, never claiming more bytes
// than its buffer holds and with nothing written behind its recorded bytes.
// The lists must have no cycle, and a pending data block must be as large as
// the record says. A header the fuzzer keeps for the next input instead is
// poisoned while it is the application's (QueueKeptHeader), to the same end.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"

namespace fuzzapp {

[[noreturn]] inline void Violated(const char* what, const char* file, int line) {
  fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, what);
  abort();
}

}  // namespace fuzzapp

#define EXPECT(condition)                                                \
  do {                                                                   \
    if (!(condition)) fuzzapp::Violated(#condition, __FILE__, __LINE__); \
  } while (0)

// The fuzzers' own byte loops and book-keeping are left out of the coverage
// that guides them: their iterations are no behaviour of the driver, and their
// comparisons, traced, would cost more than the driver's work.
#define FUZZ_UNCOVERED __attribute__((no_sanitize("coverage")))

namespace fuzzapp {

FUZZ_UNCOVERED inline uint8_t Pattern(const ZELWAVEHDR* header, uint32_t i) {
  return static_cast<uint8_t>(header->dwUser * 31u + i * 7u + 1u);
}

FUZZ_UNCOVERED inline void FillPattern(ZELWAVEHDR* header) {
  for (uint32_t i = 0; i < header->dwBufferLength; ++i) header->lpData[i] = Pattern(header, i);
}

// Whether the buffer still holds its pattern from byte `from` on.
FUZZ_UNCOVERED inline bool Untouched(const ZELWAVEHDR* header, uint32_t from) {
  for (uint32_t i = from; i < header->dwBufferLength; ++i)
    if (header->lpData[i] != Pattern(header, i)) return false;
  return true;
}

// A header as the application hands it in.
inline void SetUpHeader(ZELWAVEHDR* header, uint8_t* data, uint32_t length, uint32_t flags, uintptr_t serial) {
  memset(header, 0, sizeof *header);
  header->lpData = data;
  header->dwBufferLength = length;
  header->dwFlags = flags;
  header->dwUser = serial;
  FillPattern(header);
}

inline ZELWAVEHDR* NewHeader(uint32_t length, uint32_t flags, uintptr_t serial) {
  auto header = static_cast<ZELWAVEHDR*>(malloc(sizeof(ZELWAVEHDR)));
  SetUpHeader(header, static_cast<uint8_t*>(malloc(length)), length, flags, serial);
  return header;
}

inline void FreeHeader(ZELWAVEHDR* header) {
  free(header->lpData);
  free(header);
}

// Floyd's walk: false when the list has a cycle.
template <typename Element>
FUZZ_UNCOVERED bool Acyclic(Element* head) {
  Element* slow = head;
  Element* fast = head;
  while (fast && fast->pNext) {
    slow = slow->pNext;
    fast = fast->pNext->pNext;
    if (slow == fast) return false;
  }
  return true;
}

FUZZ_UNCOVERED inline bool Distinct(const std::vector<ZELWAVEHDR*>& headers) {
  if (headers.size() <= 16) {
    for (size_t i = 0; i < headers.size(); ++i)
      for (size_t j = i + 1; j < headers.size(); ++j)
        if (headers[i] == headers[j]) return false;
    return true;
  }
  std::vector<ZELWAVEHDR*> sorted = headers;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// What the record has queued, oldest first: no cycle, no header twice.
inline std::vector<ZELWAVEHDR*> Queued() {
  WavHdrListSnapshot snapshot = SnapshotWavHdrList();
  EXPECT(!snapshot.bCycle);
  EXPECT(Distinct(snapshot.headers));
  return snapshot.headers;
}

FUZZ_UNCOVERED inline bool Contains(const std::vector<ZELWAVEHDR*>& headers, const ZELWAVEHDR* header) {
  return std::find(headers.begin(), headers.end(), header) != headers.end();
}

inline bool IsQueued(const ZELWAVEHDR* header) { return Contains(Queued(), header); }

// The recorded chunks the client sent since the open. A record buffer that
// got bytes got them from one block: there is one block size such that each
// of its bytes was sent at its offset in a chunk of a block of that size.
class SentChunks {
 public:
  // Takes note of a message the driver is about to handle.
  void Saw(const uint8_t* message, uint32_t length) {
    ZELREMOTEWIMDATA chunk;
    if (!Decode(message, length, chunk) || chunk.usActualBufferSize > REMOTEWIDM_WIM_DATA_CHUNK_SIZE) return;
    chunks.push_back(Sent{chunk.ulTotalSizeOfData, chunk.ulBytesSent,
                          std::vector<uint8_t>(chunk.data.begin(), chunk.data.begin() + chunk.usActualBufferSize)});
  }
  void Forget() { chunks.clear(); }
  FUZZ_UNCOVERED bool FromOneBlock(const uint8_t* bytes, uint32_t n) const {
    for (const Sent& candidate : chunks)
      if (AllSentInBlockOf(candidate.total, bytes, n)) return true;
    return n == 0;
  }

 private:
  struct Sent {
    uint32_t total;
    uint32_t at;
    std::vector<uint8_t> data;
  };
  FUZZ_UNCOVERED bool AllSentInBlockOf(uint32_t total, const uint8_t* bytes, uint32_t n) const {
    for (uint32_t p = 0; p < n; ++p) {
      bool sent = false;
      for (const Sent& c : chunks)
        if (c.total == total && c.at <= p && p - c.at < c.data.size() && c.data[p - c.at] == bytes[p]) {
          sent = true;
          break;
        }
      if (!sent) return false;
    }
    return true;
  }
  std::vector<Sent> chunks;
};

// After a recorded-data message, the driver holds no more of the client's
// recorded data than the queued buffers can take and the slack.
inline void CheckRecordedDataBound(uint16_t id) {
  if (id == REMOTEWIDM_WIM_DATA || id == REMOTEWIDM_WIM_DATA_SHORT) EXPECT(RecordedDataHeld() <= RecordedDataBound());
}

// The headers handed in and not yet back, oldest first, and the callbacks.
class Application final : public ReceiveEffects {
 public:
  void Notify(uint32_t message, uintptr_t param1) override {
    EXPECT(zelRemoteInstance.dwCallback != 0);
    ++notifications;
    if (message != kCallbackWomDone && message != kCallbackWimData) return;
    auto header = reinterpret_cast<ZELWAVEHDR*>(param1);
    // Returned at most once, oldest first, and only once it is off the list.
    // (Looking at the queue takes the list's lock: a callback made while the
    // product held it would never get here.)
    EXPECT(!outstanding.empty());
    EXPECT(outstanding.front() == header);
    EXPECT(!IsQueued(header));
    outstanding.pop_front();
    ++returned;
    EXPECT(header->dwBytesRecorded <= header->dwBufferLength);
    EXPECT(Untouched(header, message == kCallbackWimData ? header->dwBytesRecorded : 0));
    // Written at all (a short completion writes nothing): with the client's bytes.
    if (message == kCallbackWimData && !Untouched(header, 0))
      EXPECT(sent.FromOneBlock(header->lpData, header->dwBytesRecorded));
    Release(header);
  }
  void SignalGetMsgEvent() override { ++signals; }

  void QueueHeader(uint32_t length, uint32_t flags) { Queue(NewHeader(length, flags, nextSerial++)); }

  // A header that stays the caller's between inputs: poisoned while it is
  // the application's again, unpoisoned and set up anew here.
  void QueueKeptHeader(ZELWAVEHDR* header, uint8_t* data, uint32_t length, uint32_t flags) {
    ASAN_UNPOISON_MEMORY_REGION(header, sizeof *header);
    ASAN_UNPOISON_MEMORY_REGION(data, length);
    SetUpHeader(header, data, length, flags, nextSerial++);
    if (!Contains(kept, header)) kept.push_back(header);
    Queue(header);
  }

  // Headers taken off the list without a callback (none registered) are back
  // with the application as well.
  void CheckQueuedList(bool registered) {
    std::vector<ZELWAVEHDR*> queued = Queued();
    EXPECT(queued.size() <= outstanding.size());
    if (registered) EXPECT(queued.size() == outstanding.size());
    while (outstanding.size() > queued.size()) {
      Release(outstanding.front());
      outstanding.pop_front();
    }
    EXPECT(std::equal(queued.begin(), queued.end(), outstanding.begin()));
  }

  // A new open or the end of an input: the queued headers are the
  // application's again.
  void TakeBackAll() {
    for (ZELWAVEHDR* header : outstanding) Release(header);
    outstanding.clear();
  }

  void ResetCounts() {
    notifications = 0;
    signals = 0;
    returned = 0;
  }

  std::deque<ZELWAVEHDR*> outstanding;
  SentChunks sent;
  size_t notifications = 0;
  size_t signals = 0;
  size_t returned = 0;

 private:
  // The walk of an enqueue passes every header still queued, oldest first
  // (between steps those are exactly the outstanding ones).
  void Queue(ZELWAVEHDR* header) {
    ExpectedWalk walk(outstanding);
    EXPECT(EnqueueWavHdr(header, &walk));
    EXPECT(walk.walking && walk.passed == outstanding.size());
    outstanding.push_back(header);
  }

  void Release(ZELWAVEHDR* header) {
    if (!Contains(kept, header)) {
      FreeHeader(header);
      return;
    }
    ASAN_POISON_MEMORY_REGION(header->lpData, header->dwBufferLength);
    ASAN_POISON_MEMORY_REGION(header, sizeof *header);
  }

  struct ExpectedWalk final : WavHdrListWalk {
    explicit ExpectedWalk(const std::deque<ZELWAVEHDR*>& outstanding) : outstanding(outstanding) {}
    void Walking() override {
      EXPECT(!walking);
      walking = true;
    }
    void Passed(const ZELWAVEHDR* queued) override {
      EXPECT(walking);
      EXPECT(passed < outstanding.size() && outstanding[passed] == queued);
      ++passed;
    }
    const std::deque<ZELWAVEHDR*>& outstanding;
    bool walking = false;
    size_t passed = 0;
  };

  std::vector<ZELWAVEHDR*> kept;
  uintptr_t nextSerial = 1;
};

inline void CheckPendingBlock() {
  const uint8_t* block = zelRemoteInstance.pDataBuffer;
  uint32_t size = zelRemoteInstance.dwDataBufferSize;
  if (!block) {
    EXPECT(size == 0);
    return;
  }
  EXPECT(__sanitizer_get_ownership(block));
  EXPECT(__sanitizer_get_allocated_size(block) >= size);
  EXPECT(size <= kMaxRecordedBlockSize);
}

inline void CheckRecordedList() {
  EXPECT(Acyclic(PeekRecordedData()));
  for (const RECORDEDDATAELEMENT* e = PeekRecordedData(); e; e = e->pNext) {
    if (e->bShort) {
      EXPECT(e->pData == nullptr && e->dwSize == 0);
    } else {
      EXPECT(e->pData != nullptr);
      EXPECT(__sanitizer_get_allocated_size(e->pData) >= e->dwSize);
      EXPECT(e->dwBytesRecorded == e->dwSize);
    }
  }
}

inline void CheckAll(Application& app) {
  app.CheckQueuedList(zelRemoteInstance.dwCallback != 0);
  CheckRecordedList();
  CheckPendingBlock();
}

}  // namespace fuzzapp
