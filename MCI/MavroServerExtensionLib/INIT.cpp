#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "INIT.h"

#include <stdio.h>
#include <string.h>

#include "CallbackDelivery.h"
#include "Channel.h"
#include "CheckedWait.h"
#include "DeviceLife.h"
#include "GLOBALS.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "SemaphoreHold.h"
#include "Server.h"
#include "WAVEOPEN.h"
#include "ZelLog.h"

namespace {

// A receiver thread ends at its next look: at once when its read fails on the
// closed channel, after at most one read's wait otherwise.
constexpr DWORD kReceiverEndAtFreeWaitMs = kThreadEndLateWaitMs;
// Callbacks that run at the free get this long to return.
constexpr DWORD kDeliveryEndAtFreeWaitMs = 2000;

constexpr const char* kLogConfigurationFile = "XMavroServerExtensionLib.ini";
constexpr const char* kChannelSemaphoreName = "ZEVO Remote Virtual Channel Playback Event for Channel %u";
constexpr const char* kSettingsMutexName = "ZEVO Remote Settings Initialisation";
constexpr DWORD kSettingsWaitMs = 10000;

void ConfigureLog() {
  char path[MAX_PATH] = {};
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length > 0 && length < MAX_PATH - 1) {
    size_t used = strlen(path);
    snprintf(path + used, MAX_PATH - used, "%s%s", path[used - 1] == '\\' ? "" : "\\", kLogConfigurationFile);
  }
  LOG_CONFIGURE(path);
}

void CloseAndForget(HANDLE& handle) {
  if (!handle) return;
  CloseHandle(handle);
  handle = nullptr;
}

// The settings initialisers of one load run while no other process of the
// session runs its own: two applications started together on a profile
// without settings would otherwise see each other's key before its defaults
// are written, and the load that finds the key without Speed would write a
// default over the value the other is about to write.
bool InitSettings() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kSettingsMutexName);
  DWORD waited =
      mutex ? CheckedWait(mutex, kSettingsWaitMs, LockRank::NoDriverLock, "the settings mutex") : WAIT_FAILED;
  // An abandoned mutex is held too: its owner ended in the middle of writing.
  bool held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  if (!held) LOG_ERROR_TEXT("Settings initialisation goes on without the settings lock");
  bool ok = InitPlaybackKeys() && InitPlaybackSharedData();
  if (ok) {
    ReadWaveOutVolRedirect();
    ok = InitRecordKeys();
  }
  if (held) ReleaseMutex(mutex);
  if (mutex) CloseHandle(mutex);
  return ok;
}

}  // namespace

BOOL DrvLoad() {
  DeviceLoaded();
  ConfigureLog();
  auto scope = LOG_TRACE_SCOPE("DrvLoad");

  hHeap = GetProcessHeap();
  if (!hHeap) return FALSE;
  LOG_VALUE("hHeap", "%8X", hHeap);

  if (!InitSettings()) return FALSE;
  if (!InitRemoteChannel()) return FALSE;

  // The client learns of the load; the load stands whether or not it hears.
  LOG_MESSAGE("send REMOTE_LOAD");
  ZELREMOTEHEADSHORT load;
  load.wMessageId = REMOTE_LOAD;
  auto message = Encode(load);
  SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size()));
  return TRUE;
}

BOOL InitRemoteChannel() {
  DWORD sessionId = 0;
  Channel& channel = Channel::Instance();
  channel.OnLoss(&DeviceHearsChannelLoss);
  if (!channel.Open(&sessionId)) return FALSE;

  ClearRemoteInstance();

  zelRemoteInstance.ReadSemaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  if (!zelRemoteInstance.ReadSemaphore) {
    LOG_ERROR_TEXT("Failed to create read synchronization semaphore");
    return FALSE;
  }
  zelRemoteInstance.GetMsgEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!zelRemoteInstance.GetMsgEvent) {
    LOG_ERROR_TEXT("Failed to create get message event");
    return FALSE;
  }

  char name[MAX_PATH] = {};
  snprintf(name, sizeof name, kChannelSemaphoreName, static_cast<unsigned>(sessionId));
  LOG_MESSAGE(name);
  zelRemoteInstance.ChannelSemaphore = CreateSemaphoreA(nullptr, 1, 1, name);
  if (!zelRemoteInstance.ChannelSemaphore) {
    LOG_ERROR_TEXT("Create Channel Semaphore failed");
    return FALSE;
  }

  return TRUE;
}

extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress(void);

bool ProcessIsEnding() { return RtlDllShutdownInProgress() != 0; }

void DrvFreeAtProcessEnd() {
  if (zelRemoteInstance.ChannelSemaphore && DeviceIsOpen()) {
    SemaphoreHold::Inherited(zelRemoteInstance.ChannelSemaphore).Release();
  }
}

void DrvFree() {
  auto scope = LOG_TRACE_SCOPE("DrvFree");
  // From here on nothing calls the application back or opens the channel
  // again, and a receiver thread still running ends before the free returns:
  // the host may unload the module right after it.
  DeviceBeginFreeing();
  bool receiverRuns = AskReceiverThreadToEnd();
  Channel::Instance().Close();
  if (receiverRuns) WaitForReceiverThreadAtFree(kReceiverEndAtFreeWaitMs);
  // Nothing is called back any more: what the deliveries hold is dropped. A
  // callback that does not return (it may wait for the thread that frees)
  // is not waited for long: its thread keeps the module until it returns.
  CallbackDelivery::EndAll(kDeliveryEndAtFreeWaitMs);
  if (zelRemoteInstance.ChannelSemaphore) {
    // The semaphore is shared by the whole session: give it back only when
    // this process still holds it (its receiver thread did not end in time
    // and hands it on here), or another process's open device would lose it.
    if (DeviceIsOpen()) SemaphoreHold::Inherited(zelRemoteInstance.ChannelSemaphore).Release();
    DeviceGivenBackAtFree();
    CloseAndForget(zelRemoteInstance.ChannelSemaphore);
  }
  CloseAndForget(zelRemoteInstance.GetMsgEvent);
  CloseAndForget(zelRemoteInstance.ReadSemaphore);
}
