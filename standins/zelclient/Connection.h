// One channel connection from the bridge: its socket, its device and the
// threads that serve it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "DeviceSession.h"
#include "Faults.h"
#include "Playback.h"
#include "Recording.h"

struct ClientConfig;

struct Connection {
  Connection(int socket, uint32_t connectionNumber, const ClientConfig& clientConfig)
      : fd(socket), number(connectionNumber), config(clientConfig) {}

  const int fd;
  const uint32_t number;  // 1 for the first connection of this run
  const ClientConfig& config;
  std::atomic<bool> finished{false};

  std::mutex writeMutex;  // one message at a time on the socket
  bool broken = false;    // under writeMutex

  // Everything below is guarded by mutex; wake tells the threads of a change.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  DeviceState device;
  PlaybackState playback;
  RecordState record;
  FaultState faults;
};

// The channel name check, then every message until the peer closes, the
// connection is dropped or the server stops.
void ServeConnection(Connection& c);
// Makes a connection end (the server stops).
void StopConnection(Connection& c);

// Writes one whole message and transcribes it; false when the connection is
// broken. Safe from any thread; never called with the lock held by a caller
// that could otherwise be waited for.
bool SendMessage(Connection& c, const uint8_t* bytes, size_t length, const char* fault = nullptr);
template <typename T>
bool SendEncoded(Connection& c, const T& message, const char* fault = nullptr) {
  auto bytes = Encode(message);
  return SendMessage(c, bytes.data(), bytes.size(), fault);
}
// Before a reply to this request: the configured delay, if any.
void DelayReply(Connection& c, uint16_t requestId);
// Each buffer played or recorded; runs the faults that start with it. The
// lock is not held.
void CompleteBuffer(Connection& c);
