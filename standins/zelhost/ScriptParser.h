// The script language of "zelhost script": one command per line, words
// separated by blanks, '#' starts a comment. Parsing checks the words and
// numbers; running the command is the session's business.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "HostDevice.h"
#include "WaveMessages.h"

enum class ScriptVerb {
  None,  // blank or comment line
  Load,
  Free,
  Open,
  Query,
  Close,
  AddBuffer,
  Requeue,
  Write,
  Start,
  Reset,
  GetPos,
  Set,
  Get,
  Raw,
  Wait,
  ExpectAllReturned,
  Querier,
  AppLock,
  Sleep,
  Quit,
};

const char* ScriptVerbName(ScriptVerb verb);
// Every command's name, in alphabetical order.
std::vector<std::string> ScriptVerbNames();

enum class WriteSource { Tone, File, Bytes };

// A raw parameter: a number, or "hdr:ID" for the address of a header.
struct RawParam {
  unsigned long long value = 0;
  int headerId = 0;
};

struct ScriptCommand {
  ScriptVerb verb = ScriptVerb::None;
  Direction direction = Direction::In;
  bool directionGiven = false;
  // open and query
  unsigned rate = 22050, bits = 16, channels = 1, tag = WAVE_FORMAT_PCM;
  CallbackMode callback = CallbackMode::Function;
  unsigned long long openFlags = 0;
  unsigned mappedDeviceId = 0;
  // set / get property, getpos unit, wait message name, querier start|stop
  std::string name;
  // querier start: the one query to ask (empty: all of the device)
  std::string query;
  // addbuffer bytes, requeue id, set value, sleep/wait/querier ms, applock
  // on (1) or off (0), write sizes...
  unsigned long long value = 0;
  unsigned long long value2 = 0;
  unsigned long long value3 = 0;
  bool valueGiven = false;
  // write
  WriteSource source = WriteSource::Bytes;
  double toneHz = 0;
  std::string path;
  // raw
  UINT message = 0;
  RawParam param1, param2;
  // wait
  UINT waitMessage = 0;
};

// Splits a line into words; a word in double quotes may hold blanks. A
// quote that is not closed takes the rest of the line, and *unclosedAt (when
// given) is its column, 1-based (0 when every quote is closed).
std::vector<std::string> ScriptWords(const std::string& line, size_t* unclosedAt = nullptr);

// False with the reason in *error for a malformed line.
bool ParseScriptLine(const std::string& line, ScriptCommand* command, std::string* error);
