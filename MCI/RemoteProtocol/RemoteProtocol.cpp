// Framing of the channel's byte stream: the content size that each id fixes.
// Nothing here logs, so a peer can link it without the log library.
#include "RemoteProtocol.h"

namespace {

// Answers questions about message ids from a single size table, ContentSizeOf: whole sizes add the
// 2 bytes of the id, and an id is known when the table does not give this marker. The marker is
// needed because 0 is a real content size. The table holds the sizes the server reads, and
// ServerToClientMessageSize overrides the ids whose outgoing form differs. The table is constexpr,
// so a mismatch with the checked structures stops the build. Names come from a separate switch, so
// a new id has to be entered there too.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

// This list also decides CarriesValue, so an id added here gets both the 8-byte content and the
// ZELREMOTEVALUE layout.
constexpr bool IsValueMessage(uint16_t messageId) {
  switch (messageId) {
    case REMOTEWODM_SETSPEED:
    case REMOTEWODM_SETTONE:
    case REMOTEWODM_GETSPEED:
    case REMOTEWODM_GETTONE:
    case REMOTEWIDM_SETGRANULARITY:
    case REMOTEWIDM_SETVORLEVEL:
    case REMOTEWIDM_SETEOSLEVEL:
    case REMOTEWIDM_SETEOSTIME:
    case REMOTEWIDM_GETVORLEVEL:
    case REMOTEWIDM_GETEOSLEVEL:
    case REMOTEWIDM_GETEOSTIME:
      return true;
    default:
      return false;
  }
}

// Content bytes behind the id, or kUnknown.
constexpr uint32_t ContentSizeOf(uint16_t messageId) {
  // 4 reserved bytes and the value at wire offset 6; with the id that makes the 10 bytes of
  // ZELREMOTEVALUE.
  if (IsValueMessage(messageId)) return 4 + 4;
  switch (messageId) {
    case REMOTE_OPEN:
      return 52;
    // This is the client's acknowledgement, a bare id. The server's close request is longer and is
    // sized in ServerToClientMessageSize.
    case REMOTE_CLOSE:
    case REMOTEWIDM_RTV:
    case REMOTEWODM_RTV:
    case REMOTEWIDM_ERR:
    case REMOTEWODM_ERR:
    case REMOTE_DISCONNECT:
    case REMOTE_LOAD:
    case REMOTE_END:
      return 0;
    case REMOTEWODM_WRITE:
      // The data starts at wire offset 16 and takes 1584 bytes, which leaves 2 more before the
      // message ends at 1602.
      return 1600;
    case REMOTEWODM_RESET:
    // The 4 bytes are the device count in the reply; the request carries no content.
    case REMOTEWODM_GETNUMDEVS:
    case REMOTEWIDM_RESET:
    case REMOTEWIDM_START:
    case REMOTEWIDM_GETNUMDEVS:
    case REMOTEWIDM_VOR:
    case REMOTEWIDM_EOS:
      return 4;
    case REMOTEWODM_WOM_DONE:
      return 28;
    case REMOTEWIDM_ADDBUFFER:
      return 44;
    case REMOTEWIDM_WIM_DATA:
      // 48 bytes of fields, id included, and 1550 of data make 1598; less the id, 1596.
      return 1596;
    case REMOTEWIDM_WIM_DATA_SHORT:
      // Content without the id, so the whole message is 50 bytes. It is not the same 48 as
      // REMOTEWIDM_WIM_DATA_HEAD_SIZE, which counts the id.
      return 48;
    default:
      return kUnknown;
  }
}

// The unknown case is split off because kUnknown + 2 would wrap to 1. An unknown id counts as a
// bare id of 2 bytes.
constexpr uint32_t WholeSizeOf(uint16_t messageId) {
  return ContentSizeOf(messageId) == kUnknown ? 2 : ContentSizeOf(messageId) + 2;
}

// The table and the structures describe the same bytes.
static_assert(WholeSizeOf(REMOTE_OPEN) == ZELREMOTEOPEN::kWireSize, "REMOTE_OPEN");
// Compared with the bare id, not with ZELREMOTECLOSE, because the table holds the receiving side.
static_assert(WholeSizeOf(REMOTE_CLOSE) == ZELREMOTEHEADSHORT::kWireSize, "REMOTE_CLOSE ack");
static_assert(WholeSizeOf(REMOTEWODM_WRITE) == ZELREMOTEWODMWRITE::kWireSize, "REMOTEWODM_WRITE");
static_assert(WholeSizeOf(REMOTEWODM_RESET) == ZELREMOTECOMMAND::kWireSize, "REMOTEWODM_RESET");
static_assert(WholeSizeOf(REMOTEWIDM_START) == ZELREMOTECOMMAND::kWireSize, "REMOTEWIDM_START");
static_assert(WholeSizeOf(REMOTEWODM_WOM_DONE) == ZELREMOTEWOMDONE::kWireSize, "WOM_DONE");
static_assert(WholeSizeOf(REMOTEWODM_GETSPEED) == ZELREMOTEVALUE::kWireSize, "GETSPEED");
static_assert(WholeSizeOf(REMOTEWODM_GETNUMDEVS) == ZELREMOTENUMDEVS::kWireSize, "NUMDEVS reply");
static_assert(WholeSizeOf(REMOTEWIDM_ADDBUFFER) == ZELREMOTEWIDMADDBUFFER::kWireSize, "ADDBUFFER");
static_assert(WholeSizeOf(REMOTEWIDM_WIM_DATA) == ZELREMOTEWIMDATA::kWireSize, "WIM_DATA");
static_assert(WholeSizeOf(REMOTEWIDM_WIM_DATA_SHORT) == ZELREMOTEWIMDATASHORT::kWireSize, "SHORT");
static_assert(WholeSizeOf(REMOTEWIDM_VOR) == ZELREMOTEPARAM::kWireSize, "VOR");
// 1598 against a limit of 1600. REMOTEWODM_WRITE, at 1602, is over it but travels only towards the
// client.
static_assert(WholeSizeOf(REMOTEWIDM_WIM_DATA) <= REMOTE_RECV_READ_LIMIT, "largest client message");

}  // namespace

