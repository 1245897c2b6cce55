// The device brought to a state through the life cycle's own transitions,
// as the open, the close and the receiver thread take them.
#pragma once

#include "DeviceLife.h"

// Open, as after a successful open (whatever the state before).
inline void EnterOpenDevice() {
  DeviceLoaded();
  DeviceBeginOpening();
  DeviceOpened();
}

// Closed, as after the load.
inline void EnterClosedDevice() { DeviceLoaded(); }
