#define ZEL_LOG_MODULE ZEL_MODULE_COMMONLIB
#include "ZelLog.h"

#include "DynamicBufferBuilder.h"

#include <string.h>

#include "BufferMemory.h"

DynamicBufferBuilder::~DynamicBufferBuilder() { FreeBufferMemory(_BufferData); }

bool DynamicBufferBuilder::AddChunk(const uint8_t* chunk, uint32_t chunkLength) {
  LOG_TRACE("DynamicBufferBuilder::AddChunk");
  LOG_TRACE_VALUE("chunkLength", "%u", chunkLength);
  uint32_t content = _BufferSize - _BufferOffset;
  LOG_VALUE("currentBufferContentLength", "%u", content);
  if (chunkLength > UINT32_MAX - content) {
    LOG_ERROR_CODE(chunkLength, "chunk too large for DynamicBufferBuilder::AddChunk");
    return false;
  }
  uint32_t newSize = content + chunkLength;
  LOG_VALUE("newBufferSize", "%u", newSize);

  uint8_t* block = AllocateBufferMemory(newSize);
  if (block == nullptr) {
    LOG_ERROR_CODE(newSize, "no memory in DynamicBufferBuilder::AddChunk");
    return false;
  }
  if (content != 0) memcpy(block, _BufferData + _BufferOffset, content);
  if (chunkLength != 0) memcpy(block + content, chunk, chunkLength);

  LOG_MESSAGE("setting new buffer");
  uint8_t* old = _BufferData;
  _BufferData = block;
  _BufferSize = newSize;
  _BufferOffset = 0;
  LOG_VALUE("_BufferOffset", "%u", _BufferOffset);
  LOG_VALUE("_BufferSize", "%u", _BufferSize);
  FreeBufferMemory(old);
  return true;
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

void DynamicBufferBuilder::Clear() {
  FreeBufferMemory(_BufferData);
  _BufferData = nullptr;
  _BufferSize = 0;
  _BufferOffset = 0;
}
