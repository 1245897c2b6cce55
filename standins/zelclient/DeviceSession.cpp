/*
 * Answers the server's requests about the device: open with format negotiation, close, start,
 * reset, and reading or changing its settings. The state is in c.device, c.playback and c.record
 * under c.mutex, which the handlers take themselves and release before they send, as a send can
 * block while the playback and recording threads need the lock. Close and reset take the queues
 * off under the lock and return their contents after it; GiveUpDevice drops them. InitDeviceState
 * comes before all of these and takes no lock itself.
 */
#include "DeviceSession.h"

#include <stdio.h>

#include "ClientConfig.h"
#include "Connection.h"
#include "FormatNegotiation.h"
#include "Transcript.h"

namespace {

// Values for mmResult in the reply to REMOTE_OPEN, numbered as in the Windows multimedia API,
// where 0 is success.
constexpr uint32_t kMmSysErrError = 1;
constexpr uint32_t kMmSysErrBadDeviceId = 2;
constexpr uint32_t kMmSysErrAllocated = 4;
constexpr uint32_t kWavErrBadFormat = 32;

// Takes both queues off with the device's threads stopped; the caller then
// returns them, or drops them when the device is given up.
void TakeEverything(Connection& c, std::deque<PlaybackBlock>& blocks, std::deque<RecordBuffer>& buffers) {
  std::unique_lock<std::mutex> lock(c.mutex);
  blocks = TakeUnplayedBlocks(c, lock);
  buffers = TakeQueuedBuffers(c, lock);
  // Cleared in the same hold of the lock that empties the queues, so no thread sees recording
  // still started after the buffers are gone.
  c.record.started = false;
}

// The format is the negotiated one and may differ from request.wavFormat. The record source is
// made first and without the lock, since it may have to open a file; if that fails, the device
// state has not been touched. For wave-out the source stays null.
bool OpenDevice(Connection& c, const ZELREMOTEOPEN& request, const ZELWAVEFORMAT& format) {
  std::unique_ptr<AudioSource> source;
  if (request.uDeviceType == REMOTE_DEVICE_WAVE_IN) {
    std::string error;
    source = MakeRecordSource(c.config.recordSource, format, error);
    if (!source) {
      fprintf(stderr, "zelclient: connection %u: no record source: %s\n", c.number, error.c_str());
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  DeviceState& d = c.device;
  // The whole state changes in one hold of the lock, so the device's threads never see an open
  // device with the format or queues of the one before.
  d.bOpen = true;
  d.uDeviceType = request.uDeviceType;
  d.format = format;
  d.dwFlags = request.dwFlags;
  ++d.opens;
  ClearPlayback(c.playback);
  ClearRecording(c.record);
  c.record.source = std::move(source);
  ResetSpeechEvents(c.record.events, format);
  c.wake.notify_all();
  return true;
}

bool IsDeviceType(uint32_t type) { return type == REMOTE_DEVICE_WAVE_IN || type == REMOTE_DEVICE_WAVE_OUT; }

// The result an open_result fault forces, or `result`.
uint32_t ForcedOpenResult(Connection& c, uint32_t result) {
  // A forced 0 counts as well: an unsupported format under --bad-format would give 32, but with
  // --open-result 0 the device opens in the nearest format. The value is read under the lock
  // because the rule belongs to c.faults.
  std::lock_guard<std::mutex> lock(c.mutex);
  const FaultRule* forced = ArmedRule(c.faults, FaultAction::OpenResult, 0);
  return forced != nullptr ? forced->value : result;
}

// "Would the device open in this format exactly?" The reply carries the
// format as asked (a query never substitutes one) and the device, open or
// not, stays as it is.
void AnswerFormatQuery(Connection& c, const ZELREMOTEOPEN& request) {
  ZELREMOTEOPEN reply = request;
  reply.mmResult = ForcedOpenResult(c, IsSupportedFormat(c.config.formats, request.wavFormat) ? 0 : kWavErrBadFormat);
  // Comes after the forced result and overrides it, as in HandleOpen.
  if (!IsDeviceType(request.uDeviceType)) reply.mmResult = kMmSysErrBadDeviceId;
  DelayReply(c, REMOTE_OPEN);
  // Before the reply, so that a server which has read the reply finds it.
  TranscribeEvent(c.number, "format_query", "answered without opening the device");
  SendEncoded(c, reply);
}

}  // namespace

// The caller holds c.mutex, as ServeConnection does. This runs once per connection, not per open,
// so a speed or level the server has set outlasts a close and the next open.
void InitDeviceState(Connection& c) {
  DeviceState& d = c.device;
  d = DeviceState{};
  d.dwSpeed = c.config.speed;
  d.dwTone = c.config.tone;
  d.dwVorLevel = c.config.vorLevel;
  d.dwEosLevel = c.config.eosLevel;
  d.dwEosTime = c.config.eosTime;
}

void HandleOpen(Connection& c, const uint8_t* message) {
  ZELREMOTEOPEN request;
  Decode(message, ZELREMOTEOPEN::kWireSize, request);
  if (request.dwFlags & ZEL_WAVE_FORMAT_QUERY) {
    AnswerFormatQuery(c, request);
    return;
  }
  ZELREMOTEOPEN reply = request;
  bool supported = IsSupportedFormat(c.config.formats, request.wavFormat);
  // The substitute goes into the reply, which is how the server learns the format in use. With
  // --bad-format it is filled in too, but mmResult is then 32 and the device stays closed unless a
  // fault forces 0.
  if (!supported) reply.wavFormat = NearestSupportedFormat(c.config.formats, request.wavFormat);
  reply.mmResult = ForcedOpenResult(c, !supported && c.config.badFormat ? kWavErrBadFormat : 0);
  bool alreadyOpen = false;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    alreadyOpen = c.device.bOpen;
  }
  // These two refusals override a forced result, so --open-result 0 cannot open an unknown device
  // type or a device that is already open.
  if (!IsDeviceType(request.uDeviceType)) {
    reply.mmResult = kMmSysErrBadDeviceId;
  } else if (alreadyOpen) {
    reply.mmResult = kMmSysErrAllocated;
  }
  // The device is opened before the reply is sent, because a missing record source still has to
  // turn the result into an error. With a forced result of 4 this step is skipped and the server
  // just reads the 4.
  if (reply.mmResult == 0 && !OpenDevice(c, request, reply.wavFormat)) reply.mmResult = kMmSysErrError;
  DelayReply(c, REMOTE_OPEN);
  SendEncoded(c, reply);
}

void HandleClose(Connection& c, const uint8_t* /*message*/) {
  bool wasOpen = false;
  bool acknowledge = true;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    wasOpen = c.device.bOpen;
    // Only the acknowledgement is held back by this fault; the queues are still returned and the
    // device still closes.
    acknowledge = ArmedRule(c.faults, FaultAction::NoCloseAck, 0) == nullptr;
  }
  // Without an open device nobody on the server reads an acknowledgement;
  // it would be taken as the reply to the server's next request.
  if (!wasOpen) return;
  std::deque<PlaybackBlock> blocks;
  std::deque<RecordBuffer> buffers;
  TakeEverything(c, blocks, buffers);
  uint32_t playPosition, recordPosition;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Read after the queues have been taken off. The cast keeps the low 32 bits, so a position of
    // 4294967296 is reported as 0.
    playPosition = (uint32_t)c.playback.position;
    recordPosition = (uint32_t)c.record.position;
  }
  // Done without the lock, and before the acknowledgement, so that the server has its blocks and
  // buffers back by the time it reads that the close is complete.
  ReturnUnplayedBlocks(c, blocks, playPosition);
  ReturnQueuedBuffers(c, buffers, recordPosition);
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.device.bOpen = false;
    c.record.source.reset();
  }
  if (!acknowledge) return;
  DelayReply(c, REMOTE_CLOSE);
  ZELREMOTEHEADSHORT ack;
  ack.wMessageId = REMOTE_CLOSE;
  SendEncoded(c, ack);
}

