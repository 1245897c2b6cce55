/*
 * Turns a JSON scenario into fault rules, decides for one connection when each rule starts, and
 * builds the bytes of the messages that some rules send. LoadScenarioFile fills the rule list;
 * InitFaultState copies the rules that apply to a connection, and StartConnectionFaults must come
 * after it. From then on the two Count functions advance the counters and hand back one-off rules
 * to carry out, while standing rules are just marked armed and looked up through ArmedRule. The
 * vectors in FaultState run in parallel: index i means the same rule in all three.
 */
#include "Faults.h"

#include <stdlib.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "RemoteProtocol.h"

namespace {

struct HostileName {
  HostileKind kind;
  const char* name;
};
constexpr HostileName kHostileNames[] = {
    {HostileKind::UnknownId, "unknown_id"},
    {HostileKind::OversizeChunk, "oversize_chunk"},
    {HostileKind::OffsetBeyondTotal, "offset_beyond_total"},
    {HostileKind::HugeTotal, "huge_total"},
    {HostileKind::BytesRecordedOverflow, "bytes_recorded_overflow"},
    {HostileKind::SpuriousWomDone, "spurious_wom_done"},
};

struct ActionName {
  FaultAction action;
  const char* name;
};
// Holds one name per action. "disconnect" is a shorthand that ParseRule handles itself, so such a
// rule prints as "send".
constexpr ActionName kActionNames[] = {
    {FaultAction::Send, "send"},
    {FaultAction::Drop, "drop"},
    {FaultAction::NoCloseAck, "no_close_ack"},
    {FaultAction::DelayReply, "delay"},
    {FaultAction::WrongReply, "wrong_reply"},
    {FaultAction::Hostile, "hostile"},
    {FaultAction::OpenResult, "open_result"},
};

constexpr uint16_t kUnknownHostileId = 77;

std::vector<uint8_t> EncodeRecorded(const ZELREMOTEWIMDATA& chunk) {
  std::vector<uint8_t> bytes(ZELREMOTEWIMDATA::kWireSize);
  EncodeTo(chunk, bytes.data());
  return bytes;
}

// Counts messages that match countedId, and is true on the one that brings seen to count: with
// count 3, the first two matches return false and the third true.
bool ArmsWith(const FaultRule& rule, uint16_t id, uint32_t& seen) {
  if (rule.trigger != FaultTrigger::AfterMessages) return false;
  if (rule.countedId != 0 && rule.countedId != id) return false;
  return ++seen == rule.count;
}

// armed is set for one-off rules too, which keeps them from starting a second time.
void Arm(FaultState& state, size_t i, std::vector<FaultRule>& started) {
  state.armed[i] = true;
  if (IsPointAction(state.rules[i].action)) started.push_back(state.rules[i]);
}

// JSON fields, checked for their type; nothing here throws.
bool GetUnsigned(const nlohmann::json& rule, const char* key, uint32_t& out, std::string& error) {
  if (!rule.contains(key)) return true;
  const nlohmann::json& v = rule[key];
  // Negative numbers and fractions fail the type test and 4294967296 fails the range test, so the
  // cast below loses nothing.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) {
    error = std::string("\"") + key + "\" must be an unsigned 32-bit number";
    return false;
  }
  out = (uint32_t)v.get<uint64_t>();
  return true;
}

bool GetMessageId(const nlohmann::json& rule, const char* key, uint16_t& out, std::string& error) {
  if (!rule.contains(key)) return true;
  const nlohmann::json& v = rule[key];
  // A number becomes text first, so 12 and "12" take the same path; other types give an empty
  // text, which MessageIdFromText refuses.
  std::string text = v.is_string() ? v.get<std::string>() : v.is_number_unsigned() ? v.dump() : "";
  if (!MessageIdFromText(text, out)) {
    error = std::string("\"") + key + "\" must be a message name or id";
    return false;
  }
  return true;
}

