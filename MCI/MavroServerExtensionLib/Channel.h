// The driver's one channel to the client. It opens the channel at the load
// and again after a loss (never once the driver is being freed), numbers the
// channels it opened, tells the device once per channel that the channel
// was lost, before any reopen, and reads it as whole messages through the
// one buffered reader (channelReader). Beneath it lies the bridge adapter
// (VMWareHorizonServerImpl); above it the command sender and the receiver
// thread (Server), which it does not know.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <atomic>

enum class ChannelStatus {
  Done,
  Failed,            // failed with a code that does not mean a lost channel
  Lost,              // the channel is gone
  LostWithTheDevice  // the channel is gone, and this call's loss was the open device's
};

// What a reader does when its channel is lost: the receiver thread returns
// (its device went with the channel); a reply read opens the channel again.
enum class AfterLoss { Return, Reopen };

class Channel {
 public:
  // Called once per lost channel, by the thread that met the loss, before
  // anyone opens it again. True when the open device went with it.
  using LossListener = bool (*)();

  static Channel& Instance();

  void OnLoss(LossListener listener);

  // The open of the load: a failure is paused on, and the driver may open
  // the channel again from here on. The session id is the channel's.
  bool Open(DWORD* sessionId);
  // Opens the channel again after it broke: the device hears of the loss
  // first. A failure is paused on. False at once while the driver is being
  // freed.
  bool Reopen();
  // The free: nothing opens the channel again until the next load.
  void Close();

  // Counts the channels opened: a change tells a reader that the channel it
  // read from has been replaced, and whatever the client knew of it is gone.
  LONG Generation() const { return generation_.load(); }

  // Writes the whole message; *written is what the bridge reports.
  ChannelStatus Write(const void* message, ULONG length, ULONG* written);
  // Exactly size bytes into buffer (take) or left buffered for the next read
  // (peek). A channel lost is reopened or returned on as afterLoss says;
  // the request is given up either way.
  ChannelStatus ReadExact(uint8_t* buffer, uint32_t size, bool take, AfterLoss afterLoss);
  // Exactly one whole message into buffer; Failed also when it does not fit.
  ChannelStatus ReadMessage(uint8_t* buffer, uint32_t size, uint32_t* messageLength, AfterLoss afterLoss);

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

 private:
  Channel() = default;

  // The loss of the channel of the given generation, heard once; a loss of a
  // channel already replaced is nobody's any more.
  bool HearLoss(LONG generation);
  bool OpenOnce(DWORD* sessionId);

  std::atomic<LONG> generation_{0};
  std::atomic<LONG> heardLoss_{0};
  std::atomic<bool> closed_{false};
  std::atomic<LossListener> listener_{nullptr};
};

// The channel's reads for a caller that reads its own reply (no receiver
// thread runs): a lost channel is opened again, and the read given up.
// 1 when exactly readBufferSize bytes were read into buffer.
int ReadExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize);
// As ReadExactSizeFromVirtualChannel, but the bytes stay buffered for the
// next read.
int PeekExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize);
// Reads exactly one whole message into buffer; false when it could not be read
// or does not fit readBufferSize.
bool ReadFullMessageFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize, uint32_t* messageLength);
