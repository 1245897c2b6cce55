// The bytes read from a source and not yet handed out. Every AddChunk
// compacts: the unconsumed bytes move to the start of the block and the chunk
// follows them. The block is kept and grown only when they would not fit, so
// that a steady stream of chunks allocates nothing.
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
  // As ConsumeInto, but the bytes stay: the next consume hands them out.
  bool PeekInto(uint8_t* dest, uint32_t requiredSize) const;
  // Room for length more bytes behind the content, the content compacted to
  // the start of the block; null when the block cannot grow (nothing changes
  // then). A source reads its chunk straight there; CommitTail appends it.
  uint8_t* ReserveTail(uint32_t length);
  // Appends the first length bytes of the room ReserveTail gave, as AddChunk
  // appends a chunk (and logs it alike). length must not exceed that room.
  void CommitTail(uint32_t length);
  // Drops every byte held, and the block.
  void Clear();
  // Drops every byte held but keeps the block, and with it the room
  // ReserveTail gave: a source that learns, while reading its chunk there,
  // that what came before belongs to no message of its own drops it, and
  // CommitTail then appends the chunk to nothing.
  void DropContent();

  const uint8_t* BufferData() const { return _BufferData; }
  uint32_t BufferSize() const { return _BufferSize; }
  uint32_t BufferOffset() const { return _BufferOffset; }
  uint32_t BlockCapacity() const { return capacity; }

 private:
  // The members' names are the design's own, which the log reports
  // ("_BufferOffset", "_BufferSize"); nothing else uses them.
  uint8_t* _BufferData = nullptr;  // NOLINT(bugprone-reserved-identifier)
  uint32_t _BufferSize = 0;        // NOLINT(bugprone-reserved-identifier)
  uint32_t _BufferOffset = 0;      // NOLINT(bugprone-reserved-identifier)
  uint32_t capacity = 0;           // bytes the block has room for, _BufferSize or more

  // The content at the start of a block with room for it and extra bytes
  // more; false (nothing changed) when a larger block cannot be had.
  bool Compact(uint32_t extra);
  void LogAppend(uint32_t chunkLength);
};