bool ParseRule(const nlohmann::json& j, FaultRule& rule, std::string& error) {
  if (!j.is_object() || !j.contains("action") || !j["action"].is_string()) {
    error = "every fault needs an \"action\"";
    return false;
  }
  std::string action = j["action"].get<std::string>();
  bool known = false;
  for (const ActionName& a : kActionNames) {
    if (action == a.name) {
      rule.action = a.action;
      known = true;
    }
  }
  if (action == "disconnect") {
    rule.action = FaultAction::Send;
    rule.id = REMOTE_DISCONNECT;
    known = true;
  }
  if (!known) {
    error = "unknown action \"" + action + "\"";
    return false;
  }
  uint32_t afterBuffers = 0, afterMessages = 0;
  // The chain stops at the first bad field and keeps its error text. "ms" and "result" share
  // rule.value; if both are given, "result" is read last and wins.
  bool ok = GetUnsigned(j, "connection", rule.connection, error) &&
            GetUnsigned(j, "after_buffers", afterBuffers, error) &&
            GetUnsigned(j, "after_messages", afterMessages, error) && GetMessageId(j, "of", rule.countedId, error) &&
            GetMessageId(j, "message", rule.id, error) && GetMessageId(j, "reply", rule.replyId, error) &&
            GetUnsigned(j, "ms", rule.value, error) && GetUnsigned(j, "result", rule.value, error);
  if (!ok) return false;
  if (j.contains("after_buffers") && j.contains("after_messages")) {
    error = "a fault has one trigger: \"after_buffers\" or \"after_messages\"";
    return false;
  }
  if (j.contains("after_buffers")) {
    rule.trigger = FaultTrigger::AfterBuffers;
    rule.count = afterBuffers;
  } else if (j.contains("after_messages")) {
    rule.trigger = FaultTrigger::AfterMessages;
    rule.count = afterMessages;
  }
  // The counters are raised before they are compared with count, so a count of 0 would not be met;
  // "after_messages": 0 therefore starts at once.
  if (rule.trigger != FaultTrigger::AtOnce && rule.count == 0) rule.trigger = FaultTrigger::AtOnce;
  if (rule.action == FaultAction::Send && rule.id == 0) {
    error = "\"send\" needs a \"message\"";
    return false;
  }
  if (rule.action == FaultAction::Hostile) {
    if (!j.contains("kind") || !j["kind"].is_string() ||
        !HostileKindFromText(j["kind"].get<std::string>(), rule.hostile)) {
      error = "\"hostile\" needs a known \"kind\"";
      return false;
    }
  }
  return true;
}

}  // namespace

// Separates actions done once from those that stay in force: Arm hands back the first sort,
// ArmedRule serves the second.
bool IsPointAction(FaultAction action) {
  return action == FaultAction::Send || action == FaultAction::Drop || action == FaultAction::Hostile;
}

void InitFaultState(FaultState& state, const std::vector<FaultRule>& rules, uint32_t connection) {
  state = FaultState{};
  for (const FaultRule& rule : rules) {
    if (rule.connection != 0 && rule.connection != connection) continue;
    state.rules.push_back(rule);
    // Standing rules without a trigger hold from here on. One-off rules stay unarmed so that
    // StartConnectionFaults can find and return them.
    state.armed.push_back(rule.trigger == FaultTrigger::AtOnce && !IsPointAction(rule.action));
    state.seen.push_back(0);
  }
}

std::vector<FaultRule> StartConnectionFaults(FaultState& state) {
  std::vector<FaultRule> started;
  for (size_t i = 0; i < state.rules.size(); ++i) {
    // After InitFaultState just the one-off rules pass this test; arming them makes a second call
    // return nothing.
    if (!state.armed[i] && state.rules[i].trigger == FaultTrigger::AtOnce) Arm(state, i, started);
  }
  return started;
}

std::vector<FaultRule> CountReceivedMessage(FaultState& state, uint16_t id) {
  std::vector<FaultRule> started;
  for (size_t i = 0; i < state.rules.size(); ++i) {
    if (!state.armed[i] && ArmsWith(state.rules[i], id, state.seen[i])) Arm(state, i, started);
  }
  return started;
}

std::vector<FaultRule> CountCompletedBuffer(FaultState& state) {
  std::vector<FaultRule> started;
  // One counter serves all rules of the connection, so rules with counts 2 and 5 start at the
  // second and fifth buffer.
  ++state.buffers;
  for (size_t i = 0; i < state.rules.size(); ++i) {
    const FaultRule& rule = state.rules[i];
    if (!state.armed[i] && rule.trigger == FaultTrigger::AfterBuffers && state.buffers == rule.count) {
      Arm(state, i, started);
    }
  }
  return started;
}

// The first match in scenario order wins. The pointer goes into state.rules and is void once
// InitFaultState runs again on that state.
const FaultRule* ArmedRule(const FaultState& state, FaultAction action, uint16_t requestId) {
  for (size_t i = 0; i < state.rules.size(); ++i) {
    const FaultRule& rule = state.rules[i];
    if (state.armed[i] && rule.action == action && (rule.id == 0 || rule.id == requestId)) return &rule;
  }
  return nullptr;
}

std::vector<uint8_t> BuildBareMessage(uint16_t id) {
  std::vector<uint8_t> bytes(ClientToServerMessageSize(id), 0);
  PutWireU16(bytes.data(), id);
  return bytes;
}

