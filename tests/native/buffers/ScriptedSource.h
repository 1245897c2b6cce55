// A BufferedReader over a script of chunk reads: each step either delivers
// its bytes (possibly none) or fails. Past the end of the script every read
// fails.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "BufferMemory.h"
#include "BufferedReader.h"

struct ReadStep {
  bool ok;
  std::vector<uint8_t> bytes;
  // The chunk comes from a new source: the read drops what the old one left
  // buffered after its bytes have landed, as the channel reader does when the
  // channel has been replaced.
  bool newSource = false;
};

class ScriptedReader : public BufferedReader {
 public:
  explicit ScriptedReader(uint32_t chunkSize, std::vector<ReadStep> script = {})
      : BufferedReader(chunkSize), script(std::move(script)) {}

  bool ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) override {
    askedSizes.push_back(bufferSize);
    if (next >= script.size()) return false;
    const ReadStep& step = script[next++];
    if (!step.ok) return false;
    if (step.bytes.size() > bufferSize) return false;
    if (!step.bytes.empty()) memcpy(buffer, step.bytes.data(), step.bytes.size());
    readLength = (uint32_t)step.bytes.size();
    if (step.newSource) DiscardBufferedContent();
    return true;
  }

  void Append(ReadStep step) { script.push_back(std::move(step)); }
  size_t ReadsMade() const { return askedSizes.size(); }

  std::vector<ReadStep> script;
  size_t next = 0;
  std::vector<uint32_t> askedSizes;
};

inline std::vector<uint8_t> Ramp(uint8_t first, size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(first + i);
  return b;
}

// Makes the channel buffers' allocations fail from the given one on (0: the
// next one) until the guard goes out of scope.
class FailingAllocations {
 public:
  explicit FailingAllocations(int succeedFirst) {
    remaining = succeedFirst;
    previous = SetBufferAllocator(&Allocate);
  }
  ~FailingAllocations() { SetBufferAllocator(previous); }

 private:
  static void* Allocate(size_t size) {
    if (remaining-- > 0) return malloc(size);
    return nullptr;
  }
  static inline int remaining = 0;
  BufferAllocator previous;
};

// Counts the channel buffers' allocations made while the guard is in scope.
class CountedAllocations {
 public:
  CountedAllocations() {
    made = 0;
    previous = SetBufferAllocator(&Allocate);
  }
  ~CountedAllocations() { SetBufferAllocator(previous); }
  int Made() const { return made; }

 private:
  static void* Allocate(size_t size) {
    ++made;
    return malloc(size);
  }
  static inline int made = 0;
  BufferAllocator previous;
};
