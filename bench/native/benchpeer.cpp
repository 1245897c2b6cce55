// benchpeer: the far end of the bridge stand-in's connections for channelbench.
//
//   benchpeer --port-file FILE [--latency-file FILE] [--paced-interval-us N]
//
// Listens on an ephemeral port of 127.0.0.1 and serves every connection on its
// own thread. After the channel name the first two bytes choose the role:
//
// - kRawMagic: a raw command follows (op, count, size, group; u32 each) and the
//   connection moves bare bytes, with no protocol, as fast as the socket goes:
//     1 sink    read count messages of size bytes, answer with a u32 ack
//     2 source  write count messages of size bytes
//     3 echo    count times: read size bytes, write them back
//     4 timed sink    count groups of `group` messages; the first message of a
//                     group carries the sender's time at offset 16; after the
//                     group's last message the i64 delay is written back
//     5 timed source  count groups; the last message of a group carries this
//                     peer's time at its last 8 bytes, taken just before the
//                     write; the next group waits for one byte from the reader
//                     and then 2 ms more, so that it meets a reader that waits
//                     for it, as recorded data meets the driver's receiver
//     6 paced source  count groups, one every `interval` microseconds
//     7 buffer source count groups, each one for a 46-byte message read (a
//                     record buffer handed back, as REMOTEWIDM_ADDBUFFER is),
//                     no sooner than one every `interval` microseconds; the
//                     last message of a group carries this peer's time at its
//                     last 8 bytes, taken just before the write
//     8 session       one stretch of a dictation session, its messages typed by
//                     their first two bytes (the protocol's ids, raw sizes):
//                     each REMOTEWIDM_ADDBUFFER (46 bytes) read lets one more
//                     of `count` groups of REMOTEWIDM_WIM_DATA messages go out,
//                     as op 7 sends them, from a thread of their own; a
//                     REMOTEWODM_WRITE (`size` bytes) is read and dropped; a
//                     10-byte query (REMOTEWIDM_GETVORLEVEL) is answered at once
//                     with 10 bytes of the same id, behind whatever recorded
//                     data went before it; a 10-byte REMOTE_CLOSE, once the
//                     groups are out, is answered in kind and ends the stretch
// - anything else is the first message id of a driver: the peer is then a
//   client counterpart that plays and records at once (no pacing, no signal):
//   it echoes the open format, answers GETs and the close, answers each
//   playback block with REMOTEWODM_WOM_DONE, and fills each record buffer as
//   soon as it is queued and started. A record block carries the peer's time
//   in its last 8 bytes, stamped just before the block's last chunk is
//   written. For each playback block the delay from the time the application
//   wrote into its first 8 samples to the arrival of its last chunk is kept
//   and appended to the latency file (one value a line) before the close is
//   acknowledged. With --paced-interval-us, record blocks go no sooner than one
//   every N microseconds, as a real-time recording's do.
//
// Times are CLOCK_REALTIME in 100 ns units since 1601, the clock that Wine's
// GetSystemTimePreciseAsFileTime reads, so both sides share it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientBlocks.h"
#include "RemoteProtocol.h"

namespace {

constexpr uint16_t kRawMagic = 0xBEEF;
// Long enough for a reader under Wine to be back waiting on the channel.
constexpr long kWaitingReaderPauseNs = 2000000;
constexpr uint32_t kWhdrDone = 0x00000001;
std::string latencyFile;
uint32_t pacedIntervalUs = 0;
std::mutex latencyFileLock;

int64_t Now100ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000LL;
}