bool CarriesValue(uint16_t messageId) { return IsValueMessage(messageId); }

// A result of 0 is ambiguous: REMOTE_LOAD has no content, and an unknown id gives 0 as well.
// IsKnownMessageId tells them apart.
uint32_t AudioMessageContentSize(uint16_t messageId) {
  uint32_t size = ContentSizeOf(messageId);
  return size == kUnknown ? 0 : size;
}

bool IsKnownMessageId(uint16_t messageId) { return ContentSizeOf(messageId) != kUnknown; }

uint32_t ClientToServerMessageSize(uint16_t messageId) { return WholeSizeOf(messageId); }

// The close request is 10 bytes here against 2 from the client; a device-count request is 2
// against the reply's 6.
uint32_t ServerToClientMessageSize(uint16_t messageId) {
  switch (messageId) {
    case REMOTE_CLOSE:
      return ZELREMOTECLOSE::kWireSize;
    case REMOTEWODM_GETNUMDEVS:
    case REMOTEWIDM_GETNUMDEVS:
      return ZELREMOTEHEADSHORT::kWireSize;
    default:
      return WholeSizeOf(messageId);
  }
}

bool IsReplyMessage(uint16_t wMessageId) {
  switch (wMessageId) {
    case REMOTE_OPEN:
    case REMOTE_CLOSE:
    case REMOTEWODM_GETSPEED:
    case REMOTEWODM_GETTONE:
    case REMOTEWODM_GETNUMDEVS:
    case REMOTEWIDM_GETNUMDEVS:
    case REMOTEWIDM_GETVORLEVEL:
    case REMOTEWIDM_GETEOSLEVEL:
    case REMOTEWIDM_GETEOSTIME:
      return true;
    default:
      return false;
  }
}

// On false messageId keeps its old value. True says only that two bytes were there, not that the
// id is known.
bool ReadMessageId(const uint8_t* data, size_t length, uint16_t& messageId) {
  if (data == nullptr || length < ZELREMOTEHEADSHORT::kWireSize) return false;
  messageId = GetWireU16(data);
  return true;
}

// Returns string literals, so the result is never null, stays valid and must not be freed.
const char* RemoteMessageName(uint16_t messageId) {
  switch (messageId) {
    case REMOTE_OPEN:
      return "REMOTE_OPEN";
    case REMOTE_CLOSE:
      return "REMOTE_CLOSE";
    case REMOTEWODM_WRITE:
      return "REMOTEWODM_WRITE";
    case REMOTEWODM_RESET:
      return "REMOTEWODM_RESET";
    case REMOTEWODM_WOM_DONE:
      return "REMOTEWODM_WOM_DONE";
    case REMOTEWODM_SETSPEED:
      return "REMOTEWODM_SETSPEED";
    case REMOTEWODM_SETTONE:
      return "REMOTEWODM_SETTONE";
    case REMOTEWODM_GETSPEED:
      return "REMOTEWODM_GETSPEED";
    case REMOTEWODM_GETTONE:
      return "REMOTEWODM_GETTONE";
    case REMOTEWODM_GETNUMDEVS:
      return "REMOTEWODM_GETNUMDEVS";
    case REMOTEWIDM_ADDBUFFER:
      return "REMOTEWIDM_ADDBUFFER";
    case REMOTEWIDM_RESET:
      return "REMOTEWIDM_RESET";
    case REMOTEWIDM_WIM_DATA:
      return "REMOTEWIDM_WIM_DATA";
    case REMOTEWIDM_START:
      return "REMOTEWIDM_START";
    case REMOTEWIDM_SETGRANULARITY:
      return "REMOTEWIDM_SETGRANULARITY";
    case REMOTEWIDM_SETVORLEVEL:
      return "REMOTEWIDM_SETVORLEVEL";
    case REMOTEWIDM_SETEOSLEVEL:
      return "REMOTEWIDM_SETEOSLEVEL";
    case REMOTEWIDM_SETEOSTIME:
      return "REMOTEWIDM_SETEOSTIME";
    case REMOTEWIDM_GETNUMDEVS:
      return "REMOTEWIDM_GETNUMDEVS";
    case REMOTEWIDM_GETVORLEVEL:
      return "REMOTEWIDM_GETVORLEVEL";
    case REMOTEWIDM_GETEOSLEVEL:
      return "REMOTEWIDM_GETEOSLEVEL";
    case REMOTEWIDM_GETEOSTIME:
      return "REMOTEWIDM_GETEOSTIME";
    case REMOTEWIDM_VOR:
      return "REMOTEWIDM_VOR";
    case REMOTEWIDM_EOS:
      return "REMOTEWIDM_EOS";
    case REMOTEWIDM_RTV:
      return "REMOTEWIDM_RTV";
    case REMOTEWODM_RTV:
      return "REMOTEWODM_RTV";
    case REMOTEWIDM_ERR:
      return "REMOTEWIDM_ERR";
    case REMOTEWODM_ERR:
      return "REMOTEWODM_ERR";
    case REMOTEWIDM_WIM_DATA_SHORT:
      return "REMOTEWIDM_WIM_DATA_SHORT";
    case REMOTE_DISCONNECT:
      return "REMOTE_DISCONNECT";
    case REMOTE_LOAD:
      return "REMOTE_LOAD";
    case REMOTE_END:
      return "REMOTE_END";
    default:
      return "unknown";
  }
}
