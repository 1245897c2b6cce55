#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "WAVEOPEN.h"

#include <string.h>

#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "Server.h"
#include "ZelLog.h"

namespace {

constexpr WORD kUnsupportedFormatTag = 0x0098;
constexpr DWORD kGetMsgEventWaitMs = 30000;
constexpr DWORD kThreadEndWaitMs = 10000;
constexpr DWORD kThreadEndAfterTimeoutWaitMs = 20000;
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

MMRESULT FailOpen(MMRESULT result) {
  ReleaseSemaphore(zelRemoteInstance.ChannelSemaphore, 1, nullptr);
  zelRemoteInstance.bOpen = 0;
  LOG_TRACE("WaveOpen() - exit");
  return result;
}

ZELWAVEFORMAT WireFormatOf(const WAVEFORMATEX& format) {
  ZELWAVEFORMAT wire;
  wire.wFormatTag = format.wFormatTag;
  wire.nChannels = format.nChannels;
  wire.nSamplesPerSec = format.nSamplesPerSec;
  wire.nAvgBytesPerSec = format.nAvgBytesPerSec;
  wire.nBlockAlign = format.nBlockAlign;
  wire.wBitsPerSample = format.wBitsPerSample;
  wire.cbSize = format.cbSize;
  return wire;
}

// A receiver thread of an earlier open that has ended since gives its handle back.
void ForgetEndedThread() {
  HANDLE thread = zelRemoteInstance.hRemoteSrvThread;
  if (thread && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) {
    CloseHandle(thread);
    zelRemoteInstance.hRemoteSrvThread = nullptr;
  }
}

void WaitForGetMsgEvent() {
  if (WaitForSingleObject(zelRemoteInstance.GetMsgEvent, kGetMsgEventWaitMs) == WAIT_TIMEOUT)
    LOG_ERROR_TEXT("Timeout when waiting for GetMsgEvent");
}

void WaitForReceiverThread(DWORD timeoutMs) {
  HANDLE thread = zelRemoteInstance.hRemoteSrvThread;
  if (!thread) return;
  if (WaitForSingleObject(thread, timeoutMs) == WAIT_TIMEOUT) {
    LOG_ERROR_TEXT("Timeout when waiting for terminating of Thread");
    return;
  }
  CloseHandle(thread);
  zelRemoteInstance.hRemoteSrvThread = nullptr;
}

}  // namespace

