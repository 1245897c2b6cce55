/*
 * Plays the remote end of the bridge's TCP connections for a test. The LoopbackPeer constructor
 * opens the listener and publishes its address and session id through environment variables, so it
 * has to run before the bridge reads them. Accept then takes one connection and reads the
 * zero-terminated channel name that precedes the data, before the test gets to see the connection.
 * Reads wait in WaitReadable, which bounds them by a time-out.
 */
#include "LoopbackPeer.h"

#include <ws2tcpip.h>

#include <cstdio>

namespace {

bool WaitReadable(SOCKET s, DWORD timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
  // Winsock ignores the first argument. A socket the far end has closed counts as readable too,
  // and so does a listener with a connection waiting.
  return select(0, &set, nullptr, nullptr, &tv) == 1;
}

struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

}  // namespace

PeerConnection::~PeerConnection() { Close(); }

void PeerConnection::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

bool PeerConnection::ReadName(DWORD timeoutMs) {
  char c = 0;
  // Reads byte by byte so that nothing after the terminating zero is taken; those bytes belong to
  // the test's first read.
  while (ReadExact(&c, 1, timeoutMs)) {
    if (c == '\0') return true;
    channelName_.push_back(c);
  }
  return false;
}

bool PeerConnection::ReadExact(void* buffer, size_t n, DWORD timeoutMs) {
  auto out = static_cast<char*>(buffer);
  size_t got = 0;
  DWORD start = GetTickCount();
  while (got < n) {
    // The time-out covers the whole read, not each piece. The unsigned difference stays right when
    // the tick count wraps to zero.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs || !WaitReadable(socket_, timeoutMs - elapsed)) return false;
    int r = recv(socket_, out + got, static_cast<int>(n - got), 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> PeerConnection::ReadExact(size_t n, DWORD timeoutMs) {
  std::vector<uint8_t> bytes(n);
  if (!ReadExact(bytes.data(), n, timeoutMs)) bytes.clear();
  return bytes;
}

long PeerConnection::ReadSome(void* buffer, size_t max, DWORD timeoutMs) {
  if (!WaitReadable(socket_, timeoutMs)) return -1;
  int r = recv(socket_, static_cast<char*>(buffer), static_cast<int>(max), 0);
  // A reset connection gives an error from recv, and it is reported as closed (0), so -1 is left
  // to mean the time-out.
  return r < 0 ? 0 : r;
}

bool PeerConnection::Write(const void* data, size_t n) {
  auto in = static_cast<const char*>(data);
  size_t sent = 0;
  while (sent < n) {
    int r = send(socket_, in + sent, static_cast<int>(n - sent), 0);
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

bool PeerConnection::WaitClosed(DWORD timeoutMs) {
  DWORD start = GetTickCount();
  char scratch[4096];
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs || !WaitReadable(socket_, timeoutMs - elapsed)) return false;
    // Data still under way is thrown away, as the close shows only after it has been read.
    int r = recv(socket_, scratch, sizeof scratch, 0);
    if (r <= 0) return true;
  }
}

LoopbackPeer::LoopbackPeer() {
  static WinsockUser winsock;
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname below tells which it was.
  address.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 16);
  int length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);

  char endpoint[64];
  snprintf(endpoint, sizeof endpoint, "127.0.0.1:%u", port_);
  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", endpoint);
  // A session of its own per test process keeps the session-named objects of
  // tests running side by side apart.
  sessionId_ = 100000 + GetCurrentProcessId();
  char session[32];
  snprintf(session, sizeof session, "%lu", sessionId_);
  SetEnvironmentVariableA("ZEL_BRIDGE_SESSION_ID", session);
}

LoopbackPeer::~LoopbackPeer() { StopListening(); }

void LoopbackPeer::StopListening() {
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

std::unique_ptr<PeerConnection> LoopbackPeer::Accept(DWORD timeoutMs) {
  if (listener_ == INVALID_SOCKET || !WaitReadable(listener_, timeoutMs)) return nullptr;
  SOCKET s = accept(listener_, nullptr, nullptr);
  if (s == INVALID_SOCKET) return nullptr;
  auto connection = std::make_unique<PeerConnection>(s);
  // When the name does not arrive in full, the connection is dropped and thereby closed.
  if (!connection->ReadName(timeoutMs)) return nullptr;
  return connection;
}