int64_t GetI64(const uint8_t* p) {
  int64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
void PutI64(uint8_t* p, int64_t v) { memcpy(p, &v, sizeof v); }

// Moves a CLOCK_MONOTONIC deadline on by us microseconds.
void AdvanceBy(timespec& t, uint32_t us) {
  t.tv_nsec += static_cast<long>(us) * 1000;
  while (t.tv_nsec >= 1000000000) {
    t.tv_nsec -= 1000000000;
    ++t.tv_sec;
  }
}

bool ReadExact(int fd, void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t n) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Op 8: the recorded groups go out from a thread of their own while the
// connection's thread reads what the host sends; a write lock keeps each
// message whole.
class SessionStretch {
 public:
  SessionStretch(int fd, uint32_t groups, uint32_t size, uint32_t group, uint32_t intervalUs)
      : fd_(fd), groups_(groups), size_(size), group_(group), intervalUs_(intervalUs) {}

  void Serve() {
    std::thread sender(&SessionStretch::SendGroups, this);
    ReadUntilClose();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    handedBack_.notify_all();
    sender.join();
  }

 private:
  bool WriteWhole(const void* data, size_t n) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    return WriteAll(fd_, data, n);
  }

  // Waits for a buffer handed back; false once the stretch has ended.
  bool NextHandedBack() {
    std::unique_lock<std::mutex> lock(mutex_);
    handedBack_.wait(lock, [this] { return waiting_ > 0 || ended_; });
    if (waiting_ == 0) return false;
    --waiting_;
    return true;
  }

  void SendGroups() {
    std::vector<uint8_t> message(size_, 0x5A);
    PutWireU16(message.data(), REMOTEWIDM_WIM_DATA);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (uint32_t g = 0; g < groups_; ++g) {
      if (!NextHandedBack()) return;
      if (intervalUs_ != 0) {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        AdvanceBy(next, intervalUs_);
      }
      for (uint32_t i = 0; i + 1 < group_; ++i)
        if (!WriteWhole(message.data(), size_)) return;
      PutI64(message.data() + size_ - 8, Now100ns());
      if (!WriteWhole(message.data(), size_)) return;
    }
  }

  // The size of a message the host sends, 0 for an id it does not send.
  uint32_t LengthOf(uint16_t id) const {
    switch (id) {
      case REMOTEWIDM_ADDBUFFER:
        return ZELREMOTEWIDMADDBUFFER::kWireSize;
      case REMOTEWODM_WRITE:
        return size_;
      case REMOTEWIDM_GETVORLEVEL:
      case REMOTE_CLOSE:
        return ZELREMOTEVALUE::kWireSize;
      default:
        return 0;
    }
  }

  void ReadUntilClose() {
    std::vector<uint8_t> message(size_ > ZELREMOTEWIDMADDBUFFER::kWireSize ? size_ : ZELREMOTEWIDMADDBUFFER::kWireSize);
    for (;;) {
      if (!ReadExact(fd_, message.data(), 2)) return;
      uint16_t id = GetWireU16(message.data());
      uint32_t length = LengthOf(id);
      if (length == 0 || !ReadExact(fd_, message.data() + 2, length - 2)) return;
      if (id == REMOTEWIDM_ADDBUFFER) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++waiting_;
        }
        handedBack_.notify_one();
      } else if (id != REMOTEWODM_WRITE) {
        if (!WriteWhole(message.data(), ZELREMOTEVALUE::kWireSize) || id == REMOTE_CLOSE) return;
      }
    }
  }

  const int fd_;
  const uint32_t groups_, size_, group_, intervalUs_;
  std::mutex writeMutex_;
  std::mutex mutex_;
  std::condition_variable handedBack_;
  uint32_t waiting_ = 0;
  bool ended_ = false;
};

