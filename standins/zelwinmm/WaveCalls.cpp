#include "WaveCalls.h"

#include <mmddk.h>

#include "HandleTable.h"

namespace {

struct DirectionMessages {
  UINT caps, open, close, prepare, unprepare, queue, position;
};

const DirectionMessages& MessagesOf(WaveDirection direction) {
  static const DirectionMessages in = {WIDM_GETDEVCAPS, WIDM_OPEN,      WIDM_CLOSE, WIDM_PREPARE,
                                       WIDM_UNPREPARE,  WIDM_ADDBUFFER, WIDM_GETPOS};
  static const DirectionMessages out = {WODM_GETDEVCAPS, WODM_OPEN,  WODM_CLOSE, WODM_PREPARE,
                                        WODM_UNPREPARE,  WODM_WRITE, WODM_GETPOS};
  return direction == WaveDirection::In ? in : out;
}

DWORD Send(const OpenWave& open, UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
  return open.device.message(open.device.localId, msg, open.driverInstance, p1, p2);
}

MMRESULT CheckCallback(DWORD_PTR callback, DWORD flags) {
  switch (flags & CALLBACK_TYPEMASK) {
    case CALLBACK_NULL:
    case CALLBACK_FUNCTION:
    case CALLBACK_THREAD:
    case CALLBACK_EVENT:
      return MMSYSERR_NOERROR;
    case CALLBACK_WINDOW:
      return callback && !IsWindow(reinterpret_cast<HWND>(callback)) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
    default:
      return MMSYSERR_INVALFLAG;
  }
}

MMRESULT CheckHeader(const WAVEHDR* header, UINT headerBytes) {
  return !header || headerBytes < sizeof(WAVEHDR) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

// One device's open; the handle goes into the table only once the driver
// accepted it.
MMRESULT OpenDevice(WaveDirection direction, UINT deviceId, HANDLE* handle, const WAVEFORMATEX* format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  OpenWave entry;
  entry.direction = direction;
  entry.deviceId = deviceId;
  if (!FindDevice(direction, deviceId, &entry.device)) return MMSYSERR_BADDEVICEID;
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  HANDLE newHandle = query ? nullptr : HandleTable::Instance().NewHandle();
  WAVEOPENDESC desc{};
  desc.hWave = static_cast<HWAVE>(newHandle);
  desc.lpFormat = reinterpret_cast<LPWAVEFORMAT>(const_cast<WAVEFORMATEX*>(format));
  desc.dwCallback = callback;
  desc.dwInstance = instance;
  desc.uMappedDeviceID = deviceId;
  DWORD_PTR driverInstance = 0;
  MMRESULT result =
      entry.device.message(entry.device.localId, MessagesOf(direction).open,
                           reinterpret_cast<DWORD_PTR>(&driverInstance), reinterpret_cast<DWORD_PTR>(&desc), flags);
  if (result != MMSYSERR_NOERROR || query) return result;
  entry.driverInstance = driverInstance;
  HandleTable::Instance().Insert(newHandle, entry);
  *handle = newHandle;
  return MMSYSERR_NOERROR;
}

}  // namespace

UINT WaveNumDevs(WaveDirection direction) { return DeviceCount(direction); }

MMRESULT WaveCapsW(WaveDirection direction, UINT_PTR deviceOrHandle, void* capsW, UINT capsBytes) {
  if (!capsW) return MMSYSERR_INVALPARAM;
  OpenWave entry;
  if (!HandleTable::Instance().Find(reinterpret_cast<HANDLE>(deviceOrHandle), direction, &entry)) {
    // Without a mapper of its own, the mapper's capabilities are the first device's.
    UINT deviceId = deviceOrHandle == WAVE_MAPPER ? 0 : static_cast<UINT>(deviceOrHandle);
    if (static_cast<UINT_PTR>(deviceId) != deviceOrHandle && deviceOrHandle != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
    if (!FindDevice(direction, deviceId, &entry.device)) return MMSYSERR_BADDEVICEID;
  }
  return entry.device.message(entry.device.localId, MessagesOf(direction).caps, 0, reinterpret_cast<DWORD_PTR>(capsW),
                              capsBytes);
}

MMRESULT WaveOpen(WaveDirection direction, HANDLE* handle, UINT deviceId, const WAVEFORMATEX* format,
                  DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  if (handle) *handle = nullptr;
  if (!format || (!handle && !query)) return MMSYSERR_INVALPARAM;
  MMRESULT checked = CheckCallback(callback, flags);
  if (checked != MMSYSERR_NOERROR) return checked;
  if (deviceId != WAVE_MAPPER) return OpenDevice(direction, deviceId, handle, format, callback, instance, flags);
  const UINT count = DeviceCount(direction);
  MMRESULT result = MMSYSERR_BADDEVICEID;
  for (UINT id = 0; id < count; ++id) {
    result = OpenDevice(direction, id, handle, format, callback, instance, flags);
    if (result == MMSYSERR_NOERROR) break;
  }
  return result;
}

MMRESULT WaveClose(WaveDirection direction, HANDLE handle) {
  OpenWave entry;
  if (!HandleTable::Instance().Find(handle, direction, &entry)) return MMSYSERR_INVALHANDLE;
  MMRESULT result = Send(entry, MessagesOf(direction).close, 0, 0);
  if (result == MMSYSERR_NOERROR) HandleTable::Instance().Remove(handle);
  return result;
}

MMRESULT WavePrepare(WaveDirection direction, HANDLE handle, WAVEHDR* header, UINT headerBytes) {
  OpenWave entry;
  if (!HandleTable::Instance().Find(handle, direction, &entry)) return MMSYSERR_INVALHANDLE;
  MMRESULT checked = CheckHeader(header, headerBytes);
  if (checked != MMSYSERR_NOERROR) return checked;
  MMRESULT result = Send(entry, MessagesOf(direction).prepare, reinterpret_cast<DWORD_PTR>(header), headerBytes);
  if (result != MMSYSERR_NOTSUPPORTED) return result;
  // A prepared header is left as it is; any other starts afresh.
  if (!(header->dwFlags & WHDR_PREPARED))
    header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(WHDR_DONE | WHDR_INQUEUE)) | WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveUnprepare(WaveDirection direction, HANDLE handle, WAVEHDR* header, UINT headerBytes) {
  OpenWave entry;
  if (!HandleTable::Instance().Find(handle, direction, &entry)) return MMSYSERR_INVALHANDLE;
  MMRESULT checked = CheckHeader(header, headerBytes);
  if (checked != MMSYSERR_NOERROR) return checked;
  MMRESULT result = Send(entry, MessagesOf(direction).unprepare, reinterpret_cast<DWORD_PTR>(header), headerBytes);
  if (result != MMSYSERR_NOTSUPPORTED) return result;
  if (!(header->dwFlags & WHDR_PREPARED)) return MMSYSERR_NOERROR;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT WaveQueue(WaveDirection direction, HANDLE handle, WAVEHDR* header, UINT headerBytes) {
  OpenWave entry;
  if (!HandleTable::Instance().Find(handle, direction, &entry)) return MMSYSERR_INVALHANDLE;
  MMRESULT checked = CheckHeader(header, headerBytes);
  if (checked != MMSYSERR_NOERROR) return checked;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  return Send(entry, MessagesOf(direction).queue, reinterpret_cast<DWORD_PTR>(header), headerBytes);
}

MMRESULT WaveControl(WaveDirection direction, HANDLE handle, UINT msg) {
  OpenWave entry;
  if (!HandleTable::Instance().Find(handle, direction, &entry)) return MMSYSERR_INVALHANDLE;
  return Send(entry, msg, 0, 0);
}

MMRESULT WavePosition(WaveDirection direction, HANDLE handle, MMTIME* time, UINT timeBytes) {
  OpenWave entry;
  if (!HandleTable::Instance().Find(handle, direction, &entry)) return MMSYSERR_INVALHANDLE;
  if (!time) return MMSYSERR_INVALPARAM;
  return Send(entry, MessagesOf(direction).position, reinterpret_cast<DWORD_PTR>(time), timeBytes);
}

DWORD WaveMessage(WaveDirection direction, HANDLE handle, UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
  OpenWave entry;
  if (HandleTable::Instance().Find(handle, direction, &entry)) {
    // Through a handle only the driver's own messages and the ioctl range pass.
    if (msg < DRVM_IOCTL || (msg > DRVM_IOCTL_LAST && msg < DRVM_MAPPER)) return MMSYSERR_INVALPARAM;
    return Send(entry, msg, p1, p2);
  }
  // A device id in place of the handle asks the device itself.
  UINT_PTR id = reinterpret_cast<UINT_PTR>(handle);
  if (id >= DeviceCount(direction) || !FindDevice(direction, static_cast<UINT>(id), &entry.device))
    return MMSYSERR_INVALHANDLE;
  return Send(entry, msg, p1, p2);
}

MMRESULT WaveGetId(WaveDirection direction, HANDLE handle, UINT* deviceId) {
  if (!deviceId) return MMSYSERR_INVALPARAM;
  OpenWave entry;
  if (!HandleTable::Instance().Find(handle, direction, &entry)) return MMSYSERR_INVALHANDLE;
  *deviceId = entry.deviceId;
  return MMSYSERR_NOERROR;
}
