#define ZEL_LOG_MODULE ZEL_MODULE_HORIZON
#include "VMWareHorizonServerImpl.h"

#include <mutex>
#include <vector>

#include "DriverContract.h"
#include "VMWareHorizonLibraryWrapper.h"
#include "ZelLog.h"

namespace {

constexpr DWORD kCurrentSession = 0xFFFFFFFF;  // WTS_CURRENT_SESSION
constexpr int kWTSSessionId = 4;
char kChannelName[] = "ZelXMvr";

struct RetiredChannel {
  HANDLE handle;
  LONG users;
};

// Guards the current handle, its users and the retired handles. It is held
// only while they are looked at or changed, never across a bridge call or
// any other call (a read or write counts itself a user of its handle
// instead), so it is innermost of every lock a caller may hold.
std::mutex channelLock;
HANDLE hVMWareHorizonVC = nullptr;
LONG currentUsers = 0;
std::vector<RetiredChannel> retiredChannels;

void CloseReplacedChannel(HANDLE handle) { VMWareHorizonLibraryWrapper::GetInstance().VirtualChannelClose(handle); }

// Installs a new current handle; returns the replaced handle when nobody uses
// it any more (the caller closes it outside the lock).
HANDLE ReplaceChannel(HANDLE newHandle) {
  std::lock_guard<std::mutex> lock(channelLock);
  HANDLE toClose = nullptr;
  HANDLE old = hVMWareHorizonVC;
  if (old && old != newHandle) {
    if (currentUsers == 0)
      toClose = old;
    else
      retiredChannels.push_back({old, currentUsers});
  }
  hVMWareHorizonVC = newHandle;
  currentUsers = 0;
  return toClose;
}

// A user gives its handle back; returns a replaced handle that nobody uses
// any more (the caller closes it outside the lock).
HANDLE GiveBackChannel(HANDLE hChannel) {
  std::lock_guard<std::mutex> lock(channelLock);
  if (hChannel == hVMWareHorizonVC) {
    if (currentUsers > 0) --currentUsers;
    return nullptr;
  }
  for (auto it = retiredChannels.begin(); it != retiredChannels.end(); ++it) {
    if (it->handle != hChannel) continue;
    if (--it->users > 0) return nullptr;
    retiredChannels.erase(it);
    return hChannel;
  }
  return nullptr;
}

}  // namespace

HANDLE GetVirtualChannelHandle() {
  std::lock_guard<std::mutex> lock(channelLock);
  return hVMWareHorizonVC;
}

HANDLE AcquireVirtualChannel() {
  std::lock_guard<std::mutex> lock(channelLock);
  if (hVMWareHorizonVC) ++currentUsers;
  return hVMWareHorizonVC;
}

void ReleaseVirtualChannel(HANDLE hChannel) {
  if (!hChannel) return;
  if (HANDLE toClose = GiveBackChannel(hChannel)) CloseReplacedChannel(toClose);
}

bool ReadVirtualChannelChunk(uint8_t* buffer, uint32_t bufferSize, uint32_t* count, HANDLE* channel) {
  HANDLE handle = AcquireVirtualChannel();
  *channel = handle;
  ULONG got = 0;
  BOOL read = VMWareHorizonLibraryWrapper::GetInstance().VirtualChannelRead(
      handle, kChannelReadWaitMs, reinterpret_cast<PCHAR>(buffer), bufferSize, &got);
  DWORD error = GetLastError();
  ReleaseVirtualChannel(handle);
  *count = read ? got : 0;
  SetLastError(error);
  return read != FALSE;
}

bool WriteVirtualChannel(const void* message, ULONG length, ULONG* written) {
  HANDLE handle = AcquireVirtualChannel();
  *written = 0;
  BOOL result = VMWareHorizonLibraryWrapper::GetInstance().VirtualChannelWrite(
      handle, static_cast<PCHAR>(const_cast<void*>(message)), length, written);
  DWORD error = GetLastError();
  ReleaseVirtualChannel(handle);
  SetLastError(error);
  return result == TRUE;
}

bool IsChannelLostError(DWORD error) {
  switch (error) {
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_DEVICE_NOT_CONNECTED:
      return true;
    default:
      return false;
  }
}

int OpenVirtualChannel(DWORD* pSessionId) {
  auto& bridge = VMWareHorizonLibraryWrapper::GetInstance();
  HANDLE handle = bridge.VirtualChannelOpen(nullptr, kCurrentSession, kChannelName);
  DWORD openError = GetLastError();
  if (HANDLE replaced = ReplaceChannel(handle)) CloseReplacedChannel(replaced);
  if (!handle) {
    LOG_ERROR_CODE(openError, "VDP_VirtualChannelOpen failed");
    return 0;
  }
  LOG_MESSAGE("Virtual Channel opened");
  LOG_VALUE("hVMWareHorizonVC", "%8X", handle);

  LPWSTR info = nullptr;
  DWORD infoSize = 0;
  if (!bridge.QuerySessionInformation(nullptr, kCurrentSession, kWTSSessionId, &info, &infoSize)) {
    LOG_ERROR_CODE(0, "Error on retrieving Session ID");
    return 0;
  }
  if (!info || infoSize < sizeof(DWORD)) {
    // A bridge that claims success without a session id is as good as a failed query.
    LOG_ERROR_CODE(0, "Error on retrieving Session ID");
    if (info) bridge.FreeMemory(info);
    return 0;
  }
  *pSessionId = *reinterpret_cast<const DWORD*>(info);
  bridge.FreeMemory(info);
  return 1;
}

void CloseVirtualChannel() {
  HANDLE handle = GetVirtualChannelHandle();
  if (!handle) return;

  if (VMWareHorizonLibraryWrapper::GetInstance().VirtualChannelClose(handle)) {
    std::lock_guard<std::mutex> lock(channelLock);
    if (hVMWareHorizonVC == handle) {
      hVMWareHorizonVC = nullptr;
      currentUsers = 0;
    }
  } else {
    LOG_ERROR_CODE(GetLastError(), "Error closing VirtualChannel");
  }
}
