// ZELMAVRODriverProc: the installable-driver messages.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "ZelLog.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include "CONFIG.h"
#include "INIT.h"
#include "ZELMAVROVMWareHorizonSrv.h"
#include "internal.h"

namespace {

// Answers the host's driver messages by passing load, free, configuration and registry work to
// their functions and turning the results into the LRESULT the host expects. A free at process end
// branches off before the switch; the other messages are logged first.
LRESULT HandleInstall() {
  LOG_TRACE("DriverProc () - DRV_INSTALL");
  if (CreateRegHelvorin()) {
    LOG_MESSAGE("Installation successful return DRVCNF_RESTART");
    return DRVCNF_RESTART;
  }
  LOG_MESSAGE("Installation error return DRVCNF_CANCEL");
  return DRVCNF_CANCEL;
}

LRESULT HandleLoad() {
  // Zero tells the host that the load failed.
  if (!DrvLoad()) return 0;
  LOG_MESSAGE("Driver Load succeded");
  return 1;
}

}  // namespace

extern "C" LRESULT WINAPI ZELMAVRODriverProc(UINT uMsg, LPARAM lParam) {
  // Before the first log line: the log library may be gone already.
  if (uMsg == DRV_FREE && ProcessIsEnding()) {
    DrvFreeAtProcessEnd();
    return 1;
  }
  LOG_MESSAGE("ZELMAVRODriverProc");
  switch (uMsg) {
    case DRV_LOAD:
      return HandleLoad();
    case DRV_FREE:
      DrvFree();
      return 1;
    case DRV_CONFIGURE:
      LOG_TRACE("DriverProc() - DRV_CONFIGURE");
      return ShowConfigDialog(reinterpret_cast<HWND>(lParam));
    case DRV_QUERYCONFIGURE:
      LOG_TRACE("DriverProc() - DRV_QUERYCONFIGURE");
      // Nonzero announces that DRV_CONFIGURE has a dialog to show.
      return 1;
    case DRV_INSTALL:
      return HandleInstall();
    case DRV_REMOVE:
      LOG_TRACE("DriverProc () - DRV_REMOVE");
      return DeleteRegHelvorin();
    // Messages without a case, such as DRV_ENABLE, are logged with their number and answered with
    // 0.
    default:
      LOG_ERROR_CODE(uMsg, "Invalid DRV_message");
      return 0;
  }
}
