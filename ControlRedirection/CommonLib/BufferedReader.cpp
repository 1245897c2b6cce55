#define ZEL_LOG_MODULE ZEL_MODULE_COMMONLIB
#include "ZelLog.h"

#include "BufferedReader.h"

#include <string.h>

#include "LastError.h"

BufferedReader::BufferedReader(uint32_t actualReadBufferSize) : actualReadBufferSize(actualReadBufferSize) {
  LOG_TRACE("BufferedReader::BufferedReader");
  LOG_TRACE_VALUE("actualReadBufferSize", "%u", actualReadBufferSize);
}

bool BufferedReader::Fill(uint32_t bufferSize) {
  // Each chunk is read straight into the builder's block, behind the bytes
  // not yet handed out; the block grows only when they and a whole chunk do
  // not fit, so that a steady stream allocates nothing.
  while (!builder.IsContentAvailable(bufferSize)) {
    uint8_t* chunk = builder.ReserveTail(actualReadBufferSize);
    if (chunk == nullptr) {
      LOG_ERROR_CODE(actualReadBufferSize, "no memory for the chunk in BufferedReader::Read");
      return false;
    }
    uint32_t currentReadLength = 0;
    if (!ActualRead(chunk, actualReadBufferSize, currentReadLength)) {
      uint32_t lastError = SaveLastError();
      LOG_ERROR_TEXT("ActualRead failed in BufferedReader::Read");
      RestoreLastError(lastError);
      return false;
    }
    LOG_VALUE("currentReadLength", "%u", currentReadLength);
    if (currentReadLength > actualReadBufferSize) {
      LOG_ERROR_CODE(currentReadLength, "ActualRead returned more than the chunk in BufferedReader::Read");
      return false;
    }
    builder.CommitTail(currentReadLength);
  }
  return true;
}

bool BufferedReader::Read(uint8_t* dest, uint32_t bufferSize, uint32_t& readLength) {
  LOG_TRACE("BufferedReader::Read");
  LOG_TRACE_VALUE("bufferSize", "%u", bufferSize);
  if (!Fill(bufferSize)) return false;
  LOG_MESSAGE("return data from buffer");
  // Straight from the buffered bytes to the caller: one copy on the way out.
  bool consumed = builder.ConsumeInto(dest, bufferSize);
  if (consumed) readLength = bufferSize;
  return consumed;
}

bool BufferedReader::Peek(uint8_t* dest, uint32_t bufferSize, uint32_t& readLength) {
  LOG_TRACE("BufferedReader::Peek");
  LOG_TRACE_VALUE("bufferSize", "%u", bufferSize);
  if (!Fill(bufferSize)) return false;
  bool copied = builder.PeekInto(dest, bufferSize);
  if (copied) readLength = bufferSize;
  return copied;
}
