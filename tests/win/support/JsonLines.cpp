/*
 * Reads single JSON lines and answers questions about their fields. Each query parses the text
 * afresh with ParseJsonLine, which does not throw, so a line that is not JSON simply has no
 * fields. Contains does the subset match behind HasFields and FindLine, while FieldOf walks
 * slash-separated keys for Field and Number.
 */
#include "JsonLines.h"

namespace {

bool Contains(const nlohmann::json& value, const nlohmann::json& fields) {
  if (!value.is_object() || !fields.is_object()) return false;
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    auto found = value.find(field.key());
    if (found == value.end()) return false;
    // Only objects match as subsets; arrays must be equal as a whole. Expecting {"a":{"b":1}}
    // accepts {"a":{"b":1,"c":2}}, but expecting {"a":[1]} rejects {"a":[1,2]}.
    if (field->is_object() ? !Contains(*found, *field) : *found != *field) return false;
  }
  return true;
}

// The field that `key` ("a/b": b of a) names, or null when there is none.
const nlohmann::json* FieldOf(const nlohmann::json& line, const std::string& key) {
  const nlohmann::json* at = &line;
  size_t start = 0;
  for (;;) {
    size_t slash = key.find('/', start);
    std::string name = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!at->is_object() || !at->contains(name)) return nullptr;
    // The contains check above must come first: operator[] on a const object requires the key to
    // exist.
    at = &(*at)[name];
    if (slash == std::string::npos) return at;
    start = slash + 1;
  }
}

}  // namespace

nlohmann::json ParseJsonLine(const std::string& line) { return nlohmann::json::parse(line, nullptr, false); }

bool HasFields(const std::string& line, const nlohmann::json& fields) { return Contains(ParseJsonLine(line), fields); }

bool HasKey(const std::string& line, const std::string& key) {
  nlohmann::json value = ParseJsonLine(line);
  return value.is_object() && value.contains(key);
}

std::string Field(const std::string& line, const std::string& key) {
  nlohmann::json value = ParseJsonLine(line);
  // The pointer leads into value, which must therefore outlive it.
  const nlohmann::json* field = FieldOf(value, key);
  if (field == nullptr) return {};
  return field->is_string() ? field->get<std::string>() : field->dump();
}

long long Number(const std::string& line, const std::string& key) {
  nlohmann::json value = ParseJsonLine(line);
  const nlohmann::json* field = FieldOf(value, key);
  if (field == nullptr) return kNoField;
  if (field->is_boolean()) return field->get<bool>() ? 1 : 0;
  if (field->is_number_integer()) return field->get<long long>();
  // Strings, objects and fractions such as 1.5 end here, just like a missing field.
  return kNoField;
}

long FindLine(const std::vector<std::string>& lines, const nlohmann::json& fields, size_t from) {
  for (size_t i = from; i < lines.size(); ++i)
    if (HasFields(lines[i], fields)) return static_cast<long>(i);
  return -1;
}
