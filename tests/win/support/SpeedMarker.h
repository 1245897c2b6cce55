// The end of "nothing else was sent": a speed setting that a test sends
// through the driver after the call under test. The peer must read it next,
// which shows that the call sent nothing more, however slowly anything runs.
#pragma once

#include <cstdint>
#include <vector>

#include "WireMessages.h"

constexpr uint32_t kMarkerSpeed = 61;

inline std::vector<uint8_t> SpeedMarker() { return ValueMessage(REMOTEWODM_SETSPEED, kMarkerSpeed); }