// Ends the device without returning or acknowledging anything: what was queued is destroyed with
// the two locals. Since bOpen is then false, a REMOTE_CLOSE that arrives later gets no
// acknowledgement either.
void GiveUpDevice(Connection& c) {
  std::deque<PlaybackBlock> blocks;
  std::deque<RecordBuffer> buffers;
  TakeEverything(c, blocks, buffers);
  std::lock_guard<std::mutex> lock(c.mutex);
  c.device.bOpen = false;
  c.record.source.reset();
}

// The value belongs to the id asked for, and a wrong_reply fault changes only the id it is sent
// under: with a speed of 50, a faulty answer to GETSPEED carries 50 under another id. The settings
// can be read with no device open.
void HandleGet(Connection& c, uint16_t id) {
  uint32_t value = 0;
  uint16_t replyId = id;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    const DeviceState& d = c.device;
    switch (id) {
      case REMOTEWODM_GETSPEED:
        value = d.dwSpeed;
        break;
      case REMOTEWODM_GETTONE:
        value = d.dwTone;
        break;
      case REMOTEWIDM_GETVORLEVEL:
        value = d.dwVorLevel;
        break;
      case REMOTEWIDM_GETEOSLEVEL:
        value = d.dwEosLevel;
        break;
      case REMOTEWIDM_GETEOSTIME:
        value = d.dwEosTime;
        break;
      case REMOTEWODM_GETNUMDEVS:
        value = c.config.waveOutDevs;
        break;
      case REMOTEWIDM_GETNUMDEVS:
        value = c.config.waveInDevs;
        break;
      default:
        break;
    }
    const FaultRule* wrong = ArmedRule(c.faults, FaultAction::WrongReply, id);
    // A rule that names no reply id, which is 0, gets the one SiblingGetId picks for this request.
    if (wrong != nullptr) replyId = wrong->replyId ? wrong->replyId : SiblingGetId(id);
  }
  DelayReply(c, id);
  const char* fault = replyId != id ? "wrong_reply" : nullptr;
  // The layout goes by the id sent, not the one asked for, so that even a wrong reply is well
  // formed for its id.
  if (replyId == REMOTEWODM_GETNUMDEVS || replyId == REMOTEWIDM_GETNUMDEVS) {
    ZELREMOTENUMDEVS reply;
    reply.wMessageId = replyId;
    reply.dwNumDevs = value;
    SendEncoded(c, reply, fault);
  } else {
    ZELREMOTEVALUE reply;
    reply.wMessageId = replyId;
    reply.dwValue = value;
    SendEncoded(c, reply, fault);
  }
}

