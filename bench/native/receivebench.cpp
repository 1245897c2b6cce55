// receivebench: the driver's own work per buffer, without the channel's system
// calls. The receive path (channel reader in 2540-byte chunks, message walk,
// reassembly, delivery into the application's buffer) is fed from memory, and
// the playback block of a buffer is built and cut into its messages as
// WODM_WRITE does. Built with -O2 and no sanitizers, natively (with the log
// calls returning at once, as below the level) and for Windows (under Wine:
// Wine's heap and the log stand-in at its level).
//
//   receivebench [buffers]
//
// Prints nanoseconds per buffer and what that comes to per hour of dictation
// at 22,050 Hz 16-bit mono in 4410-byte buffers (10 buffers a second).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "BufferedReader.h"
#include "ClientBlocks.h"
#include "DeviceLife.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"

namespace {

constexpr uint32_t kBufferBytes = 4410;
constexpr uint32_t kChunk = REMOTE_RECV_BUFFER_SIZE;
constexpr double kBuffersPerHour = 3600.0 * 44100 / kBufferBytes;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The client's bytes for one recorded buffer, served again and again: whole
// 2540-byte chunks of the stream (data waiting) or one message a read (each
// message arriving on its own).
class MemoryChannel final : public BufferedReader {
 public:
  MemoryChannel(std::vector<uint8_t> stream, uint32_t messageSize, bool perMessage)
      : BufferedReader(kChunk), stream_(std::move(stream)), messageSize_(messageSize), perMessage_(perMessage) {}
  ~MemoryChannel() = default;

  bool ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) override {
    uint32_t left = static_cast<uint32_t>(stream_.size()) - at_;
    uint32_t take = std::min(bufferSize, left);
    if (perMessage_) take = std::min(take, messageSize_ - at_ % messageSize_);
    memcpy(buffer, stream_.data() + at_, take);
    at_ = (at_ + take) % static_cast<uint32_t>(stream_.size());
    readLength = take;
    return true;
  }

 private:
  std::vector<uint8_t> stream_;
  uint32_t messageSize_;
  bool perMessage_;
  uint32_t at_ = 0;
};

// The application: every returned buffer is queued again at once.
struct Requeue final : ReceiveEffects {
  void Queue(ZELWAVEHDR* header) {
    if (!EnqueueWavHdr(header)) abort();
  }
  void Notify(uint32_t message, uintptr_t param1) override {
    if (message != kCallbackWimData) return;
    ++returned;
    auto* header = reinterpret_cast<ZELWAVEHDR*>(param1);
    header->dwFlags = 0;
    header->dwBytesRecorded = 0;
    Queue(header);
  }
  void SignalGetMsgEvent() override {}
  long returned = 0;
};

// The channel as the driver's framing reads it.
class MemorySource final : public ExactSizeReader {
 public:
  explicit MemorySource(MemoryChannel& channel) : channel_(channel) {}
  bool ReadExact(uint8_t* buffer, uint32_t size) override {
    uint32_t n = 0;
    return channel_.Read(buffer, size, n);
  }
  bool PeekExact(uint8_t* buffer, uint32_t size) override {
    uint32_t n = 0;
    return channel_.Peek(buffer, size, n);
  }

 private:
  MemoryChannel& channel_;
};

// One message through the framing and the walk, as the receiver thread does.
bool ReceiveOne(MemorySource& source, uint8_t* buffer, Requeue& effects) {
  ZELFRAMEDMESSAGE framed = ReadOneMessage(source, buffer, REMOTE_RECV_READ_LIMIT);
  if (framed.outcome != FramingOutcome::MessageRead) return false;
  HandleReceivedMessages(buffer, framed.messageLength, effects);
  memset(buffer, 0, kRemoteRecvBufferSize);
  return true;
}

