// The life of the one remote device, as one state changed only by the
// transitions below. The record's flags bOpen, bClosePending and
// bOpenSucceeded mirror the state for those who read them without a lock (the
// receive path, the queries, other processes' view of the record's meaning);
// only these transitions write them. docs/threads.md draws the machine.
//
//   Closed  --BeginOpening-->  Opening  --Opened-->  Open  --BeginClosing-->  Closing
//   Opening|Open --OpenFailed--> Closed (by the opener, before it returns)
//   Open --Lost--> Lost (the client's device is gone)
//   receiver thread ends: Closing -> Closed, Open|Lost -> Lost
//   Lost --BeginClosing--> Closed (nothing left to ask the client for)
//   Lost --BeginOpening--> Opening      any --BeginFreeing--> Freeing --Loaded--> Closed
//
// No Windows header: the receive path builds natively.
#pragma once

#include <stdint.h>

enum class DeviceState : uint32_t {
  Closed = 0,  // no device; a close changes nothing
  Opening,     // an open has claimed the session's device and asks the client
  Open,        // the client accepted, the receiver thread runs
  Closing,     // a close has asked the client and waits for the end of the receiver thread
  Lost,        // the client gave the device up (or the channel went); the application has not closed yet
  Freeing,     // DRV_FREE: nobody is called back, nothing opens, until the next load
};

DeviceState CurrentDeviceState();

// Host thread, DRV_LOAD (the record is cleared): any state -> Closed.
void DeviceLoaded();

// Application thread in the open, under the exchange lock, with the session's
// device (ChannelSemaphore) taken: Closed or Lost -> Opening. False in any
// other state (nothing changes then).
bool DeviceBeginOpening();
// The same thread, once the callback fields are stored and the receiver
// thread runs: Opening -> Open.
void DeviceOpened();
// The same thread, when the open fails after BeginOpening (also after Opened,
// when its receiver thread cannot be started): Opening or Open -> Closed.
void DeviceOpenFailed();

enum class CloseStart {
  NotOpen,       // Closed, Freeing, being opened, closing already, or the other device type: nothing to do
  Closing,       // Open -> Closing: the client is asked, the receiver thread ends
  AlreadyEnded,  // Lost -> Closed: the receiver thread has ended; the close callback is still due
};
// Application thread in the close, under the exchange lock and the write
// lock (so that no buffer is accepted once the close has begun).
CloseStart DeviceBeginClosing(uint32_t uDeviceType);

// Whether a buffer of that device type may be queued now: only while Open.
bool DeviceAcceptsBuffers(uint32_t uDeviceType);

// The close that got no acknowledgement, or the free: the receiver thread is
// to end at its next look (bClosePending).
void DeviceAskReceiverToEnd();
// The client's device is gone (REMOTE_DISCONNECT, the channel it lived on
// lost or replaced; the receiver thread, or a thread whose write met the
// loss): Open -> Lost, and the receiver thread is to end. True for the one
// caller that took the device from Open: it alone hands the queued headers
// back. Buffers are refused from here on, so none handed in during that
// flush is left behind.
bool DeviceLost();
// Receiver thread, as it ends: Closing -> Closed, Open or Lost -> Lost;
// bOpen, bClosePending and bOpenSucceeded are cleared.
void DeviceReceiverEnded();

// Host thread, DRV_FREE: any state -> Freeing. Returns the state it left.
DeviceState DeviceBeginFreeing();
bool DeviceIsFreeing();
