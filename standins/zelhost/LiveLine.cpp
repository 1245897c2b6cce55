/*
 * Shows progress either by rewriting one console line, padded so no rest of a longer text remains,
 * or as throttled plain lines through EmitLine; shown_ remembers what is on the console so that
 * Event can clear and redraw it.
 */
#include "LiveLine.h"

#include <cstdio>

#include "JsonLine.h"

LiveLine::LiveLine() {
  DWORD type = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
  console_ = type == FILE_TYPE_CHAR;
}

void LiveLine::Clear() {
  if (shown_.empty()) return;
  printf("\r%*s\r", static_cast<int>(shown_.size()), "");
}

void LiveLine::Show(const std::string& text) {
  if (console_) {
    std::string padded = text;
    if (padded.size() < shown_.size()) padded.append(shown_.size() - padded.size(), ' ');
    printf("\r%s", padded.c_str());
    fflush(stdout);
    shown_ = text;
    return;
  }
  DWORD now = GetTickCount();
  // The unsigned difference stays right when the tick count wraps to 0; anyPlain_ lets the first
  // line through at once.
  if (anyPlain_ && now - lastPlain_ < 1000) return;
  anyPlain_ = true;
  lastPlain_ = now;
  EmitLine(text);
}

void LiveLine::Event(const std::string& text) {
  if (console_) {
    Clear();
    printf("%s\n", text.c_str());
    if (!shown_.empty()) printf("%s", shown_.c_str());
    fflush(stdout);
    return;
  }
  EmitLine(text);
}

void LiveLine::Finish() {
  if (console_ && !shown_.empty()) {
    printf("\n");
    fflush(stdout);
  }
  shown_.clear();
}

std::string MeterBar(unsigned value, unsigned full, unsigned width) {
  // Rounded up, so a small value still shows: 1 of 100 in 20 cells gives (20 + 99) / 100 = 1.
  unsigned cells = full ? static_cast<unsigned>((static_cast<unsigned long long>(value) * width + full - 1) / full) : 0;
  if (cells > width) cells = width;
  return "[" + std::string(cells, '#') + std::string(width - cells, ' ') + "]";
}

std::string Seconds(DWORD milliseconds) {
  char text[32];
  snprintf(text, sizeof text, "%lu.%lu s", milliseconds / 1000, (milliseconds % 1000) / 100);
  return text;
}
