// Narrowing of pointer-sized message parameters to the 32-bit values they carry.
#pragma once

#include <stdint.h>

uint32_t DWordPtr_to_DWord(uintptr_t value);
