// One client message (or a short run of them) against a record that stands
// as a streaming device does: open, a callback or none, a few buffers queued,
// a recorded block half received or waiting for a buffer (MessageInput.h).
// The bytes arrive as the channel reader delivers them, in reads of the
// receive buffer's size; the driver's own framing (ReadOneMessage, nothing
// over 1600 bytes) reads each message into the receive buffer, and the
// receive path handles it as the receiver thread does, until the channel has
// nothing more, the client acknowledges a close or a close is pending.
//
// The record is set up again for every input from messages built once, into
// buffers allocated once (poisoned while they are the application's), so an
// input costs the driver's own allocations and its bytes: thousands of inputs
// a second, where fuzz_receive plays whole sessions.
//
// After every message, besides what FuzzApplication.h checks of the headers
// and the lists: the framing read exactly the size the id fixes; an answer to
// a query is in the query's field as the protocol decodes it, and wakes the
// waiting query once; a disconnect leaves nothing queued and the receiver
// about to end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <vector>

#include "BufferedReader.h"
#include "ClientBlocks.h"
#include "FuzzApplication.h"
#include "MessageInput.h"
#include "DeviceStates.h"
#include "RemoteInstance.h"
#include "ReplyExchange.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"

namespace {

using fuzzapp::Application;

// The client's bytes as the channel delivers them: whole reads of the
// receive buffer's size while any are left, then a read that times out.
class InputChannel final : public BufferedReader {
 public:
  InputChannel() : BufferedReader(kRemoteRecvBufferSize) {}
  ~InputChannel() = default;

  void Start(const uint8_t* bytes, size_t size) {
    DiscardBufferedContent();
    data = bytes;
    left = size;
  }

  bool ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) override {
    EXPECT(bufferSize == kRemoteRecvBufferSize);
    if (left == 0) return false;
    uint32_t take = left < bufferSize ? static_cast<uint32_t>(left) : bufferSize;
    memcpy(buffer, data, take);
    data += take;
    left -= take;
    readLength = take;
    return true;
  }

 private:
  const uint8_t* data = nullptr;
  size_t left = 0;
};

InputChannel channel;

// The receiver thread's source of exact byte counts over the channel.
class ChannelSource final : public ExactSizeReader {
 public:
  bool ReadExact(uint8_t* buffer, uint32_t size) override { return Take(buffer, size, true); }
  bool PeekExact(uint8_t* buffer, uint32_t size) override { return Take(buffer, size, false); }

 private:
  static bool Take(uint8_t* buffer, uint32_t size, bool take) {
    if (size == 0) return true;
    uint32_t got = 0;
    if (!(take ? channel.Read(buffer, size, got) : channel.Peek(buffer, size, got))) return false;
    EXPECT(got == size);
    return true;
  }
};

ChannelSource source;
Application app;

// What the record is set up from: the first chunk of a block and a whole
// small block, as the client sends them, and the application's buffers.
struct Prepared {
  Prepared() {
    ZELRECORDEDBLOCKINFO info;
    info.dwFlags = 3;
    info.dwBytesRecorded = kMessagePendingBlockSize;
    std::vector<uint8_t> samples(kMessagePendingBlockSize, 0x5A);
    auto pending = BuildRecordedMessages(info, samples.data(), kMessagePendingBlockSize);
    EXPECT(pending.size() > 1);
    firstChunk = pending.front();
    info.dwBytesRecorded = kMessageWaitingBlockSize;
    auto waiting = BuildRecordedMessages(info, samples.data(), kMessageWaitingBlockSize);
    EXPECT(waiting.size() == 1);
    wholeBlock = waiting.front();
    for (size_t i = 0; i < kHeaders; ++i) {
      headers[i] = static_cast<ZELWAVEHDR*>(malloc(sizeof(ZELWAVEHDR)));
      data[i] = static_cast<uint8_t*>(malloc(kMessageHeaderLengths[i]));
    }
  }
  std::array<uint8_t, ZELREMOTEWIMDATA::kWireSize> firstChunk;
  std::array<uint8_t, ZELREMOTEWIMDATA::kWireSize> wholeBlock;
  static constexpr size_t kHeaders = sizeof kMessageHeaderLengths / sizeof kMessageHeaderLengths[0];
  ZELWAVEHDR* headers[kHeaders];
  uint8_t* data[kHeaders];
};

const Prepared& Messages() {
  static const Prepared prepared;
  return prepared;
}

void Handle(const uint8_t* message, size_t size) {
  app.sent.Saw(message, static_cast<uint32_t>(size));
  EXPECT(HandleReceivedMessages(message, static_cast<uint32_t>(size), app) == WalkOutcome::Continue);
}

