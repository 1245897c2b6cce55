// One JSON object per output line, built field by field with nlohmann::json;
// the fields keep the order they were added in.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

class JsonLine {
 public:
  template <typename Value>
  JsonLine& Add(const char* key, Value&& value) {
    value_[key] = std::forward<Value>(value);
    return *this;
  }
  const Json& Value() const { return value_; }
  std::string Str() const;

 private:
  Json value_ = Json::object();
};

// The compact text of a value, every character outside ASCII escaped (a
// byte that is not UTF-8 becomes U+FFFD), so that a line is plain ASCII.
std::string JsonText(const Json& value);

// Text in the system's code page (what the plug-in writes into a
// capabilities name) as UTF-8, for JSON.
std::string AnsiToUtf8(const std::string& text);

// Writes one line to standard output under the process-wide output lock and
// flushes it, so that lines from the callback threads never interleave.
void EmitLine(const std::string& line);