// Stores the value as received and sends no reply. An open device is not needed, and the lock
// keeps the change apart from what the device's threads read.
void HandleSet(Connection& c, const uint8_t* message) {
  ZELREMOTEVALUE set;
  Decode(message, ZELREMOTEVALUE::kWireSize, set);
  std::lock_guard<std::mutex> lock(c.mutex);
  DeviceState& d = c.device;
  switch (set.wMessageId) {
    case REMOTEWODM_SETSPEED:
      d.dwSpeed = set.dwValue;
      break;
    case REMOTEWODM_SETTONE:
      d.dwTone = set.dwValue;
      break;
    case REMOTEWIDM_SETVORLEVEL:
      d.dwVorLevel = set.dwValue;
      break;
    case REMOTEWIDM_SETEOSLEVEL:
      d.dwEosLevel = set.dwValue;
      break;
    case REMOTEWIDM_SETEOSTIME:
      d.dwEosTime = set.dwValue;
      break;
    case REMOTEWIDM_SETGRANULARITY:
      d.dwGranularity = set.dwValue;
      break;
    default:
      break;
  }
}

// Sends no reply; a start that does not fit the device is reported on stderr and changes nothing.
void HandleStart(Connection& c) {
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!c.device.bOpen || c.device.uDeviceType != REMOTE_DEVICE_WAVE_IN) {
    fprintf(stderr, "zelclient: connection %u: REMOTEWIDM_START without an open wave-in device\n", c.number);
    return;
  }
  StartRecording(c);
}

void HandleReset(Connection& c, uint16_t id) {
  bool playback = id == REMOTEWODM_RESET;
  std::deque<PlaybackBlock> blocks;
  std::deque<RecordBuffer> buffers;
  {
    std::unique_lock<std::mutex> lock(c.mutex);
    uint32_t type = playback ? REMOTE_DEVICE_WAVE_OUT : REMOTE_DEVICE_WAVE_IN;
    // A reset for the other direction, or with no device open, is ignored without a reply.
    if (!c.device.bOpen || c.device.uDeviceType != type) return;
    if (playback) {
      blocks = TakeUnplayedBlocks(c, lock);
      // Set in the same hold of the lock that takes the blocks, so blocks queued later count from
      // 0. The device stays open.
      c.playback.position = 0;
    } else {
      buffers = TakeQueuedBuffers(c, lock);
      // Buffers queued after the reset are not filled until another REMOTEWIDM_START.
      c.record.started = false;
      c.record.position = 0;
      ResetSpeechEvents(c.record.events, c.device.format);
    }
  }
  // Both calls are made after the lock is released; the queue of the direction not reset is empty
  // here. The position passed is 0, matching the one just set.
  ReturnUnplayedBlocks(c, blocks, 0);
  ReturnQueuedBuffers(c, buffers, 0);
}
