/*
 * Wraps the Windows last-error value; elsewhere saving yields 0 and restoring does nothing.
 */
#include "LastError.h"

#ifdef _WIN32
#include <windows.h>

uint32_t SaveLastError() { return GetLastError(); }
void RestoreLastError(uint32_t lastError) { SetLastError(lastError); }
#else
uint32_t SaveLastError() { return 0; }
void RestoreLastError(uint32_t) {}
#endif
