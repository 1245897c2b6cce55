#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
// The replies are read by the channel server: its lines name Server.
#define ZEL_LOG_FILE "MCI/MavroServerExtensionLib/Server.cpp"
#include "ReplyExchange.h"

#include <string.h>

#include "ZelLog.h"

namespace {
using ReplyGuard = std::lock_guard<RankedMutex>;
}  // namespace

ReplyExchange& ReplyExchange::Instance() {
  static ReplyExchange exchange;
  return exchange;
}

void ReplyExchange::Expect(uint16_t wMessageId) {
  ReplyGuard guard(lock_);
  waiting_ = true;
  completed_ = false;
  wExpected_ = wMessageId;
}

bool ReplyExchange::Offer(const uint8_t* message, uint32_t length) {
  uint16_t id = 0;
  if (!ReadMessageId(message, length, id)) return false;
  uint32_t size = ClientToServerMessageSize(id);
  {
    ReplyGuard guard(lock_);
    if (waiting_ && !completed_ && id == wExpected_ && size <= kLargestReplySize && size <= length) {
      memcpy(reply_.data(), message, size);
      completed_ = true;
      return true;
    }
  }
  ++dropped_;
  LOG_ERROR_CODE(id, "Message that answers no request dropped");
  return false;
}

bool ReplyExchange::Completed() const {
  ReplyGuard guard(lock_);
  return waiting_ && completed_;
}

bool ReplyExchange::Take(uint8_t* reply) const {
  ReplyGuard guard(lock_);
  if (!waiting_ || !completed_) return false;
  memcpy(reply, reply_.data(), reply_.size());
  return true;
}

void ReplyExchange::End() {
  ReplyGuard guard(lock_);
  waiting_ = false;
  completed_ = false;
}

void ReplyExchange::Reset() {
  End();
  dropped_ = 0;
}
