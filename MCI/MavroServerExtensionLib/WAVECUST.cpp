#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "WAVECUST.h"

#include "REGISTRY.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "SemaphoreHold.h"
#include "Server.h"
#include "WAVEWRIT.h"
#include "ZelLog.h"
#include "internal.h"

namespace {

constexpr DWORD kMaxPercent = 100;
// Callers state their structure size in dwSize, which is compared with these sizes. Under another
// packing, correct callers could be refused, so such a build fails here.
static_assert(sizeof(MMTIME) == 12, "a time structure is 12 bytes");
static_assert(sizeof(WAVEFORMATEX) == 18, "a format is 18 bytes");

const WAVEINCAPSA kWaveInCaps = {0, 0, 1, "Quendal Extensions Record", WAVE_FORMAT_1M16, 1, 0};
const WAVEOUTCAPSA kWaveOutCaps = {0, 0, 1, "Quendal Extensions Playback", WAVE_FORMAT_1M16, 1, 0, WAVECAPS_VOLUME};
// WaveGetDevCaps copies these structures byte by byte, so their layout is what callers see: 2 + 2
// + 4 + 32 + 4 + 2 + 2 = 48, and 4 more for dwSupport in the playback one.
static_assert(sizeof kWaveInCaps == 48 && sizeof kWaveOutCaps == 52, "8-bit capability layouts");

// What distinguishes one percentage setter from another; the checking and sending are shared in
// SetPercent.
struct PercentSetting {
  ZelScopeTexts trace;
  const char* label;
  const char* errorText;
  // False suppresses the scope's exit trace when the value is refused.
  bool bExitTraceWhenRefused;
  uint16_t wMessageId;
};

const PercentSetting kSpeedSetting = {ZEL_SCOPE_TEXTS("WaveSetSpeed()"), "Speed: ", "Invalid speed value (>100%)",
                                      false, REMOTEWODM_SETSPEED};
const PercentSetting kToneSetting = {ZEL_SCOPE_TEXTS("WaveSetTone()"), "Tone: ", "Invalid tone value (>100%)", true,
                                     REMOTEWODM_SETTONE};
const PercentSetting kVorLevelSetting = {ZEL_SCOPE_TEXTS("WaveSetVORLevel()"),
                                         "VORLevel: ", "Invalid VOR level (>100%)", true, REMOTEWIDM_SETVORLEVEL};
const PercentSetting kEosLevelSetting = {ZEL_SCOPE_TEXTS("WaveSetEOSLevel()"),
                                         "EOSLevel: ", "Invalid VOR level (>100%)", true, REMOTEWIDM_SETEOSLEVEL};

// A question to the client; its answer lands in the record's field for it
// (QueryAnswerField).
struct ClientQuery {
  uint16_t wMessageId;
  bool bCount;  // the request is the bare id
};

// A query whose answer is returned as a plain DWORD through GetFromClient.
struct ValueQuery {
  ZelScopeTexts trace;
  ClientQuery query;
  const char* valueLabel;  // null: the answer is not logged
};

const ValueQuery kSpeedQuery = {
    ZEL_SCOPE_TEXTS("WaveGetSpeed()"), {REMOTEWODM_GETSPEED, false}, "zelRemoteInstance.dwSpeed"};
const ValueQuery kToneQuery = {
    ZEL_SCOPE_TEXTS("WaveGetTone()"), {REMOTEWODM_GETTONE, false}, "zelRemoteInstance.dwTone"};
const ValueQuery kVorLevelQuery = {
    ZEL_SCOPE_TEXTS("WaveGetVORLevel()"), {REMOTEWIDM_GETVORLEVEL, false}, "zelRemoteInstance.dwVorLevel"};
const ValueQuery kEosLevelQuery = {ZEL_SCOPE_TEXTS("WaveGetEOSLevel()"), {REMOTEWIDM_GETEOSLEVEL, false}, nullptr};

// Kept apart from the ValueQuery entries because WaveGetEOSTime returns its answer inside an
// MMTIME.
const ClientQuery kEosTimeQuery = {REMOTEWIDM_GETEOSTIME, false};
const ClientQuery kWaveOutDevsQuery = {REMOTEWODM_GETNUMDEVS, true};
const ClientQuery kWaveInDevsQuery = {REMOTEWIDM_GETNUMDEVS, true};

bool SendValue(uint16_t wMessageId, DWORD dwValue) {
  ZELREMOTEVALUE message;
  message.wMessageId = wMessageId;
  message.dwValue = dwValue;
  auto bytes = Encode(message);
  // Never between the chunks of a playback block.
  DriverLockGuard writing(WriteLock());
  return SrvSendCommand(bytes.data(), nullptr, static_cast<ULONG>(bytes.size()));
}

// Stores the query's answer in its field.
void StoreReply(const uint8_t* reply) {
  if (const char* receivedText = StoreQueryAnswer(reply, kLargestReplySize)) LOG_MESSAGE(receivedText);
}

// False when the request could not be sent or its reply not read. Otherwise
// the field holds the answer, or the value it had when none came.
bool AskClient(const ClientQuery& q, bool bLogWait) {
  uint8_t request[ZELREMOTEVALUE::kWireSize];
  ULONG length;
  if (q.bCount) {
    ZELREMOTEHEADSHORT head;
    head.wMessageId = q.wMessageId;
    EncodeTo(head, request);
    length = ZELREMOTEHEADSHORT::kWireSize;
  } else {
    ZELREMOTEVALUE value;
    value.wMessageId = q.wMessageId;
    EncodeTo(value, request);
    length = ZELREMOTEVALUE::kWireSize;
  }

  uint8_t reply[kLargestReplySize] = {};
  DriverLockGuard exchange(ExchangeLock());
  if (SemaphoreHold::IsFree(zelRemoteInstance.ReadSemaphore)) {
    // No receiver thread: the reply is ours to read. Only messages of other
    // ids (past those dropped) leave the field as it was.
    switch (SrvExchange(request, length, reply)) {
      case ReplyOutcome::Answered:
        StoreReply(reply);
        return true;
      case ReplyOutcome::OtherAnswer:
        return true;
      default:
        return false;
    }
  }

  // The receiver thread reads the reply and hands it to this request; the
  // end of that thread (the device lost or closed) ends the wait too.
  if (!SrvSendRequest(request, length)) return false;
  if (bLogWait) LOG_ERROR_TEXT("Watinging Sema");
  ReplyOutcome outcome = AwaitReplyFromReceiver(reply, kAnswerWaitMs);
  if (outcome == ReplyOutcome::TimedOut) LOG_ERROR_TEXT("Timeout when waiting for GetMsgEvent");
  if (bLogWait) LOG_ERROR_TEXT("Watinging Sema finished");
  if (outcome == ReplyOutcome::Answered) StoreReply(reply);
  return true;
}

// Checks the range, then sends. 100 is still accepted and 101 is refused before anything goes out;
// a negative number converted to DWORD becomes very large and is refused too.
MMRESULT SetPercent(const PercentSetting& s, DWORD dwValue) {
  auto scope = LOG_TRACE_SCOPE_TEXTS(s.trace);
  LOG_TRACE_VALUE(s.label, "%u", dwValue);
  if (dwValue > kMaxPercent) {
    LOG_ERROR_TEXT(s.errorText);
    if (!s.bExitTraceWhenRefused) scope.ExitSilently();
    return MMSYSERR_INVALPARAM;
  }
  return SendValue(s.wMessageId, dwValue) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

// Writes the caller's variable only after the exchange succeeded; on an error it keeps its
// content.
MMRESULT GetFromClient(const ValueQuery& v, LPDWORD pdwValue) {
  auto scope = LOG_TRACE_SCOPE_TEXTS(v.trace);
  if (!pdwValue) return MMSYSERR_INVALPARAM;
  if (!AskClient(v.query, false)) return MMSYSERR_ERROR;
  // Loaded once into a local, so the logged and the returned value agree even if the receiver
  // thread stores another meanwhile.
  DWORD value = QueryAnswerField(v.query.wMessageId)->load();
  if (v.valueLabel) LOG_VALUE(v.valueLabel, "%u", value);
  *pdwValue = value;
  return MMSYSERR_NOERROR;
}

}  // namespace

DWORD WaveInGetNumDevs() {
  auto scope = LOG_TRACE_SCOPE("WaveInGetNumDevs()");
  // Zero stands both for "no devices" and for a failed exchange. After a timeout the count last
  // stored is returned.
  DWORD count = AskClient(kWaveInDevsQuery, false) ? zelRemoteInstance.dwWaveInDevs.load() : 0;
  return count;
}

DWORD WaveOutGetNumDevs() {
  auto scope = LOG_TRACE_SCOPE("WaveOutGetNumDevs()");
  DWORD count = AskClient(kWaveOutDevsQuery, false) ? zelRemoteInstance.dwWaveOutDevs.load() : 0;
  return count;
}

// Copies as much as the caller has room for: a dwSize of 20 gets the first 20 bytes, a dwSize of
// 100 gets 48 for the record device. The device type is checked even when nothing is to be copied.
MMRESULT WaveGetDevCaps(DWORD uDeviceType, void* pCaps, DWORD dwSize) {
  const void* caps;
  DWORD capsSize;
  if (uDeviceType == kDeviceWaveIn) {
    caps = &kWaveInCaps;
    capsSize = sizeof kWaveInCaps;
  } else if (uDeviceType == kDeviceWaveOut) {
    caps = &kWaveOutCaps;
    capsSize = sizeof kWaveOutCaps;
  } else {
    return MMSYSERR_INVALPARAM;
  }
  DWORD n = dwSize < capsSize ? dwSize : capsSize;
  // Tested before the pointer, so a null pCaps with size zero succeeds.
  if (n == 0) return MMSYSERR_NOERROR;
  if (!pCaps) return MMSYSERR_INVALPARAM;
  memcpy(pCaps, caps, n);
  return MMSYSERR_NOERROR;
}

// Writes exactly one DWORD, however large dwSize is.
MMRESULT WaveGetZelCaps(DWORD uDeviceType, LPDWORD pdwCaps, DWORD dwSize) {
  if (dwSize < sizeof(DWORD) || !pdwCaps) return MMSYSERR_INVALPARAM;
  if (uDeviceType == kDeviceWaveIn) {
    *pdwCaps = kWaveInZelCaps;
  } else if (uDeviceType == kDeviceWaveOut) {
    *pdwCaps = kWaveOutZelCaps;
  } else {
    return MMSYSERR_INVALPARAM;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT WaveSetSpeed(DWORD dwSpeed) { return SetPercent(kSpeedSetting, dwSpeed); }
MMRESULT WaveSetTone(DWORD dwTone) { return SetPercent(kToneSetting, dwTone); }
MMRESULT WaveSetVORLevel(DWORD dwVorLevel) { return SetPercent(kVorLevelSetting, dwVorLevel); }
MMRESULT WaveSetEOSLevel(DWORD dwEosLevel) { return SetPercent(kEosLevelSetting, dwEosLevel); }

MMRESULT WaveSetEOSTime(LPMMTIME lpTime, DWORD dwSize) {
  auto scope = LOG_TRACE_SCOPE("WaveSetEOSTime()");
  if (!lpTime || dwSize < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  LOG_TRACE_VALUE("Time type: ", "%u", lpTime->wType);
  LOG_TRACE_VALUE("EOS time[ms]: ", "%u", lpTime->u.ms);
  // u is a union, so ms has a meaning only with TIME_MS; the other time types are refused rather
  // than converted.
  if (lpTime->wType != TIME_MS) return MMSYSERR_INVALPARAM;
  return SendValue(REMOTEWIDM_SETEOSTIME, lpTime->u.ms) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT WaveGetSpeed(LPDWORD pdwSpeed) { return GetFromClient(kSpeedQuery, pdwSpeed); }
MMRESULT WaveGetTone(LPDWORD pdwTone) { return GetFromClient(kToneQuery, pdwTone); }
MMRESULT WaveGetVORLevel(LPDWORD pdwVorLevel) { return GetFromClient(kVorLevelQuery, pdwVorLevel); }
MMRESULT WaveGetEOSLevel(LPDWORD pdwEosLevel) { return GetFromClient(kEosLevelQuery, pdwEosLevel); }

MMRESULT WaveGetEOSTime(LPMMTIME lpTime, DWORD dwSize) {
  auto scope = LOG_TRACE_SCOPE("WaveGetEOSTime()");
  if (!lpTime || dwSize < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  // The caller's structure is filled only after this succeeds. True turns on the log lines around
  // the wait.
  if (!AskClient(kEosTimeQuery, true)) return MMSYSERR_ERROR;
  DWORD time = zelRemoteInstance.dwEosTime;
  LOG_VALUE("Return Time type: ", "%u", TIME_MS);
  LOG_VALUE("Return EOS time: ", "%u", time);
  // Set whatever type the caller put in, so that it reads the answer from u.ms.
  lpTime->wType = TIME_MS;
  lpTime->u.ms = time;
  return MMSYSERR_NOERROR;
}

// Tries the extension settings first, then the preferred format from the audio properties. pWfx
// may already hold a rejected value when the second source is asked.
MMRESULT WaveGetFormat(LPWAVEFORMATEX pWfx, DWORD dwSize) {
  auto scope = LOG_TRACE_SCOPE("WaveGetFormat()");
  if (!pWfx || dwSize < sizeof(WAVEFORMATEX)) return MMSYSERR_INVALPARAM;
  // Goes in as the room available and is compared afterwards as the length read, hence the copy:
  // the fallback below still needs the original dwSize.
  DWORD size = dwSize;
  // A stored value shorter than a whole format would leave the caller's own
  // bytes in the rest of it: such a value counts as unreadable.
  if (ReadRegValue(REGSERVICE_RECORD, "Format", pWfx, &size) == REGERR_NOERROR && size >= sizeof(WAVEFORMATEX)) {
    // A format tag of 0 counts as "not set" and leads to the fallback, although the value was read
    // in full.
    if (pWfx->wFormatTag != 0) return MMSYSERR_NOERROR;
    LOG_MESSAGE("Format tag unknown in extension settings");
  } else {
    LOG_ERROR_TEXT("Error get format from extension settings");
  }
  if (!GetRegPreferredFormat(pWfx, dwSize)) {
    LOG_ERROR_TEXT("Error getting format from Audio Properties");
    return MMSYSERR_READERROR;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT WaveGetBufferSize(LPDWORD pdwBufferSize) {
  auto scope = LOG_TRACE_SCOPE("WaveGetBufferSize()");
  if (!pdwBufferSize) return MMSYSERR_INVALPARAM;
  DWORD value = 0;
  DWORD bufferSize = kBufferSizeDefault;
  // Only a number is a size: the first bytes of a text are not.
  if (ReadRegDword(REGSERVICE_RECORD, "Buffersize", &value) == REGERR_NOERROR) {
    if (value >= kBufferSizeMin && value <= kBufferSizeMax)
      bufferSize = value;
    else
      LOG_ERROR_CODE(value, "Buffersize value out of range");
  }
  *pdwBufferSize = bufferSize;
  return MMSYSERR_NOERROR;
}

// Returns the signal that came with the latest played or delivered buffer, without an exchange
// with the client.
MMRESULT WaveGetSignal(LPDWORD pdwSignal) {
  auto scope = LOG_TRACE_SCOPE("WaveGetSignal()");
  if (!pdwSignal) return MMSYSERR_INVALPARAM;
  *pdwSignal = zelRemoteInstance.wCurrentSignal;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveGetPeak(LPDWORD pdwPeak) {
  auto scope = LOG_TRACE_SCOPE("WaveGetPeak()");
  if (!pdwPeak) return MMSYSERR_INVALPARAM;
  // One read serves both the log line and the result, so they cannot differ when a new buffer
  // updates the peak in between.
  DWORD peak = zelRemoteInstance.wCurrentPeak;
  LOG_VALUE("zelRemoteInstance.wCurrentPeak", "%u", peak);
  *pdwPeak = peak;
  return MMSYSERR_NOERROR;
}
