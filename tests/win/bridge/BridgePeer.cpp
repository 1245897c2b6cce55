/*
 * Plays the peer that the bridge connects to over loopback TCP. A listener binds a port picked by
 * the system, publishes it through an environment variable and hands out accepted sockets as
 * connection objects that own and close them. Accepting and receiving first wait in one select
 * helper, so both come back empty-handed when nothing arrives in time. Start has to succeed before
 * the endpoint is published, because the port is known only after the bind.
 */
#include "BridgePeer.h"

#include <ws2tcpip.h>

#include <cstdio>

namespace {

// Winsock ignores select's first argument. The timeout is split into seconds and microseconds:
// 1500 ms becomes 1 and 500000. A connection closed by the other side also counts as readable.
bool WaitReadable(SOCKET socket, DWORD timeoutMs) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  timeval timeout = {static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
  return select(0, &ready, nullptr, nullptr, &timeout) == 1;
}

}  // namespace

PeerConnection& PeerConnection::operator=(PeerConnection&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed first, since its handle is about to be overwritten.
    Close();
    socket_ = other.socket_;
    other.socket_ = INVALID_SOCKET;
  }
  return *this;
}

bool PeerConnection::Send(const std::string& bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    int sent = send(socket_, bytes.data() + offset, static_cast<int>(bytes.size() - offset), 0);
    if (sent <= 0) return false;
    offset += static_cast<size_t>(sent);
  }
  return true;
}

std::string PeerConnection::Receive(size_t count, DWORD timeoutMs) {
  std::string bytes;
  while (bytes.size() < count) {
    // The timeout starts anew for each piece, so the whole call can last longer than timeoutMs.
    std::string more = ReceiveSome(count - bytes.size(), timeoutMs);
    if (more.empty()) break;
    bytes += more;
  }
  return bytes;
}

std::string PeerConnection::ReceiveSome(size_t count, DWORD timeoutMs) {
  if (!WaitReadable(socket_, timeoutMs)) return std::string();
  std::string bytes(count, '\0');
  int received = recv(socket_, &bytes[0], static_cast<int>(count), 0);
  // An orderly close (0) and an error (negative) both become an empty string, which ends the loop
  // in Receive.
  bytes.resize(received > 0 ? static_cast<size_t>(received) : 0);
  return bytes;
}

void PeerConnection::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

PeerListener::PeerListener() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

PeerListener::~PeerListener() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  WSACleanup();
}

bool PeerListener::Start(bool listen) {
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks for a free port; getsockname reads back which one it was.
  address.sin_port = 0;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  int length = sizeof address;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  port_ = ntohs(address.sin_port);
  return !listen || ::listen(socket_, SOMAXCONN) == 0;
}

void PeerListener::UseAsBridgeEndpoint() const {
  char endpoint[32];
  snprintf(endpoint, sizeof endpoint, "127.0.0.1:%u", static_cast<unsigned>(port_));
  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", endpoint);
}

bool PeerListener::HasPendingConnection(DWORD timeoutMs) const { return WaitReadable(socket_, timeoutMs); }

PeerConnection PeerListener::Accept(DWORD timeoutMs) {
  if (!HasPendingConnection(timeoutMs)) return PeerConnection();
  return PeerConnection(accept(socket_, nullptr, nullptr));
}
