// Keeps the low 32 bits of a 64-bit value: 0x100000002 gives 2, logged.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "convert.h"

#include "ZelLog.h"

#if UINTPTR_MAX > 0xFFFFFFFFu
uint32_t DWordPtr_to_DWord(uintptr_t value) {
  if (value > 0xFFFFFFFFu) LOG_ERROR_TEXT("DWordPtr_to_DWord, truncating data");
  return static_cast<uint32_t>(value);
}
#endif
