// A file's PCM samples in the format a device opened in, for a playback the
// client opened in another format than the file's: the plug-in hands the
// bytes on as they are, so bytes of the file's own format would play as
// noise. Channels: to mono the mean of all, from mono a copy into each,
// otherwise the first ones (and silence for channels the file lacks);
// 8 and 16 bits either way; the rate by linear interpolation.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>
#include <mmsystem.h>

#include "WavFile.h"

std::vector<uint8_t> ConvertSamples(const std::vector<uint8_t>& data, const PcmFormat& from, const PcmFormat& to);

// The samples of *wav in the format the device opened in, when that is PCM
// of 8 or 16 bits; false (and *wav as it was) when it is not.
bool ConvertForDevice(WavContents* wav, const WAVEFORMATEX& opened);
