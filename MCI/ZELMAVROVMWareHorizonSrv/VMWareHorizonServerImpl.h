// The bridge adapter of the driver's virtual channel "ZelXMvr": open and
// close, a chunk read and a whole write over the current handle, and which
// errors mean the channel is gone. It knows nothing of the driver above it;
// the driver's Channel (its reopen policy, its generations, the loss the
// device hears, the reading of whole messages) is its one user.
#pragma once

#include <windows.h>

#include <stdint.h>

// The open channel, or null.
HANDLE GetVirtualChannelHandle();

// Opens the channel for the current session and reads the session id; a new
// handle replaces the previous one. 1 when open and the id was read.
int OpenVirtualChannel(DWORD* pSessionId);
void CloseVirtualChannel();

// A read or write takes the current handle for the length of one bridge call.
// A handle replaced by a reopen is closed once its last user has given it
// back, so a close never overtakes a read or write still using it.
HANDLE AcquireVirtualChannel();
void ReleaseVirtualChannel(HANDLE hChannel);

// One bridge read of at most bufferSize bytes (the read's wait) from the
// current channel; *channel tells which handle it was. The thread's last
// error is the bridge's.
bool ReadVirtualChannelChunk(uint8_t* buffer, uint32_t bufferSize, uint32_t* count, HANDLE* channel);
// One bridge write of the whole message; *written is what the bridge reports.
// True only when the bridge call returned exactly TRUE.
bool WriteVirtualChannel(const void* message, ULONG length, ULONG* written);

// Whether the code of a failed channel read or write means the channel is gone.
bool IsChannelLostError(DWORD error);
