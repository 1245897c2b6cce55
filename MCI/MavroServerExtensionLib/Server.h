// The driver's side of the channel: sending commands (with or without a
// synchronous reply) and reading whole messages.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "ServerReceive.h"

// Writes the whole message (its first 16 bits are the message id). With a
// reply buffer (1600 bytes), then reads the next whole message into it.
bool SrvSendCommand(const void* message, uint8_t* replyBuffer, ULONG ulLength);

// 1 when exactly readBufferSize bytes were read into buffer.
int ReadExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize);

// Reads exactly one whole message into buffer; false when it could not be read
// or does not fit readBufferSize.
bool ReadFullMessageFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize, uint32_t* messageLength);

// Calls the application back through DriverCallback with the open device's
// callback fields, when a callback is registered.
void NotifyApplication(UINT message, DWORD_PTR dwParam1);

// Whether the code of a failed channel read or write means the channel is gone.
bool IsChannelLostError(DWORD error);

// The receive path's effects on Windows: DriverCallback and GetMsgEvent.
class WindowsReceiveEffects final : public ReceiveEffects {
 public:
  void Notify(uint32_t message, uintptr_t param1) override;
  void SignalGetMsgEvent() override;
};

// The receiver thread: the one reader of the channel while a device is open.
// A non-null parameter says that its starter has already taken ReadSemaphore
// for it.
DWORD WINAPI RemoteSrvThread(LPVOID readSemaphoreTaken);
