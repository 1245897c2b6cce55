// The input of fuzz_message: one byte that says how the record stands when
// the client's bytes arrive, then those bytes, which the channel delivers as
// they come (in reads of the receive buffer's size).
//
//   bits 0-1  uDeviceType (1 wave in, 2 wave out; 0 and 3 are no device)
//   bit 2     no callback registered
//   bits 3-4  how many record or playback buffers are queued (0 to 3; their
//             lengths are kMessageHeaderLengths, in that order)
//   bit 5     a recorded block is half received (its first chunk is in)
//   bit 6     a recorded block waits for a buffer (it came before any)
//   bit 7     a close has been asked for (the receiver reads no further)
#pragma once

#include <stdint.h>

constexpr uint8_t kMessageDeviceMask = 3;
constexpr uint8_t kMessageNoCallback = 1u << 2;
constexpr uint8_t kMessageHeaderShift = 3;
constexpr uint8_t kMessageHeaderMask = 3u << kMessageHeaderShift;
constexpr uint8_t kMessagePendingBlock = 1u << 5;
constexpr uint8_t kMessageWaitingBlock = 1u << 6;
constexpr uint8_t kMessageClosePending = 1u << 7;

// The queued buffers: the first holds the half-received block exactly, the
// others are smaller than a chunk and than a block, so that what is cut to a
// buffer is reached.
constexpr uint32_t kMessageHeaderLengths[3] = {3000, 1000, 64};
// The half-received block and the waiting one.
constexpr uint32_t kMessagePendingBlockSize = 3000;
constexpr uint32_t kMessageWaitingBlockSize = 700;

constexpr uint8_t MessageRecordState(uint32_t deviceType, uint32_t headers, bool callback = true,
                                     bool pendingBlock = false, bool waitingBlock = false, bool closePending = false) {
  return static_cast<uint8_t>((deviceType & kMessageDeviceMask) | (callback ? 0 : kMessageNoCallback) |
                              ((headers << kMessageHeaderShift) & kMessageHeaderMask) |
                              (pendingBlock ? kMessagePendingBlock : 0) | (waitingBlock ? kMessageWaitingBlock : 0) |
                              (closePending ? kMessageClosePending : 0));
}
