// The heap blocks of the channel buffers. Every block of DynamicBufferBuilder,
// Buffer and BufferedReader comes from here, so that running out of memory is
// one path that tests can provoke.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Null when the memory cannot be had; a size of 0 gives a valid block.
uint8_t* AllocateBufferMemory(size_t size);
void FreeBufferMemory(uint8_t* block);

// Replaces the allocation function (malloc-like: null on failure) and returns
// the one it replaces. Tests use it to make allocations fail.
using BufferAllocator = void* (*)(size_t size);
BufferAllocator SetBufferAllocator(BufferAllocator allocator);
