// Between the WAV file's format and the WAVEFORMATEX of an open.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "JsonLine.h"
#include "WavFile.h"

WAVEFORMATEX ToWaveFormat(const PcmFormat& format, WORD tag = WAVE_FORMAT_PCM);
// The plug-in writes back tag, channels, rate, bytes per second and block
// alignment but leaves wBitsPerSample as the application gave it, so the
// sample size is taken from the block alignment when that is consistent.
PcmFormat FromWaveFormat(const WAVEFORMATEX& format);
Json FormatJson(const WAVEFORMATEX& format);
std::string FormatText(const WAVEFORMATEX& format);
// A tenth of a second of audio, whole frames: the buffer size when none is given.
DWORD DefaultBufferBytes(const PcmFormat& format);

// Whether samples in `file`'s format can be written to a device that opened
// as `opened`: the same tag, rate, channels and frame size.
bool SameSamples(const WAVEFORMATEX& file, const WAVEFORMATEX& opened);
