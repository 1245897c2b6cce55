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
ZEL_LOG_API void LogTraceValue(const char* module, const char* file, int line, const char* name, const char* format,
                               ...);
ZEL_LOG_API void LogErrorText(const char* module, const char* file, int line, const char* empty, const char* text);
ZEL_LOG_API void LogMessage(const char* module, const char* file, int line, const char* text);
ZEL_LOG_API void LogValue(const char* module, const char* file, int line, const char* name, const char* format, ...);
ZEL_LOG_API void LogErrorCode(const char* module, const char* file, int line, uint32_t code, const char* text);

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
#define LOG_VALUE(name, format, value) LogValue(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (name), (format), (value))
#define LOG_ERROR_CODE(code, text) LogErrorCode(ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (uint32_t)(code), (text))

#ifdef __cplusplus
// The two texts that trace a function's entry and exit: "WaveOpen() - enter"
// and "WaveOpen() - exit" from ZEL_SCOPE_TEXTS("WaveOpen()").
struct ZelScopeTexts {
  const char* enterText;
  const char* exitText;
};
#define ZEL_SCOPE_TEXTS(name) (ZelScopeTexts{name " - enter", name " - exit"})

// Logs a function's entry when made and its exit when the scope ends, on
// every return, through one log operation (LogTrace or LogMessage) with the
// module and file of the function and the line where the scope begins.
// Exit() logs the exit at once, where lines logged after it belong after the
// exit; ExitSilently() marks a return that logs no exit.
class ZelLogScope {
 public:
  using Operation = void (*)(const char* module, const char* file, int line, const char* text);

  ZelLogScope(Operation log, const char* module, const char* file, int line, ZelScopeTexts texts)
      : log_(log), module_(module), file_(file), line_(line), exitText_(texts.exitText) {
    log_(module_, file_, line_, texts.enterText);
  }
  ~ZelLogScope() { Exit(); }
  ZelLogScope(const ZelLogScope&) = delete;
  ZelLogScope& operator=(const ZelLogScope&) = delete;

  void Exit() {
    if (!exitText_) return;
    log_(module_, file_, line_, exitText_);
    exitText_ = nullptr;
  }
  void ExitSilently() { exitText_ = nullptr; }

 private:
  Operation log_;
  const char* module_;
  const char* file_;
  int line_;
  const char* exitText_;
};

// auto scope = LOG_TRACE_SCOPE("WaveOpen()");
#define LOG_TRACE_SCOPE(name) LOG_TRACE_SCOPE_TEXTS(ZEL_SCOPE_TEXTS(name))
#define LOG_MESSAGE_SCOPE(name) LOG_MESSAGE_SCOPE_TEXTS(ZEL_SCOPE_TEXTS(name))
// The same with texts kept elsewhere (a table of operations).
#define LOG_TRACE_SCOPE_TEXTS(texts) ZelLogScope(LogTrace, ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (texts))
#define LOG_MESSAGE_SCOPE_TEXTS(texts) ZelLogScope(LogMessage, ZEL_LOG_MODULE, ZEL_LOG_FILE, __LINE__, (texts))
#endif
