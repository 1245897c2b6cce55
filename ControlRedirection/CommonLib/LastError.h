// The thread's last system error, kept across code that may overwrite it
// (logging, freeing) so that a caller still sees the error of the failed call.
// Does nothing where there is no such thing.
#pragma once

#include <stdint.h>

uint32_t SaveLastError();
void RestoreLastError(uint32_t lastError);
