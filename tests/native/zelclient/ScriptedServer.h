// The server's side of one channel connection, scripted by a test: it
// connects as the bridge does (channel name first), sends whole messages and
// reads the client's messages by their ids.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ClientBlocks.h"
#include "RemoteProtocol.h"

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWhdrDone = 0x01;
constexpr uint32_t kWhdrPrepared = 0x02;
constexpr uint32_t kWhdrInQueue = 0x10;
constexpr uint32_t kCallbackFunction = 0x00030000;

ZELWAVEFORMAT Pcm(uint32_t rate, uint16_t bits, uint16_t channels);

class ScriptedServer {
 public:
  explicit ScriptedServer(uint16_t port, const std::string& channelName = "ZelXMvr");
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const uint8_t* bytes, size_t length);
  bool Send(const Bytes& bytes) { return Send(bytes.data(), bytes.size()); }
  template <typename T>
  bool SendMessage(const T& message) {
    auto bytes = Encode(message);
    return Send(bytes.data(), bytes.size());
  }

  // One whole client message, by the size its id gives; empty on time-out or
  // end of stream.
  Bytes Read(int timeoutMs = 10000);
  // Reads until a message with this id; empty when none came.
  Bytes ReadUntil(uint16_t id, int timeoutMs = 10000);
  // True when the client closes the connection within the time.
  bool ClosedByClient(int timeoutMs = 10000);
  // True when nothing arrives within the time (and the connection stays).
  bool Silent(int timeoutMs);

  // Requests as the driver sends them.
  ZELREMOTEOPEN Open(uint32_t deviceType, const ZELWAVEFORMAT& format, uint32_t flags = kCallbackFunction,
                     uint32_t mappedDeviceId = 0);
  bool Close(uint32_t deviceType);
  bool Command(uint16_t id);  // start and reset: id + u32 0
  bool SetValue(uint16_t id, uint32_t value);
  bool Get(uint16_t id);  // GET: 10 bytes, device counts: the bare id
  bool Write(const Bytes& samples, uint32_t flags = kWhdrPrepared | kWhdrInQueue);
  bool AddBuffer(uint32_t length, uint32_t flags = kWhdrPrepared | kWhdrInQueue);

 private:
  bool ReadExact(uint8_t* out, size_t length, int timeoutMs);
  int fd_ = -1;
};

// A whole recorded block put together from REMOTEWIDM_WIM_DATA chunks.
struct RecordedBlock {
  ZELREMOTEWIMDATA last;  // the completing chunk
  Bytes data;
  uint32_t chunks = 0;
};
// Reads chunks until one block is complete; false on time-out or a rejected chunk.
bool ReadRecordedBlock(ScriptedServer& server, RecordedBlock& block, int timeoutMs = 10000);

// Samples: 16-bit little-endian from values.
Bytes Samples16(const std::vector<int16_t>& values);
