// ZELMAVRODriverProc: the installable-driver messages.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "ZelLog.h"
#include "ZELMAVROVMWareHorizonSrv.h"

extern "C" LRESULT ZELMAVRODriverProc(UINT uMsg, LPARAM /*lParam*/) {
  LOG_MESSAGE("ZELMAVRODriverProc");
  LOG_ERROR_CODE(uMsg, "Invalid DRV_message");
  return 0;
}
