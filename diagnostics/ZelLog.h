// The driver's view of the logging library XZELLOG.dll, imported by ordinal
// (see XZELLOG.def), and the macro layer every source file logs through.
//
// Each source file defines ZEL_LOG_MODULE before including this header. The
// macros add the source file (relative to the repository root, the build
// strips the checkout's own path) and the line. A file that holds part of
// another's concern defines ZEL_LOG_FILE as the name its lines report.
#pragma once

#include <stdint.h>

#if defined(_WIN32) && !defined(ZEL_LOG_IMPLEMENTATION)
#define ZEL_LOG_API __declspec(dllimport)
#else
#define ZEL_LOG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

ZEL_LOG_API void LogConfigure(const char* module, const char* file, int line, const char* configPath);
ZEL_LOG_API void LogTrace(const char* module, const char* file, int line, const char* text);
ZEL_LOG_API void LogTraceValue(const char* module, const char* file, int line, const char* name,
                               const char* format, ...);
ZEL_LOG_API void LogErrorText(const char* module, const char* file, int line, const char* empty,
                              const char* text);
ZEL_LOG_API void LogMessage(const char* module, const char* file, int line, const char* text);
ZEL_LOG_API void LogValue(const char* module, const char* file, int line, const char* name,
                          const char* format, ...);
ZEL_LOG_API void LogErrorCode(const char* module, const char* file, int line, uint32_t code,
                              const char* text);

#ifdef __cplusplus
}
#endif

#define ZEL_MODULE_DRIVER "MavroServerExtensionLib"
#define ZEL_MODULE_COMMONLIB "CtrlRedCom.LIB"
#define ZEL_MODULE_HORIZON "ZELMAVROVMWareHorizonSrv.DLL"

#ifndef ZEL_LOG_FILE
#define ZEL_LOG_FILE __FILE__
#endif

#define LOG_CONFIGURE(path) LogConfigure(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (path))
#define LOG_TRACE(text) LogTrace(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (text))
#define LOG_TRACE_VALUE(name, format, value) \
  LogTraceValue(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (name), (format), (value))
#define LOG_ERROR_TEXT(text) LogErrorText(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, "", (text))
#define LOG_MESSAGE(text) LogMessage(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (text))
#define LOG_VALUE(name, format, value) \
  LogValue(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (name), (format), (value))
#define LOG_ERROR_CODE(code, text) \
  LogErrorCode(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (uint32_t)(code), (text))
