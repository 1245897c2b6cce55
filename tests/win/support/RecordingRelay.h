// A peer in the test process between the bridge stand-in and the client
// stand-in: it takes the bridge's connections (LoopbackPeer, so the bridge of
// this process and of the processes it starts is pointed at it), carries each
// one to zelclient and back unchanged, and keeps every byte the driver's side
// sent, as it travelled on the channel.
#pragma once

#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

class RecordingRelay {
 public:
  explicit RecordingRelay(unsigned clientPort);
  ~RecordingRelay();
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  // Waits until every connection taken so far has ended on both sides.
  bool WaitUntilIdle(DWORD timeoutMs = 10000);
  // What the driver's side sent, connection after connection.
  std::vector<uint8_t> ServerBytes();
  size_t Connections();

 private:
  struct Link;
  static DWORD WINAPI AcceptLoop(LPVOID self);
  static DWORD WINAPI ServerToClient(LPVOID link);
  static DWORD WINAPI ClientToServer(LPVOID link);

  unsigned clientPort_;
  LoopbackPeer peer_;
  volatile LONG stop_ = 0;
  HANDLE acceptor_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Link>> links_;
};
