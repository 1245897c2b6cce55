// A connection's device: its open and close, its settings and queries.
#pragma once

#include <stdint.h>

#include "RemoteProtocol.h"

struct Connection;

struct DeviceState {
  bool bOpen = false;
  uint32_t uDeviceType = 0;
  ZELWAVEFORMAT format;
  uint32_t dwFlags = 0;
  uint32_t opens = 0;
  uint32_t dwSpeed = 0;
  uint32_t dwTone = 0;
  uint32_t dwVorLevel = 0;
  uint32_t dwEosLevel = 0;
  uint32_t dwEosTime = 0;
  uint32_t dwGranularity = 0;  // 0: whole buffers
};

void InitDeviceState(Connection& c);
// Reader thread; the lock is not held. A REMOTE_OPEN with
// ZEL_WAVE_FORMAT_QUERY (FormatNegotiation.h) is answered without touching the device.
void HandleOpen(Connection& c, const uint8_t* message);
void HandleClose(Connection& c, const uint8_t* message);
void HandleGet(Connection& c, uint16_t id);
void HandleSet(Connection& c, const uint8_t* message);
void HandleStart(Connection& c);
void HandleReset(Connection& c, uint16_t id);
// The client gives up the device: nothing more is sent for it.
void GiveUpDevice(Connection& c);
