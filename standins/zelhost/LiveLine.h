// The progress line of record and play: one line rewritten in place on a
// console, plain lines (at most one a second, plus every event) otherwise.
#pragma once

#include <windows.h>

#include <string>

class LiveLine {
 public:
  LiveLine();  // looks at standard output
  explicit LiveLine(bool console) : console_(console) {}
  bool Console() const { return console_; }
  // The current state; on a console it replaces the line shown.
  void Show(const std::string& text);
  // Something that happened once (a VOR event); always its own line.
  void Event(const std::string& text);
  // Ends the live line.
  void Finish();

 private:
  void Clear();
  bool console_;
  std::string shown_;
  DWORD lastPlain_ = 0;
  bool anyPlain_ = false;
};

// "[#####     ]" for value out of full, `width` cells.
std::string MeterBar(unsigned value, unsigned full, unsigned width = 20);
// "12.3 s"
std::string Seconds(DWORD milliseconds);
