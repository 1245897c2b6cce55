// ZELMAVROwidMessage and ZELMAVROwodMessage: routing of the wave messages.
// One device each, so there is no device id; pointers are passed on as given.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "ZelLog.h"
#include "ZELMAVROVMWareHorizonSrv.h"

#include <mmddk.h>

#include "RemoteInstance.h"
#include "WAVECUST.h"
#include "WAVEOPEN.h"
#include "WAVEWRIT.h"
#include "convert.h"

namespace {

// The cast checks nothing, so a null or wrong address in the message parameter reaches the handler
// unchanged.
LPDWORD OutDword(DWORD_PTR dwParam) { return reinterpret_cast<LPDWORD>(dwParam); }
LPMMTIME OutTime(DWORD_PTR dwParam) { return reinterpret_cast<LPMMTIME>(dwParam); }

}  // namespace

// Each case fixes the device type and unpacks the two parameters; no lock is taken here. The
// handler runs on the caller's thread, and WaveOpen calls the application back from inside this
// call once its exchange lock is free. The result is an MMRESULT except for the device count.
extern "C" DWORD WINAPI ZELMAVROwidMessage(UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2) {
  switch (uMsg) {
    case WIDM_GETNUMDEVS:
      LOG_TRACE("widMessage() - WIDM_GETNUMDEVS");
      // A count, so it must not be tested as a result code: one device gives 1, the same number as
      // MMSYSERR_ERROR.
      return WaveInGetNumDevs();
    case WIDM_GETDEVCAPS:
      LOG_TRACE("widMessage() - WIDM_GETDEVCAPS");
      return WaveGetDevCaps(kDeviceWaveIn, reinterpret_cast<void*>(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WIDM_OPEN:
      LOG_TRACE("widMessage() - WIDM_OPEN");
      // The second parameter carries the open flags. With WAVE_FORMAT_QUERY the descriptor is only
      // read; otherwise the client's format and mapped device id are written back into it, even
      // when the client refuses.
      return WaveOpen(kDeviceWaveIn, dwUser, reinterpret_cast<LPWAVEOPENDESC>(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WIDM_CLOSE:
      LOG_TRACE("widMessage() - WIDM_CLOSE");
      // The type decides what is closed: with playback open, this call sends nothing, leaves
      // playback running and still returns MMSYSERR_NOERROR.
      return WaveClose(kDeviceWaveIn);
    case WIDM_ADDBUFFER:
      LOG_TRACE("widMessage() - WIDM_ADDBUFFER");
      // Recording buffers take the same path as playback data. A header still queued at WaveClose
      // is written to and handed back with WIM_DATA, so its memory must last until then.
      return WaveWrite(kDeviceWaveIn, reinterpret_cast<LPWAVEHDR>(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WIDM_START:
      LOG_TRACE("widMessage() - WIDM_START");
      return WaveRecord(dwUser);
    case WIDM_STOP:
      LOG_TRACE("widMessage() - WIDM_STOP");
      // Refused here, so nothing is sent to the client and the recording state stays as it was.
      return MMSYSERR_NOTSUPPORTED;
    case WIDM_RESET:
      LOG_TRACE("widMessage() - WIDM_RESET");
      return WaveReset(kDeviceWaveIn);
    case WIDM_GETPOS:
      LOG_TRACE("widMessage() - WIDM_GETPOS");
      return WaveGetPos(kDeviceWaveIn, OutTime(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WIDM_GETZELCAPS:
      LOG_TRACE("widMessage() - WIDM_GETZELCAPS");
      return WaveGetZelCaps(kDeviceWaveIn, OutDword(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WIDM_SETVORLEVEL:
      LOG_TRACE("widMessage() - WIDM_SETVORLEVEL");
      // A level travels as the parameter's own value, while the matching query below takes an
      // address to write the answer to.
      return WaveSetVORLevel(DWordPtr_to_DWord(dwParam1));
    case WIDM_GETVORLEVEL:
      LOG_TRACE("widMessage() - WIDM_GETVORLEVEL");
      return WaveGetVORLevel(OutDword(dwParam1));
    case WIDM_SETEOSLEVEL:
      LOG_TRACE("widMessage() - WIDM_SETEOSLEVEL");
      return WaveSetEOSLevel(DWordPtr_to_DWord(dwParam1));
    case WIDM_GETEOSLEVEL:
      LOG_TRACE("widMessage() - WIDM_GETEOSLEVEL");
      return WaveGetEOSLevel(OutDword(dwParam1));
    case WIDM_SETEOSTIME:
      LOG_TRACE("widMessage() - WIDM_SETEOSTIME");
      // Unlike the levels, the time is passed by address even when it is set, because its unit
      // travels with it in the MMTIME.
      return WaveSetEOSTime(OutTime(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WIDM_GETEOSTIME:
      LOG_TRACE("widMessage() - WIDM_GETEOSTIME");
      return WaveGetEOSTime(OutTime(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WIDM_GETSIGNAL:
      LOG_TRACE("widMessage() - WIDM_GETSIGNAL");
      return WaveGetSignal(OutDword(dwParam1));
    case WIDM_GETFORMAT:
      LOG_TRACE("widMessage() - WIDM_GETFORMAT");
      return WaveGetFormat(reinterpret_cast<LPWAVEFORMATEX>(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WIDM_GETBUFFERSIZE:
      LOG_TRACE("widMessage() - WIDM_GETBUFFERSIZE");
      return WaveGetBufferSize(OutDword(dwParam1));
    case WIDM_SETGRANULARITY:
      LOG_TRACE("widMessage() - WIDM_SETGRANULARITY");
      // The order turns round here: the byte count goes first and is what the client receives,
      // while dwUser is only logged.
      return WaveSetGranularity(DWordPtr_to_DWord(dwParam1), dwUser);
    case WIDM_GETPEAK:
      LOG_TRACE("widMessage() - WIDM_GETPEAK");
      return WaveGetPeak(OutDword(dwParam1));
    default:
      // Unknown messages end here without a trace.
      return MMSYSERR_NOTSUPPORTED;
  }
}

// Same parameter layout as the recording side, with speed and tone in place of the recording
// settings. Both sides share the session's single device: a WODM_OPEN while recording is open gets
// MMSYSERR_ALLOCATED.
extern "C" DWORD WINAPI ZELMAVROwodMessage(UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2) {
  switch (uMsg) {
    case WODM_GETNUMDEVS:
      LOG_TRACE("wodMessage() - WODM_GETNUMDEVS");
      return WaveOutGetNumDevs();
    case WODM_GETDEVCAPS:
      LOG_TRACE("wodMessage() - WODM_GETDEVCAPS");
      return WaveGetDevCaps(kDeviceWaveOut, reinterpret_cast<void*>(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WODM_OPEN:
      LOG_TRACE("wodMessage() - WODM_OPEN");
      // Opening playback that this process already has open returns MMSYSERR_NOERROR, but no
      // second WOM_OPEN callback follows.
      return WaveOpen(kDeviceWaveOut, dwUser, reinterpret_cast<LPWAVEOPENDESC>(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WODM_CLOSE:
      LOG_TRACE("wodMessage() - WODM_CLOSE");
      return WaveClose(kDeviceWaveOut);
    case WODM_WRITE:
      LOG_TRACE("wodMessage() - WODM_WRITE");
      return WaveWrite(kDeviceWaveOut, reinterpret_cast<LPWAVEHDR>(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WODM_PAUSE:
      LOG_TRACE("wodMessage() - WODM_PAUSE");
      return MMSYSERR_NOTSUPPORTED;
    case WODM_RESTART:
      LOG_TRACE("wodMessage() - WODM_RESTART");
      return MMSYSERR_NOTSUPPORTED;
    case WODM_RESET:
      LOG_TRACE("wodMessage() - WODM_RESET");
      return WaveReset(kDeviceWaveOut);
    case WODM_GETPOS:
      LOG_TRACE("wodMessage() - WODM_GETPOS");
      return WaveGetPos(kDeviceWaveOut, OutTime(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WODM_GETZELCAPS:
      LOG_TRACE("wodMessage() - WODM_GETZELCAPS");
      return WaveGetZelCaps(kDeviceWaveOut, OutDword(dwParam1), DWordPtr_to_DWord(dwParam2));
    case WODM_SETSPEED:
      LOG_TRACE("wodMessage() - WODM_SETSPEED");
      return WaveSetSpeed(DWordPtr_to_DWord(dwParam1));
    case WODM_GETSPEED:
      LOG_TRACE("wodMessage() - WODM_GETSPEED");
      return WaveGetSpeed(OutDword(dwParam1));
    case WODM_SETTONE:
      LOG_TRACE("wodMessage() - WODM_SETTONE");
      return WaveSetTone(DWordPtr_to_DWord(dwParam1));
    case WODM_GETTONE:
      LOG_TRACE("wodMessage() - WODM_GETTONE");
      return WaveGetTone(OutDword(dwParam1));
    case WODM_GETSIGNAL:
      LOG_TRACE("wodMessage() - WODM_GETSIGNAL");
      // Signal and peak take no device type: both sides read the same stored report.
      return WaveGetSignal(OutDword(dwParam1));
    case WODM_GETPEAK:
      LOG_TRACE("wodMessage() - WODM_GETPEAK");
      return WaveGetPeak(OutDword(dwParam1));
    default:
      return MMSYSERR_NOTSUPPORTED;
  }
}
