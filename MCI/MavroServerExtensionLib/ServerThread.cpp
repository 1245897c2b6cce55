// The receiver thread: the one reader of the channel while a device is open.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
// Part of the channel server: its lines name Server.
#define ZEL_LOG_FILE "MCI/MavroServerExtensionLib/Server.cpp"
#include "Server.h"

#include <string.h>

#include <memory>

#include "CallbackDelivery.h"
#include "DeviceLife.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"
#include "Channel.h"
#include "ZelLog.h"

namespace {

constexpr DWORD kIdleReadPauseMs = 10;

// Waits for the right to read; only a close asked for meanwhile ends the wait.
SemaphoreHold TakeReadSemaphore() {
  for (;;) {
    SemaphoreHold readRight(zelRemoteInstance.ReadSemaphore, kAnswerWaitMs, kReadRightHolderTakes,
                            "ReadSemaphore for the receiver thread");
    if (readRight.Held()) return readRight;
    LOG_ERROR_TEXT("Timeout when waiting for ReadSemaphore");
    if (DeviceClosePending()) return readRight;
  }
}

}  // namespace

DWORD WINAPI RemoteSrvThread(LPVOID startParameter) {
  std::unique_ptr<ReceiverStart> start(static_cast<ReceiverStart*>(startParameter));
  // An acknowledged close ends the thread without an exit trace.
  auto scope = LOG_TRACE_SCOPE("RemoteSrvThread()");
  // The open hands this thread the session's device and, when it could take
  // it, the right to read; the thread holds both for its whole life and gives
  // them back as the device ends (EndDevice).
  SemaphoreHold device = SemaphoreHold::Inherited(zelRemoteInstance.ChannelSemaphore);
  SemaphoreHold readRight =
      start->readSemaphoreTaken ? SemaphoreHold::Inherited(zelRemoteInstance.ReadSemaphore) : TakeReadSemaphore();
  WindowsReceiveEffects effects(readRight, device, start->delivery.get());
  zelRemoteInstance.dwRemoteSrvThreadId = GetCurrentThreadId();
  Channel& channel = Channel::Instance();
  LONG openedOnChannel = channel.Generation();
  for (;;) {
    // The client's device lived on the channel the open went over: once that
    // channel is replaced, nothing queued will come back from the client.
    if (DeviceIsOpen() && !DeviceClosePending() && channel.Generation() != openedOnChannel) {
      LOG_ERROR_TEXT("Virtual channel lost while the device is open");
      HandleDeviceLost(effects);
    }
    if (DeviceClosePending()) {
      LOG_ERROR_CODE(0, "Close is still pending -> shutdown thread");
      EndDevice(effects, readRight.Held());
      return 1;
    }
    uint32_t length = 0;
    DWORD started = GetTickCount();
    ChannelStatus read = channel.ReadMessage(g_byRemoteRecvBuffer, REMOTE_RECV_READ_LIMIT, &length, AfterLoss::Return);
    if (read != ChannelStatus::Done) {
      if (read == ChannelStatus::Lost || read == ChannelStatus::LostWithTheDevice) {
        // The application hears of it now, not when a channel is back. A
        // close in flight gets no acknowledgement either: the thread ends.
        LOG_ERROR_TEXT("Virtual channel lost while the device is open");
        HandleDeviceLost(effects);
        continue;
      }
      // A read that only timed out is silence, not a loss. One that fails at
      // once must not turn the thread into a busy loop.
      if (GetTickCount() - started < kIdleReadPauseMs) Sleep(kIdleReadPauseMs);
      continue;
    }
    if (HandleReceivedMessages(g_byRemoteRecvBuffer, length, effects) == WalkOutcome::CloseAcknowledged) {
      EndDevice(effects, readRight.Held());
      scope.ExitSilently();
      return 1;
    }
    memset(g_byRemoteRecvBuffer, 0, sizeof g_byRemoteRecvBuffer);
  }
}

HANDLE CreateRemoteSrvThread(void* start) { return CreateThread(nullptr, 0, RemoteSrvThread, start, 0, nullptr); }
