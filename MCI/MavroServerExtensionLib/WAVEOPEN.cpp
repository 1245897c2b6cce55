#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "WAVEOPEN.h"

#include <string.h>

#include <memory>
#include <vector>

#include "CallbackDelivery.h"
#include "CheckedWait.h"
#include "DeviceLife.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "SemaphoreHold.h"
#include "Server.h"
#include "WAVEWRIT.h"
#include "ZelLog.h"

namespace {

constexpr WORD kUnsupportedFormatTag = 0x0098;
constexpr DWORD kCallbackTypeMask = 0x00070000;  // CALLBACK_TYPEMASK

void LogOpenRequest(const ZELREMOTEOPEN& request) {
  LOG_VALUE("dwFlags", "%x", request.dwFlags);
  LOG_VALUE("wFormatTag", "%u", request.wavFormat.wFormatTag);
  LOG_VALUE("nChannels", "%u", request.wavFormat.nChannels);
  LOG_VALUE("nSamplesPerSec", "%u", request.wavFormat.nSamplesPerSec);
  LOG_VALUE("nAvgBytesPerSec", "%u", request.wavFormat.nAvgBytesPerSec);
  LOG_VALUE("nBlockAlign", "%u", request.wavFormat.nBlockAlign);
  LOG_VALUE("wBitsPerSample", "%u", request.wavFormat.wBitsPerSample);
  LOG_VALUE("cbSize", "%u", request.wavFormat.cbSize);
}

void LogOpenReply(const ZELREMOTEOPEN& reply) {
  LOG_MESSAGE("****** After receiving Data from Client *****");
  LOG_VALUE("remoteOpenStruct.mmResult", "%u", reply.mmResult);
  LOG_VALUE("remoteOpenStruct.dwFlags", "%x", reply.dwFlags);
  LOG_VALUE("remoteOpenStruct.uMappedDeviceID", "%u", reply.uMappedDeviceID);
  LOG_VALUE("remoteOpenStruct.wFormatTag", "%u", reply.wavFormat.wFormatTag);
  LOG_VALUE("remoteOpenStruct.nChannels", "%u", reply.wavFormat.nChannels);
  LOG_VALUE("remoteOpenStruct.nSamplesPerSec", "%u", reply.wavFormat.nSamplesPerSec);
  LOG_VALUE("remoteOpenStruct.nAvgBytesPerSec", "%u", reply.wavFormat.nAvgBytesPerSec);
  LOG_VALUE("remoteOpenStruct.nBlockAlign", "%u", reply.wavFormat.nBlockAlign);
  LOG_VALUE("remoteOpenStruct.wBitsPerSample", "%u", reply.wavFormat.wBitsPerSample);
}

// A WAVE_FORMAT_PCM format may be a 16-byte PCMWAVEFORMAT: it has no cbSize,
// and nothing behind its 16 bytes is the application's (it may end where the
// readable memory ends). Every other tag has the whole WAVEFORMATEX.
ZELWAVEFORMAT WireFormatOf(const WAVEFORMATEX* format) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(format);
  PCMWAVEFORMAT pcm;
  memcpy(&pcm, bytes, sizeof pcm);
  ZELWAVEFORMAT wire;
  wire.wFormatTag = pcm.wf.wFormatTag;
  wire.nChannels = pcm.wf.nChannels;
  wire.nSamplesPerSec = pcm.wf.nSamplesPerSec;
  wire.nAvgBytesPerSec = pcm.wf.nAvgBytesPerSec;
  wire.nBlockAlign = pcm.wf.nBlockAlign;
  wire.wBitsPerSample = pcm.wBitsPerSample;
  wire.cbSize = 0;
  if (wire.wFormatTag != WAVE_FORMAT_PCM)
    memcpy(&wire.cbSize, bytes + offsetof(WAVEFORMATEX, cbSize), sizeof wire.cbSize);
  return wire;
}