void ServeRaw(int fd) {
  uint32_t command[5];
  if (!ReadExact(fd, command, sizeof command)) return;
  uint32_t op = command[0], count = command[1], size = command[2], group = command[3] ? command[3] : 1;
  if (size < 8 || size > 65536 || (op >= 4 && size < 24)) return;
  std::vector<uint8_t> message(size, 0x5A);
  switch (op) {
    case 1: {
      for (uint32_t i = 0; i < count; ++i)
        if (!ReadExact(fd, message.data(), size)) return;
      WriteAll(fd, &count, sizeof count);
      break;
    }
    case 2:
      for (uint32_t i = 0; i < count; ++i)
        if (!WriteAll(fd, message.data(), size)) return;
      break;
    case 3:
      for (uint32_t i = 0; i < count; ++i)
        if (!ReadExact(fd, message.data(), size) || !WriteAll(fd, message.data(), size)) return;
      break;
    case 4:
      for (uint32_t g = 0; g < count; ++g) {
        int64_t stamp = 0;
        for (uint32_t i = 0; i < group; ++i) {
          if (!ReadExact(fd, message.data(), size)) return;
          if (i == 0) stamp = GetI64(message.data() + 16);
        }
        int64_t delay = Now100ns() - stamp;
        if (!WriteAll(fd, &delay, sizeof delay)) return;
      }
      break;
    case 5:
      for (uint32_t g = 0; g < count; ++g) {
        for (uint32_t i = 0; i + 1 < group; ++i)
          if (!WriteAll(fd, message.data(), size)) return;
        PutI64(message.data() + size - 8, Now100ns());
        if (!WriteAll(fd, message.data(), size)) return;
        uint8_t go = 0;
        if (!ReadExact(fd, &go, 1)) return;
        timespec pause = {0, kWaitingReaderPauseNs};
        nanosleep(&pause, nullptr);
      }
      break;
    case 6: {
      timespec next;
      clock_gettime(CLOCK_MONOTONIC, &next);
      for (uint32_t g = 0; g < count; ++g) {
        for (uint32_t i = 0; i < group; ++i)
          if (!WriteAll(fd, message.data(), size)) return;
        AdvanceBy(next, command[4]);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
      break;
    }
    case 7: {
      uint8_t returned[ZELREMOTEWIDMADDBUFFER::kWireSize];
      timespec next;
      clock_gettime(CLOCK_MONOTONIC, &next);
      for (uint32_t g = 0; g < count; ++g) {
        if (!ReadExact(fd, returned, sizeof returned)) return;
        if (command[4] != 0) {
          clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
          AdvanceBy(next, command[4]);
        }
        for (uint32_t i = 0; i + 1 < group; ++i)
          if (!WriteAll(fd, message.data(), size)) return;
        PutI64(message.data() + size - 8, Now100ns());
        if (!WriteAll(fd, message.data(), size)) return;
      }
      break;
    }
    case 8:
      SessionStretch(fd, count, size, group, command[4]).Serve();
      break;
    default:
      break;
  }
}

// The client counterpart of one connection.
struct FastClient {
  int fd = -1;
  bool started = false;
  std::deque<uint32_t> recordBuffers;
  uint32_t recordedBlocks = 0;
  uint32_t playedBlocks = 0;
  uint32_t position = 0;
  int64_t playbackStamp = 0;
  std::vector<int64_t> playbackDelays;
  timespec nextBlock{};

  // Under --paced-interval-us: waits for the next block's time.
  void Pace() {
    if (pacedIntervalUs == 0) return;
    if (nextBlock.tv_sec == 0) clock_gettime(CLOCK_MONOTONIC, &nextBlock);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &nextBlock, nullptr);
    AdvanceBy(nextBlock, pacedIntervalUs);
  }

  template <typename T>
  bool Send(const T& message) {
    auto bytes = Encode(message);
    return WriteAll(fd, bytes.data(), bytes.size());
  }

  bool FillRecordBuffers() {
    while (started && !recordBuffers.empty()) {
      uint32_t length = recordBuffers.front();
      recordBuffers.pop_front();
      Pace();
      std::vector<uint8_t> block(length, 0);
      position += length;
      ZELRECORDEDBLOCKINFO info;
      info.dwInstance = 1;
      info.dwwavHdr = ++recordedBlocks;
      info.dwFlags = kWhdrDone;
      info.dwBytesRecorded = length;
      info.peakSignal.dwPosition = position;
      auto messages = BuildRecordedMessages(info, block.data(), length);
      if (messages.empty()) return false;
      for (size_t i = 0; i + 1 < messages.size(); ++i)
        if (!WriteAll(fd, messages[i].data(), messages[i].size())) return false;
      auto& last = messages.back();
      uint16_t lastSize = GetWireU16(last.data() + 46);
      if (length >= 8 && lastSize >= 8) PutI64(last.data() + 48 + lastSize - 8, Now100ns());
      if (!WriteAll(fd, last.data(), last.size())) return false;
    }
    return true;
  }

  bool OnPlaybackChunk(const uint8_t* m) {
    uint32_t total = GetWireU32(m + 6), sent = GetWireU32(m + 10);
    uint16_t size = GetWireU16(m + 14);
    if (sent == 0) playbackStamp = size >= PLAYBACK_BLOCK_HEAD_SIZE + 8 ? GetI64(m + 16 + PLAYBACK_BLOCK_HEAD_SIZE) : 0;
    if (sent + size < total) return true;
    playbackDelays.push_back(Now100ns() - playbackStamp);
    ZELREMOTEWOMDONE done;
    done.dwInstance = 1;
    done.dwwavHdr = ++playedBlocks;
    done.dwFlags = kWhdrDone;
    position += total - PLAYBACK_BLOCK_HEAD_SIZE;
    done.peakSignal.dwPosition = position;
    return Send(done);
  }

  void WriteDelays() {
    if (latencyFile.empty() || playbackDelays.empty()) return;
    std::lock_guard<std::mutex> lock(latencyFileLock);
    FILE* f = fopen(latencyFile.c_str(), "a");
    if (!f) return;
    for (int64_t d : playbackDelays) fprintf(f, "%lld\n", static_cast<long long>(d));
    fclose(f);
    playbackDelays.clear();
  }

  bool Handle(const uint8_t* m) {
    uint16_t id = GetWireU16(m);
    switch (id) {
      case REMOTE_OPEN: {
        ZELREMOTEOPEN open;
        Decode(m, ZELREMOTEOPEN::kWireSize, open);
        open.mmResult = 0;
        started = false;
        recordBuffers.clear();
        position = 0;
        return Send(open);
      }
      case REMOTE_CLOSE: {
        WriteDelays();
        ZELREMOTEHEADSHORT ack;
        ack.wMessageId = REMOTE_CLOSE;
        return Send(ack);
      }
      case REMOTEWODM_GETSPEED:
      case REMOTEWODM_GETTONE:
      case REMOTEWIDM_GETVORLEVEL:
      case REMOTEWIDM_GETEOSLEVEL:
      case REMOTEWIDM_GETEOSTIME: {
        ZELREMOTEVALUE value;
        value.wMessageId = id;
        value.dwValue = 50;
        return Send(value);
      }
      case REMOTEWODM_GETNUMDEVS:
      case REMOTEWIDM_GETNUMDEVS: {
        ZELREMOTENUMDEVS count;
        count.wMessageId = id;
        count.dwNumDevs = 1;
        return Send(count);
      }
      case REMOTEWODM_WRITE:
        return OnPlaybackChunk(m);
      case REMOTEWIDM_ADDBUFFER: {
        ZELREMOTEWIDMADDBUFFER add;
        Decode(m, ZELREMOTEWIDMADDBUFFER::kWireSize, add);
        recordBuffers.push_back(add.wavHdr.dwBufferLength);
        return FillRecordBuffers();
      }
      case REMOTEWIDM_START:
        started = true;
        return FillRecordBuffers();
      case REMOTEWIDM_RESET:
        started = false;
        recordBuffers.clear();
        return true;
      default:
        return true;
    }
  }
};

