// The value operations' formats: a printf-like format with exactly one
// conversion. The caller parses the format, fetches the one variable argument
// of the kind the format names (and no other), and formats it here. Nothing in
// this file touches a va_list or a Windows header.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum class ArgKind {
  None,          // the format is unknown or malformed: no argument is taken
  Int32,         // d i u x X o c, with no length or h hh l I32
  Int64,         // the same with ll I64 (and z j t I, pointer-sized on Win64)
  Pointer,       // p
  NarrowString,  // s hs
  WideString,    // S ls ws: UTF-16, written as UTF-8
};

struct FormatArg {
  ArgKind kind = ArgKind::None;
  uint64_t integer = 0;           // Int32 in the low 32 bits, Int64 whole
  const void* pointer = nullptr;  // Pointer, NarrowString (char), WideString (char16_t)
};

struct ValueFormat {
  ArgKind kind = ArgKind::None;
  const char* text = nullptr;  // the whole format
  size_t prefixEnd = 0;        // literal text [0, prefixEnd), with %% in it
  size_t suffixBegin = 0;      // literal text [suffixBegin, end)
  bool leftAlign = false, plusSign = false, spaceSign = false, alternate = false, zeroPad = false;
  int width = 0;
  int precision = -1;  // -1: none given
  int shortness = 0;   // 1 for h, 2 for hh
  char conversion = 0;
};

// The longest width or precision accepted; a larger one makes the format malformed.
constexpr int kMaxFormatWidth = 4096;

// Parses `format` (null allowed). Anything but literal text, %% and exactly one
// known conversion gives kind None.
ValueFormat ParseValueFormat(const char* format);

// Writes the formatted value into out[0, capacity) and returns the number of
// bytes written; output that does not fit is cut. No terminating NUL. A format
// of kind None writes its own text ("(null)" for a null format) and ignores
// `arg`; an arg whose kind differs from the format's is treated the same way.
size_t FormatValue(const ValueFormat& format, const FormatArg& arg, char* out, size_t capacity);

// UTF-16 (at most maxUnits units, stopping at a NUL) to UTF-8 in out[0, capacity);
// unpaired surrogates become U+FFFD; a character that does not fit whole is
// left out with everything after it. Returns the bytes written.
size_t Utf16ToUtf8(const char16_t* text, size_t maxUnits, char* out, size_t capacity);
