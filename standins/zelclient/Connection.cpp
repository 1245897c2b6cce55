/*
 * Serves one channel connection from its first byte to its close. ServeConnection checks the
 * channel name, sets up device and fault state, starts the playback and recording threads and then
 * reads messages on its own thread, where each known one is transcribed, counted for faults and
 * passed to its handler. SendMessage writes whole messages under writeMutex, while c.mutex guards
 * device, queues and faults. Fault rules are copied out under c.mutex and run after its release,
 * because running them can send and can take c.mutex again.
 */
#include "Connection.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ClientConfig.h"
#include "RemoteProtocol.h"
#include "Transcript.h"

namespace {

constexpr const char* kChannelName = "ZelXMvr";
// Bounds the reading when no NUL comes: it must be among the first 256 bytes, so an accepted name
// has at most 255 characters.
constexpr size_t kLongestChannelName = 256;

// Loops because recv may hand over fewer bytes than asked for. False covers the peer's close (recv
// gives 0), an error and a receive timeout alike; only an interruption by a signal is tried again.
bool ReadExact(int fd, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = recv(fd, buffer + done, length - done, 0);
    if (n > 0) {
      done += (size_t)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// 0 seconds means no timeout: recv then waits for as long as the peer is silent.
void SetReceiveTimeout(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The bridge's first bytes: the channel name with its NUL.
bool ReadChannelName(int fd, std::string& name) {
  // Small replies go out at once rather than wait for the peer's acknowledgement.
  int noDelay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  SetReceiveTimeout(fd, 10);
  bool complete = false;
  // One byte per read, because what follows the NUL already belongs to the first message and must
  // stay in the socket for ReadMessages. The timeout applies to each byte, not to the name as a
  // whole.
  while (name.size() < kLongestChannelName) {
    uint8_t byte = 0;
    if (!ReadExact(fd, &byte, 1)) break;
    if (byte == 0) {
      complete = true;
      break;
    }
    name.push_back((char)byte);
  }
  SetReceiveTimeout(fd, 0);
  return complete;
}

// Runs on the reading thread with neither lock held. The Handle functions take c.mutex where they
// need it, and it is not recursive; the two Add functions get it locked here.
void Dispatch(Connection& c, uint16_t id, const uint8_t* message) {
  switch (id) {
    case REMOTE_OPEN:
      HandleOpen(c, message);
      break;
    case REMOTE_CLOSE:
      HandleClose(c, message);
      break;
    case REMOTEWODM_WRITE: {
      std::lock_guard<std::mutex> lock(c.mutex);
      AddPlaybackChunkMessage(c, message);
      break;
    }
    case REMOTEWIDM_ADDBUFFER: {
      std::lock_guard<std::mutex> lock(c.mutex);
      AddRecordBuffer(c, message);
      break;
    }
    case REMOTEWODM_RESET:
    case REMOTEWIDM_RESET:
      HandleReset(c, id);
      break;
    case REMOTEWIDM_START:
      HandleStart(c);
      break;
    case REMOTEWODM_SETSPEED:
    case REMOTEWODM_SETTONE:
    case REMOTEWIDM_SETGRANULARITY:
    case REMOTEWIDM_SETVORLEVEL:
    case REMOTEWIDM_SETEOSLEVEL:
    case REMOTEWIDM_SETEOSTIME:
      HandleSet(c, message);
      break;
    case REMOTEWODM_GETSPEED:
    case REMOTEWODM_GETTONE:
    case REMOTEWODM_GETNUMDEVS:
    case REMOTEWIDM_GETNUMDEVS:
    case REMOTEWIDM_GETVORLEVEL:
    case REMOTEWIDM_GETEOSLEVEL:
    case REMOTEWIDM_GETEOSTIME:
      HandleGet(c, id);
      break;
    case REMOTE_LOAD:
      break;
    default:
      fprintf(stderr, "zelclient: connection %u: %s is not the server's to send; ignored\n", c.number,
              RemoteMessageName(id));
      break;
  }
}

// Waits for a message under way to be written, then bars further ones. The shutdown makes the
// reading thread's recv return; the descriptor stays open until ServeConnection closes it after
// joining the threads.
void DropConnection(Connection& c) {
  std::lock_guard<std::mutex> lock(c.writeMutex);
  c.broken = true;
  shutdown(c.fd, SHUT_RDWR);
}

// Carries out a fault that happens at one moment. Actions such as NoCloseAck or DelayReply fall to
// the default, as they are looked up with ArmedRule where they matter. Neither lock may be held by
// the caller.
void RunPointFault(Connection& c, const FaultRule& rule) {
  switch (rule.action) {
    case FaultAction::Send: {
      // The device is given up first, so its queues are already dropped when the server reads the
      // disconnect.
      if (rule.id == REMOTE_DISCONNECT) GiveUpDevice(c);
      std::vector<uint8_t> bytes = BuildBareMessage(rule.id);
      SendMessage(c, bytes.data(), bytes.size(), "send");
      break;
    }
    case FaultAction::Drop:
      TranscribeEvent(c.number, "dropped", "fault");
      DropConnection(c);
      break;
    case FaultAction::Hostile: {
      std::vector<uint8_t> bytes = BuildHostileMessage(rule.hostile);
      SendMessage(c, bytes.data(), bytes.size(), HostileKindName(rule.hostile));
      break;
    }
    default:
      break;
  }
}

void RunPointFaults(Connection& c, const std::vector<FaultRule>& rules, bool drops) {
  for (const FaultRule& rule : rules) {
    if ((rule.action == FaultAction::Drop) == drops) RunPointFault(c, rule);
  }
}

// Reads and handles messages until the stream ends or cannot go on.
void ReadMessages(Connection& c) {
  std::vector<uint8_t> message(REMOTE_MAX_SERVER_MESSAGE_SIZE);
  while (true) {
    if (!ReadExact(c.fd, message.data(), ZELREMOTEHEADSHORT::kWireSize)) {
      TranscribeEvent(c.number, "closed", "end of stream");
      return;
    }
    uint16_t id = GetWireU16(message.data());
    bool known = IsKnownMessageId(id);
    // The length follows from the id alone, so after an unknown id there is no telling where the
    // next message starts.
    uint32_t size = known ? ServerToClientMessageSize(id) : ZELREMOTEHEADSHORT::kWireSize;
    if (known && !ReadExact(c.fd, message.data() + 2, size - 2)) {
      TranscribeEvent(c.number, "closed", std::string("in the middle of ") + RemoteMessageName(id));
      return;
    }
    TranscribeMessage(c.number, true, message.data(), size, nullptr);
    if (!known) {
      fprintf(stderr, "zelclient: connection %u: unknown message id %u; the stream cannot be followed\n", c.number, id);
      TranscribeEvent(c.number, "closed", "unknown message id " + std::to_string(id));
      return;
    }
    std::vector<FaultRule> started;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      started = CountReceivedMessage(c.faults, id);
    }
    // Drops run before the message is handled: with --drop-after-messages 3 the third message is
    // transcribed but gets no reply. The other faults wait until it has been handled, so what they
    // send comes after a reply made by the handler.
    RunPointFaults(c, started, true);
    {
      // Ends the loop after a drop, and also after a send that failed on another thread.
      std::lock_guard<std::mutex> lock(c.writeMutex);
      if (c.broken) return;
    }
    Dispatch(c, id, message.data());
    RunPointFaults(c, started, false);
  }
}

}  // namespace

bool SendMessage(Connection& c, const uint8_t* bytes, size_t length, const char* fault) {
  std::lock_guard<std::mutex> lock(c.writeMutex);
  if (c.broken) return false;
  // Transcribed first: the peer's answer to it may be read at once.
  TranscribeMessage(c.number, false, bytes, length, fault);
  size_t done = 0;
  while (done < length) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // by default ends the process. A short send goes round again with writeMutex still held, so no
    // other message gets in between.
    ssize_t n = send(c.fd, bytes + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      c.broken = true;
      TranscribeEvent(c.number, "send_failed", RemoteMessageName(GetWireU16(bytes)));
      return false;
    }
    done += (size_t)n;
  }
  return true;
}

void DelayReply(Connection& c, uint16_t requestId) {
  uint32_t ms = 0;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    const FaultRule* rule = ArmedRule(c.faults, FaultAction::DelayReply, requestId);
    if (rule != nullptr) ms = rule->value;
  }
  if (ms == 0) return;
  std::unique_lock<std::mutex> lock(c.mutex);
  // wake is notified for other changes too; the predicate keeps the wait going until the time is
  // up or StopConnection has set stopping. As the handlers call this on the reading thread, later
  // messages wait as well.
  c.wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return c.stopping; });
}

