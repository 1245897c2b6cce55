/*
 * Translates wave message, callback message and result numbers to names, and message names back to
 * numbers, by searching constant tables from front to back. A number with no entry gives an empty
 * name. Text that is no known name is tried as a plain number through ParseNumber, so a message
 * without an entry can still be given. Wave messages have one table per direction, and the
 * Direction argument picks which is searched. Nothing is kept between calls, and the parsing
 * functions write their output only when they succeed.
 */
#include "WaveMessages.h"

#include <mmsystem.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The names are string literals, so a pointer taken from a table stays valid for the whole run.
struct NamedMessage {
  UINT number;
  const char* name;
};

const NamedMessage kWaveInMessages[] = {
    {WIDM_GETNUMDEVS, "WIDM_GETNUMDEVS"},
    {WIDM_GETDEVCAPS, "WIDM_GETDEVCAPS"},
    {WIDM_OPEN, "WIDM_OPEN"},
    {WIDM_CLOSE, "WIDM_CLOSE"},
    {WIDM_PREPARE, "WIDM_PREPARE"},
    {WIDM_UNPREPARE, "WIDM_UNPREPARE"},
    {WIDM_ADDBUFFER, "WIDM_ADDBUFFER"},
    {WIDM_START, "WIDM_START"},
    {WIDM_STOP, "WIDM_STOP"},
    {WIDM_RESET, "WIDM_RESET"},
    {WIDM_GETPOS, "WIDM_GETPOS"},
    {WIDM_GETZELCAPS, "WIDM_GETZELCAPS"},
    {WIDM_SETVORLEVEL, "WIDM_SETVORLEVEL"},
    {WIDM_GETVORLEVEL, "WIDM_GETVORLEVEL"},
    {WIDM_SETEOSLEVEL, "WIDM_SETEOSLEVEL"},
    {WIDM_GETEOSLEVEL, "WIDM_GETEOSLEVEL"},
    {WIDM_SETEOSTIME, "WIDM_SETEOSTIME"},
    {WIDM_GETEOSTIME, "WIDM_GETEOSTIME"},
    {WIDM_GETSIGNAL, "WIDM_GETSIGNAL"},
    {WIDM_GETFORMAT, "WIDM_GETFORMAT"},
    {WIDM_GETBUFFERSIZE, "WIDM_GETBUFFERSIZE"},
    {WIDM_SETGRANULARITY, "WIDM_SETGRANULARITY"},
    {WIDM_GETPEAK, "WIDM_GETPEAK"},
};

const NamedMessage kWaveOutMessages[] = {
    {WODM_GETNUMDEVS, "WODM_GETNUMDEVS"},
    {WODM_GETDEVCAPS, "WODM_GETDEVCAPS"},
    {WODM_OPEN, "WODM_OPEN"},
    {WODM_CLOSE, "WODM_CLOSE"},
    {WODM_PREPARE, "WODM_PREPARE"},
    {WODM_UNPREPARE, "WODM_UNPREPARE"},
    {WODM_WRITE, "WODM_WRITE"},
    {WODM_PAUSE, "WODM_PAUSE"},
    {WODM_RESTART, "WODM_RESTART"},
    {WODM_RESET, "WODM_RESET"},
    {WODM_GETPOS, "WODM_GETPOS"},
    {WODM_BREAKLOOP, "WODM_BREAKLOOP"},
    {WODM_GETPITCH, "WODM_GETPITCH"},
    {WODM_SETPITCH, "WODM_SETPITCH"},
    {WODM_GETPLAYBACKRATE, "WODM_GETPLAYBACKRATE"},
    {WODM_SETPLAYBACKRATE, "WODM_SETPLAYBACKRATE"},
    {WODM_GETVOLUME, "WODM_GETVOLUME"},
    {WODM_SETVOLUME, "WODM_SETVOLUME"},
    {WODM_GETZELCAPS, "WODM_GETZELCAPS"},
    {WODM_SETSPEED, "WODM_SETSPEED"},
    {WODM_GETSPEED, "WODM_GETSPEED"},
    {WODM_SETTONE, "WODM_SETTONE"},
    {WODM_GETTONE, "WODM_GETTONE"},
    {WODM_GETSIGNAL, "WODM_GETSIGNAL"},
    {WODM_GETPEAK, "WODM_GETPEAK"},
};

const NamedMessage kCallbackMessages[] = {
    {WOM_OPEN, "WOM_OPEN"},   {WOM_CLOSE, "WOM_CLOSE"}, {WOM_DONE, "WOM_DONE"}, {WIM_OPEN, "WIM_OPEN"},
    {WIM_CLOSE, "WIM_CLOSE"}, {WIM_DATA, "WIM_DATA"},   {WIM_VOR, "WIM_VOR"},   {WIM_EOS, "WIM_EOS"},
    {WIM_RTV, "WIM_RTV"},     {WOM_RTV, "WOM_RTV"},     {WIM_ERR, "WIM_ERR"},   {WOM_ERR, "WOM_ERR"},
};

