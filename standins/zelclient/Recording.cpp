#include "Recording.h"

#include <stdio.h>

#include "ClientConfig.h"
#include "Connection.h"

namespace {

// Real-time recording fills a buffer in steps of this much sound, so that a
// reset finds it holding what was recorded so far.
constexpr uint32_t kStepMs = 20;

bool RecordOpen(const Connection& c) {
  return c.device.bOpen && c.device.uDeviceType == REMOTE_DEVICE_WAVE_IN;
}

bool ReadyToRecord(const Connection& c) {
  return RecordOpen(c) && c.record.started && !c.record.ended && !c.record.queue.empty() && !c.record.cancel;
}

// The bytes a buffer is completed with: its length, or the granularity when
// that is smaller, in whole frames.
uint32_t FillTarget(const Connection& c, const RecordBuffer& buffer) {
  uint32_t target = buffer.hdr.dwBufferLength;
  uint32_t granularity = c.device.dwGranularity;
  if (granularity != 0 && granularity < target) target = granularity;
  uint32_t frame = c.device.format.nBlockAlign ? c.device.format.nBlockAlign : 1;
  return target - target % frame;
}

uint32_t StepBytes(const Connection& c, uint32_t wanted) {
  if (c.config.fast) return wanted;
  const ZELWAVEFORMAT& f = c.device.format;
  uint32_t frame = f.nBlockAlign ? f.nBlockAlign : 1;
  uint32_t step = (uint32_t)((uint64_t)f.nAvgBytesPerSec * kStepMs / 1000);
  step -= step % frame;
  if (step == 0) step = frame;
  return step < wanted ? step : wanted;
}

std::chrono::nanoseconds RecordingTime(const ZELWAVEFORMAT& format, size_t bytes) {
  if (format.nAvgBytesPerSec == 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds((int64_t)((double)bytes * 1e9 / format.nAvgBytesPerSec));
}

void SendCompletion(Connection& c, const RecordBuffer& buffer, uint16_t bitsPerSample, uint32_t position) {
  BlockLevels levels = MeasureLevels(buffer.data.data(), buffer.data.size(), bitsPerSample);
  ZELRECORDEDBLOCKINFO info;
  info.dwInstance = c.number;
  info.dwwavHdr = buffer.dwwavHdr;
  info.dwFlags = (buffer.hdr.dwFlags | ZEL_WHDR_DONE) & ~ZEL_WHDR_INQUEUE;
  info.dwBytesRecorded = (uint32_t)buffer.data.size();
  info.peakSignal.wPeak = levels.wPeak;
  info.peakSignal.wSignal = levels.wSignal;
  info.peakSignal.dwPosition = position;
  if (c.config.shortCompletions) {
    SendEncoded(c, MakeRecordedShort(info));
    return;
  }
  auto messages = BuildRecordedMessages(info, buffer.data.data(), (uint32_t)buffer.data.size());
  if (messages.empty()) fprintf(stderr, "zelclient: connection %u: no memory for a recorded block\n", c.number);
  for (const auto& message : messages) {
    if (!SendMessage(c, message.data(), message.size())) return;
  }
}

}  // namespace

void ClearRecording(RecordState& record) {
  record.queue.clear();
  record.source.reset();
  record.started = false;
  record.ended = false;
  record.cancel = false;
  record.position = 0;
  record.buffers = 0;
  record.clock = {};
}

void AddRecordBuffer(Connection& c, const uint8_t* message) {
  if (!RecordOpen(c)) {
    fprintf(stderr, "zelclient: connection %u: REMOTEWIDM_ADDBUFFER without an open wave-in device; ignored\n",
            c.number);
    return;
  }
  ZELREMOTEWIDMADDBUFFER add;
  Decode(message, ZELREMOTEWIDMADDBUFFER::kWireSize, add);
  RecordBuffer buffer;
  buffer.hdr = add.wavHdr;
  buffer.dwwavHdr = ++c.record.buffers;
  c.record.queue.push_back(std::move(buffer));
  c.wake.notify_all();
}

std::deque<RecordBuffer> TakeQueuedBuffers(Connection& c, std::unique_lock<std::mutex>& lock) {
  c.record.cancel = true;
  c.wake.notify_all();
  c.wake.wait(lock, [&] { return !c.record.busy; });
  c.record.cancel = false;
  c.record.clock = {};
  std::deque<RecordBuffer> buffers;
  buffers.swap(c.record.queue);
  return buffers;
}

void ReturnQueuedBuffers(Connection& c, std::deque<RecordBuffer>& buffers, uint32_t position) {
  uint16_t bits = 16;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    bits = c.device.format.wBitsPerSample;
  }
  for (const RecordBuffer& buffer : buffers) SendCompletion(c, buffer, bits, position);
  buffers.clear();
}

void RunRecording(Connection& c) {
  std::vector<uint8_t> step;
  std::vector<ZELREMOTEPARAM> events;
  std::unique_lock<std::mutex> lock(c.mutex);
  while (true) {
    c.wake.wait(lock, [&] { return c.stopping || ReadyToRecord(c); });
    if (c.stopping) return;
    RecordState& r = c.record;
    r.busy = true;
    RecordBuffer& front = r.queue.front();
    uint32_t target = FillTarget(c, front);
    if (front.data.size() < target) {
      uint32_t wanted = StepBytes(c, target - (uint32_t)front.data.size());
      ZELWAVEFORMAT format = c.device.format;
      step.resize(wanted);
      lock.unlock();
      size_t got = r.source->Read(step.data(), wanted);
      lock.lock();
      auto now = std::chrono::steady_clock::now();
      auto ends = (r.clock > now ? r.clock : now) +
                  (c.config.fast ? std::chrono::nanoseconds(0) : RecordingTime(format, got));
      if (c.wake.wait_until(lock, ends, [&] { return c.stopping || r.cancel; })) {
        r.busy = false;
        c.wake.notify_all();
        continue;
      }
      r.clock = ends;
      if (got < wanted) r.ended = true;
      SpeechEventSettings settings{c.device.dwVorLevel, c.device.dwEosLevel, c.device.dwEosTime};
      events.clear();
      DetectSpeechEvents(r.events, step.data(), got, settings, events);
      front.data.insert(front.data.end(), step.begin(), step.begin() + got);
      r.position += got;
      if (!events.empty()) {
        lock.unlock();
        for (const ZELREMOTEPARAM& e : events) SendEncoded(c, e);
        lock.lock();
      }
    }
    bool complete = front.data.size() >= target || (r.ended && !front.data.empty());
    if (!complete) {
      r.busy = false;
      c.wake.notify_all();
      continue;
    }
    RecordBuffer done = std::move(front);
    r.queue.pop_front();
    uint32_t position = (uint32_t)r.position;
    uint16_t bits = c.device.format.wBitsPerSample;
    lock.unlock();
    SendCompletion(c, done, bits, position);
    lock.lock();
    r.busy = false;
    c.wake.notify_all();
    lock.unlock();
    CompleteBuffer(c);
    lock.lock();
  }
}