void CompleteBuffer(Connection& c) {
  std::vector<FaultRule> started;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    started = CountCompletedBuffer(c.faults);
  }
  for (const FaultRule& rule : started) RunPointFault(c, rule);
}

void StopConnection(Connection& c) {
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Set under the mutex, so a thread that has just tested it cannot miss the notification before
    // it sleeps.
    c.stopping = true;
  }
  c.wake.notify_all();
  // Ends the recv in ReadMessages. Joining and closing are left to ServeConnection.
  shutdown(c.fd, SHUT_RDWR);
}

void ServeConnection(Connection& c) {
  std::string name;
  bool named = ReadChannelName(c.fd, name);
  if (!named || name != kChannelName) {
    fprintf(stderr, "zelclient: connection %u: channel \"%s\" refused\n", c.number, name.c_str());
    TranscribeEvent(c.number, "refused", name);
    close(c.fd);
    c.finished = true;
    return;
  }
  TranscribeEvent(c.number, "accepted", name);
  std::vector<FaultRule> atOnce;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Device and fault state must be ready before the two threads start.
    InitDeviceState(c);
    InitFaultState(c.faults, c.config.faults, c.number);
    atOnce = StartConnectionFaults(c.faults);
  }
  std::thread playback(RunPlayback, std::ref(c));
  std::thread recording(RunRecording, std::ref(c));
  // Sends go ahead of drops here, since nothing can be sent once the connection is dropped.
  RunPointFaults(c, atOnce, false);
  RunPointFaults(c, atOnce, true);
  ReadMessages(c);
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // When the peer closed the stream the threads have not been told yet. They must be joined
    // before the close, or a late send could reach a descriptor number already reused.
    c.stopping = true;
  }
  c.wake.notify_all();
  playback.join();
  recording.join();
  close(c.fd);
  c.finished = true;
}