// Whether the client's format lays the samples out as the asked one does.
bool SameSampleLayout(const ZELWAVEFORMAT& asked, const ZELWAVEFORMAT& given) {
  return asked.wFormatTag == given.wFormatTag && asked.nChannels == given.nChannels &&
         asked.nSamplesPerSec == given.nSamplesPerSec && asked.wBitsPerSample == given.wBitsPerSample &&
         asked.nBlockAlign == given.nBlockAlign;
}

// A receiver thread of an earlier open that has ended since gives its handle back.
void ForgetEndedThread() {
  HANDLE thread = zelRemoteInstance.hRemoteSrvThread;
  if (thread && CheckedWait(thread, 0, kReceiverThreadTakes, "an ended receiver thread") == WAIT_OBJECT_0) {
    CloseHandle(thread);
    zelRemoteInstance.hRemoteSrvThread = nullptr;
  }
}

// The close's acknowledgement, or the end of the receiver thread (a device
// that ended before: a disconnect, a lost channel; or one asked to end):
// either way nobody is left to read an acknowledgement. A signal of
// GetMsgEvent left from an earlier exchange does not end the wait.
bool WaitForCloseSignal() {
  uint8_t reply[kLargestReplySize];
  return AwaitReplyFromReceiver(reply, kAnswerWaitMs) != ReplyOutcome::TimedOut;
}

void WaitForGetMsgEvent() {
  if (!WaitForCloseSignal()) LOG_ERROR_TEXT("Timeout when waiting for GetMsgEvent");
}

void WaitForReceiverThread(DWORD timeoutMs) {
  HANDLE thread = zelRemoteInstance.hRemoteSrvThread;
  if (!thread) return;
  if (CheckedWait(thread, timeoutMs, kReceiverThreadTakes, "the receiver thread's end") == WAIT_TIMEOUT) {
    LOG_ERROR_TEXT("Timeout when waiting for terminating of Thread");
    return;
  }
  CloseHandle(thread);
  zelRemoteInstance.hRemoteSrvThread = nullptr;
}

std::array<uint8_t, ZELREMOTECLOSE::kWireSize> CloseRequest(DWORD uDeviceType) {
  ZELREMOTECLOSE close;
  close.uDeviceType = uDeviceType;
  return Encode(close);
}

// The close; awaited, the receiver thread is to see it acknowledged. A
// device that ended already has nobody left to read an acknowledgement.
bool SendClose(DWORD uDeviceType, bool awaited) {
  auto bytes = CloseRequest(uDeviceType);
  if (awaited) return SrvSendRequest(bytes.data(), ZELREMOTECLOSE::kWireSize);
  return SrvSendCommand(bytes.data(), nullptr, ZELREMOTECLOSE::kWireSize);
}

// Sends REMOTE_OPEN with the application's format and flags and reads the
// client's answer. False when no answer, or another message, came back.
bool ExchangeOpen(DWORD uDeviceType, const LPWAVEOPENDESC desc, const WAVEFORMATEX* format, DWORD dwFlags,
                  ZELREMOTEOPEN& reply) {
  ZELREMOTEOPEN request;
  request.uDeviceType = uDeviceType;
  request.wavFormat = WireFormatOf(format);
  request.uMappedDeviceID = desc->uMappedDeviceID;
  request.dwFlags = dwFlags;
  LogOpenRequest(request);
  auto bytes = Encode(request);
  uint8_t answer[kLargestReplySize];
  switch (SrvExchange(bytes.data(), ZELREMOTEOPEN::kWireSize, answer)) {
    case ReplyOutcome::Answered:
      if (Decode(answer, ZELREMOTEOPEN::kWireSize, reply)) return true;
      break;
    case ReplyOutcome::OtherAnswer:
      break;
    default:
      return false;
  }
  LOG_ERROR_CODE(0, "Wrong answer in Wave Open");
  return false;
}

