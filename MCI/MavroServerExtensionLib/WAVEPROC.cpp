// ZELMAVROwidMessage and ZELMAVROwodMessage: routing of the wave messages.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "ZelLog.h"
#include "ZELMAVROVMWareHorizonSrv.h"

#include <mmddk.h>

extern "C" DWORD ZELMAVROwidMessage(UINT /*uMsg*/, DWORD_PTR /*dwUser*/, DWORD_PTR /*dwParam1*/,
                                    DWORD_PTR /*dwParam2*/) {
  return MMSYSERR_NOTSUPPORTED;
}

extern "C" DWORD ZELMAVROwodMessage(UINT /*uMsg*/, DWORD_PTR /*dwUser*/, DWORD_PTR /*dwParam1*/,
                                    DWORD_PTR /*dwParam2*/) {
  return MMSYSERR_NOTSUPPORTED;
}