void ServeClient(int fd, uint16_t firstId) {
  FastClient client;
  client.fd = fd;
  std::vector<uint8_t> message(REMOTE_MAX_SERVER_MESSAGE_SIZE + 16);
  uint16_t id = firstId;
  for (;;) {
    if (!IsKnownMessageId(id)) return;
    uint32_t size = ServerToClientMessageSize(id);
    if (size < 2 || size > message.size()) return;
    PutWireU16(message.data(), id);
    if (!ReadExact(fd, message.data() + 2, size - 2)) return;
    if (!client.Handle(message.data())) return;
    uint8_t next[2];
    if (!ReadExact(fd, next, 2)) return;
    id = GetWireU16(next);
  }
}

void Serve(int fd) {
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  char c = 1;
  std::string name;
  while (ReadExact(fd, &c, 1) && c != '\0') name += c;
  uint8_t first[2];
  if (c == '\0' && ReadExact(fd, first, 2)) {
    uint16_t id = GetWireU16(first);
    if (id == kRawMagic)
      ServeRaw(fd);
    else
      ServeClient(fd, id);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string portFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--port-file") == 0) portFile = argv[i + 1];
    if (strcmp(argv[i], "--latency-file") == 0) latencyFile = argv[i + 1];
    if (strcmp(argv[i], "--paced-interval-us") == 0) pacedIntervalUs = static_cast<uint32_t>(atol(argv[i + 1]));
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    perror("benchpeer: listen");
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  unsigned port = ntohs(address.sin_port);
  printf("%u\n", port);
  fflush(stdout);
  if (!portFile.empty()) {
    std::string temporary = portFile + ".tmp";
    FILE* f = fopen(temporary.c_str(), "w");
    if (f) {
      fprintf(f, "%u\n", port);
      fclose(f);
      rename(temporary.c_str(), portFile.c_str());
    }
  }
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(Serve, fd).detach();
  }
}
