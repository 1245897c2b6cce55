// Hand-built expected wire images for the tests, written byte by byte
// independently of the library's own field writers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

inline void Set16(Bytes& b, size_t offset, uint16_t v) {
  b.at(offset) = v & 0xFF;
  b.at(offset + 1) = v >> 8;
}

inline void Set32(Bytes& b, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(offset + i) = (v >> (8 * i)) & 0xFF;
}

// A copy of the bytes in a heap block of exactly their size, so that
// AddressSanitizer catches any read beyond it.
struct ExactBlock {
  explicit ExactBlock(const uint8_t* data, size_t n) : bytes(new uint8_t[n ? n : 1]), size(n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = data[i];
  }
  ~ExactBlock() { delete[] bytes; }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;
  uint8_t* bytes;
  size_t size;
};
