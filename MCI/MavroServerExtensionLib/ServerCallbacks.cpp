// The application's callbacks: the call with the open device's callback
// fields, and the driver locks that keep a call until they are given back.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
// Part of the channel server: its lines name Server.
#define ZEL_LOG_FILE "MCI/MavroServerExtensionLib/Server.cpp"
#include "Server.h"

#include "CallbackDelivery.h"
#include "DeviceLife.h"
#include "RemoteInstance.h"
#include "ZelLog.h"

ApplicationCall CallOf(UINT message, DWORD_PTR dwParam1) {
  return ApplicationCall{zelRemoteInstance.dwCallback,
                         HIWORD(zelRemoteInstance.dwFlags),
                         reinterpret_cast<HDRVR>(zelRemoteInstance.hWave),
                         message,
                         zelRemoteInstance.dwInstance,
                         dwParam1};
}

namespace {

// The innermost driver lock the thread holds; its guard keeps the calls.
thread_local DriverLockGuard* innermostGuard = nullptr;

}  // namespace

void NotifyApplication(UINT message, DWORD_PTR dwParam1) {
  if (!zelRemoteInstance.dwCallback || DeviceIsFreeing()) return;
  ApplicationCall call = CallOf(message, dwParam1);
  if (innermostGuard) {
    innermostGuard->Keep(call);
    return;
  }
  MakeApplicationCall(call);
}

bool ThreadKeepsCallbackWith(DWORD_PTR dwParam1) {
  for (const DriverLockGuard* guard = innermostGuard; guard; guard = guard->Outer())
    if (guard->Keeps(dwParam1)) return true;
  return false;
}

bool DriverLockGuard::Keeps(DWORD_PTR dwParam1) const {
  for (const ApplicationCall& c : kept_)
    if (c.dwParam1 == dwParam1) return true;
  return false;
}

DriverLockGuard::DriverLockGuard(RankedMutex& lock) : lock_(lock), outer_(innermostGuard) { innermostGuard = this; }

DriverLockGuard::~DriverLockGuard() {
  lock_.unlock();
  innermostGuard = outer_;
  if (outer_) {
    for (const ApplicationCall& c : kept_) outer_->Keep(c);
    return;
  }
  for (const ApplicationCall& c : kept_) MakeApplicationCall(c);
}

bool OnReceiverThread() { return zelRemoteInstance.dwRemoteSrvThreadId == GetCurrentThreadId(); }

void WindowsReceiveEffects::Notify(uint32_t message, uintptr_t param1) {
  if (!zelRemoteInstance.dwCallback || DeviceIsFreeing()) return;
  if (OnReceiverThread() && delivery_)
    delivery_->Post(CallOf(message, param1));
  else
    NotifyApplication(message, param1);
}

void WindowsReceiveEffects::SignalGetMsgEvent() { SetEvent(zelRemoteInstance.GetMsgEvent); }

void WindowsReceiveEffects::ReleaseReadRight() {
  if (readRight_) readRight_->Release();
}

void WindowsReceiveEffects::ReleaseDevice() {
  if (device_) device_->Release();
}