std::vector<uint8_t> BuildHostileMessage(HostileKind kind) {
  ZELREMOTEWIMDATA chunk;
  chunk.dwFlags = 1;
  switch (kind) {
    case HostileKind::UnknownId: {
      std::vector<uint8_t> bytes(2);
      PutWireU16(bytes.data(), kUnknownHostileId);
      return bytes;
    }
    case HostileKind::OversizeChunk:
      chunk.ulTotalSizeOfData = 4000;
      chunk.usActualBufferSize = 2000;
      chunk.dwBytesRecorded = 2000;
      return EncodeRecorded(chunk);
    case HostileKind::OffsetBeyondTotal:
      chunk.ulTotalSizeOfData = 1000;
      chunk.ulBytesSent = 5000;
      chunk.usActualBufferSize = 100;
      chunk.dwBytesRecorded = 1000;
      return EncodeRecorded(chunk);
    case HostileKind::HugeTotal:
      // This is 16 short of 2^32, so a 32-bit sum that adds a chunk of 16 bytes or more wraps
      // round to a small value.
      chunk.ulTotalSizeOfData = 0xFFFFFFF0u;
      chunk.usActualBufferSize = REMOTEWIDM_WIM_DATA_CHUNK_SIZE;
      chunk.dwBytesRecorded = REMOTEWIDM_WIM_DATA_CHUNK_SIZE;
      return EncodeRecorded(chunk);
    case HostileKind::BytesRecordedOverflow:
      chunk.ulTotalSizeOfData = 100;
      chunk.usActualBufferSize = 100;
      // 100 bytes complete the block, yet this field claims 1048576.
      chunk.dwBytesRecorded = 1u << 20;
      return EncodeRecorded(chunk);
    case HostileKind::SpuriousWomDone: {
      ZELREMOTEWOMDONE done;
      // The server ANDs these flags into the application's, so all ones clear none of them.
      done.dwFlags = 0xFFFFFFFFu;
      std::vector<uint8_t> bytes(ZELREMOTEWOMDONE::kWireSize);
      EncodeTo(done, bytes.data());
      return bytes;
    }
  }
  return {};
}

// The two pairs swap, and the three REMOTEWIDM level and time queries rotate: GETVORLEVEL,
// GETEOSLEVEL, GETEOSTIME and back. An id not listed comes back unchanged.
uint16_t SiblingGetId(uint16_t id) {
  switch (id) {
    case REMOTEWODM_GETSPEED:
      return REMOTEWODM_GETTONE;
    case REMOTEWODM_GETTONE:
      return REMOTEWODM_GETSPEED;
    case REMOTEWIDM_GETVORLEVEL:
      return REMOTEWIDM_GETEOSLEVEL;
    case REMOTEWIDM_GETEOSLEVEL:
      return REMOTEWIDM_GETEOSTIME;
    case REMOTEWIDM_GETEOSTIME:
      return REMOTEWIDM_GETVORLEVEL;
    case REMOTEWODM_GETNUMDEVS:
      return REMOTEWIDM_GETNUMDEVS;
    case REMOTEWIDM_GETNUMDEVS:
      return REMOTEWODM_GETNUMDEVS;
    default:
      return id;
  }
}

bool HostileKindFromText(const std::string& text, HostileKind& kind) {
  for (const HostileName& h : kHostileNames) {
    if (text == h.name) {
      kind = h.kind;
      return true;
    }
  }
  return false;
}

const char* HostileKindName(HostileKind kind) {
  for (const HostileName& h : kHostileNames) {
    if (h.kind == kind) return h.name;
  }
  return "unknown";
}

const char* FaultActionName(FaultAction action) {
  for (const ActionName& a : kActionNames) {
    if (a.action == action) return a.name;
  }
  return "unknown";
}

bool MessageIdFromText(const std::string& text, uint16_t& id) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long number = strtoul(text.c_str(), &end, 10);
  // The whole text was a number; it is not checked against the known ids, so a scenario can use
  // one the protocol lacks. Text such as "12x" stops early and is tried as a name.
  if (*end == '\0') {
    // 70000 is refused, and so is a number too long for strtoul, which then returns its largest
    // value.
    if (number > UINT16_MAX) return false;
    id = (uint16_t)number;
    return true;
  }
  // The 32-bit counter lets the loop end even if REMOTE_END were 65535, where a 16-bit one would
  // wrap to 0.
  for (uint32_t candidate = 0; candidate <= REMOTE_END; ++candidate) {
    if (IsKnownMessageId((uint16_t)candidate) && text == RemoteMessageName((uint16_t)candidate)) {
      id = (uint16_t)candidate;
      return true;
    }
  }
  return false;
}

bool LoadScenarioFile(const std::string& path, std::vector<FaultRule>& rules, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read scenario " + path;
    return false;
  }
  nlohmann::json scenario = nlohmann::json::parse(in, nullptr, false);
  if (scenario.is_discarded() || !scenario.is_object()) {
    error = "scenario " + path + " is not a JSON object";
    return false;
  }
  if (!scenario.contains("faults")) return true;
  if (!scenario["faults"].is_array()) {
    error = "\"faults\" must be an array";
    return false;
  }
  for (const nlohmann::json& j : scenario["faults"]) {
    FaultRule rule;
    if (!ParseRule(j, rule, error)) {
      error = std::string("scenario ").append(path).append(": ").append(error);
      return false;
    }
    // Rules are appended as they are read, so those before a bad one are already in the list when
    // the load fails.
    rules.push_back(rule);
  }
  return true;
}
