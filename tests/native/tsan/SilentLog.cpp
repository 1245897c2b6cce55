// The seven log operations doing nothing: the race check looks at the list
// and the record, not at formatted lines.
#include "ZelLog.h"

extern "C" {

void LogConfigure(const char*, const char*, int, const char*) {}
void LogTrace(const char*, const char*, int, const char*) {}
void LogTraceValue(const char*, const char*, int, const char*, const char*, ...) {}
void LogErrorText(const char*, const char*, int, const char*, const char*) {}
void LogMessage(const char*, const char*, int, const char*) {}
void LogValue(const char*, const char*, int, const char*, const char*, ...) {}
void LogErrorCode(const char*, const char*, int, uint32_t, const char*) {}

}  // extern "C"
