/*
 * Sits between the driver's bridge and the client and copies bytes both ways while keeping those
 * from the driver. An acceptor thread turns each bridge connection into a Link with its own
 * connection to the client and two pump threads, one for each direction. The list of links and the
 * recorded bytes are shared between threads under mutex_. The destructor stops the acceptor first
 * and then ends the pumps link by link.
 */
#include "RecordingRelay.h"

#include <ws2tcpip.h>

struct RecordingRelay::Link {
  RecordingRelay* relay = nullptr;
  std::unique_ptr<PeerConnection> bridge;
  SOCKET client = INVALID_SOCKET;
  std::vector<uint8_t> fromServer;  // under the relay's mutex
  HANDLE threads[2] = {nullptr, nullptr};
};

namespace {

SOCKET ConnectToClient(unsigned port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool SendAll(SOCKET s, const char* data, size_t n) {
  while (n > 0) {
    int r = send(s, data, static_cast<int>(n), 0);
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

RecordingRelay::RecordingRelay(unsigned clientPort) : clientPort_(clientPort) {
  acceptor_ = CreateThread(nullptr, 0, AcceptLoop, this, 0, nullptr);
}

RecordingRelay::~RecordingRelay() {
  // The acceptor has to end before the links are taken, or it could add another one afterwards. It
  // looks at stop_ at least after each 100 ms Accept that finds nothing.
  InterlockedExchange(&stop_, 1);
  WaitForSingleObject(acceptor_, 10000);
  CloseHandle(acceptor_);
  std::vector<std::unique_ptr<Link>> links;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The links are moved out so that the waits below run without the mutex, which ServerToClient
    // needs to record its bytes; holding it here could block the very thread being waited for.
    links.swap(links_);
  }
  for (auto& link : links) {
    // Ends pumps that still wait: their sockets fail.
    shutdown(link->client, SD_BOTH);
    link->bridge->Close();
    WaitForMultipleObjects(2, link->threads, TRUE, 10000);
    for (HANDLE t : link->threads) CloseHandle(t);
    closesocket(link->client);
  }
}

DWORD WINAPI RecordingRelay::AcceptLoop(LPVOID p) {
  auto self = static_cast<RecordingRelay*>(p);
  while (!self->stop_) {
    std::unique_ptr<PeerConnection> bridge = self->peer_.Accept(100);
    if (!bridge) continue;
    auto link = std::make_unique<Link>();
    link->relay = self;
    link->client = ConnectToClient(self->clientPort_);
    // The client reads the channel's name first, as the bridge sent it.
    const std::string& name = bridge->ChannelName();
    // The size plus one sends the terminating zero along, which ReadName had taken off the name.
    if (link->client == INVALID_SOCKET || !SendAll(link->client, name.c_str(), name.size() + 1)) {
      if (link->client != INVALID_SOCKET) closesocket(link->client);
      continue;
    }
    link->bridge = std::move(bridge);
    // Held until the link is in the list, so that WaitUntilIdle and the byte queries see it only
    // with both threads set. The pumps' pointer stays valid after the move, since only the
    // ownership of the Link changes hands.
    std::lock_guard<std::mutex> lock(self->mutex_);
    link->threads[0] = CreateThread(nullptr, 0, ServerToClient, link.get(), 0, nullptr);
    link->threads[1] = CreateThread(nullptr, 0, ClientToServer, link.get(), 0, nullptr);
    self->links_.push_back(std::move(link));
  }
  return 0;
}

DWORD WINAPI RecordingRelay::ServerToClient(LPVOID p) {
  auto link = static_cast<Link*>(p);
  char buffer[4096];
  for (;;) {
    long n = link->bridge->ReadSome(buffer, sizeof buffer, 100);
    // Nothing came within 100 ms. That is no end of the connection, only a chance to notice stop_.
    if (n < 0) {
      if (link->relay->stop_) break;
      continue;
    }
    if (n == 0) break;
    {
      // Recorded before it is sent on, so whatever the client has received is already in
      // ServerBytes.
      std::lock_guard<std::mutex> lock(link->relay->mutex_);
      link->fromServer.insert(link->fromServer.end(), buffer, buffer + n);
    }
    if (!SendAll(link->client, buffer, static_cast<size_t>(n))) break;
  }
  // The driver's side closed the channel: so does the relay towards the client.
  shutdown(link->client, SD_SEND);
  return 0;
}

DWORD WINAPI RecordingRelay::ClientToServer(LPVOID p) {
  auto link = static_cast<Link*>(p);
  char buffer[4096];
  for (;;) {
    int n = recv(link->client, buffer, sizeof buffer, 0);
    if (n <= 0 || !link->bridge->Write(buffer, static_cast<size_t>(n))) break;
  }
  return 0;
}

bool RecordingRelay::WaitUntilIdle(DWORD timeoutMs) {
  std::vector<HANDLE> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& link : links_) threads.insert(threads.end(), link->threads, link->threads + 2);
  }
  // With all handles ended the result lies below WAIT_OBJECT_0 plus their number; WAIT_TIMEOUT and
  // WAIT_FAILED lie above it. Without a connection there is nothing to wait for.
  return threads.empty() || WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                                   timeoutMs) < WAIT_OBJECT_0 + threads.size();
}

std::vector<uint8_t> RecordingRelay::ServerBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> bytes;
  for (auto& link : links_) bytes.insert(bytes.end(), link->fromServer.begin(), link->fromServer.end());
  return bytes;
}

size_t RecordingRelay::Connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return links_.size();
}
