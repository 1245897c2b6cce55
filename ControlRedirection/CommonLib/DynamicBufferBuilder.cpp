// Keeps a byte queue in one block: the content lies between _BufferOffset and _BufferSize,
// consuming moves the offset forward, and appending first brings the content back to the start
// through Compact. Bytes arrive either by AddChunk, which copies them, or by ReserveTail followed
// by CommitTail, between which the source writes them in place. Pointers into the block hold only
// until the next append, reserve or Clear.
#define ZEL_LOG_MODULE ZEL_MODULE_COMMONLIB
#include "ZelLog.h"

#include "DynamicBufferBuilder.h"

#include <string.h>

#include "BufferMemory.h"

DynamicBufferBuilder::~DynamicBufferBuilder() { FreeBufferMemory(_BufferData); }

bool DynamicBufferBuilder::Compact(uint32_t extra) {
  // With _BufferSize 100, _BufferOffset 60, capacity 100 and extra 50, content is 40 and need is
  // 90, so the 40 bytes slide to the front of the same block. With extra 61, need is 101 and a new
  // block of exactly that size is allocated.
  uint32_t content = _BufferSize - _BufferOffset;
  // Both callers have already checked that this sum fits in 32 bits.
  uint32_t need = content + extra;
  if (_BufferData != nullptr && need <= capacity) {
    if (_BufferOffset != 0 && content != 0) memmove(_BufferData, _BufferData + _BufferOffset, content);
  } else {
    uint8_t* block = AllocateBufferMemory(need);
    // The old block is still untouched here, so a failed allocation loses no content.
    if (block == nullptr) return false;
    if (content != 0) memcpy(block, _BufferData + _BufferOffset, content);
    FreeBufferMemory(_BufferData);
    _BufferData = block;
    capacity = need;
  }
  _BufferSize = content;
  _BufferOffset = 0;
  return true;
}

void DynamicBufferBuilder::LogAppend(uint32_t chunkLength) {
  LOG_TRACE("DynamicBufferBuilder::AddChunk");
  LOG_TRACE_VALUE("chunkLength", "%u", chunkLength);
  LOG_VALUE("currentBufferContentLength", "%u", _BufferSize - _BufferOffset);
}

bool DynamicBufferBuilder::AddChunk(const uint8_t* chunk, uint32_t chunkLength) {
  LogAppend(chunkLength);
  uint32_t content = _BufferSize - _BufferOffset;
  // Compared by subtraction because content + chunkLength could itself wrap around.
  if (chunkLength > UINT32_MAX - content) {
    LOG_ERROR_CODE(chunkLength, "chunk too large for DynamicBufferBuilder::AddChunk");
    return false;
  }
  uint32_t newSize = content + chunkLength;
  LOG_VALUE("newBufferSize", "%u", newSize);
  if (!Compact(chunkLength)) {
    LOG_ERROR_CODE(newSize, "no memory in DynamicBufferBuilder::AddChunk");
    return false;
  }
  if (chunkLength != 0) memcpy(_BufferData + content, chunk, chunkLength);

  LOG_MESSAGE("setting new buffer");
  _BufferSize = newSize;
  LOG_VALUE("_BufferOffset", "%u", _BufferOffset);
  LOG_VALUE("_BufferSize", "%u", _BufferSize);
  return true;
}

uint8_t* DynamicBufferBuilder::ReserveTail(uint32_t length) {
  if (length > UINT32_MAX - (_BufferSize - _BufferOffset)) return nullptr;
  if (!Compact(length)) return nullptr;
  // Compact has set _BufferSize to the content length, so this is the first free byte. _BufferSize
  // stays there until CommitTail counts the new bytes.
  return _BufferData + _BufferSize;
}

void DynamicBufferBuilder::CommitTail(uint32_t length) {
  LogAppend(length);
  uint32_t room = capacity - _BufferSize;
  // Keeps _BufferSize within capacity even if the caller reports more than was reserved.
  if (length > room) length = room;
  uint32_t newSize = _BufferSize + length;
  LOG_VALUE("newBufferSize", "%u", newSize);
  // ReserveTail compacted already: the content starts the block.
  LOG_MESSAGE("setting new buffer");
  _BufferSize = newSize;
  LOG_VALUE("_BufferOffset", "%u", _BufferOffset);
  LOG_VALUE("_BufferSize", "%u", _BufferSize);
}

bool DynamicBufferBuilder::IsContentAvailable(uint32_t requiredSize) {
  LOG_TRACE("DynamicBufferBuilder::IsContentAvailable");
  LOG_TRACE_VALUE("requiredSize", "%u", requiredSize);
  uint32_t totalSize = _BufferSize - _BufferOffset;
  LOG_VALUE("totalSize", "%u", totalSize);
  return totalSize >= requiredSize;
}

std::shared_ptr<Buffer> DynamicBufferBuilder::ConsumeBuffer(uint32_t requiredSize) {
  LOG_TRACE("DynamicBufferBuilder::ConsumeBuffer");
  LOG_TRACE_VALUE("requiredSize", "%u", requiredSize);
  if (!IsContentAvailable(requiredSize)) {
    LOG_MESSAGE("not enugh data for ConsumeBuffer");
    return {};
  }
  std::shared_ptr<Buffer> buffer = Buffer::CopyOf(_BufferData + _BufferOffset, requiredSize);
  if (!buffer) {
    LOG_ERROR_CODE(requiredSize, "no memory in DynamicBufferBuilder::ConsumeBuffer");
    return {};
  }
  // Moved only once the copy exists, so a shortage of memory consumes nothing.
  _BufferOffset += requiredSize;
  LOG_VALUE("_BufferOffset", "%u", _BufferOffset);
  LOG_VALUE("_BufferSize", "%u", _BufferSize);
  return buffer;
}

bool DynamicBufferBuilder::ConsumeInto(uint8_t* dest, uint32_t requiredSize) {
  LOG_TRACE("DynamicBufferBuilder::ConsumeInto");
  LOG_TRACE_VALUE("requiredSize", "%u", requiredSize);
  if (!IsContentAvailable(requiredSize)) {
    LOG_MESSAGE("not enugh data for ConsumeBuffer");
    return false;
  }
  if (requiredSize != 0) memcpy(dest, _BufferData + _BufferOffset, requiredSize);
  _BufferOffset += requiredSize;
  LOG_VALUE("_BufferOffset", "%u", _BufferOffset);
  LOG_VALUE("_BufferSize", "%u", _BufferSize);
  return true;
}

bool DynamicBufferBuilder::PeekInto(uint8_t* dest, uint32_t requiredSize) const {
  if (_BufferSize - _BufferOffset < requiredSize) return false;
  if (requiredSize != 0) memcpy(dest, _BufferData + _BufferOffset, requiredSize);
  return true;
}

void DynamicBufferBuilder::Clear() {
  FreeBufferMemory(_BufferData);
  _BufferData = nullptr;
  _BufferSize = 0;
  _BufferOffset = 0;
  capacity = 0;
}

// Moving the offset up, rather than setting both fields to 0, leaves _BufferSize at the address
// ReserveTail returned, so a chunk already written there is still appended correctly.
void DynamicBufferBuilder::DropContent() { _BufferOffset = _BufferSize; }
