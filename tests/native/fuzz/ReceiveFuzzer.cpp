// Whatever the client sends, through the driver's framing and message
// handlers, interleaved with what the application does to the record. The
// channel delivers chunks whose borders the input chooses; messages are read
// off it by the driver's own framing (ReadOneMessage, nothing over 1600
// bytes) into the receive buffer, as the receiver thread reads them.
//
// After every step: each header came back in queue order, once, after it had
// left the queued list, never claiming more bytes than its buffer holds, and
// with nothing written behind its recorded bytes; the lists have no cycle; a
// pending data block is as large as the record says. The application frees a
// header as soon as it has it back, so any later touch is a use after free.
#include <sanitizer/allocator_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "BufferedReader.h"
#include "ReceiveScript.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"

namespace {

[[noreturn]] void Violated(const char* what, int line) {
  fprintf(stderr, "fuzz_receive: invariant violated at line %d: %s\n", line, what);
  abort();
}
#define EXPECT(condition) \
  do {                    \
    if (!(condition)) Violated(#condition, __LINE__); \
  } while (0)

struct ChannelRead {
  bool ok;
  bool channelLost;
  std::vector<uint8_t> bytes;
};

// The channel as the reader sees it: each chunk read takes the next scripted
// read; with none left, the read times out (fails).
class ScriptedChannel final : public BufferedReader {
 public:
  ScriptedChannel() : BufferedReader(kRemoteRecvBufferSize) {}
  ~ScriptedChannel() = default;

  bool ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) override {
    EXPECT(bufferSize == kRemoteRecvBufferSize);
    if (reads.empty()) return false;
    ChannelRead read = std::move(reads.front());
    reads.pop_front();
    if (!read.ok) {
      lost = read.channelLost;
      return false;
    }
    EXPECT(read.bytes.size() <= bufferSize);
    if (!read.bytes.empty()) memcpy(buffer, read.bytes.data(), read.bytes.size());
    readLength = static_cast<uint32_t>(read.bytes.size());
    return true;
  }

  std::deque<ChannelRead> reads;
  bool lost = false;
};

ScriptedChannel channel;

// The receiver thread's source of exact byte counts over the channel.
class ChannelSource final : public ExactSizeReader {
 public:
  bool ReadExact(uint8_t* buffer, uint32_t size) override {
    if (size == 0) return true;
    uint32_t got = 0;
    if (channel.Read(buffer, size, got)) {
      EXPECT(got == size);
      return true;
    }
    if (channel.lost) {
      // Reopened: the new channel starts at a message boundary.
      channel.lost = false;
      channel.DiscardBufferedContent();
    }
    return false;
  }
};

ChannelSource source;

// ---------------------------------------------------------------------------
// The application's headers
// ---------------------------------------------------------------------------
uint8_t Pattern(const ZELWAVEHDR* header, uint32_t i) {
  return static_cast<uint8_t>(header->dwUser * 31u + i * 7u + 1u);
}

ZELWAVEHDR* NewHeader(uint32_t length, uint32_t flags, uintptr_t serial) {
  auto header = static_cast<ZELWAVEHDR*>(calloc(1, sizeof(ZELWAVEHDR)));
  header->lpData = static_cast<uint8_t*>(malloc(length));
  header->dwBufferLength = length;
  header->dwFlags = flags;
  header->dwUser = serial;
  for (uint32_t i = 0; i < length; ++i) header->lpData[i] = Pattern(header, i);
  return header;
}

void FreeHeader(ZELWAVEHDR* header) {
  free(header->lpData);
  free(header);
}

// Queued and not yet returned, oldest first.
std::deque<ZELWAVEHDR*> outstanding;
uintptr_t nextSerial = 1;
size_t returnedCount = 0;

// Floyd's walk: false when the list has a cycle.
template <typename Element>
bool Acyclic(Element* head) {
  Element* slow = head;
  Element* fast = head;
  while (fast && fast->pNext) {
    slow = slow->pNext;
    fast = fast->pNext->pNext;
    if (slow == fast) return false;
  }
  return true;
}

// What the record has queued, oldest first: no cycle, no header twice.
std::vector<ZELWAVEHDR*> Queued() {
  WavHdrListSnapshot snapshot = SnapshotWavHdrList();
  EXPECT(!snapshot.bCycle);
  std::vector<ZELWAVEHDR*> sorted = snapshot.headers;
  std::sort(sorted.begin(), sorted.end());
  EXPECT(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
  return snapshot.headers;
}

bool IsQueued(const ZELWAVEHDR* header) {
  std::vector<ZELWAVEHDR*> queued = Queued();
  return std::find(queued.begin(), queued.end(), header) != queued.end();
}

struct Effects final : ReceiveEffects {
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
    ++returnedCount;
    EXPECT(header->dwBytesRecorded <= header->dwBufferLength);
    uint32_t untouchedFrom = message == kCallbackWimData ? header->dwBytesRecorded : 0;
    for (uint32_t i = untouchedFrom; i < header->dwBufferLength; ++i) EXPECT(header->lpData[i] == Pattern(header, i));
    FreeHeader(header);
  }
  void SignalGetMsgEvent() override { ++signals; }
  size_t notifications = 0;
  size_t signals = 0;
};

Effects effects;

// ---------------------------------------------------------------------------
// Checks after every step
// ---------------------------------------------------------------------------
void CheckPendingBlock() {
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

void CheckRecordedList() {
  EXPECT(Acyclic(pRecordedDataList));
  for (RECORDEDDATAELEMENT* e = pRecordedDataList; e; e = e->pNext) {
    if (e->bShort) {
      EXPECT(e->pData == nullptr && e->dwSize == 0);
    } else {
      EXPECT(e->pData != nullptr);
      EXPECT(__sanitizer_get_allocated_size(e->pData) >= e->dwSize);
      EXPECT(e->dwBytesRecorded == e->dwSize);
    }
  }
}

// Headers taken off the list without a callback (none registered) are back
// with the application as well.
void CheckQueuedList(bool registered) {
  std::vector<ZELWAVEHDR*> queued = Queued();
  EXPECT(queued.size() <= outstanding.size());
  if (registered) EXPECT(queued.size() == outstanding.size());
  while (outstanding.size() > queued.size()) {
    FreeHeader(outstanding.front());
    outstanding.pop_front();
  }
  EXPECT(std::equal(queued.begin(), queued.end(), outstanding.begin()));
}

void CheckAll(bool registered) {
  CheckQueuedList(registered);
  CheckRecordedList();
  CheckPendingBlock();
}

// ---------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------
// What the end of the receiver thread does to the record.
void EndReceiverThread() {
  zelRemoteInstance.bOpen = 0;
  zelRemoteInstance.bClosePending = 0;
}

// The receiver thread's loop for up to maxMessages messages. False when it
// stopped because the channel has nothing more to give.
bool Receive(uint32_t maxMessages) {
  for (uint32_t i = 0; i < maxMessages; ++i) {
    if (zelRemoteInstance.bClosePending) {
      EndReceiverThread();
      return true;
    }
    ZELFRAMEDMESSAGE framed = ReadOneMessage(source, g_byRemoteRecvBuffer, REMOTE_RECV_READ_LIMIT);
    if (framed.outcome != FramingOutcome::MessageRead) {
      if (channel.reads.empty()) return false;
      continue;
    }
    EXPECT(framed.messageLength <= REMOTE_RECV_READ_LIMIT);
    WalkOutcome outcome = HandleReceivedMessages(g_byRemoteRecvBuffer, framed.messageLength, effects);
    if (outcome == WalkOutcome::CloseAcknowledged) {
      EndReceiverThread();
      return true;
    }
    memset(g_byRemoteRecvBuffer, 0, sizeof g_byRemoteRecvBuffer);
  }
  return true;
}

// The walk of an enqueue passes every header still queued, oldest first
// (after every step those are exactly the outstanding ones).
struct ExpectedWalk final : WavHdrListWalk {
  void Walking() override {
    EXPECT(!walking);
    walking = true;
  }
  void Passed(const ZELWAVEHDR* queued) override {
    EXPECT(walking);
    EXPECT(passed < outstanding.size() && outstanding[passed] == queued);
    ++passed;
  }
  bool walking = false;
  size_t passed = 0;
};

void QueueHeader(uint32_t length, uint32_t flags) {
  ZELWAVEHDR* header = NewHeader(length, flags, nextSerial++);
  ExpectedWalk walk;
  EXPECT(EnqueueWavHdr(header, &walk));
  EXPECT(walk.walking && walk.passed == outstanding.size());
  outstanding.push_back(header);
}

void SetCallback(bool registered) { zelRemoteInstance.dwCallback = registered ? 0xC0FFEE : 0; }

void Open(uint8_t v) {
  zelRemoteInstance.bClosePending = 0;
  zelRemoteInstance.bOpen = 1;
  zelRemoteInstance.uDeviceType = v & 3;
  SetCallback(!(v & 4));
  DiscardQueuedState();
  EXPECT(Queued().empty() && pRecordedDataList == nullptr);
  // The headers of the previous open are the application's again.
  for (ZELWAVEHDR* header : outstanding) FreeHeader(header);
  outstanding.clear();
}

void Step(ScriptCursor& in) {
  uint8_t op = static_cast<uint8_t>(in.U8() % kStepCount);
  switch (op) {
    case kStepChunk: {
      uint32_t size = in.U16() % (kMaxChunk + 1);
      channel.reads.push_back({true, false, in.Bytes(size)});
      break;
    }
    case kStepReadFailure:
      channel.reads.push_back({false, (in.U8() & 1) != 0, {}});
      break;
    case kStepReceive:
      Receive(in.U8() + 1u);
      break;
    case kStepQueueHeader: {
      uint32_t length = in.U16() % (kMaxHeaderBuffer + 1);
      QueueHeader(length, in.U8());
      break;
    }
    case kStepSetState: {
      uint8_t v = in.U8();
      zelRemoteInstance.uDeviceType = v & 3;
      zelRemoteInstance.bOpen = (v >> 2) & 1;
      SetCallback((v >> 3) & 1);
      zelRemoteInstance.bClosePending = (v >> 4) & 1;
      break;
    }
    case kStepOpen:
      Open(in.U8());
      break;
    case kStepFlush:
      ReturnQueuedHeadersWithError((in.U8() & 1) ? "Disconnect- returning sent buffers" : nullptr, effects);
      break;
    case kStepReopen:
      channel.DiscardBufferedContent();
      break;
  }
}

void StartSession() {
  ClearRemoteInstance();
  memset(g_byRemoteRecvBuffer, 0, sizeof g_byRemoteRecvBuffer);
  pRecordedDataList = nullptr;
  zelRemoteInstance.bOpen = 1;
  zelRemoteInstance.uDeviceType = kDeviceWaveIn;
  SetCallback(true);
  channel.reads.clear();
  channel.lost = false;
  channel.DiscardBufferedContent();
}

void EndSession() {
  // The client's last bytes still reach the receiver.
  while (Receive(UINT32_MAX)) {
  }
  CheckAll(zelRemoteInstance.dwCallback != 0);
  DiscardQueuedState();
  EXPECT(Queued().empty());
  EXPECT(pRecordedDataList == nullptr);
  EXPECT(zelRemoteInstance.pDataBuffer == nullptr && zelRemoteInstance.dwDataBufferSize == 0);
  for (ZELWAVEHDR* header : outstanding) FreeHeader(header);
  outstanding.clear();
  channel.DiscardBufferedContent();
}

// FUZZ_RECEIVE_SUMMARY=1: one line per input with what came back, to see
// what a seed does.
const bool summary = getenv("FUZZ_RECEIVE_SUMMARY") != nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  effects.notifications = 0;
  effects.signals = 0;
  returnedCount = 0;
  StartSession();
  ScriptCursor in(data, size);
  while (!in.AtEnd()) {
    Step(in);
    CheckAll(zelRemoteInstance.dwCallback != 0);
  }
  size_t leftQueued = outstanding.size();
  EndSession();
  if (summary)
    fprintf(stderr, "callbacks %zu, headers returned %zu, left queued %zu, query answers %zu\n",
            effects.notifications, returnedCount, leftQueued, effects.signals);
  return 0;
}
