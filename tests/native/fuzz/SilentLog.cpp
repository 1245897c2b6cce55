// The seven log operations doing nothing, so that a fuzzer spends its time in
// the code under test rather than in formatting lines nobody reads.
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
