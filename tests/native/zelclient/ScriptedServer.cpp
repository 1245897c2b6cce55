/*
 * Plays the server over one TCP connection to the client on the loopback address. The constructor
 * connects and sends the channel name, which has to come before any message; the request methods
 * then fill a protocol struct and send its encoded bytes. The reading side takes the first two
 * bytes of a message as its id and gets the size from the id, so the stream stays aligned only
 * while whole messages are read. Messages are not kept between calls: what ReadUntil skips is
 * gone.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

ZELWAVEFORMAT Pcm(uint32_t rate, uint16_t bits, uint16_t channels) {
  ZELWAVEFORMAT f;
  f.wFormatTag = 1;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = (uint16_t)(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

ScriptedServer::ScriptedServer(uint16_t port, const std::string& channelName) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
  // The terminating NUL is sent too, which makes 8 bytes for the default name.
  Send((const uint8_t*)channelName.c_str(), channelName.size() + 1);
}

ScriptedServer::~ScriptedServer() {
  if (fd_ >= 0) close(fd_);
}

bool ScriptedServer::Send(const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    // send may take only part of the bytes. MSG_NOSIGNAL makes a connection closed by the client
    // end in false and not in a SIGPIPE that kills the test process.
    ssize_t n = send(fd_, bytes + done, length - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

bool ScriptedServer::ReadExact(uint8_t* out, size_t length, int timeoutMs) {
  // One deadline covers all the bytes, so a client that sends them slowly cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < length) {
    int left =
        (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    ssize_t n = recv(fd_, out + done, length - done, 0);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

Bytes ScriptedServer::Read(int timeoutMs) {
  Bytes message(2);
  if (!ReadExact(message.data(), 2, timeoutMs)) return {};
  uint16_t id = GetWireU16(message.data());
  message.resize(ClientToServerMessageSize(id));
  // Id and body each get the full time-out. For a message that is a bare id the remaining length
  // is 0, which succeeds without waiting.
  if (!ReadExact(message.data() + 2, message.size() - 2, timeoutMs)) return {};
  return message;
}

Bytes ScriptedServer::ReadUntil(uint16_t id, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int left =
        (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    Bytes m = Read(left > 0 ? left : 1);
    if (m.empty()) return m;
    if (GetWireU16(m.data()) == id) return m;
  }
  return {};
}

// Unread messages are thrown away byte by byte, as the end of the stream shows only after them, so
// this belongs at the end of a script. A receive error counts as closed too.
bool ScriptedServer::ClosedByClient(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t byte;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd_, &byte, 1, 0);
    if (n <= 0) return true;
  }
  return false;
}

// Only looks, so what has arrived is left for the next read. The end of the stream also makes the
// socket readable and gives false.
bool ScriptedServer::Silent(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 0;
}

// Takes the next message as the reply without comparing its id, so nothing else may be waiting to
// be read.
ZELREMOTEOPEN ScriptedServer::Open(uint32_t deviceType, const ZELWAVEFORMAT& format, uint32_t flags,
                                   uint32_t mappedDeviceId) {
  ZELREMOTEOPEN request;
  request.uDeviceType = deviceType;
  request.wavFormat = format;
  request.uMappedDeviceID = mappedDeviceId;
  request.dwFlags = flags;
  ZELREMOTEOPEN reply;
  reply.wMessageId = 0;
  SendMessage(request);
  Bytes m = Read();
  Decode(m.data(), m.size(), reply);
  return reply;
}

bool ScriptedServer::Close(uint32_t deviceType) {
  ZELREMOTECLOSE close;
  close.uDeviceType = deviceType;
  return SendMessage(close);
}

bool ScriptedServer::Command(uint16_t id) {
  ZELREMOTECOMMAND command;
  command.wMessageId = id;
  return SendMessage(command);
}

bool ScriptedServer::SetValue(uint16_t id, uint32_t value) {
  ZELREMOTEVALUE set;
  set.wMessageId = id;
  set.dwValue = value;
  return SendMessage(set);
}

bool ScriptedServer::Get(uint16_t id) {
  if (id == REMOTEWODM_GETNUMDEVS || id == REMOTEWIDM_GETNUMDEVS) {
    ZELREMOTEHEADSHORT get;
    get.wMessageId = id;
    return SendMessage(get);
  }
  return SetValue(id, 0);
}

bool ScriptedServer::Write(const Bytes& samples, uint32_t flags) {
  WAVEHDR32 hdr;
  hdr.dwBufferLength = (uint32_t)samples.size();
  hdr.dwFlags = flags;
  for (const auto& m : BuildPlaybackMessages(hdr, samples.data())) {
    if (!Send(m.data(), m.size())) return false;
  }
  return true;
}

bool ScriptedServer::AddBuffer(uint32_t length, uint32_t flags) {
  ZELREMOTEWIDMADDBUFFER add;
  add.wavHdr.dwBufferLength = length;
  add.wavHdr.dwFlags = flags;
  add.dwWaveHdrSize = 48;
  return SendMessage(add);
}

// The time-out applies to each wait for a chunk, not to the whole block. Messages with other ids
// in between are dropped. The assembly lives for one call, so a block has to be read from its
// first chunk.
bool ReadRecordedBlock(ScriptedServer& server, RecordedBlock& block, int timeoutMs) {
  ZELBLOCKASSEMBLY assembly;
  block = RecordedBlock{};
  while (true) {
    Bytes m = server.ReadUntil(REMOTEWIDM_WIM_DATA, timeoutMs);
    if (m.empty()) return false;
    ZELREMOTEWIMDATA chunk;
    Decode(m.data(), m.size(), chunk);
    ++block.chunks;
    ChunkResult result = AddRecordedChunk(assembly, chunk);
    if (result == ChunkResult::Rejected) return false;
    if (result == ChunkResult::Complete) {
      block.last = chunk;
      block.data = assembly.block;
      return true;
    }
  }
}

Bytes Samples16(const std::vector<int16_t>& values) {
  Bytes bytes(values.size() * 2);
  // The cast keeps the bit pattern of negative values: -2 becomes 0xFFFE.
  for (size_t i = 0; i < values.size(); ++i) PutWireU16(bytes.data() + 2 * i, (uint16_t)values[i]);
  return bytes;
}
