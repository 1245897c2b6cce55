/*
 * Accepts TCP connections on one IPv4 endpoint and runs ServeConnection for each on a thread of
 * its own, until a signal comes in on signalFd or the configured number of connections has been
 * accepted. Only the thread in RunServer touches the list of connections, so the list has no lock;
 * that thread joins and drops the entries whose connection has its finished flag set. On a signal
 * the connections still in the list are stopped and then joined before the function returns.
 */
#include "Server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "Connection.h"
#include "Transcript.h"

namespace {

// The thread works on a reference to *connection, so the object sits on the heap and keeps its
// address when this struct is moved into the list. Join the thread before erasing an entry:
// destroying a joinable std::thread ends the process.
struct ServedConnection {
  std::unique_ptr<Connection> connection;
  std::thread thread;
};

bool ParseEndpoint(const std::string& text, sockaddr_in& address) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  char* end = nullptr;
  unsigned long port = strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || colon + 1 == text.size() || port > 65535) return false;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

int Listen(const std::string& endpoint, uint16_t& port) {
  sockaddr_in address{};
  if (!ParseEndpoint(endpoint, address)) {
    fprintf(stderr, "zelclient: bad --listen %s (IPv4 ADDRESS:PORT, port 0 to 65535)\n", endpoint.c_str());
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || bind(fd, (sockaddr*)&address, sizeof address) != 0 || listen(fd, 16) != 0) {
    fprintf(stderr, "zelclient: cannot listen on %s: %s\n", endpoint.c_str(),
            std::generic_category().message(errno).c_str());
    if (fd >= 0) close(fd);
    return -1;
  }
  // With port 0 the system picks the port, so the real number is read back from the socket.
  socklen_t length = sizeof address;
  getsockname(fd, (sockaddr*)&address, &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Written whole under a temporary name first, so a reader never sees half.
bool WritePortFile(const std::string& path, uint16_t port) {
  std::string temporary = path + ".tmp";
  FILE* f = fopen(temporary.c_str(), "w");
  if (f == nullptr) return false;
  fprintf(f, "%u\n", port);
  bool ok = fclose(f) == 0;
  return ok && rename(temporary.c_str(), path.c_str()) == 0;
}

void ReapFinished(std::list<ServedConnection>& served) {
  for (auto it = served.begin(); it != served.end();) {
    if (it->connection->finished) {
      it->thread.join();
      it = served.erase(it);
    } else {
      ++it;
    }
  }
}

bool SignalArrived(int signalFd, int timeoutMs) {
  pollfd p{signalFd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  signalfd_siginfo info;
  return read(signalFd, &info, sizeof info) == (ssize_t)sizeof info;
}

}  // namespace

int RunServer(const ClientConfig& config, int signalFd) {
  uint16_t port = 0;
  int listenFd = Listen(config.listenAddress, port);
  if (listenFd < 0) return kUsageExitCode;
  if (!config.portFile.empty() && !WritePortFile(config.portFile, port)) {
    fprintf(stderr, "zelclient: --port-file %s: cannot be written: %s\n", config.portFile.c_str(),
            std::generic_category().message(errno).c_str());
    close(listenFd);
    return kUsageExitCode;
  }
  printf("zelclient listening on port %u\n", port);
  fflush(stdout);

  std::list<ServedConnection> served;
  uint32_t accepted = 0;
  bool signalled = false;
  while (!signalled && (config.exitAfterConnections == 0 || accepted < config.exitAfterConnections)) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    // Wakes after 200 ms at the latest, so finished connections are reaped even when no client
    // calls.
    if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
    ReapFinished(served);
    if (fds[1].revents & POLLIN) {
      signalled = SignalArrived(signalFd, 0);
      continue;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ServedConnection s;
    s.connection = std::make_unique<Connection>(fd, ++accepted, config);
    s.thread = std::thread(ServeConnection, std::ref(*s.connection));
    served.push_back(std::move(s));
  }
  close(listenFd);
  while (!signalled && !served.empty()) {
    signalled = SignalArrived(signalFd, 100);
    ReapFinished(served);
  }
  // Only a signal leaves entries here. All are told to stop before the first join, so they wind
  // down side by side rather than one after another.
  for (ServedConnection& s : served) StopConnection(*s.connection);
  for (ServedConnection& s : served) s.thread.join();
  return 0;
}