// WAVE_FORMAT_QUERY: the client, which owns the formats, says whether it
// would open this one. Nothing is opened or kept, and the caller's format
// stays as it was. While the session's device is open (in this process or
// another) the device is busy.
MMRESULT QueryFormat(DWORD uDeviceType, const LPWAVEOPENDESC desc, const WAVEFORMATEX* format, DWORD dwFlags) {
  DriverLockGuard exchange(ExchangeLock());
  LOG_MESSAGE("WAVE_FORMAT_QUERY: the client is asked, the device is not opened");
  if (DeviceIsOpen() || !SemaphoreHold::IsFree(zelRemoteInstance.ChannelSemaphore)) {
    LOG_ERROR_CODE(MMSYSERR_ALLOCATED, "Format query while the device of the session is open");
    return MMSYSERR_ALLOCATED;
  }
  ZELREMOTEOPEN reply;
  if (!ExchangeOpen(uDeviceType, desc, format, dwFlags, reply)) return MMSYSERR_ERROR;
  LogOpenReply(reply);
  if (reply.mmResult != MMSYSERR_NOERROR) {
    LOG_ERROR_CODE(reply.mmResult, "Format query refused by the client");
    return reply.mmResult;
  }
  // A query asks for this format exactly: the wave mapper, which asks before
  // it opens, converts when the answer is no. A yes for another layout of
  // the samples would have it hand over samples the device reads otherwise.
  if (!SameSampleLayout(WireFormatOf(format), reply.wavFormat)) {
    LOG_ERROR_CODE(WAVERR_BADFORMAT, "Format query answered with another format");
    return WAVERR_BADFORMAT;
  }
  return MMSYSERR_NOERROR;
}

// The client accepted an open that cannot go on: its device is closed again,
// and the acknowledgement is read here, so that the next request does not
// take it for its own reply.
void CloseAcceptedDevice(DWORD uDeviceType) {
  auto bytes = CloseRequest(uDeviceType);
  uint8_t answer[kLargestReplySize];
  if (SrvExchange(bytes.data(), ZELREMOTECLOSE::kWireSize, answer) == ReplyOutcome::OtherAnswer)
    LOG_ERROR_CODE(0, "Wrong answer to REMOTE_CLOSE");
}

// What an open came to.
struct OpenOutcome {
  MMRESULT result;
  bool bOpened;                                // this call opened the device: its open callback is due
  bool bRefused;                               // refused before the device was claimed: no exit trace
  std::shared_ptr<CallbackDelivery> delivery;  // the opened device's, held until its open callback
};

OpenOutcome Refused(MMRESULT result) { return {result, false, true, nullptr}; }

// After the device was claimed: it is given back and the device is closed again.
OpenOutcome Failed(SemaphoreHold& device, MMRESULT result) {
  DeviceOpenFailed();
  device.Release();
  return {result, false, false, nullptr};
}

bool BeginOpening() {
  ForgetEndedThread();
  if (!DeviceBeginOpening()) return false;
  DiscardQueuedState();
  return true;
}

// The client's format overwrites the application's, whatever its answer:
// the whole PCM header, so that what the application sizes its buffers from
// agrees with itself.
void TakeClientFormat(const ZELREMOTEOPEN& reply, LPWAVEOPENDESC desc, WAVEFORMATEX* format) {
  format->wFormatTag = reply.wavFormat.wFormatTag;
  format->nChannels = reply.wavFormat.nChannels;
  format->nSamplesPerSec = reply.wavFormat.nSamplesPerSec;
  format->nAvgBytesPerSec = reply.wavFormat.nAvgBytesPerSec;
  format->nBlockAlign = reply.wavFormat.nBlockAlign;
  format->wBitsPerSample = reply.wavFormat.wBitsPerSample;
  // cbSize stays the application's: a PCM format may have none.
  desc->uMappedDeviceID = reply.uMappedDeviceID;
}

