/*
 * Copies bytes into a block of their own and ties that block's lifetime to a shared handle.
 */
#include "Buffer.h"

#include <string.h>

#include <new>

#include "BufferMemory.h"

std::shared_ptr<Buffer> Buffer::CopyOf(const uint8_t* data, uint32_t length) {
  uint8_t* block = AllocateBufferMemory(length);
  if (block == nullptr) return {};
  if (length != 0) memcpy(block, data, length);
  Buffer* buffer = new (std::nothrow) Buffer(block, length);
  if (buffer == nullptr) {
    // No Buffer owns the block yet, so no destructor would free it.
    FreeBufferMemory(block);
    return {};
  }
  try {
    return std::shared_ptr<Buffer>(buffer);
  } catch (const std::bad_alloc&) {
    // shared_ptr has already deleted the Buffer.
    return {};
  }
}

Buffer::~Buffer() { FreeBufferMemory(_Data); }
