// The message numbers the host sends to the plug-in and the callback
// messages it gets back, with their names for the output.
#pragma once

#include <windows.h>
#include <mmddk.h>

#include <string>

enum class Direction { In, Out };

const char* DirectionName(Direction direction);

// The plug-in's own wave and callback messages and the flag of a header it
// hands back without the client having finished it.
#include "DriverContract.h"

// Name of a wave message of that direction ("WIDM_OPEN"), or empty.
std::string WaveMessageName(Direction direction, UINT message);
// Number of a wave message given by name (either direction's prefix is
// accepted only for its own direction) or as a decimal/0x number.
bool ParseWaveMessage(Direction direction, const std::string& text, UINT* message);

// Name of a callback message ("WIM_DATA", "WIM_VOR"), or empty.
std::string CallbackName(UINT message);
// Number of a callback message given by name or as a decimal/0x number.
bool ParseCallbackMessage(const std::string& text, UINT* message);

// "MMSYSERR_NOERROR" and friends, or empty for an unknown code.
std::string ResultName(DWORD result);

// Unsigned number in decimal or 0x hexadecimal, the whole text.
bool ParseNumber(const std::string& text, unsigned long long* value);