void KeepCallbackFields(DWORD uDeviceType, const LPWAVEOPENDESC desc, DWORD dwFlags, const ZELREMOTEOPEN& reply) {
  zelRemoteInstance.dwCallback = desc->dwCallback;
  // The flags come back from the client, but how the application's callback
  // target is to be called stays the application's own choice: a client must
  // not make the driver call an event handle as a function.
  zelRemoteInstance.dwFlags = (reply.dwFlags & ~kCallbackTypeMask) | (dwFlags & kCallbackTypeMask);
  zelRemoteInstance.hWave = desc->hWave;
  zelRemoteInstance.dwInstance = desc->dwInstance;
  zelRemoteInstance.uDeviceType = uDeviceType;
  zelRemoteInstance.dwBlockAlign = reply.wavFormat.nBlockAlign;
  zelRemoteInstance.dwPosition = 0;
}

// Starts the callback delivery and the receiver thread, and hands the thread
// the device and the right to read. Null when either cannot be started: the
// client's device is closed again.
std::shared_ptr<CallbackDelivery> StartReceiver(DWORD uDeviceType, SemaphoreHold& device) {
  // The receiver thread starts with the right to read already taken, so that
  // a query right after the open cannot read the channel beside it.
  SemaphoreHold readRight(zelRemoteInstance.ReadSemaphore, kAnswerWaitMs, kReadRightHolderTakes,
                          "ReadSemaphore for the receiver thread to start with");
  if (!readRight.Held()) LOG_ERROR_TEXT("Timeout when waiting for ReadSemaphore");
  // A delivery of its own: an earlier device's callback that has not
  // returned yet keeps its thread, and is not waited for.
  std::shared_ptr<CallbackDelivery> delivery = CallbackDelivery::StartForDevice();
  HANDLE thread = nullptr;
  if (delivery) {
    auto start = std::make_unique<ReceiverStart>(ReceiverStart{readRight.Held(), delivery});
    thread = CreateRemoteSrvThread(start.get());
    if (thread) static_cast<void>(start.release());  // the thread owns it now
  }
  if (!thread) {
    if (delivery) delivery->Abandon();
    DeviceOpenFailed();
    readRight.Release();  // the close's acknowledgement is read with it
    LOG_ERROR_TEXT("Error creating RemoteSrvThread");
    CloseAcceptedDevice(uDeviceType);
    return nullptr;
  }
  // From here on the receiver thread holds both, and gives them back when it ends.
  readRight.HandOn();
  device.HandOn();
  zelRemoteInstance.hRemoteSrvThread = thread;
  return delivery;
}

// Claims the session's device, negotiates the format with the client and
// starts the receiver thread. A second open of the open device type changes
// nothing; another open device of the session (this process or another)
// makes the device busy.
OpenOutcome OpenDevice(DWORD uDeviceType, LPWAVEOPENDESC desc, WAVEFORMATEX* format, DWORD dwFlags) {
  if (DeviceIsOpen() && zelRemoteInstance.uDeviceType == uDeviceType) {
    LOG_ERROR_CODE(WAVERR_BADFORMAT, "DeviceIsOpen() && zelRemoteInstance.uDeviceType == uDeviceType");
    return Refused(MMSYSERR_NOERROR);
  }
  SemaphoreHold device(zelRemoteInstance.ChannelSemaphore, 0, kDeviceHolderTakes, "ChannelSemaphore");
  if (!device.Held()) {
    LOG_ERROR_CODE(MMSYSERR_ALLOCATED, "!= WaitForSingleObject failed NEW");
    return Refused(MMSYSERR_ALLOCATED);
  }
  if (!BeginOpening()) {
    // The driver is being freed, or this process's device is still closing.
    LOG_ERROR_CODE(static_cast<DWORD>(CurrentDeviceState()), "Open while the device cannot be opened");
    device.Release();
    return Refused(MMSYSERR_ERROR);
  }
  ZELREMOTEOPEN reply;
  if (!ExchangeOpen(uDeviceType, desc, format, dwFlags, reply)) return Failed(device, MMSYSERR_ERROR);
  TakeClientFormat(reply, desc, format);
  LogOpenReply(reply);
  if (reply.mmResult != MMSYSERR_NOERROR) {
    LOG_ERROR_CODE(reply.mmResult, "ERROR in Wave Open");
    return Failed(device, reply.mmResult);
  }
  KeepCallbackFields(uDeviceType, desc, dwFlags, reply);
  // Open before the receiver thread starts: what it reads (a disconnect at
  // once) finds the device open.
  DeviceOpened();
  std::shared_ptr<CallbackDelivery> delivery = StartReceiver(uDeviceType, device);
  if (!delivery) return Failed(device, MMSYSERR_NOMEM);
  return {MMSYSERR_NOERROR, true, false, delivery};
}

}  // namespace

