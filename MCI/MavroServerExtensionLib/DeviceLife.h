// The life of the one remote device: one state, private to DeviceLife.cpp,
// and three flags that follow it, changed only by the transitions below. Each
// transition is an event; what it does in each state is one edge of the
// table in DeviceLife.cpp (docs/threads.md lists it). An event taken in a
// state the table has no edge for ends the process with ZEL_LOCK_ORDER_CHECK
// (the builds the tests run), naming the state and the event; without the
// check it changes nothing.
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

#include <stddef.h>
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

// The flags, read without a lock (the receive path, the queries):
// - the device is claimed by this process: from BeginOpening until the open
//   fails, the receiver thread ends, or the free gives the session's device
//   back for a receiver thread that did not end;
bool DeviceIsOpen();
// - the receiver thread is to end at its next look;
bool DeviceClosePending();
// - the application's open has succeeded: its callback fields are stored and
//   the receiver thread runs (set after those fields are written, read before
//   they are). Until then nothing is reported to the callback fields, which
//   may still be a gone application's.
bool DeviceOpenSucceeded();

// Host thread, DRV_LOAD, once per load: any state -> Closed, the flags cleared.
void DeviceLoaded();

// Application thread in the open, under the exchange lock, with the session's
// device (ChannelSemaphore) taken: Closed or Lost -> Opening. False while
// Closing or Freeing (nothing changes then).
bool DeviceBeginOpening();
// The same thread, once the callback fields are stored and before the
// receiver thread starts: Opening -> Open.
void DeviceOpened();
// The same thread, when the open fails after BeginOpening (also after Opened,
// when its receiver thread cannot be started): Opening or Open -> Closed.
void DeviceOpenFailed();

enum class CloseStart {
  NotOpen,       // Closed, Freeing, closing already, or the other device type: nothing to do
  Closing,       // Open -> Closing: the client is asked, the receiver thread ends
  AlreadyEnded,  // Lost -> Closed: the receiver thread has ended; the close callback is still due
};
// Application thread in the close, under the exchange lock and the write
// lock (so that no buffer is accepted once the close has begun).
CloseStart DeviceBeginClosing(uint32_t uDeviceType);

// Whether a buffer of that device type may be queued now: only while Open.
bool DeviceAcceptsBuffers(uint32_t uDeviceType);

// The close that got no acknowledgement, or the free: the receiver thread is
// to end at its next look.
void DeviceAskReceiverToEnd();
// The client's device is gone (REMOTE_DISCONNECT, the channel it lived on
// lost or replaced; the receiver thread, or a thread whose write met the
// loss): Open -> Lost, and the receiver thread is to end. True for the one
// caller that took the device from Open: it alone hands the queued headers
// back. Buffers are refused from here on, so none handed in during that
// flush is left behind.
bool DeviceLost();
// Receiver thread, as it ends: Closing -> Closed, Open or Lost -> Lost; the
// three flags are cleared.
void DeviceReceiverEnded();

// Host thread, DRV_FREE: any state -> Freeing. Returns the state it left.
DeviceState DeviceBeginFreeing();
// The free gave the session's device back for a receiver thread that did not
// end in time: the device is no longer this process's.
void DeviceGivenBackAtFree();
bool DeviceIsFreeing();

// The table, for its test and its documentation.
enum class DeviceEvent : uint8_t {
  Loaded,
  BeginOpening,
  Opened,
  OpenFailed,
  BeginClosing,
  AskReceiverToEnd,
  Lost,
  ReceiverEnded,
  BeginFreeing,
  GivenBackAtFree,
};
enum class FlagChange : uint8_t { Keep, Set, Clear };
struct DeviceEdge {
  DeviceState from;
  DeviceEvent event;
  DeviceState to;
  FlagChange open;
  FlagChange closePending;
  FlagChange openSucceeded;
};
// Every edge; count is set to their number.
const DeviceEdge* DeviceEdges(size_t& count);
const char* DeviceStateName(DeviceState state);
const char* DeviceEventName(DeviceEvent event);
