// The channel read as exact byte counts and whole messages.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
// The message reading of the channel server: its lines name Server.
#define ZEL_LOG_FILE "MCI/MavroServerExtensionLib/Server.cpp"
#include "Channel.h"

#include "AudioServerReader.h"
#include "RemoteProtocol.h"
#include "VMWareHorizonServerImpl.h"
#include "ZelLog.h"

// Reads the channel all or nothing: ReadExact gathers buffered pieces until the count is met, or
// gives the request up with a status. ReadMessage lends it to the framing through a ChannelSource,
// so each id or content read comes back to ReadExact, and then turns the framing outcome into a
// ChannelStatus. The plain functions at the end fix the loss handling to Reopen and reduce the
// status to success or not. After a loss the request fails even when the reopen worked, so the
// caller must start over.
ChannelStatus Channel::ReadExact(uint8_t* buffer, uint32_t size, bool take, AfterLoss afterLoss) {
  LOG_TRACE("ReadExactSizeFromVirtualChannel");
  LOG_TRACE_VALUE("readBufferSize", "%u", size);
  if (size == 0) return ChannelStatus::Done;
  channelReader.DropBytesOfAReplacedChannel();

  uint32_t got = 0;
  while (got < size) {
    // Taken before the read, so that a loss is charged to the channel read from. If the read began
    // on generation 3 and another thread has opened 4 meanwhile, HearLoss(3) finds the mismatch
    // and leaves the new channel alone.
    LONG generation = Generation();
    uint32_t n = 0;
    bool read =
        take ? channelReader.Read(buffer + got, size - got, n) : channelReader.Peek(buffer + got, size - got, n);
    if (read) {
      // With take, a request for 10 bytes that gets 4 next asks for 6 at buffer + 4.
      got += n;
      continue;
    }
    // Fetched before the logging, which could change the thread's last error.
    DWORD error = GetLastError();
    LOG_ERROR_CODE(error, "ReadFromVirtualChannel failed in ReadExactSizeFromVirtualChannel");
    if (!IsChannelLostError(error)) {
      LOG_ERROR_CODE(error, "ReadExactSizeFromVirtualChannel failed");
      return ChannelStatus::Failed;
    }
    bool deviceWent = HearLoss(generation);
    if (afterLoss == AfterLoss::Return) return deviceWent ? ChannelStatus::LostWithTheDevice : ChannelStatus::Lost;
    // Another thread may have opened a new channel already (a write that met
    // the same loss): that one is read from the next time.
    if (Generation() != generation) return ChannelStatus::Lost;
    LOG_MESSAGE("Trying to reopen channels");
    // A reopen that fails outside the free goes round again, after the pause in OpenOnce; without
    // the closed_ test the free would keep this loop running.
    if (Reopen() || closed_.load()) return ChannelStatus::Lost;
  }
  return ChannelStatus::Done;
}

namespace {

// The channel as a source of exact byte counts, for the framing.
class ChannelSource final : public ExactSizeReader {
 public:
  explicit ChannelSource(AfterLoss afterLoss) : afterLoss_(afterLoss) {}
  bool ReadExact(uint8_t* buffer, uint32_t size) override {
    return Keep(Channel::Instance().ReadExact(buffer, size, true, afterLoss_));
  }
  bool PeekExact(uint8_t* buffer, uint32_t size) override {
    return Keep(Channel::Instance().ReadExact(buffer, size, false, afterLoss_));
  }
  ChannelStatus Last() const { return last_; }

 private:
  // The framing sees only a bool; the status behind it is kept for ReadMessage to return.
  bool Keep(ChannelStatus status) {
    last_ = status;
    return status == ChannelStatus::Done;
  }
  AfterLoss afterLoss_;
  ChannelStatus last_ = ChannelStatus::Done;
};

}  // namespace

ChannelStatus Channel::ReadMessage(uint8_t* buffer, uint32_t size, uint32_t* messageLength, AfterLoss afterLoss) {
  LOG_TRACE("ReadFullMessageFromVirtualChannel");
  LOG_TRACE_VALUE("readBufferSize", "%u", size);
  ChannelSource channel(afterLoss);
  ZELFRAMEDMESSAGE framed = ReadOneMessage(channel, buffer, size);
  *messageLength = framed.messageLength;
  switch (framed.outcome) {
    case FramingOutcome::MessageRead:
      return ChannelStatus::Done;
    case FramingOutcome::IdUnread:
      LOG_ERROR_TEXT("ReadExactSizeFromVirtualChannel(messageId) failed in ReadFullMessageFromVirtualChannel");
      // Tells a lost channel from a plain failure, which the framing outcome alone does not.
      return channel.Last();
    case FramingOutcome::ContentUnread:
      LOG_ERROR_TEXT("ReadExactSizeFromVirtualChannel(content) failed in ReadFullMessageFromVirtualChannel");
      return channel.Last();
    case FramingOutcome::BufferTooSmall:
    case FramingOutcome::RefusedDrained:
    case FramingOutcome::RefusedUndrained:
      LOG_ERROR_CODE(framed.neededSize, "buffer too small");
      return ChannelStatus::Failed;
  }
  return ChannelStatus::Failed;
}

int ReadExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize) {
  return Channel::Instance().ReadExact(buffer, readBufferSize, true, AfterLoss::Reopen) == ChannelStatus::Done;
}

int PeekExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize) {
  return Channel::Instance().ReadExact(buffer, readBufferSize, false, AfterLoss::Reopen) == ChannelStatus::Done;
}

bool ReadFullMessageFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize, uint32_t* messageLength) {
  return Channel::Instance().ReadMessage(buffer, readBufferSize, messageLength, AfterLoss::Reopen) ==
         ChannelStatus::Done;
}
