// Why a DRV_LOAD or an open failed, for the screen: the plug-in answers 0 or
// MMSYSERR_ERROR whatever the cause, and says the cause only in the driver
// log. A LogMark notes where the log ends before the call; after a failure
// the ERROR lines this process wrote since then become the reasons. The log
// is read where the log library really writes it: the file configured, and
// the default file, which takes over when the configured one cannot be
// written. Lines the bridge and the channel write are said in words: the
// endpoint the bridge tried (ZEL_BRIDGE_ENDPOINT, or its default), a setting
// of the bridge that is malformed, an endpoint that never answers or closes
// at once.
#pragma once

#include <string>
#include <vector>

#include "Plugin.h"

class LogMark {
 public:
  LogMark();
  // The ERROR lines of this process written since the mark, each as its
  // text after "file:line: ".
  std::vector<std::string> ErrorLinesSince() const;
  // Where the lines were looked for, for a reason that found none.
  std::string Where() const;

 private:
  struct Place {
    std::string path;
    long long size = 0;
  };
  std::vector<Place> places_;
};

// DRV_LOAD; on failure *reasons holds one line per cause (never empty).
LRESULT LoadWithReasons(const Plugin& plugin, std::vector<std::string>* reasons);

// Why an open that failed since `mark` failed (never empty).
std::vector<std::string> OpenFailureReasons(const LogMark& mark);

// Prints the reasons below a failed call's line, each as "  why: TEXT".
void PrintReasons(const std::vector<std::string>& reasons);

// The log file of this process as configured: XZELLOG_FILE, else the File
// key of the driver's .ini, else the default file.
std::string DriverLogPath();

// The file the log library writes when no other can be: %TEMP%\XZELLOG.log.
std::string DefaultDriverLogPath();

// The system's text for an error code (without its line end), or "error N".
std::string SystemErrorText(unsigned long code);
