// The open channels, reached through opaque handles. A handle is checked
// against the table on every call, so an unknown or closed one is refused
// rather than followed. A channel closed while other threads still use it is
// only marked: its socket is released by the last of them.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

struct Channel {
  SOCKET socket = INVALID_SOCKET;
  ULONG readCap = 0;                    // 0: no cap
  std::atomic<bool> closing{false};     // closed by its handle; users must give up
  std::atomic<bool> peerClosed{false};  // the peer ended the connection
  std::atomic<int> pendingReads{0};     // reads waiting on the socket now
  // Kept by the table, under its lock.
  DWORD generation = 0;
  LONG users = 0;
  bool inUse = false;
};

// Takes over the connected socket; null (and the socket closed) when the table
// is full.
HANDLE AddChannel(SOCKET socket, ULONG readCap);

// The channel of an open handle, counted as in use until ReleaseChannel; null
// for an unknown or closed handle.
Channel* AcquireChannel(HANDLE handle);
void ReleaseChannel(Channel* channel);

// Marks the channel closed and wakes its users; false for an unknown or closed
// handle.
bool CloseChannel(HANDLE handle);

// Holds a channel for the length of one call.
class ChannelUse {
 public:
  explicit ChannelUse(HANDLE handle) : channel_(AcquireChannel(handle)) {}
  ~ChannelUse() {
    if (channel_) ReleaseChannel(channel_);
  }
  ChannelUse(const ChannelUse&) = delete;
  ChannelUse& operator=(const ChannelUse&) = delete;

  Channel* Get() const { return channel_; }

 private:
  Channel* channel_;
};
