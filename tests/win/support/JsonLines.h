// JSON lines (zelhost's output, zelclient's transcript) read with
// nlohmann::json.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

constexpr long long kNoField = LLONG_MIN;

// The line parsed; a discarded value when it is not JSON.
nlohmann::json ParseJsonLine(const std::string& line);
// Whether the line is a JSON object holding every field of `fields` with an
// equal value; a field whose value is an object matches an object that holds
// its fields in turn. HasFields(line, {{"result", "ok"}, {"header", 1}}).
bool HasFields(const std::string& line, const nlohmann::json& fields);
// Whether the line is a JSON object with that key.
bool HasKey(const std::string& line, const std::string& key);
// A field as text: a string's value, anything else its JSON; empty when the
// line has no such field. A key "a/b" names field b of the object in a.
std::string Field(const std::string& line, const std::string& key);
// An integer or boolean field (true 1, false 0), or kNoField.
long long Number(const std::string& line, const std::string& key);
// The index of the first of `lines` from `from` on that HasFields, or -1.
long FindLine(const std::vector<std::string>& lines, const nlohmann::json& fields, size_t from = 0);
