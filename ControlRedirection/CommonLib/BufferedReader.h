// A source of exact byte counts over a source that delivers chunks of any
// size: whole chunks of actualReadBufferSize bytes are read through
// ActualRead, exactly the requested bytes are handed out and the rest is kept
// for the next Read. No lock: callers serialise Reads.
#pragma once

#include <stdint.h>

#include "DynamicBufferBuilder.h"

class BufferedReader {
 public:
  explicit BufferedReader(uint32_t actualReadBufferSize);
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Reads one chunk of at most bufferSize bytes from the source.
  virtual bool ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) = 0;

  // True: exactly bufferSize bytes copied to dest and readLength = bufferSize.
  // False: neither dest nor readLength written; the bytes already buffered
  // stay buffered, and the thread's last system error is the one the failed
  // ActualRead left.
  bool Read(uint8_t* dest, uint32_t bufferSize, uint32_t& readLength);
  // As Read, but the bytes stay buffered: the next Read or Peek hands them
  // out again.
  bool Peek(uint8_t* dest, uint32_t bufferSize, uint32_t& readLength);

  // Drops every buffered byte (e.g. when the source has been replaced).
  void DiscardBufferedContent() { builder.DropContent(); }

  uint32_t ActualReadBufferSize() const { return actualReadBufferSize; }
  const DynamicBufferBuilder& Builder() const { return builder; }

 protected:
  // Not virtual: a reader is never destroyed through a BufferedReader pointer.
  ~BufferedReader() = default;

 private:
  // Reads chunks until bufferSize bytes are buffered; false as Read.
  bool Fill(uint32_t bufferSize);

  uint32_t actualReadBufferSize;
  DynamicBufferBuilder builder;
};
