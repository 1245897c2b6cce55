// Faults the stand-in can be told to commit, per connection: a small table of
// rules, each an action and the point at which it starts.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class FaultAction {
  Send,        // send message `id` (bare id, zero content) once; REMOTE_DISCONNECT also gives up the device
  Drop,        // close the connection once, as a lost channel would
  NoCloseAck,  // never acknowledge REMOTE_CLOSE
  DelayReply,  // wait `value` ms before every reply (to request `id`, 0: every request)
  WrongReply,  // answer GET `id` (0: every GET) with message id `replyId` (0: a sibling GET)
  Hostile,     // send one malformed message of kind `hostile`
  OpenResult,  // answer every REMOTE_OPEN with mmResult `value`
};

enum class FaultTrigger {
  AtOnce,         // from the connection's start
  AfterBuffers,   // once `count` buffers have been played or recorded
  AfterMessages,  // once `count` messages (only those with id `countedId`, when set) were received
};

enum class HostileKind {
  UnknownId,              // a bare id the protocol does not know
  OversizeChunk,          // REMOTEWIDM_WIM_DATA with usActualBufferSize above 1550
  OffsetBeyondTotal,      // REMOTEWIDM_WIM_DATA whose ulBytesSent lies beyond ulTotalSizeOfData
  HugeTotal,              // first REMOTEWIDM_WIM_DATA chunk of a block of almost 4 GiB
  BytesRecordedOverflow,  // a complete block whose dwBytesRecorded exceeds it and any buffer
  SpuriousWomDone,        // REMOTEWODM_WOM_DONE for no buffer
};

struct FaultRule {
  FaultAction action = FaultAction::Send;
  uint32_t connection = 0;  // 1st, 2nd... connection; 0: every connection
  FaultTrigger trigger = FaultTrigger::AtOnce;
  uint32_t count = 0;
  uint16_t countedId = 0;
  uint16_t id = 0;
  uint16_t replyId = 0;
  uint32_t value = 0;
  HostileKind hostile = HostileKind::UnknownId;
};

// What one connection has seen of its rules.
struct FaultState {
  std::vector<FaultRule> rules;  // those that apply to this connection
  std::vector<bool> armed;
  std::vector<uint32_t> seen;  // messages counted per rule
  uint32_t buffers = 0;
};

void InitFaultState(FaultState& state, const std::vector<FaultRule>& rules, uint32_t connection);
// Arms the rules that hold from the start; returns the point rules among them.
std::vector<FaultRule> StartConnectionFaults(FaultState& state);
// Counts a received message; returns the point rules (Send, Drop, Hostile)
// that start with it. Standing rules with a trigger become armed.
std::vector<FaultRule> CountReceivedMessage(FaultState& state, uint16_t id);
// Counts a completed buffer, likewise.
std::vector<FaultRule> CountCompletedBuffer(FaultState& state);
// The armed standing rule of this action for a request, if any.
const FaultRule* ArmedRule(const FaultState& state, FaultAction action, uint16_t requestId);
bool IsPointAction(FaultAction action);

// The bytes of the malformed message of a kind.
std::vector<uint8_t> BuildHostileMessage(HostileKind kind);
// A message of this id as the client would send it, with a zero content.
std::vector<uint8_t> BuildBareMessage(uint16_t id);
// The GET that answers in place of this one under WrongReply with no replyId.
uint16_t SiblingGetId(uint16_t id);

bool HostileKindFromText(const std::string& text, HostileKind& kind);
const char* HostileKindName(HostileKind kind);
const char* FaultActionName(FaultAction action);
// A message name ("REMOTEWIDM_ERR") or a decimal id.
bool MessageIdFromText(const std::string& text, uint16_t& id);

// {"faults": [ {rule}, ... ]}; see README.md.
bool LoadScenarioFile(const std::string& path, std::vector<FaultRule>& rules, std::string& error);
