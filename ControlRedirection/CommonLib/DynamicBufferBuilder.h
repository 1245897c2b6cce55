// The bytes read from a source and not yet handed out. Every AddChunk
// compacts: the new block holds exactly the unconsumed bytes and the chunk.
#pragma once

#include <stdint.h>

#include <memory>

#include "Buffer.h"

class DynamicBufferBuilder {
 public:
  DynamicBufferBuilder() = default;
  ~DynamicBufferBuilder();
  DynamicBufferBuilder(const DynamicBufferBuilder&) = delete;
  DynamicBufferBuilder& operator=(const DynamicBufferBuilder&) = delete;

  // Appends the chunk. False when the new block cannot be had; the content
  // is then as it was.
  bool AddChunk(const uint8_t* chunk, uint32_t chunkLength);
  bool IsContentAvailable(uint32_t requiredSize);
  // The next requiredSize bytes, or an empty handle when fewer are there (or
  // no memory for the copy); then nothing changes.
  std::shared_ptr<Buffer> ConsumeBuffer(uint32_t requiredSize);
  // The next requiredSize bytes copied straight to dest, without a Buffer of
  // their own; false (and nothing changes, dest untouched) when fewer are there.
  bool ConsumeInto(uint8_t* dest, uint32_t requiredSize);
  // Drops every byte held.
  void Clear();

  const uint8_t* BufferData() const { return _BufferData; }
  uint32_t BufferSize() const { return _BufferSize; }
  uint32_t BufferOffset() const { return _BufferOffset; }

 private:
  // The members' names are the design's own, which the log reports
  // ("_BufferOffset", "_BufferSize"); nothing else uses them.
  uint8_t* _BufferData = nullptr;  // NOLINT(bugprone-reserved-identifier)
  uint32_t _BufferSize = 0;        // NOLINT(bugprone-reserved-identifier)
  uint32_t _BufferOffset = 0;      // NOLINT(bugprone-reserved-identifier)
};
