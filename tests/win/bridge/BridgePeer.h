// The far end of the bridge's connections, played by the test itself: a
// listener on 127.0.0.1 with a port of its own, and the accepted connection.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

class PeerConnection {
 public:
  explicit PeerConnection(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  ~PeerConnection() { Close(); }
  PeerConnection(PeerConnection&& other) noexcept : socket_(other.socket_) { other.socket_ = INVALID_SOCKET; }
  PeerConnection& operator=(PeerConnection&& other) noexcept;

  bool Connected() const { return socket_ != INVALID_SOCKET; }
  bool Send(const std::string& bytes);
  // Exactly count bytes, or fewer when the connection ends or timeoutMs passes
  // without any byte arriving.
  std::string Receive(size_t count, DWORD timeoutMs = 5000);
  // Up to count bytes of what arrives within timeoutMs.
  std::string ReceiveSome(size_t count, DWORD timeoutMs);
  void Close();

 private:
  SOCKET socket_;
};

class PeerListener {
 public:
  PeerListener();
  ~PeerListener();

  // Binds a fresh loopback port; listens unless told not to (a port that is
  // bound but not listening refuses connections).
  bool Start(bool listen = true);
  USHORT Port() const { return port_; }
  // Points the bridge at this listener through ZEL_BRIDGE_ENDPOINT.
  void UseAsBridgeEndpoint() const;
  bool HasPendingConnection(DWORD timeoutMs) const;
  PeerConnection Accept(DWORD timeoutMs = 5000);

 private:
  SOCKET socket_ = INVALID_SOCKET;
  USHORT port_ = 0;
};
