#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "AudioServerReader.h"

#include "DriverContract.h"

#include <windows.h>

#include "VMWareHorizonServerImpl.h"
#include "ZelLog.h"

namespace {
constexpr uint32_t kChannelChunkSize = kRemoteRecvBufferSize;

// The channel that the buffered bytes came from. A new channel starts at a
// message boundary: what a broken one left half read belongs to no message of
// the new one and is dropped before its first chunk.
HANDLE bufferedChannel = nullptr;
}  // namespace

AudioServerReader channelReader;

HANDLE LastReadChannel() { return bufferedChannel; }

AudioServerReader::AudioServerReader() : BufferedReader(kChannelChunkSize) {}

void AudioServerReader::DropBytesOfAReplacedChannel() {
  if (bufferedChannel && bufferedChannel != GetVirtualChannelHandle()) DiscardBufferedContent();
}

bool AudioServerReader::ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) {
  LOG_TRACE("AudioServerReader::ActualRead");
  // Bytes buffered from a channel that has been replaced since belong to no
  // message of the new one: they are dropped before its first chunk is added.
  uint32_t count = 0;
  HANDLE channel = nullptr;
  bool read = ReadVirtualChannelChunk(buffer, bufferSize, &count, &channel);
  DWORD error = GetLastError();
  if (channel != bufferedChannel) {
    if (bufferedChannel) DiscardBufferedContent();
    bufferedChannel = channel;
  }
  readLength = count;
  SetLastError(error);
  return read;
}
