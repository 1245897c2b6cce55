// The one request in flight that waits for the client's reply, matched to it
// by identity: the reply to a request carries the request's own message id
// (REMOTE_OPEN, REMOTE_CLOSE, the queries), and only a message of that id
// completes it, whichever thread reads it (the receiver thread while a device
// is open, the caller itself while none is). Any other reply (one that came
// after its request gave up, the acknowledgement of a close nobody waits
// for) answers nothing: it is dropped, logged with its id and counted.
//
// The protocol has no sequence numbers: a late reply of the same id as the
// next request answers that request, and the request's own reply, coming
// after, is then dropped in its turn. So no exchange is ever left a message
// behind: at most one caller gets the value its predecessor asked for.
//
// No Windows header: the receive path builds natively. Requests are one at a
// time (the exchange lock); the wake is the caller's (GetMsgEvent).
#pragma once

#include <stdint.h>

#include <array>
#include <atomic>

#include "LockOrder.h"
#include "RemoteProtocol.h"

// The largest reply: the open's.
constexpr uint32_t kLargestReplySize = ZELREMOTEOPEN::kWireSize;

class ReplyExchange {
 public:
  static ReplyExchange& Instance();

  // The request of that id is about to be sent: from now on only a message
  // of the same id completes it.
  void Expect(uint16_t wMessageId);
  // A message from the client that may be a reply: true when it completed
  // the request in flight (kept for Take). Otherwise it answers nothing and
  // is dropped, logged and counted.
  bool Offer(const uint8_t* message, uint32_t length);
  // Whether the request's reply has come.
  bool Completed() const;
  // The reply of the request in flight, copied to reply (kLargestReplySize
  // bytes); false when it has not come.
  bool Take(uint8_t* reply) const;
  // The request is over (answered or given up): a reply that comes later
  // answers nothing.
  void End();

  // Messages dropped since the load because they answered no request.
  uint32_t Dropped() const { return dropped_.load(); }
  // The load starts with no request in flight and nothing counted.
  void Reset();

 private:
  ReplyExchange() = default;

  mutable RankedMutex lock_{LockRank::Reply, "reply"};
  bool waiting_ = false;
  bool completed_ = false;
  uint16_t wExpected_ = 0;
  std::array<uint8_t, kLargestReplySize> reply_{};
  std::atomic<uint32_t> dropped_{0};
};
