// The seven log operations doing nothing, as the log library does below its
// level: for the fuzzers, the race check and the receive benchmark, which look
// at the code under test rather than at formatted lines. A source file, not a
// library: each of them compiles it with its own sanitizer options.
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
