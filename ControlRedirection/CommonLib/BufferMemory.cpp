/*
 * Sends allocations through one replaceable function pointer but releases blocks with free
 * whichever allocator is set, so a replacement must return memory that free accepts.
 */
#include "BufferMemory.h"

#include <stdlib.h>

namespace {

void* DefaultAllocate(size_t size) { return malloc(size); }

BufferAllocator g_allocate = DefaultAllocate;

}  // namespace

uint8_t* AllocateBufferMemory(size_t size) { return static_cast<uint8_t*>(g_allocate(size == 0 ? 1 : size)); }

void FreeBufferMemory(uint8_t* block) { free(block); }

BufferAllocator SetBufferAllocator(BufferAllocator allocator) {
  BufferAllocator previous = g_allocate;
  g_allocate = allocator ? allocator : DefaultAllocate;
  return previous;
}