// General and wave-specific codes share one table because a wave message returns either kind in
// the same value; the WAVERR_ codes start above the MMSYSERR_ ones.
const NamedMessage kResults[] = {
    {MMSYSERR_NOERROR, "MMSYSERR_NOERROR"},           {MMSYSERR_ERROR, "MMSYSERR_ERROR"},
    {MMSYSERR_BADDEVICEID, "MMSYSERR_BADDEVICEID"},   {MMSYSERR_NOTENABLED, "MMSYSERR_NOTENABLED"},
    {MMSYSERR_ALLOCATED, "MMSYSERR_ALLOCATED"},       {MMSYSERR_INVALHANDLE, "MMSYSERR_INVALHANDLE"},
    {MMSYSERR_NODRIVER, "MMSYSERR_NODRIVER"},         {MMSYSERR_NOMEM, "MMSYSERR_NOMEM"},
    {MMSYSERR_NOTSUPPORTED, "MMSYSERR_NOTSUPPORTED"}, {MMSYSERR_BADERRNUM, "MMSYSERR_BADERRNUM"},
    {MMSYSERR_INVALFLAG, "MMSYSERR_INVALFLAG"},       {MMSYSERR_INVALPARAM, "MMSYSERR_INVALPARAM"},
    {MMSYSERR_HANDLEBUSY, "MMSYSERR_HANDLEBUSY"},     {MMSYSERR_READERROR, "MMSYSERR_READERROR"},
    {WAVERR_BADFORMAT, "WAVERR_BADFORMAT"},           {WAVERR_STILLPLAYING, "WAVERR_STILLPLAYING"},
    {WAVERR_UNPREPARED, "WAVERR_UNPREPARED"},         {WAVERR_SYNC, "WAVERR_SYNC"},
};

// Returns an empty string rather than null for an unknown number, because the callers build a
// std::string from the result and that must not be done from null.
template <size_t N>
const char* NameIn(const NamedMessage (&table)[N], UINT number) {
  for (const auto& entry : table)
    if (entry.number == number) return entry.name;
  return "";
}

// Names must match whole and in the same case. Text such as "widm_open" matches no entry, goes on
// to ParseNumber and fails there for want of digits.
template <size_t N>
bool NumberIn(const NamedMessage (&table)[N], const std::string& text, UINT* number) {
  for (const auto& entry : table) {
    if (text == entry.name) {
      *number = entry.number;
      return true;
    }
  }
  unsigned long long value = 0;
  // The parsed value is wider than a UINT. 4294967295 is still taken, while 4294967296 is refused
  // here; the cast below would turn it into 0.
  if (!ParseNumber(text, &value) || value > 0xFFFFFFFFull) return false;
  *number = static_cast<UINT>(value);
  return true;
}

}  // namespace

const char* DirectionName(Direction direction) { return direction == Direction::In ? "in" : "out"; }

std::string WaveMessageName(Direction direction, UINT message) {
  return direction == Direction::In ? NameIn(kWaveInMessages, message) : NameIn(kWaveOutMessages, message);
}

bool ParseWaveMessage(Direction direction, const std::string& text, UINT* message) {
  return direction == Direction::In ? NumberIn(kWaveInMessages, text, message)
                                    : NumberIn(kWaveOutMessages, text, message);
}

std::string CallbackName(UINT message) { return NameIn(kCallbackMessages, message); }

bool ParseCallbackMessage(const std::string& text, UINT* message) { return NumberIn(kCallbackMessages, text, message); }

std::string ResultName(DWORD result) { return NameIn(kResults, result); }

bool ParseNumber(const std::string& text, unsigned long long* value) {
  // strtoull accepts a sign itself and would turn "-1" into the largest value, so a signed number
  // is refused before it gets there.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  // A bare "0x" is too short to count as hexadecimal. It is read as decimal, stops at the x and is
  // refused by the check on end.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  // The first check saw only the 0 of the prefix, so the character behind it is checked as well:
  // "0x-1" is refused here.
  if (*digits == '-' || *digits == '+' || *digits == ' ') return false;
  // The base is given outright, so a leading zero does not mean octal: "010" is 10.
  unsigned long long parsed = strtoull(digits, &end, hex ? 16 : 10);
  // Refuses a value too large for 64 bits, text without digits, and text with something left
  // behind the number, such as "12ab".
  if (errno != 0 || end == digits || *end != '\0') return false;
  *value = parsed;
  return true;
}
