#include "RemoteInstance.h"

ZELREMOTEINSTANCE zelRemoteInstance;
uint8_t g_byRemoteRecvBuffer[kRemoteRecvBufferSize];
RECORDEDDATAELEMENT* pRecordedDataList;
