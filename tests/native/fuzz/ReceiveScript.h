// The input language of fuzz_receive: a sequence of steps, each an opcode
// byte (taken modulo the number of steps, so every byte is a step) and its
// arguments. Channel steps queue what the next chunk reads of the channel
// return; application steps act on the record between the receiver's reads.
// A step cut short by the end of the input takes zeros for what is missing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum ReceiveStep : uint8_t {
  kStepChunk,        // u16 size (mod 2541), then that many bytes: one chunk read delivers them
  kStepReadFailure,  // u8: bit 0 the channel is lost (the reader starts over on the new one)
  kStepReceive,      // u8 k: the receiver thread reads up to k + 1 messages, or until the channel is dry
  kStepQueueHeader,  // u16 buffer length (mod 4097), u8 dwFlags: the application queues a header
  kStepSetState,     // u8: bits 0-1 uDeviceType, bit 2 open, bit 3 dwCallback, bit 4 close pending
  kStepOpen,         // u8: bits 0-1 uDeviceType, bit 2 no callback: a new open (queued state dropped)
  kStepFlush,        // u8: bit 0 with the per-buffer text: a send failure returns every queued header
  kStepReopen,       // the channel is replaced: bytes buffered from the old one are dropped
  kStepCount
};

constexpr uint32_t kMaxChunk = 2540;
constexpr uint32_t kMaxHeaderBuffer = 4096;

// Writes scripts (the seed generator and tests).
class ReceiveScriptWriter {
 public:
  // One chunk read per kMaxChunk bytes.
  void Chunk(const uint8_t* data, size_t n) {
    do {
      size_t part = n < kMaxChunk ? n : kMaxChunk;
      Op(kStepChunk);
      U16(static_cast<uint16_t>(part));
      bytes.insert(bytes.end(), data, data + part);
      data += part;
      n -= part;
    } while (n);
  }
  // Cuts the stream into chunks of the given sizes, cycling through them.
  void Stream(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts) {
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
      size_t n = cuts.empty() ? kMaxChunk : cuts[i % cuts.size()];
      if (n == 0 || n > kMaxChunk) n = kMaxChunk;
      if (n > stream.size() - at) n = stream.size() - at;
      Chunk(stream.data() + at, n);
      at += n;
    }
  }
  void ReadFailure(bool channelLost) {
    Op(kStepReadFailure);
    U8(channelLost ? 1 : 0);
  }
  void Receive(uint8_t k = 255) {
    Op(kStepReceive);
    U8(k);
  }
  void QueueHeader(uint16_t length, uint8_t flags = 2) {
    Op(kStepQueueHeader);
    U16(length);
    U8(flags);
  }
  void SetState(uint32_t deviceType, bool open, bool callback, bool closePending) {
    Op(kStepSetState);
    U8(static_cast<uint8_t>((deviceType & 3) | (open ? 4 : 0) | (callback ? 8 : 0) | (closePending ? 16 : 0)));
  }
  void Open(uint32_t deviceType, bool callback = true) {
    Op(kStepOpen);
    U8(static_cast<uint8_t>((deviceType & 3) | (callback ? 0 : 4)));
  }
  void Flush(bool withText) {
    Op(kStepFlush);
    U8(withText ? 1 : 0);
  }
  void Reopen() { Op(kStepReopen); }

  std::vector<uint8_t> bytes;

 private:
  void Op(ReceiveStep s) { bytes.push_back(s); }
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
};

// Reads scripts; past the end every value is 0.
class ScriptCursor {
 public:
  ScriptCursor(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool AtEnd() const { return at >= size; }
  uint8_t U8() { return at < size ? data[at++] : 0; }
  uint16_t U16() {
    uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  // Up to n bytes; fewer at the end of the input.
  std::vector<uint8_t> Bytes(size_t n) {
    size_t take = n < size - at ? n : size - at;
    if (at >= size) take = 0;
    std::vector<uint8_t> out(data + at, data + at + take);
    at += take;
    return out;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};
