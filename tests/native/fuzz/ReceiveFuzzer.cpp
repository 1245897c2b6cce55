// Whatever the client sends, through the driver's framing and message
// handlers, interleaved with what the application does to the record. The
// channel delivers chunks whose borders the input chooses; messages are read
// off it by the driver's own framing (ReadOneMessage, nothing over 1600
// bytes) into the receive buffer, as the receiver thread reads them.
//
// After every step: each header came back in queue order, once, after it had
// left the queued list, never claiming more bytes than its buffer holds, and
// with nothing written behind its recorded bytes, and what it got is bytes
// the client sent at those offsets of one block; the lists have no cycle; a
// pending data block is as large as the record says; after each recorded-data
// message the driver holds no more than the bound. The application frees a
// header as soon as it has it back, so any later touch is a use after free
// (FuzzApplication.h, which fuzz_message shares).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "BufferedReader.h"
#include "FuzzApplication.h"
#include "ReceiveScript.h"
#include "DeviceStates.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"

namespace {

using fuzzapp::Application;
using fuzzapp::Queued;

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
  bool ReadExact(uint8_t* buffer, uint32_t size) override { return Take(buffer, size, true); }
  bool PeekExact(uint8_t* buffer, uint32_t size) override { return Take(buffer, size, false); }

 private:
  static bool Take(uint8_t* buffer, uint32_t size, bool take) {
    if (size == 0) return true;
    uint32_t got = 0;
    if (take ? channel.Read(buffer, size, got) : channel.Peek(buffer, size, got)) {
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

Application app;

void CheckAll() { fuzzapp::CheckAll(app); }

// ---------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------
// What the end of the receiver thread does to the record.
void EndReceiverThread() { DeviceReceiverEnded(); }

// The receiver thread's loop for up to maxMessages messages. False when it
// stopped because the channel has nothing more to give.
bool Receive(uint32_t maxMessages) {
  for (uint32_t i = 0; i < maxMessages; ++i) {
    if (DeviceClosePending()) {
      EndReceiverThread();
      return true;
    }
    ZELFRAMEDMESSAGE framed = ReadOneMessage(source, g_byRemoteRecvBuffer, REMOTE_RECV_READ_LIMIT);
    if (framed.outcome != FramingOutcome::MessageRead) {
      if (channel.reads.empty()) return false;
      continue;
    }
    EXPECT(framed.messageLength <= REMOTE_RECV_READ_LIMIT);
    app.sent.Saw(g_byRemoteRecvBuffer, framed.messageLength);
    uint16_t id = GetWireU16(g_byRemoteRecvBuffer);
    WalkOutcome outcome = HandleReceivedMessages(g_byRemoteRecvBuffer, framed.messageLength, app);
    fuzzapp::CheckRecordedDataBound(id);
    if (outcome == WalkOutcome::CloseAcknowledged) {
      EndReceiverThread();
      return true;
    }
    memset(g_byRemoteRecvBuffer, 0, sizeof g_byRemoteRecvBuffer);
  }
  return true;
}

void SetCallback(bool registered) { zelRemoteInstance.dwCallback = registered ? 0xC0FFEE : 0; }

void Open(uint8_t v) {
  EnterOpenDevice();
  zelRemoteInstance.uDeviceType = v & 3;
  SetCallback(!(v & 4));
  DiscardQueuedState();
  app.sent.Forget();
  EXPECT(Queued().empty() && !HasRecordedData());
  // The headers of the previous open are the application's again.
  app.TakeBackAll();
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
      app.QueueHeader(length, in.U8());
      break;
    }
    case kStepSetState: {
      uint8_t v = in.U8();
      zelRemoteInstance.uDeviceType = v & 3;
      if ((v >> 2) & 1)
        EnterOpenDevice();
      else
        EnterClosedDevice();
      SetCallback((v >> 3) & 1);
      if ((v >> 4) & 1) DeviceAskReceiverToEnd();
      break;
    }
    case kStepOpen:
      Open(in.U8());
      break;
    case kStepFlush:
      ReturnQueuedHeadersWithError((in.U8() & 1) ? "Disconnect- returning sent buffers" : nullptr, app);
      break;
    case kStepReopen:
      channel.DiscardBufferedContent();
      break;
  }
}

void StartSession() {
  ClearRemoteInstance();
  memset(g_byRemoteRecvBuffer, 0, sizeof g_byRemoteRecvBuffer);
  DiscardQueuedState();
  EnterOpenDevice();
  zelRemoteInstance.uDeviceType = kDeviceWaveIn;
  SetCallback(true);
  app.sent.Forget();
  channel.reads.clear();
  channel.lost = false;
  channel.DiscardBufferedContent();
}

void EndSession() {
  // The client's last bytes still reach the receiver.
  while (Receive(UINT32_MAX)) {
  }
  CheckAll();
  DiscardQueuedState();
  EXPECT(Queued().empty());
  EXPECT(!HasRecordedData());
  EXPECT(zelRemoteInstance.pDataBuffer == nullptr && zelRemoteInstance.dwDataBufferSize == 0);
  app.TakeBackAll();
  channel.DiscardBufferedContent();
}

// FUZZ_RECEIVE_SUMMARY=1: one line per input with what came back, to see
// what a seed does.
const bool summary = getenv("FUZZ_RECEIVE_SUMMARY") != nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app.ResetCounts();
  StartSession();
  ScriptCursor in(data, size);
  while (!in.AtEnd()) {
    Step(in);
    CheckAll();
  }
  size_t leftQueued = app.outstanding.size();
  EndSession();
  if (summary)
    fprintf(stderr, "callbacks %zu, headers returned %zu, left queued %zu, query answers %zu\n", app.notifications,
            app.returned, leftQueued, app.signals);
  return 0;
}
