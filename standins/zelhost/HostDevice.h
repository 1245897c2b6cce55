// One wave device of the plug-in as the host driver opens it: the
// WAVEOPENDESC with the application's format and callback, the callbacks
// that come back, and the header bookkeeping around WIDM_ADDBUFFER and
// WODM_WRITE.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "AppLock.h"
#include "HeaderBook.h"
#include "Plugin.h"
#include "WaveMessages.h"

enum class CallbackMode { Function, Event, None };

bool ParseCallbackMode(const std::string& text, CallbackMode* mode);
const char* CallbackModeName(CallbackMode mode);

struct CallbackReport {
  Direction direction = Direction::In;
  UINT message = 0;  // 0 for "the event was set" in event mode
  DWORD_PTR param1 = 0;
  DWORD_PTR param2 = 0;
  bool carriesHeader = false;  // WOM_DONE / WIM_DATA
  bool inferred = false;       // a return seen in the header after an event
  HeaderReturn header;
  DWORD threadId = 0;
  LONGLONG calledAt = 0;  // QueryPerformanceCounter when the plug-in called back
};

// QueryPerformanceCounter in nanoseconds: under Wine on Linux the clock
// CLOCK_MONOTONIC_RAW, which the client stand-in stamps its capture with.
unsigned long long CounterNs(LONGLONG counter);

// The --timing line of a recorded buffer back, {"wim_data":id,"bytes":n,
// "qpc_ns":t}, which the density and network tools pair with the client's
// capture times.
std::string BufferTimingLine(const CallbackReport& report, DWORD bytes);

// Called on whichever thread the plug-in calls back on; must not call the
// plug-in.
using CallbackSink = std::function<void(const CallbackReport&)>;

class HostDevice {
 public:
  HostDevice(const Plugin& plugin, Direction direction, HeaderBook& book, CallbackSink sink);
  ~HostDevice();
  HostDevice(const HostDevice&) = delete;
  HostDevice& operator=(const HostDevice&) = delete;

  Direction GetDirection() const { return direction_; }
  // The application lock that the function callback takes and Queue holds
  // (none by default). Set before the first open.
  void UseAppLock(AppLock* lock) { appLock_ = lock; }
  // WIDM_OPEN / WODM_OPEN. extraFlags are ORed into the open flags beside
  // the callback type. An open of a device that is open already is sent on
  // a description of its own: the plug-in keeps the first open's device,
  // so its format, flags and instance word stay this device's.
  DWORD Open(const WAVEFORMATEX& format, CallbackMode mode, DWORD extraFlags = 0, UINT mappedDeviceId = 0);
  // The same open message with WAVE_FORMAT_QUERY in the flags: would the
  // device open in *format exactly? The query has its own open description
  // and instance slot, so the device's open, its format and its instance
  // word stay as they are; *format and *mappedAfter are what the plug-in
  // left of the query's. *flagsSent gets the flags passed.
  DWORD Query(WAVEFORMATEX* format, CallbackMode mode, DWORD extraFlags = 0, UINT mappedDeviceId = 0,
              UINT* mappedAfter = nullptr, DWORD* flagsSent = nullptr);
  // The format as the plug-in left it after the open (the client's).
  const WAVEFORMATEX& Format() const { return format_; }
  UINT MappedDeviceId() const { return openDesc_.uMappedDeviceID; }
  DWORD OpenFlags() const { return openFlags_; }
  DWORD Close();
  // An open succeeded and neither a close nor the close callback followed.
  bool IsOpen() const { return open_; }
  // DRV_FREE was sent: the plug-in closed the device if it was open.
  void NoteFreed() { open_ = false; }
  // WIDM_ADDBUFFER / WODM_WRITE of a header of the book. kHostRefused when
  // the header is unknown or still queued (nothing is sent then).
  DWORD Queue(int headerId);
  static constexpr DWORD kHostRefused = 0xFFFFFFFF;
  // Any wave message of this direction, with the instance word of the open.
  DWORD Send(UINT message, DWORD_PTR param1 = 0, DWORD_PTR param2 = 0);
  // The same from a thread other than the one that opens and closes: with
  // the instance word of the last open that returned.
  DWORD SendFromOtherThread(UINT message, DWORD_PTR param1 = 0, DWORD_PTR param2 = 0);
  // The headers of this direction still queued, once no callback is half
  // way between the bookkeeping and the sink: a header seen back here has
  // been reported too.
  std::vector<int> OutstandingReported();

 private:
  static void CALLBACK CallbackProc(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
  // The event of one event-callback open and the thread that waits on it.
  // An open of a device that is open already changes nothing in the
  // plug-in, which keeps signalling the first event, so every watch lives
  // as long as the device.
  struct EventWatch {
    HostDevice* device = nullptr;
    HANDLE event = nullptr;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
  };
  static DWORD WINAPI EventThread(void* watch);
  void Deliver(UINT message, DWORD_PTR param1, DWORD_PTR param2);
  void DeliverEvent();
  bool StartEventWatch();
  // The WAVEOPENDESC and flags of an open (or a query) of this device with
  // the callback of that mode; false when an event watch cannot start.
  bool Describe(WAVEFORMATEX* format, CallbackMode mode, DWORD extraFlags, UINT mappedDeviceId, WAVEOPENDESC* desc,
                DWORD* flags);

  const Plugin& plugin_;
  Direction direction_;
  HeaderBook& book_;
  CallbackSink sink_;
  WAVEFORMATEX format_{};
  WAVEOPENDESC openDesc_{};
  DWORD openFlags_ = 0;
  DWORD_PTR driverInstance_ = 0;  // written by the plug-in during the open
  std::atomic<DWORD_PTR> lastInstance_{0};
  std::atomic<bool> open_{false};
  AppLock* appLock_ = nullptr;
  std::vector<std::unique_ptr<EventWatch>> watches_;
  SrwLock deliveryLock_;
};
