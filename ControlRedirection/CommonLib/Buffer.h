// A run of bytes handed out by DynamicBufferBuilder: an owned copy, always
// held under shared ownership and freed when the last holder lets go.
#pragma once

#include <stdint.h>

#include <memory>

class Buffer {
 public:
  // A copy of length bytes at data; an empty handle when memory is short.
  static std::shared_ptr<Buffer> CopyOf(const uint8_t* data, uint32_t length);

  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const uint8_t* Data() const { return _Data; }
  uint32_t Length() const { return _Length; }

 private:
  Buffer(uint8_t* data, uint32_t length) : _Data(data), _Length(length) {}

  // The members' names are the design's own (an underscore and a capital
  // marks a member of the channel classes); nothing else uses them.
  uint8_t* _Data;    // NOLINT(bugprone-reserved-identifier)
  uint32_t _Length;  // NOLINT(bugprone-reserved-identifier)
};
