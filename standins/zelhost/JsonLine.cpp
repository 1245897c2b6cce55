/*
 * Turns JSON values into ASCII text and code-page text into UTF-8, and prints whole lines under
 * one lock.
 */
#include "JsonLine.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "SrwLock.h"

std::string JsonLine::Str() const { return JsonText(value_); }

std::string JsonText(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

std::string AnsiToUtf8(const std::string& text) {
  if (text.empty()) return text;
  int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // On a failed conversion the bytes go back unchanged; JsonText can still print them, as it
  // replaces invalid UTF-8.
  if (wide <= 0) return text;
  std::wstring utf16(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &utf16[0], wide);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return text;
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, &utf8[0], bytes, nullptr, nullptr);
  return utf8;
}

void EmitLine(const std::string& line) {
  static SrwLock outputLock;
  std::lock_guard<SrwLock> lock(outputLock);
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  // Flushed while the lock is still held, so a line is out before the next begins.
  fflush(stdout);
}
