// One JSON object per output line, built field by field.
#pragma once

#include <cstdint>
#include <string>

class JsonLine {
 public:
  JsonLine& Text(const char* key, const std::string& value);
  JsonLine& Number(const char* key, long long value);
  JsonLine& Unsigned(const char* key, unsigned long long value);
  JsonLine& Bool(const char* key, bool value);
  // A value that is already JSON (an object or an array).
  JsonLine& Raw(const char* key, const std::string& json);
  std::string Str() const { return "{" + body_ + "}"; }

 private:
  void Key(const char* key);
  std::string body_;
};

std::string JsonQuote(const std::string& text);

// Writes one line to standard output under the process-wide output lock and
// flushes it, so that lines from the callback threads never interleave.
void EmitLine(const std::string& line);
