// The seven log operations the protocol library may call: errors go to
// stderr, everything else is dropped.
#include <stdarg.h>
#include <stdio.h>

#include "ZelLog.h"

extern "C" {

void LogConfigure(const char*, const char*, int, const char*) {}
void LogTrace(const char*, const char*, int, const char*) {}
void LogTraceValue(const char*, const char*, int, const char*, const char*, ...) {}
void LogMessage(const char*, const char*, int, const char*) {}
void LogValue(const char*, const char*, int, const char*, const char*, ...) {}

void LogErrorText(const char* module, const char* file, int line, const char*, const char* text) {
  fprintf(stderr, "zelclient: %s %s:%d: %s\n", module, file, line, text ? text : "");
}

void LogErrorCode(const char* module, const char* file, int line, uint32_t code, const char* text) {
  fprintf(stderr, "zelclient: %s %s:%d: %s (%u)\n", module, file, line, text ? text : "", code);
}

}  // extern "C"
