// The output audio file that played samples are appended to: a WAV file that
// exists goes on in its own format, a new one takes the format of the first
// block played; blocks of another format are skipped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "RemoteProtocol.h"

// At the start: whether played samples can go to `path` (a folder that takes
// a new file, or a PCM WAV file of 8 or 16 bits to append to, or an empty
// file), with the reason in error when not.
bool CheckPlayOutPath(const std::string& path, std::string& error);
// Remembers the path; the file is opened (or created) with the first block.
void SetPlayOutPath(const std::string& path);
void AppendPlayOut(const ZELWAVEFORMAT& format, const uint8_t* samples, size_t bytes);
void ClosePlayOut();
