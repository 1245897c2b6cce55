// Why a DRV_LOAD failed, for the screen: the plug-in answers 0 whatever the
// cause, and says the cause only in the driver log. A load sent through
// here notes where the log ends first; after a failed load it reads the
// ERROR lines this process wrote since then. When one of them is the
// bridge's refused channel open, the reason names the endpoint the bridge
// tried (ZEL_BRIDGE_ENDPOINT, or its default) and the system's text for the
// error code.
#pragma once

#include <string>
#include <vector>

#include "Plugin.h"

// DRV_LOAD; on failure *reasons holds one line per cause (never empty).
LRESULT LoadWithReasons(const Plugin& plugin, std::vector<std::string>* reasons);

// Prints the reasons below a failed load's line, each as "  why: TEXT".
void PrintReasons(const std::vector<std::string>& reasons);

// The log file of this process, as the log library picks it: XZELLOG_FILE,
// else the File key of the driver's .ini, else %TEMP%\XZELLOG.log.
std::string DriverLogPath();

// The system's text for an error code (without its line end), or "error N".
std::string SystemErrorText(unsigned long code);
