// The server's framing step, which logs every id it is asked about.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "ZelLog.h"

#include "RemoteProtocol.h"

uint32_t GetAudioMessageContentSize(uint16_t messageId) {
  LOG_TRACE_VALUE("messageId", "%u", (unsigned)messageId);
  if (!IsKnownMessageId(messageId)) {
    LOG_ERROR_CODE(messageId, "unknown messageId");
    return 0;
  }
  return AudioMessageContentSize(messageId);
}