// Refusals before the device is claimed (a format the driver does not take,
// the open device type again, a busy device) log no exit trace.
MMRESULT WaveOpen(DWORD uDeviceType, DWORD_PTR /*dwUser*/, LPWAVEOPENDESC lpWaveOpenDesc, DWORD dwFlags) {
  auto scope = LOG_TRACE_SCOPE("WaveOpen()");
  LOG_TRACE_VALUE("DeviceType: ", "%u", uDeviceType);
  if (!lpWaveOpenDesc || !lpWaveOpenDesc->lpFormat) return MMSYSERR_INVALPARAM;
  auto format = reinterpret_cast<WAVEFORMATEX*>(lpWaveOpenDesc->lpFormat);
  if (format->wFormatTag == kUnsupportedFormatTag) {
    LOG_ERROR_CODE(WAVERR_BADFORMAT, "Format no supported for now (blocksize != 120 ms)");
    scope.ExitSilently();
    return WAVERR_BADFORMAT;
  }
  if (dwFlags & WAVE_FORMAT_QUERY) return QueryFormat(uDeviceType, lpWaveOpenDesc, format, dwFlags);

  OpenOutcome outcome;
  {
    DriverLockGuard exchange(ExchangeLock());
    outcome = OpenDevice(uDeviceType, lpWaveOpenDesc, format, dwFlags);
  }
  if (outcome.bRefused) scope.ExitSilently();
  if (outcome.bOpened) {
    // The exit trace, then the open callback, on the opening thread; then
    // the callbacks of what the client sends.
    scope.Exit();
    NotifyApplication(uDeviceType == kDeviceWaveOut ? WOM_OPEN : WIM_OPEN, 0);
    if (outcome.delivery) outcome.delivery->Release();
  }
  return outcome.result;
}

namespace {

// Ends the exchange of a close that has begun: the client is asked, and the
// receiver thread ends (on the acknowledgement, or at its next look).
void AwaitClosedDevice(bool sent) {
  if (sent) {
    if (WaitForCloseSignal()) {
      WaitForReceiverThread(kThreadEndWaitMs);
      return;
    }
    LOG_ERROR_TEXT("Timeout when waiting for GetMsgEvent");
  } else {
    LOG_ERROR_TEXT("Writing to Virtual Channel Failed");
  }
  DeviceAskReceiverToEnd();
  WaitForGetMsgEvent();
  WaitForReceiverThread(kThreadEndLateWaitMs);
}

// What the close calls back after everything the client's messages caused:
// each header still queued (the client never finished it) with bit 31 set,
// then the close callback.
std::vector<ApplicationCall> CallsAtClose() {
  std::vector<ApplicationCall> calls;
  bool registered = zelRemoteInstance.dwCallback != 0;
  UINT buffer = zelRemoteInstance.uDeviceType == kDeviceWaveOut ? WOM_DONE : WIM_DATA;
  while (ZELWAVEHDR* header = PopOldestWavHdr()) {
    if (!registered) {
      MarkHeaderReturned(header, header->dwFlags);
      continue;
    }
    LOG_ERROR_CODE(header->dwBufferLength, "WaveClose: buffer never finished by the client is returned");
    MarkHeaderReturned(header, header->dwFlags | kHeaderReturnedWithError);
    calls.push_back(CallOf(buffer, reinterpret_cast<DWORD_PTR>(header)));
  }
  if (registered) calls.push_back(CallOf(zelRemoteInstance.uDeviceType == kDeviceWaveOut ? WOM_CLOSE : WIM_CLOSE, 0));
  return calls;
}

}  // namespace

