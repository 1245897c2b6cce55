// Narrowing of pointer-sized message parameters to the 32-bit values they carry.
#pragma once

#include <stdint.h>

#if UINTPTR_MAX > 0xFFFFFFFFu
// A 64-bit process: a value above 0xFFFFFFFF is logged, then used cut.
uint32_t DWordPtr_to_DWord(uintptr_t value);
#else
// A 32-bit process: a pointer-sized parameter is 32 bits already, so there is
// nothing to cut and nothing is ever logged.
constexpr uint32_t DWordPtr_to_DWord(uintptr_t value) { return value; }
static_assert(DWordPtr_to_DWord(UINTPTR_MAX) == 0xFFFFFFFFu, "every 32-bit value passes whole");
#endif