double RecordNsPerBuffer(long buffers, bool perMessage) {
  DiscardQueuedState();
  ClearRemoteInstance();
  DeviceLoaded();
  DeviceBeginOpening();
  DeviceOpened();
  zelRemoteInstance.uDeviceType = kDeviceWaveIn;
  zelRemoteInstance.dwCallback = 1;

  std::vector<uint8_t> samples(kBufferBytes, 0x11);
  ZELRECORDEDBLOCKINFO info;
  info.dwFlags = 3;
  info.dwBytesRecorded = kBufferBytes;
  std::vector<uint8_t> stream;
  auto messages = BuildRecordedMessages(info, samples.data(), kBufferBytes);
  for (auto& m : messages) stream.insert(stream.end(), m.begin(), m.end());
  MemoryChannel channel(stream, ZELREMOTEWIMDATA::kWireSize, perMessage);
  MemorySource source(channel);

  Requeue effects;
  std::vector<std::vector<uint8_t>> data(8, std::vector<uint8_t>(kBufferBytes));
  std::vector<ZELWAVEHDR> headers(8);
  for (size_t i = 0; i < headers.size(); ++i) {
    memset(&headers[i], 0, sizeof headers[i]);
    headers[i].lpData = data[i].data();
    headers[i].dwBufferLength = kBufferBytes;
    effects.Queue(&headers[i]);
  }
  std::vector<uint8_t> buffer(kRemoteRecvBufferSize);
  double start = Now();
  for (long m = 0; m < buffers * static_cast<long>(messages.size()); ++m)
    if (!ReceiveOne(source, buffer.data(), effects)) return -1;
  double seconds = Now() - start;
  DiscardQueuedState();
  if (effects.returned != buffers) {
    fprintf(stderr, "receivebench: %ld buffers returned of %ld\n", effects.returned, buffers);
    return -1;
  }
  return seconds * 1e9 / buffers;
}

// The block and messages of one playback buffer, as WODM_WRITE makes them.
double PlaybackNsPerBuffer(long buffers) {
  std::vector<uint8_t> samples(kBufferBytes, 0x22);
  WAVEHDR32 image;
  image.dwBufferLength = kBufferBytes;
  uint32_t blockSize = PlaybackBlockSize(kBufferBytes);
  uint8_t message[ZELREMOTEWODMWRITE::kWireSize];
  unsigned checksum = 0;
  double start = Now();
  for (long b = 0; b < buffers; ++b) {
    auto* block = static_cast<uint8_t*>(malloc(blockSize));
    if (!block || !WritePlaybackBlock(image, samples.data(), block, blockSize)) return -1;
    ZELREMOTEWODMWRITE chunk;
    for (uint32_t offset = 0; offset < blockSize; offset += REMOTEWODM_WRITE_CHUNK_SIZE) {
      MakePlaybackChunk(block, blockSize, offset, chunk);
      EncodeTo(chunk, message);
      checksum += message[sizeof message / 2];
    }
    free(block);
  }
  double seconds = Now() - start;
  if (checksum == 1) fprintf(stderr, " ");  // keeps the work from being optimised away
  return seconds * 1e9 / buffers;
}

void Print(const char* name, double ns) {
  printf("%-58s %9.0f ns  %7.3f s per hour\n", name, ns, ns * kBuffersPerHour / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  long buffers = argc > 1 ? atol(argv[1]) : 200000;
  printf("receivebench: the driver's own work per 4410-byte buffer (%ld buffers, %.0f buffers an hour)\n", buffers,
         kBuffersPerHour);
  double stream = RecordNsPerBuffer(buffers, false);
  double single = RecordNsPerBuffer(buffers, true);
  double play = PlaybackNsPerBuffer(buffers);
  if (stream < 0 || single < 0 || play < 0) return 1;
  Print("record: 3 messages read, reassembled, delivered (stream)", stream);
  Print("record: the same, each message arriving alone", single);
  Print("playback: block built and cut into its 3 messages", play);
  return 0;
}
