#include "DeviceLife.h"

#include "LockOrder.h"
#include "RemoteInstance.h"

namespace {

// Held only inside the transitions: they take no other lock and call nobody.
RankedMutex lifeLock(LockRank::Life, "device life");

using LifeGuard = std::lock_guard<RankedMutex>;

DeviceState State() { return static_cast<DeviceState>(zelRemoteInstance.dwDeviceState.load()); }

void Enter(DeviceState state) { zelRemoteInstance.dwDeviceState = static_cast<uint32_t>(state); }

}  // namespace

DeviceState CurrentDeviceState() { return State(); }

void DeviceLoaded() {
  LifeGuard guard(lifeLock);
  zelRemoteInstance.bOpenSucceeded = 0;
  zelRemoteInstance.bOpen = 0;
  zelRemoteInstance.bClosePending = 0;
  Enter(DeviceState::Closed);
}

bool DeviceBeginOpening() {
  LifeGuard guard(lifeLock);
  if (State() != DeviceState::Closed && State() != DeviceState::Lost) return false;
  zelRemoteInstance.bOpenSucceeded = 0;
  zelRemoteInstance.bClosePending = 0;
  zelRemoteInstance.bOpen = 1;
  Enter(DeviceState::Opening);
  return true;
}

void DeviceOpened() {
  LifeGuard guard(lifeLock);
  if (State() != DeviceState::Opening) return;
  zelRemoteInstance.bOpenSucceeded = 1;
  Enter(DeviceState::Open);
}

void DeviceOpenFailed() {
  LifeGuard guard(lifeLock);
  if (State() != DeviceState::Opening && State() != DeviceState::Open) return;
  zelRemoteInstance.bOpenSucceeded = 0;
  zelRemoteInstance.bOpen = 0;
  Enter(DeviceState::Closed);
}

CloseStart DeviceBeginClosing(uint32_t uDeviceType) {
  LifeGuard guard(lifeLock);
  if (zelRemoteInstance.uDeviceType != uDeviceType) return CloseStart::NotOpen;
  switch (State()) {
    case DeviceState::Open:
      Enter(DeviceState::Closing);
      return CloseStart::Closing;
    case DeviceState::Lost:
      Enter(DeviceState::Closed);
      return CloseStart::AlreadyEnded;
    default:
      return CloseStart::NotOpen;
  }
}

bool DeviceAcceptsBuffers(uint32_t uDeviceType) {
  return State() == DeviceState::Open && zelRemoteInstance.uDeviceType == uDeviceType;
}

void DeviceAskReceiverToEnd() {
  LifeGuard guard(lifeLock);
  zelRemoteInstance.bClosePending = 1;
}

bool DeviceLost() {
  LifeGuard guard(lifeLock);
  zelRemoteInstance.bClosePending = 1;
  if (State() != DeviceState::Open) return false;
  Enter(DeviceState::Lost);
  return true;
}

void DeviceReceiverEnded() {
  LifeGuard guard(lifeLock);
  zelRemoteInstance.bOpenSucceeded = 0;
  zelRemoteInstance.bOpen = 0;
  zelRemoteInstance.bClosePending = 0;
  switch (State()) {
    case DeviceState::Closing:
      Enter(DeviceState::Closed);
      break;
    case DeviceState::Open:
    case DeviceState::Lost:
      Enter(DeviceState::Lost);
      break;
    default:
      break;
  }
}

DeviceState DeviceBeginFreeing() {
  LifeGuard guard(lifeLock);
  DeviceState left = State();
  Enter(DeviceState::Freeing);
  return left;
}

bool DeviceIsFreeing() { return State() == DeviceState::Freeing; }
