// The exported operations of XZELLOG.dll: check the level, build the line on
// the stack, hand it to the process-wide buffer.
#include <windows.h>

#include <stdarg.h>

#define ZEL_LOG_IMPLEMENTATION
#include "LogLine.h"
#include "LogSettings.h"
#include "LogSink.h"
#include "ValueFormat.h"
#include "ZelLog.h"

namespace {

// Finish runs before the data is handed over, since its result is the length that goes with it to
// AppendLine.
void Submit(LineBuilder& line) {
  size_t size = line.Finish();
  AppendLine(line.Data(), size);
}

// Takes exactly the one argument the format names, and none for a format
// that names none.
FormatArg FetchArg(ArgKind kind, va_list& args) {
  FormatArg arg;
  arg.kind = kind;
  switch (kind) {
    case ArgKind::Int32:
      // A char or short arrives promoted to int, so this one type serves the h and hh formats too.
      // Storing it widens with zeros: an argument of -1 becomes 0x00000000FFFFFFFF, the value in
      // the low 32 bits.
      arg.integer = va_arg(args, unsigned int);
      break;
    case ArgKind::Int64:
      arg.integer = va_arg(args, unsigned long long);
      break;
    case ArgKind::Pointer:
      arg.pointer = va_arg(args, const void*);
      break;
    // Each kind takes its own type off the list, even where two store alike.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    case ArgKind::NarrowString:
      arg.pointer = va_arg(args, const char*);
      break;
    case ArgKind::WideString:
      // The wchar_t of Windows is 16 bits wide, which is what lets the formatter read this pointer
      // as char16_t.
      arg.pointer = va_arg(args, const wchar_t*);
      break;
    // Reading an argument the caller may not have passed would be undefined, so the list stays
    // untouched.
    case ArgKind::None:
      break;
  }
  return arg;
}

// Parsing must come first, because only the parsed kind tells which type to take off the list. The
// same parse result then goes to the line, so format and argument agree in kind. With "%5d" and 42
// the kind is Int32 and the integer 42; with "%d %d" the kind is None and neither argument is
// read. The caller keeps ownership of the list and ends it.
void NamedValueLine(Level level, const char* module, const char* file, int line, const char* name, const char* format,
                    va_list& args) {
  ValueFormat parsed = ParseValueFormat(format);
  FormatArg arg = FetchArg(parsed.kind, args);
  LineBuilder text(StampNow(), level, module, file, line);
  text.NamedValue(name, parsed, arg);
  Submit(text);
}

void TextLine(Level level, const char* module, const char* file, int line, const char* body) {
  LineBuilder text(StampNow(), level, module, file, line);
  text.Text(body);
  Submit(text);
}

// With no ini file at p.ini, file a.log, a limit of 512 and only the level taken from the
// environment, the line starts "Log configured without p.ini (not found): file a.log" and ends
// "MaxSizeKB 512, from the environment: XZELLOG_LEVEL".
void ConfiguredLine(const LogSettings& settings, const char* module, const char* file, int line,
                    const char* configPath) {
  LineBuilder text(StampNow(), Level::Message, module, file, line);
  text.Text(settings.iniFound ? "Log configured from " : "Log configured without ");
  text.Text(configPath);
  text.Text(settings.iniFound ? ": file " : " (not found): file ");
  text.Text(settings.file);
  text.Text(", level ");
  text.Text(LevelName(settings.level));
  text.Text(", MaxSizeKB ");
  text.Unsigned(settings.maxSizeKB);
  // The heading appears once if at least one override is set; each name brings its own leading
  // space.
  if (settings.fileFromEnvironment || settings.levelFromEnvironment || settings.maxSizeFromEnvironment) {
    text.Text(", from the environment:");
    if (settings.fileFromEnvironment) text.Text(" XZELLOG_FILE");
    if (settings.levelFromEnvironment) text.Text(" XZELLOG_LEVEL");
    if (settings.maxSizeFromEnvironment) text.Text(" XZELLOG_MAXSIZEKB");
  }
  if (settings.rejected[0]) {
    text.Text(", rejected: ");
    text.Text(settings.rejected);
  }
  Submit(text);
}

}  // namespace

extern "C" {

void LogConfigure(const char* module, const char* file, int line, const char* configPath) {
  // Checked here because reading and applying settings happens before the first level check.
  if (LoggingStopped()) return;
  LogSettings settings;
  ReadLogSettings(configPath, settings);
  LogFileProblem problem;
  // Applied before anything is logged, so the level checks below already run after the new
  // settings are in force.
  ApplyLogSettings(settings, &problem);
  if (LogAccepts(Level::Message)) ConfiguredLine(settings, module, file, line, configPath);
  if (problem.failed && LogAccepts(Level::Error)) ReportLogFileProblem(problem, module, file, line);
}

void LogTrace(const char* module, const char* file, int line, const char* text) {
  if (LogAccepts(Level::Trace)) TextLine(Level::Trace, module, file, line, text);
}

void LogTraceValue(const char* module, const char* file, int line, const char* name, const char* format, ...) {
  // Leaving before va_start means a rejected call owes no va_end and never parses its format.
  if (!LogAccepts(Level::Trace)) return;
  va_list args;
  va_start(args, format);
  NamedValueLine(Level::Trace, module, file, line, name, format, args);
  va_end(args);
}

void LogErrorText(const char* module, const char* file, int line, const char* empty, const char* text) {
  if (!LogAccepts(Level::Error)) return;
  LineBuilder body(StampNow(), Level::Error, module, file, line);
  body.ErrorText(empty, text);
  Submit(body);
}

void LogMessage(const char* module, const char* file, int line, const char* text) {
  if (LogAccepts(Level::Message)) TextLine(Level::Message, module, file, line, text);
}

void LogValue(const char* module, const char* file, int line, const char* name, const char* format, ...) {
  if (!LogAccepts(Level::Value)) return;
  va_list args;
  va_start(args, format);
  NamedValueLine(Level::Value, module, file, line, name, format, args);
  va_end(args);
}

void LogErrorCode(const char* module, const char* file, int line, uint32_t code, const char* text) {
  if (!LogAccepts(Level::Error)) return;
  LineBuilder body(StampNow(), Level::Error, module, file, line);
  body.ErrorCode(code, text);
  Submit(body);
}

// Named export: everything accepted so far is in the file when it returns.
void LogFlush() {
  if (!LoggingStopped()) FlushLog();
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Only process attach and detach are handled, so the per-thread calls would be wasted.
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    // A non-null `reserved` means the process is ending: the locks may be
    // held by threads that are gone, and stay so. Nothing logs after this.
    if (reserved)
      FlushLogAtExit();
    else
      CloseLog();
    // Comes after the flush or close; from then on LogConfigure and LogFlush return at their
    // LoggingStopped check.
    StopLogging();
  }
  // Windows looks at this result only on attach, where FALSE would make the load fail.
  return TRUE;
}

}  // extern "C"
