// Messages as a peer writes and reads them, through the protocol's codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "RemoteProtocol.h"

inline std::vector<uint8_t> ValueMessage(uint16_t id, uint32_t value) {
  ZELREMOTEVALUE message;
  message.wMessageId = id;
  message.dwValue = value;
  auto bytes = Encode(message);
  return {bytes.begin(), bytes.end()};
}

// The value a ZELREMOTEVALUE message carries; 0xFFFFFFFF when the bytes are
// too few to be one.
inline uint32_t ValueOf(const uint8_t* message, size_t size) {
  ZELREMOTEVALUE decoded;
  return Decode(message, size, decoded) ? decoded.dwValue : 0xFFFFFFFFu;
}
