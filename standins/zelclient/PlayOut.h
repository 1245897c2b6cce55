// The output audio file that played samples are appended to (WAV, in the
// format of the first block played; blocks of another format are skipped).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "RemoteProtocol.h"

// Remembers the path; the file is created with the first block.
void SetPlayOutPath(const std::string& path);
void AppendPlayOut(const ZELWAVEFORMAT& format, const uint8_t* samples, size_t bytes);
void ClosePlayOut();
