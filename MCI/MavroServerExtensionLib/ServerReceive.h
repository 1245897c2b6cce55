// What the receiver thread does with the messages the client sends: from the
// message bytes to the fields of the record changed, the headers returned and
// the callbacks made. No Windows header: the effects that need the system
// (the application's callback, the event a waiting query sleeps on) go
// through ReceiveEffects.
#pragma once

#include <stdint.h>

#include <atomic>

#include "DriverContract.h"

// Callback messages the application receives.
constexpr uint32_t kCallbackWomOpen = 0x3BB;
constexpr uint32_t kCallbackWomClose = 0x3BC;
constexpr uint32_t kCallbackWomDone = 0x3BD;
constexpr uint32_t kCallbackWimOpen = 0x3BE;
constexpr uint32_t kCallbackWimClose = 0x3BF;
constexpr uint32_t kCallbackWimData = 0x3C0;
// The largest recorded block the driver assembles; a client announcing more
// is not given the memory.
constexpr uint32_t kMaxRecordedBlockSize = 16u * 1024u * 1024u;

class ReceiveEffects {
 public:
  // Calls the application back (only made when a callback is registered).
  virtual void Notify(uint32_t message, uintptr_t param1) = 0;
  // Wakes a query or a close that waits for the client's answer.
  virtual void SignalGetMsgEvent() = 0;
  // Gives back the right to read the channel (ReadSemaphore).
  virtual void ReleaseReadRight() {}
  // Gives back the session's one device (ChannelSemaphore).
  virtual void ReleaseDevice() {}

 protected:
  ~ReceiveEffects() = default;
};

enum class WalkOutcome { Continue, CloseAcknowledged };

// Handles the message(s) read into buffer (length bytes).
WalkOutcome HandleReceivedMessages(const uint8_t* buffer, uint32_t length, ReceiveEffects& effects);

// The record's field that holds the client's answer to a query, by the
// query's id; null for an id that is no query.
std::atomic<uint32_t>* QueryAnswerField(uint16_t wMessageId);

// Takes the answer to a query that message (length bytes) holds, whichever way
// it was read: stores its value in the query's field and returns the text
// that announces its arrival, which the caller logs as its own. Null when the
// message is no whole answer to a query.
const char* StoreQueryAnswer(const uint8_t* message, uint32_t length);

// Hands every queued header back with bit 31 set in its flags (WOM_DONE or
// WIM_DATA by device), oldest first, then the device's error notification.
// perBufferText, when given, is logged for each buffer.
void ReturnQueuedHeadersWithError(const char* perBufferText, ReceiveEffects& effects);

// The client's device is gone: every queued header back with bit 31, the
// error notification (and RTV for wave out), and the receiver thread is to
// end at its next look.
void HandleDeviceLost(ReceiveEffects& effects);

// The end of the receiver thread, which closes the device on the driver's
// side: the flags cleared, the right to read given back (when the thread
// holds it), then the waiting close or query woken, then the session's device
// given back. In this order a thread that the event wakes finds the channel
// free to read and the device closed.
void EndDevice(ReceiveEffects& effects, bool holdsReadRight);

// Pairs waiting recorded blocks with queued record buffers, oldest with oldest,
// then drops what the bound no longer leaves room for.
void DeliverRecordedData(ReceiveEffects& effects);

// The recorded data the driver holds for the application: the waiting
// elements of the recorded-data list and the pending block.
uint64_t RecordedDataHeld();
// Never more than the queued record buffers can take, and a fixed slack for
// a client that records ahead of the buffers (a block before the first one).
// The slack is no multiple of the buffers so that what a client can make the
// driver hold without any buffer queued stays this small on every platform.
constexpr uint32_t kRecordedDataSlack = 64u * 1024u;
uint64_t RecordedDataBound();
// Whether a block of `size` bytes may begin: no larger than the longest queued
// buffer and the slack, and within the bound with what is held already (its
// element counted).
bool RecordedBlockMayBegin(uint32_t size);
// Whether one more waiting element without data (a short completion) fits.
bool RecordedShortCompletionFits();
// Drops waiting blocks, oldest first, then the pending block, while what is
// held is over the bound (a buffer that took a smaller block, or buffers
// handed back by a flush, leave less room than there was).
void KeepRecordedDataWithinBound();
