// The message numbers the host sends to the plug-in and the callback
// messages it gets back, with their names for the output.
#pragma once

#include <windows.h>
#include <mmddk.h>

#include <string>

enum class Direction { In, Out };

const char* DirectionName(Direction direction);

// The plug-in's own wave-out messages.
constexpr UINT WODM_GETZELCAPS = DRVM_USER + 0x00;
constexpr UINT WODM_SETSPEED = DRVM_USER + 0x01;
constexpr UINT WODM_GETSPEED = DRVM_USER + 0x02;
constexpr UINT WODM_SETTONE = DRVM_USER + 0x03;
constexpr UINT WODM_GETTONE = DRVM_USER + 0x04;
constexpr UINT WODM_GETSIGNAL = DRVM_USER + 0x05;
constexpr UINT WODM_GETPEAK = DRVM_USER + 0x08;

// The plug-in's own wave-in messages.
constexpr UINT WIDM_GETZELCAPS = DRVM_USER + 0x0A;
constexpr UINT WIDM_SETVORLEVEL = DRVM_USER + 0x0B;
constexpr UINT WIDM_GETVORLEVEL = DRVM_USER + 0x0C;
constexpr UINT WIDM_SETEOSLEVEL = DRVM_USER + 0x0D;
constexpr UINT WIDM_GETEOSLEVEL = DRVM_USER + 0x0E;
constexpr UINT WIDM_SETEOSTIME = DRVM_USER + 0x0F;
constexpr UINT WIDM_GETEOSTIME = DRVM_USER + 0x10;
constexpr UINT WIDM_GETSIGNAL = DRVM_USER + 0x11;
constexpr UINT WIDM_GETFORMAT = DRVM_USER + 0x14;
constexpr UINT WIDM_GETBUFFERSIZE = DRVM_USER + 0x15;
constexpr UINT WIDM_SETGRANULARITY = DRVM_USER + 0x16;
constexpr UINT WIDM_GETPEAK = DRVM_USER + 0x17;

// The plug-in's own callback messages, beside WOM_* and WIM_*.
constexpr UINT WIM_VOR = 0x1000;
constexpr UINT WIM_EOS = 0x1001;
constexpr UINT WIM_RTV = 0x1002;
constexpr UINT WOM_RTV = 0x1003;
constexpr UINT WIM_ERR = 0x1004;
constexpr UINT WOM_ERR = 0x1005;

// Bit the plug-in sets in dwFlags of a header it hands back without the
// client having finished it (disconnect, failed send).
constexpr DWORD kHeaderFlushedFlag = 0x80000000;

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
