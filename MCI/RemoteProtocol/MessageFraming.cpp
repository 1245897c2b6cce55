// The cutting of the client's byte stream into messages: the id, then the
// content whose size the id fixes. The caller logs what the read came to.
#include "RemoteProtocol.h"

namespace {

// Reads and drops the content of a refused message, a buffer's worth at a time.
bool DrainContent(ExactSizeReader& reader, uint8_t* scratch, uint32_t scratchSize, uint32_t contentSize) {
  while (contentSize > 0) {
    uint32_t piece = contentSize < scratchSize ? contentSize : scratchSize;
    if (!reader.ReadExact(scratch, piece)) return false;
    contentSize -= piece;
  }
  return true;
}

}  // namespace

ZELFRAMEDMESSAGE ReadOneMessage(ExactSizeReader& reader, uint8_t* buffer, uint32_t readBufferSize) {
  ZELFRAMEDMESSAGE framed;
  if (readBufferSize < ZELREMOTEHEADSHORT::kWireSize) {
    framed.outcome = FramingOutcome::BufferTooSmall;
    framed.neededSize = ZELREMOTEHEADSHORT::kWireSize;
    return framed;
  }
  // The id is looked at and the message taken whole, so that a message whose
  // content is late (a read that timed out half way) is read again from its
  // id, not taken for a message that starts inside its content.
  if (!reader.PeekExact(buffer, ZELREMOTEHEADSHORT::kWireSize)) {
    framed.outcome = FramingOutcome::IdUnread;
    return framed;
  }
  uint32_t contentSize = GetAudioMessageContentSize(GetWireU16(buffer));
  uint32_t wholeSize = contentSize + ZELREMOTEHEADSHORT::kWireSize;
  if (readBufferSize < wholeSize) {
    framed.neededSize = wholeSize;
    if (!reader.ReadExact(buffer, ZELREMOTEHEADSHORT::kWireSize)) {
      framed.outcome = FramingOutcome::RefusedUndrained;
      return framed;
    }
    framed.outcome = DrainContent(reader, buffer, readBufferSize, contentSize) ? FramingOutcome::RefusedDrained
                                                                               : FramingOutcome::RefusedUndrained;
    return framed;
  }
  if (!reader.ReadExact(buffer, wholeSize)) {
    framed.outcome = FramingOutcome::ContentUnread;
    return framed;
  }
  framed.outcome = FramingOutcome::MessageRead;
  framed.messageLength = wholeSize;
  return framed;
}
