// The channel reader: the one buffered reader of the virtual channel, which
// reads it in chunks of 2540 bytes.
#pragma once

#include <windows.h>

#include "BufferedReader.h"

class AudioServerReader : public BufferedReader {
 public:
  AudioServerReader();
  bool ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) override;
  // Drops the buffered bytes when the channel they came from has been
  // replaced, before they could be handed out as the new channel's.
  void DropBytesOfAReplacedChannel();
};

extern AudioServerReader channelReader;

// The channel handle of the last chunk read.
HANDLE LastReadChannel();