MMRESULT WaveOpen(DWORD uDeviceType, DWORD_PTR /*dwUser*/, LPWAVEOPENDESC lpWaveOpenDesc, DWORD dwFlags) {
  LOG_TRACE("WaveOpen() - enter");
  LOG_TRACE_VALUE("DeviceType: ", "%u", uDeviceType);
  if (!lpWaveOpenDesc || !lpWaveOpenDesc->lpFormat) {
    LOG_TRACE("WaveOpen() - exit");
    return MMSYSERR_INVALPARAM;
  }
  auto format = reinterpret_cast<WAVEFORMATEX*>(lpWaveOpenDesc->lpFormat);
  if (format->wFormatTag == kUnsupportedFormatTag) {
    LOG_ERROR_CODE(WAVERR_BADFORMAT, "Format no supported for now (blocksize != 120 ms)");
    return WAVERR_BADFORMAT;
  }
  if (zelRemoteInstance.bOpen && zelRemoteInstance.uDeviceType == uDeviceType) {
    LOG_ERROR_CODE(WAVERR_BADFORMAT, "zelRemoteInstance.bOpen && zelRemoteInstance.uDeviceType == uDeviceType");
    return MMSYSERR_NOERROR;
  }
  if (WaitForSingleObject(zelRemoteInstance.ChannelSemaphore, 0) != WAIT_OBJECT_0) {
    LOG_ERROR_CODE(MMSYSERR_ALLOCATED, "!= WaitForSingleObject failed NEW");
    return MMSYSERR_ALLOCATED;
  }

  ForgetEndedThread();
  zelRemoteInstance.bClosePending = 0;
  zelRemoteInstance.bOpen = 1;
  DiscardQueuedState();

  ZELREMOTEOPEN request;
  request.uDeviceType = uDeviceType;
  request.wavFormat = WireFormatOf(*format);
  request.uMappedDeviceID = lpWaveOpenDesc->uMappedDeviceID;
  request.dwFlags = dwFlags;
  LogOpenRequest(request);
  auto bytes = Encode(request);
  if (!SrvSendCommand(bytes.data(), g_byRemoteRecvBuffer, ZELREMOTEOPEN::kWireSize)) return FailOpen(MMSYSERR_ERROR);

  ZELREMOTEOPEN reply;
  if (GetWireU16(g_byRemoteRecvBuffer) != REMOTE_OPEN ||
      !Decode(g_byRemoteRecvBuffer, ZELREMOTEOPEN::kWireSize, reply)) {
    LOG_ERROR_CODE(0, "Wrong answer in Wave Open");
    return FailOpen(MMSYSERR_ERROR);
  }
  format->wFormatTag = reply.wavFormat.wFormatTag;
  format->nChannels = reply.wavFormat.nChannels;
  format->nSamplesPerSec = reply.wavFormat.nSamplesPerSec;
  format->nAvgBytesPerSec = reply.wavFormat.nAvgBytesPerSec;
  format->nBlockAlign = reply.wavFormat.nBlockAlign;
  lpWaveOpenDesc->uMappedDeviceID = reply.uMappedDeviceID;
  LogOpenReply(reply);
  if (reply.mmResult != MMSYSERR_NOERROR) {
    LOG_ERROR_CODE(reply.mmResult, "ERROR in Wave Open");
    return FailOpen(reply.mmResult);
  }

  zelRemoteInstance.dwCallback = lpWaveOpenDesc->dwCallback;
  // The flags come back from the client, but how the application's callback
  // target is to be called stays the application's own choice: a client must
  // not make the driver call an event handle as a function.
  zelRemoteInstance.dwFlags = (reply.dwFlags & ~kCallbackTypeMask) | (dwFlags & kCallbackTypeMask);
  zelRemoteInstance.hWave = lpWaveOpenDesc->hWave;
  zelRemoteInstance.dwInstance = lpWaveOpenDesc->dwInstance;
  zelRemoteInstance.uDeviceType = uDeviceType;
  zelRemoteInstance.dwPosition = 0;

  // The receiver thread starts with the right to read already taken, so that
  // a query right after the open cannot read the channel beside it.
  bool readHeld = WaitForSingleObject(zelRemoteInstance.ReadSemaphore, kGetMsgEventWaitMs) == WAIT_OBJECT_0;
  if (!readHeld) LOG_ERROR_TEXT("Timeout when waiting for ReadSemaphore");
  HANDLE thread = CreateThread(nullptr, 0, RemoteSrvThread, reinterpret_cast<LPVOID>(readHeld ? 1 : 0), 0, nullptr);
  if (!thread) {
    if (readHeld) ReleaseSemaphore(zelRemoteInstance.ReadSemaphore, 1, nullptr);
    LOG_ERROR_TEXT("Error creating RemoteSrvThread");
    // The client accepted the open: it is told that the device is not used.
    ZELREMOTECLOSE close;
    close.uDeviceType = uDeviceType;
    auto closeBytes = Encode(close);
    SrvSendCommand(closeBytes.data(), nullptr, ZELREMOTECLOSE::kWireSize);
    return FailOpen(MMSYSERR_NOMEM);
  }
  zelRemoteInstance.hRemoteSrvThread = thread;

  NotifyApplication(uDeviceType == kDeviceWaveOut ? WOM_OPEN : WIM_OPEN, 0);
  LOG_TRACE("WaveOpen() - exit");
  return MMSYSERR_NOERROR;
}

MMRESULT WaveClose(DWORD uDeviceType) {
  LOG_TRACE("WaveClose() - enter");
  LOG_TRACE_VALUE("DeviceType: ", "%u", uDeviceType);

  ZELREMOTECLOSE close;
  close.uDeviceType = uDeviceType;
  auto bytes = Encode(close);
  if (SrvSendCommand(bytes.data(), nullptr, ZELREMOTECLOSE::kWireSize)) {
    if (WaitForSingleObject(zelRemoteInstance.GetMsgEvent, kGetMsgEventWaitMs) != WAIT_TIMEOUT) {
      WaitForReceiverThread(kThreadEndWaitMs);
    } else {
      LOG_ERROR_TEXT("Timeout when waiting for GetMsgEvent");
      zelRemoteInstance.bClosePending = 1;
      WaitForGetMsgEvent();
      WaitForReceiverThread(kThreadEndAfterTimeoutWaitMs);
    }
  } else {
    LOG_ERROR_TEXT("Writing to Virtual Channel Failed");
    zelRemoteInstance.bClosePending = 1;
    WaitForGetMsgEvent();
    WaitForReceiverThread(kThreadEndAfterTimeoutWaitMs);
  }

  NotifyApplication(zelRemoteInstance.uDeviceType == kDeviceWaveOut ? WOM_CLOSE : WIM_CLOSE, 0);
  LOG_TRACE("WaveClose() - exit");
  return MMSYSERR_NOERROR;
}

MMRESULT WaveSetGranularity(DWORD dwGranularityBytes, DWORD_PTR dwUser) {
  LOG_TRACE("WaveSetGranularity() - enter");
  LOG_TRACE_VALUE("dwGranularityBytes", "%ld", dwGranularityBytes);
  LOG_TRACE_VALUE("dwUser", "%p", reinterpret_cast<void*>(dwUser));
  ZELREMOTEVALUE granularity;
  granularity.wMessageId = REMOTEWIDM_SETGRANULARITY;
  granularity.dwValue = dwGranularityBytes;
  auto bytes = Encode(granularity);
  SrvSendCommand(bytes.data(), nullptr, ZELREMOTEVALUE::kWireSize);
  LOG_TRACE("WaveSetGranularity() - exit");
  return MMSYSERR_NOERROR;
}