MMRESULT WaveClose(DWORD uDeviceType) {
  auto scope = LOG_TRACE_SCOPE("WaveClose()");
  LOG_TRACE_VALUE("DeviceType: ", "%u", uDeviceType);

  std::shared_ptr<CallbackDelivery> delivery;
  std::vector<ApplicationCall> last;
  {
    DriverLockGuard exchange(ExchangeLock());
    CloseStart start;
    bool sent = false;
    {
      // No buffer is accepted once the close has begun, and none goes out
      // behind the close request.
      DriverLockGuard writing(WriteLock());
      start = DeviceBeginClosing(uDeviceType);
      if (start != CloseStart::NotOpen) sent = SendClose(uDeviceType, start == CloseStart::Closing);
    }
    if (start == CloseStart::NotOpen) {
      // Nothing of that type is open (never opened, closed already, or the
      // other device): nothing is sent and nobody is called back.
      LOG_MESSAGE("WaveClose: no device of that type is open");
      return MMSYSERR_NOERROR;
    }
    if (start == CloseStart::Closing)
      AwaitClosedDevice(sent);
    else
      WaitForReceiverThread(kThreadEndWaitMs);  // it has ended already: its handle goes back
    delivery = CallbackDelivery::DetachFromDevice();
    last = CallsAtClose();
  }
  // Everything the client's messages caused comes before the close callback,
  // and nothing after it. No driver lock is held here: a callback may wait
  // for the application's own lock, which this thread may hold.
  scope.Exit();
  if (delivery)
    delivery->Finish(last);
  else
    for (const ApplicationCall& c : last) MakeApplicationCall(c);
  return MMSYSERR_NOERROR;
}

bool AskReceiverThreadToEnd() {
  HANDLE thread = zelRemoteInstance.hRemoteSrvThread;
  if (!thread || CheckedWait(thread, 0, kReceiverThreadTakes, "a running receiver thread") != WAIT_TIMEOUT)
    return false;
  LOG_ERROR_CODE(zelRemoteInstance.uDeviceType, "DRV_FREE with the device open: it is closed");
  DeviceAskReceiverToEnd();
  // The client closes its device too; its acknowledgement is not waited for.
  SendClose(zelRemoteInstance.uDeviceType, false);
  return true;
}

// Also inside a callback: the receiver thread never waits for a delivery
// thread (it posts and goes on), and the handles it uses are closed after
// this.
void WaitForReceiverThreadAtFree(DWORD timeoutMs) {
  HANDLE thread = zelRemoteInstance.hRemoteSrvThread;
  if (thread) {
    if (CheckedWait(thread, timeoutMs, kReceiverThreadTakes, "the receiver thread's end at the free") == WAIT_TIMEOUT) {
      LOG_ERROR_TEXT("Timeout when waiting for terminating of Thread");
      return;
    }
    CloseHandle(thread);
    zelRemoteInstance.hRemoteSrvThread = nullptr;
    DiscardQueuedState();
  }
}

MMRESULT WaveSetGranularity(DWORD dwGranularityBytes, DWORD_PTR dwUser) {
  auto scope = LOG_TRACE_SCOPE("WaveSetGranularity()");
  LOG_TRACE_VALUE("dwGranularityBytes", "%ld", dwGranularityBytes);
  LOG_TRACE_VALUE("dwUser", "%p", reinterpret_cast<void*>(dwUser));
  ZELREMOTEVALUE granularity;
  granularity.wMessageId = REMOTEWIDM_SETGRANULARITY;
  granularity.dwValue = dwGranularityBytes;
  auto bytes = Encode(granularity);
  // Never between the chunks of a playback block.
  DriverLockGuard writing(WriteLock());
  SrvSendCommand(bytes.data(), nullptr, ZELREMOTEVALUE::kWireSize);
  return MMSYSERR_NOERROR;
}
