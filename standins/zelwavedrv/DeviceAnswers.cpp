#include "DeviceAnswers.h"

#include <cstring>

namespace {

template <typename Narrow, typename Wide>
void WidenCommon(const Narrow& narrow, Wide* wide) {
  wide->wMid = narrow.wMid;
  wide->wPid = narrow.wPid;
  wide->vDriverVersion = narrow.vDriverVersion;
  wide->dwFormats = narrow.dwFormats;
  wide->wChannels = narrow.wChannels;
  wide->wReserved1 = narrow.wReserved1;
  // The plug-in's name need not end in a zero within its 32 characters.
  int length = static_cast<int>(strnlen(narrow.szPname, sizeof narrow.szPname));
  int written = MultiByteToWideChar(CP_ACP, 0, narrow.szPname, length, wide->szPname, MAXPNAMELEN - 1);
  wide->szPname[written] = L'\0';
}

template <typename Narrow, typename Wide>
DWORD AskAndWiden(const PluginBinding& plugin, WaveDirection direction, UINT message, DWORD_PTR user, Wide* wide) {
  Narrow narrow{};
  DWORD result = plugin.WaveMessage(direction, message, user, reinterpret_cast<DWORD_PTR>(&narrow), sizeof narrow);
  if (result != MMSYSERR_NOERROR) return result;
  WidenCommon(narrow, wide);
  if constexpr (sizeof(Wide) == sizeof(WAVEOUTCAPSW)) wide->dwSupport = narrow.dwSupport;
  return MMSYSERR_NOERROR;
}

const wchar_t kWaveInInterface[] = L"\\\\?\\ROOT#ZELWAVEDRV#0000#WaveIn";
const wchar_t kWaveOutInterface[] = L"\\\\?\\ROOT#ZELWAVEDRV#0000#WaveOut";

ULONG NameBytes(WaveDirection direction) {
  return direction == WaveDirection::In ? sizeof kWaveInInterface : sizeof kWaveOutInterface;
}

}  // namespace

DWORD UnicodeCaps(const PluginBinding& plugin, WaveDirection direction, UINT message, DWORD_PTR user, void* caps,
                  DWORD_PTR size) {
  if (!caps) return MMSYSERR_INVALPARAM;
  WAVEOUTCAPSW out{};
  WAVEINCAPSW in{};
  DWORD result;
  const void* wide;
  size_t wideSize;
  if (direction == WaveDirection::In) {
    result = AskAndWiden<WAVEINCAPSA>(plugin, direction, message, user, &in);
    wide = &in;
    wideSize = sizeof in;
  } else {
    result = AskAndWiden<WAVEOUTCAPSA>(plugin, direction, message, user, &out);
    wide = &out;
    wideSize = sizeof out;
  }
  if (result != MMSYSERR_NOERROR) return result;
  memcpy(caps, wide, size < wideSize ? size : wideSize);
  return MMSYSERR_NOERROR;
}

const wchar_t* DeviceInterfaceName(WaveDirection direction) {
  return direction == WaveDirection::In ? kWaveInInterface : kWaveOutInterface;
}

DWORD DeviceInterfaceSize(WaveDirection direction, ULONG* size) {
  if (!size) return MMSYSERR_INVALPARAM;
  *size = NameBytes(direction);
  return MMSYSERR_NOERROR;
}

DWORD CopyDeviceInterface(WaveDirection direction, wchar_t* buffer, DWORD_PTR bytes) {
  if (!buffer || bytes < NameBytes(direction)) return MMSYSERR_INVALPARAM;
  memcpy(buffer, DeviceInterfaceName(direction), NameBytes(direction));
  return MMSYSERR_NOERROR;
}
