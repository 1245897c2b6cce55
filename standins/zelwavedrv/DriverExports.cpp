// The installable driver's entry points: DriverProc for the driver messages,
// widMessage and wodMessage for the wave messages of device ids, each routed
// to the plug-in's own entry points or answered here.
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include "DeviceAnswers.h"
#include "HostDriver.h"
#include "PluginBinding.h"

extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress(void);

namespace {

PluginBinding plugin;

// The one device id of each direction.
constexpr UINT kOnlyDevice = 0;
// DRV_OPEN's answer: the driver keeps nothing per opened instance.
constexpr LRESULT kDriverInstanceId = 1;

LRESULT Load() {
  if (!plugin.Bind()) return 0;
  LRESULT loaded = plugin.DriverMessage(DRV_LOAD, 0);
  if (!loaded) plugin.Unbind(true);
  return loaded;
}

LRESULT Free() {
  if (!plugin.Bound()) return 1;
  LRESULT freed = plugin.DriverMessage(DRV_FREE, 0);
  // At process exit winmm frees its drivers from its own detach, after the
  // plug-in's: its module is on its way out and must not be freed again.
  plugin.Unbind(!RtlDllShutdownInProgress());
  return freed;
}

// DRV_INSTALL and DRV_REMOVE come from a setup program without a DRV_LOAD:
// the plug-in is bound for that one message.
LRESULT Forward(UINT message, LPARAM param) {
  if (plugin.Bound()) return plugin.DriverMessage(message, param);
  if ((message != DRV_INSTALL && message != DRV_REMOVE) || !plugin.Bind()) return 0;
  LRESULT result = plugin.DriverMessage(message, param);
  plugin.Unbind(true);
  return result;
}

bool IsQueryOfTheSystem(UINT message) { return message >= DRV_RESERVED && message < DRVM_USER; }

UINT NumDevsMessage(WaveDirection direction) {
  return direction == WaveDirection::In ? WIDM_GETNUMDEVS : WODM_GETNUMDEVS;
}
UINT DevCapsMessage(WaveDirection direction) {
  return direction == WaveDirection::In ? WIDM_GETDEVCAPS : WODM_GETDEVCAPS;
}

DWORD WaveMessage(WaveDirection direction, UINT device, UINT message, DWORD_PTR user, DWORD_PTR param1,
                  DWORD_PTR param2) {
  if (!plugin.Bound()) return MMSYSERR_NODRIVER;
  if (device != kOnlyDevice) return MMSYSERR_BADDEVICEID;
  if (message == NumDevsMessage(direction)) {
    DWORD count = plugin.WaveMessage(direction, message, user, param1, param2);
    return count > 1 ? 1 : count;
  }
  if (message == DevCapsMessage(direction))
    return UnicodeCaps(plugin, direction, message, user, reinterpret_cast<void*>(param1), param2);
  switch (message) {
    case DRV_QUERYDEVICEINTERFACESIZE:
      return DeviceInterfaceSize(direction, reinterpret_cast<ULONG*>(param1));
    case DRV_QUERYDEVICEINTERFACE:
      return CopyDeviceInterface(direction, reinterpret_cast<wchar_t*>(param1), param2);
    default:
      if (IsQueryOfTheSystem(message)) return MMSYSERR_NOTSUPPORTED;
      return plugin.WaveMessage(direction, message, user, param1, param2);
  }
}

}  // namespace

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR /*dwDriverId*/, HDRVR /*hdrvr*/, UINT msg, LPARAM lParam1,
                                     LPARAM /*lParam2*/) {
  switch (msg) {
    case DRV_LOAD:
      return Load();
    case DRV_FREE:
      return Free();
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_CLOSE:
      return 1;
    case DRV_OPEN:
      return kDriverInstanceId;
    case DRV_CONFIGURE:
    case DRV_QUERYCONFIGURE:
    case DRV_INSTALL:
    case DRV_REMOVE:
      return Forward(msg, lParam1);
    default:
      return 0;
  }
}

extern "C" DWORD WINAPI widMessage(UINT uDeviceID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1,
                                   DWORD_PTR dwParam2) {
  return WaveMessage(WaveDirection::In, uDeviceID, uMsg, dwUser, dwParam1, dwParam2);
}

extern "C" DWORD WINAPI wodMessage(UINT uDeviceID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1,
                                   DWORD_PTR dwParam2) {
  return WaveMessage(WaveDirection::Out, uDeviceID, uMsg, dwUser, dwParam1, dwParam2);
}