void SetUpRecord(uint8_t state, const uint8_t* bytes, size_t size) {
  ClearRemoteInstance();
  memset(g_byRemoteRecvBuffer, 0, sizeof g_byRemoteRecvBuffer);
  channel.Start(bytes, size);
  EnterOpenDevice();
  zelRemoteInstance.uDeviceType = state & kMessageDeviceMask;
  zelRemoteInstance.dwCallback = (state & kMessageNoCallback) ? 0 : 0xC0FFEE;
  app.sent.Forget();
  // Blocks are received before any buffer is queued, so that they stay; only
  // a record device keeps them.
  bool keeps = zelRemoteInstance.uDeviceType == kDeviceWaveIn;
  if (state & kMessageWaitingBlock) {
    Handle(Messages().wholeBlock.data(), Messages().wholeBlock.size());
    EXPECT(HasRecordedData() == keeps);
  }
  if (state & kMessagePendingBlock) {
    Handle(Messages().firstChunk.data(), Messages().firstChunk.size());
    EXPECT((zelRemoteInstance.pDataBuffer != nullptr) == keeps);
  }
  uint32_t headers = (state & kMessageHeaderMask) >> kMessageHeaderShift;
  const Prepared& prepared = Messages();
  for (uint32_t i = 0; i < headers; ++i)
    app.QueueKeptHeader(prepared.headers[i], prepared.data[i], kMessageHeaderLengths[i], 2);
  if (state & kMessageClosePending) DeviceAskReceiverToEnd();
  fuzzapp::CheckAll(app);
}

// One message read and handled; false when the receiver stops reading.
bool ReceiveOne(size_t& messages) {
  if (DeviceClosePending()) {
    EndDevice(app, false);
    return false;
  }
  ZELFRAMEDMESSAGE framed = ReadOneMessage(source, g_byRemoteRecvBuffer, REMOTE_RECV_READ_LIMIT);
  if (framed.outcome == FramingOutcome::RefusedDrained) {
    EXPECT(framed.neededSize > REMOTE_RECV_READ_LIMIT);
    return true;
  }
  if (framed.outcome != FramingOutcome::MessageRead) return false;
  ++messages;
  const uint8_t* message = g_byRemoteRecvBuffer;
  uint16_t id = GetWireU16(message);
  EXPECT(framed.messageLength == ClientToServerMessageSize(id));
  EXPECT(framed.messageLength <= REMOTE_RECV_READ_LIMIT);

  // No request is in flight here: an answer answers nothing. It is dropped,
  // counted, and changes no field; nobody is woken for it.
  ZELREMOTEQUERYREPLY reply;
  bool answer = Decode(message, framed.messageLength, reply);
  size_t signals = app.signals;
  uint32_t dropped = ReplyExchange::Instance().Dropped();
  uint32_t before = answer ? QueryAnswerField(id)->load() : 0;
  app.sent.Saw(message, framed.messageLength);
  WalkOutcome outcome = HandleReceivedMessages(message, framed.messageLength, app);
  fuzzapp::CheckRecordedDataBound(id);
  if (answer) {
    EXPECT(QueryAnswerField(id)->load() == before);
    EXPECT(app.signals == signals);
    EXPECT(ReplyExchange::Instance().Dropped() == dropped + 1);
  }
  EXPECT(outcome != WalkOutcome::CloseAcknowledged);
  if (id == REMOTE_DISCONNECT) {
    EXPECT(SnapshotWavHdrList().headers.empty());
    EXPECT(DeviceClosePending());
  }
  fuzzapp::CheckAll(app);
  if (outcome == WalkOutcome::CloseAcknowledged) {
    EndDevice(app, false);
    return false;
  }
  memset(g_byRemoteRecvBuffer, 0, sizeof g_byRemoteRecvBuffer);
  return true;
}

// FUZZ_MESSAGE_SUMMARY=1: one line per input with what came back, to see
// what a seed does.
const bool summary = getenv("FUZZ_MESSAGE_SUMMARY") != nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  app.ResetCounts();
  SetUpRecord(data[0], data + 1, size - 1);
  size_t messages = 0;
  while (ReceiveOne(messages)) {
  }
  fuzzapp::CheckAll(app);
  size_t leftQueued = app.outstanding.size();
  DiscardQueuedState();
  EXPECT(!HasRecordedData() && zelRemoteInstance.pDataBuffer == nullptr);
  app.TakeBackAll();
  if (summary)
    fprintf(stderr, "messages %zu, callbacks %zu, headers returned %zu, left queued %zu, query answers %zu\n", messages,
            app.notifications, app.returned, leftQueued, app.signals);
  return 0;
}
