#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "AudioServerReader.h"

#include "DriverContract.h"

#include <windows.h>

#include "VMWareHorizonLibraryWrapper.h"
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

bool AudioServerReader::ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) {
  LOG_TRACE("AudioServerReader::ActualRead");
  HANDLE channel = AcquireVirtualChannel();
  if (channel != bufferedChannel) {
    if (bufferedChannel) DiscardBufferedContent();
    bufferedChannel = channel;
  }
  ULONG count = 0;
  BOOL read = VMWareHorizonLibraryWrapper::GetInstance().VirtualChannelRead(
      channel, kChannelReadWaitMs, reinterpret_cast<PCHAR>(buffer), bufferSize, &count);
  DWORD error = GetLastError();
  ReleaseVirtualChannel(channel);
  readLength = read ? count : 0;
  SetLastError(error);
  return read != FALSE;
}
