#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
// The channel's open and reopen belong to the load sequence: their lines
// name INIT.
#define ZEL_LOG_FILE "MCI/MavroServerExtensionLib/INIT.cpp"
#include "Channel.h"

#include "DriverContract.h"
#include "VMWareHorizonServerImpl.h"
#include "ZelLog.h"

Channel& Channel::Instance() {
  static Channel channel;
  return channel;
}

void Channel::OnLoss(LossListener listener) { listener_.store(listener); }

bool Channel::Open(DWORD* sessionId) {
  closed_.store(false);
  return OpenOnce(sessionId);
}

bool Channel::Reopen() {
  if (closed_.load()) {
    LOG_ERROR_TEXT("Driver is being freed: the channel is not opened again");
    return false;
  }
  HearLoss(Generation());
  DWORD sessionId = 0;
  if (!OpenOnce(&sessionId)) return false;
  LOG_MESSAGE("Reopen channel finished");
  return true;
}

void Channel::Close() {
  closed_.store(true);
  CloseVirtualChannel();
}

bool Channel::OpenOnce(DWORD* sessionId) {
  int opened = OpenVirtualChannel(sessionId);
  // Every attempt replaces the handle, a failed one with none: whatever was
  // read from or known on the channel before is gone.
  generation_.fetch_add(1);
  if (!opened) {
    LOG_ERROR_TEXT("OpenVirtualChannel failed");
    // A caller that tries again does not spin.
    Sleep(kReopenPauseMs);
    return false;
  }
  if (closed_.load()) {
    // The free began while this open ran; its close may have come first.
    CloseVirtualChannel();
    return false;
  }
  LOG_MESSAGE("OpenVirtualChannel OK");
  return true;
}

bool Channel::HearLoss(LONG generation) {
  LONG heard = heardLoss_.load();
  for (;;) {
    if (generation != generation_.load() || heard >= generation) return false;
    if (heardLoss_.compare_exchange_weak(heard, generation)) break;
  }
  LossListener listener = listener_.load();
  return listener && listener();
}

ChannelStatus Channel::Write(const void* message, ULONG length, ULONG* written) {
  LONG generation = Generation();
  if (WriteVirtualChannel(message, length, written)) return ChannelStatus::Done;
  DWORD error = GetLastError();
  if (!IsChannelLostError(error)) return ChannelStatus::Failed;
  ChannelStatus lost = HearLoss(generation) ? ChannelStatus::LostWithTheDevice : ChannelStatus::Lost;
  SetLastError(error);
  return lost;
}
