#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "WAVEWRIT.h"

#include <stdlib.h>

#include "DeviceLife.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "Server.h"
#include "ZelLog.h"

static_assert(sizeof(WAVEHDR) == sizeof(ZELWAVEHDR), "the record sees the application's WAVEHDR");
static_assert(offsetof(WAVEHDR, dwFlags) == offsetof(ZELWAVEHDR, dwFlags), "dwFlags where the record expects it");
static_assert(offsetof(WAVEHDR, dwBytesRecorded) == offsetof(ZELWAVEHDR, dwBytesRecorded), "dwBytesRecorded too");

// Buffers are queued and sent one at a time: the chunks of two playback
// blocks must not mix on the channel, nor a command or a setting come
// between them, and the queue's order must be the order in which the client
// hears of the buffers. A failed send hands the queued
// headers back once the lock is given back (DriverLockGuard), so an
// application whose callback takes its own lock, which another of its
// threads holds while it queues a buffer, cannot deadlock against it.
RankedMutex& WriteLock() {
  static RankedMutex lock(LockRank::Write, "write");
  return lock;
}

namespace {

WAVEHDR32 ImageOf(const WAVEHDR& header) {
  WAVEHDR32 image;
  image.dwBufferLength = header.dwBufferLength;
  image.dwBytesRecorded = header.dwBytesRecorded;
  image.dwFlags = header.dwFlags;
  image.dwLoops = header.dwLoops;
  return image;
}

void LogHeader(const WAVEHDR* header) {
  LOG_TRACE_VALUE("WaveHdr->WaveHdr: ", "%p", header);
  LOG_TRACE_VALUE("WaveHdr->BufferLength: ", "%u", header->dwBufferLength);
  LOG_TRACE_VALUE("WaveHdr->Flags: ", "%x", header->dwFlags);
  LOG_VALUE("lpData", "%p", header->lpData);
  LOG_VALUE("dwBufferLength", "%u", header->dwBufferLength);
  LOG_VALUE("dwFlags", "%x", header->dwFlags);
  LOG_VALUE("dwLoops", "%u", header->dwLoops);
}

// An enqueue logs the headers it passes on its way to the tail.
struct LoggedWalk final : WavHdrListWalk {
  void Walking() override { LOG_MESSAGE("***Going throug record wavhdr entries***"); }
  void Passed(const ZELWAVEHDR* queued) override { LOG_VALUE("pOriginalWavHdr", "%p", queued); }
};

ZELWAVEHDR* AsQueued(LPWAVEHDR header) { return reinterpret_cast<ZELWAVEHDR*>(header); }

MMRESULT SendPlaybackBuffer(LPWAVEHDR header, const WAVEHDR32& image) {
  uint32_t blockSize = PlaybackBlockSize(header->dwBufferLength);
  const auto* samples = reinterpret_cast<const uint8_t*>(header->lpData);
  if (blockSize == 0 || (samples == nullptr && header->dwBufferLength != 0)) {
    LOG_ERROR_CODE(header->dwBufferLength, "insufficient memory when allocating playback block");
    // Its message never left: the header goes back to the caller with the
    // result, as it was handed in (AfterFailedSend).
    return MMSYSERR_NOMEM;
  }
  // Each message's chunk is taken from the header and the samples where they
  // stand: no block of its own.
  ZELREMOTEWODMWRITE chunk;
  std::array<uint8_t, ZELREMOTEWODMWRITE::kWireSize> message;
  for (uint32_t offset = 0; offset < blockSize; offset += REMOTEWODM_WRITE_CHUNK_SIZE) {
    MakePlaybackChunkOf(image, samples, offset, chunk);
    EncodeTo(chunk, message.data());
    if (!SrvSendCommand(message.data(), nullptr, ZELREMOTEWODMWRITE::kWireSize)) return MMSYSERR_ERROR;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT AnnounceRecordBuffer(const WAVEHDR32& image, DWORD dwWaveHdrSize) {
  ZELREMOTEWIDMADDBUFFER message;
  message.wavHdr = image;
  message.dwWaveHdrSize = dwWaveHdrSize;
  auto bytes = Encode(message);
  return SrvSendCommand(bytes.data(), nullptr, ZELREMOTEWIDMADDBUFFER::kWireSize) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

// A header whose message did not go out comes back exactly once: by the
// call's result or by a callback, never both, and never by a callback after
// the result said it was the application's again.
// - Still queued (a short write, or a loss whose flush has not come yet): it
//   is taken off the queue and goes back with the error, as it was handed in.
// - Handed back by a flush on this thread: its callback is made before the
//   call returns, and the error stands.
// - Handed back by the receiver thread's flush (the channel went under both
//   at once): its callback comes from the delivery thread, perhaps after this
//   call has returned. The header is the driver's until then, so the call
//   reports it taken; the callback says it came back unfinished.
MMRESULT AfterFailedSend(LPWAVEHDR header, DWORD dwFlagsHandedIn, MMRESULT error) {
  if (RemoveWavHdr(AsQueued(header))) {
    header->dwFlags = dwFlagsHandedIn;
    return error;
  }
  if (ThreadKeepsCallbackWith(reinterpret_cast<DWORD_PTR>(header))) return error;
  LOG_ERROR_TEXT("Buffer not sent: handed back with the device's flush");
  return MMSYSERR_NOERROR;
}

// Queues the header, marked as queued. The client is told of the header as
// the application handed it in (image), before the driver's marks.
MMRESULT QueueHeader(DWORD uDeviceType, LPWAVEHDR header, DWORD dwWaveHdrSize) {
  if (IsWavHdrQueued(AsQueued(header))) {
    // Queued twice it would come back twice.
    LOG_ERROR_CODE(WAVERR_STILLPLAYING, "WaveWrite of a header that is still queued");
    return WAVERR_STILLPLAYING;
  }
  WAVEHDR32 image = ImageOf(*header);
  MarkHeaderQueued(AsQueued(header));
  LoggedWalk walk;
  if (!EnqueueWavHdr(AsQueued(header), &walk)) {
    header->dwFlags = image.dwFlags;
    LOG_ERROR_CODE(0, "insufficient memory when allocating wave hdr list element");
    return MMSYSERR_NOMEM;
  }
  MMRESULT result =
      uDeviceType == kDeviceWaveOut ? SendPlaybackBuffer(header, image) : AnnounceRecordBuffer(image, dwWaveHdrSize);
  return result == MMSYSERR_NOERROR ? result : AfterFailedSend(header, image.dwFlags, result);
}

// A command goes out between two playback blocks, never between the chunks
// of one (the client would act on it with a block half received).
bool SendCommand(uint16_t id) {
  ZELREMOTECOMMAND command;
  command.wMessageId = id;
  auto bytes = Encode(command);
  DriverLockGuard writing(WriteLock());
  return SrvSendCommand(bytes.data(), nullptr, ZELREMOTECOMMAND::kWireSize);
}

}  // namespace

MMRESULT WaveWrite(DWORD uDeviceType, LPWAVEHDR lpWaveHdr, DWORD dwWaveHdrSize) {
  auto scope = LOG_TRACE_SCOPE("WaveWrite()");
  LOG_TRACE_VALUE("DeviceType: ", "%u", uDeviceType);
  if (!lpWaveHdr) return MMSYSERR_INVALPARAM;
  LogHeader(lpWaveHdr);
  MMRESULT result;
  {
    DriverLockGuard writing(WriteLock());
    if (!DeviceAcceptsBuffers(uDeviceType)) {
      // No device of that type is open, it is closing, or the client gave it
      // up: nothing would ever hand the header back.
      LOG_ERROR_CODE(uDeviceType, "WaveWrite without an open device of that type");
      return MMSYSERR_ERROR;
    }
    result = QueueHeader(uDeviceType, lpWaveHdr, dwWaveHdrSize);
  }
  return result;
}

MMRESULT WaveRecord(DWORD_PTR dwUser) {
  auto scope = LOG_TRACE_SCOPE("WaveRecord()");
  LOG_TRACE_VALUE("DeviceType: ", "%u", kDeviceWaveIn);
  LOG_TRACE_VALUE("dwUser", "%ld", static_cast<long>(dwUser));
  return SendCommand(REMOTEWIDM_START) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT WaveReset(DWORD uDeviceType) {
  auto scope = LOG_TRACE_SCOPE("WaveReset()");
  LOG_TRACE_VALUE("DeviceType: ", "%u", uDeviceType);
  MMRESULT result = MMSYSERR_ERROR;
  if (SendCommand(uDeviceType == kDeviceWaveOut ? REMOTEWODM_RESET : REMOTEWIDM_RESET)) {
    zelRemoteInstance.dwPosition = 0;
    result = MMSYSERR_NOERROR;
  }
  return result;
}

MMRESULT WaveGetPos(DWORD uDeviceType, LPMMTIME lpMMTime, DWORD dwMMTimeSize) {
  auto scope = LOG_TRACE_SCOPE("WaveGetPos()");
  LOG_TRACE_VALUE("DeviceType: ", "%u", uDeviceType);
  if (!lpMMTime || dwMMTimeSize < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  if (lpMMTime->wType == TIME_BYTES) {
    lpMMTime->u.cb = zelRemoteInstance.dwPosition;
    LOG_VALUE("lpMMTime->u.cb", "%u", lpMMTime->u.cb);
  } else {
    // A sample is one frame of the open format; a client that reported no
    // block alignment is taken to play 16-bit mono.
    DWORD blockAlign = zelRemoteInstance.dwBlockAlign ? zelRemoteInstance.dwBlockAlign : 2;
    lpMMTime->wType = TIME_SAMPLES;
    lpMMTime->u.sample = zelRemoteInstance.dwPosition / blockAlign;
    LOG_VALUE("lpMMTime->u.sample", "%u", lpMMTime->u.sample);
  }
  return MMSYSERR_NOERROR;
}
