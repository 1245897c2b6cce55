// The far end of the bridge stand-in's connections, inside the test process:
// a listener on the loopback address that the bridge is pointed at
// (ZEL_BRIDGE_ENDPOINT), handing out each accepted connection with the
// channel name the bridge sent first.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class PeerConnection {
 public:
  explicit PeerConnection(SOCKET s) : socket_(s) {}
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  const std::string& ChannelName() const { return channelName_; }
  // Exactly n bytes, or false on time-out or close.
  bool ReadExact(void* buffer, size_t n, DWORD timeoutMs = 5000);
  std::vector<uint8_t> ReadExact(size_t n, DWORD timeoutMs = 5000);
  // What has arrived, up to max bytes: the count, 0 when the bridge side
  // closed the connection, -1 when nothing came within the time.
  long ReadSome(void* buffer, size_t max, DWORD timeoutMs);
  bool Write(const void* data, size_t n);
  bool Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }
  // True when the bridge side closed the connection (within the time).
  bool WaitClosed(DWORD timeoutMs = 5000);
  void Close();

 private:
  friend class LoopbackPeer;
  bool ReadName(DWORD timeoutMs);
  SOCKET socket_;
  std::string channelName_;
};

class LoopbackPeer {
 public:
  // Listens on an ephemeral port of 127.0.0.1 and points the bridge at it;
  // also gives the bridge a session id of its own for this test process.
  LoopbackPeer();
  ~LoopbackPeer();

  unsigned short Port() const { return port_; }
  DWORD SessionId() const { return sessionId_; }
  std::unique_ptr<PeerConnection> Accept(DWORD timeoutMs = 5000);
  // Stops listening: opens of the bridge fail from now on.
  void StopListening();

 private:
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  DWORD sessionId_ = 0;
};
