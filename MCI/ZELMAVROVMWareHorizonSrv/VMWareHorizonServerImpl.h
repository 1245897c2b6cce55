// The driver's virtual channel "ZelXMvr": open (and reopen), close, and the
// handle that the channel reader and the command sender use.
#pragma once

#include <windows.h>

// The open channel, or null.
HANDLE GetVirtualChannelHandle();

// Counts the channels opened: a change tells a reader that the channel it
// read from has been replaced (and whatever the client knew of it is gone).
LONG GetVirtualChannelGeneration();

// Opens the channel for the current session and reads the session id; a new
// handle replaces the previous one. 1 when open and the id was read.
int OpenVirtualChannel(DWORD* pSessionId);
void CloseVirtualChannel();

// A read or write takes the current handle for the length of one bridge call.
// A handle replaced by a reopen is closed once its last user has given it
// back, so a close never overtakes a read or write still using it.
HANDLE AcquireVirtualChannel();
void ReleaseVirtualChannel(HANDLE hChannel);
