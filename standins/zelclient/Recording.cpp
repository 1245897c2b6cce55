#include "Recording.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>

#include "ClientConfig.h"
#include "Connection.h"
#include "Transcript.h"

namespace {

// Real-time recording fills a buffer in steps of this much sound, so that a
// reset finds it holding what was recorded so far.
constexpr uint32_t kStepMs = 20;

bool RecordOpen(const Connection& c) { return c.device.bOpen && c.device.uDeviceType == REMOTE_DEVICE_WAVE_IN; }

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

// CLOCK_MONOTONIC_RAW, the clock of Wine's QueryPerformanceCounter and
// GetTickCount on Linux, so that a host under Wine on the same machine can
// compare its times with the device's.
int64_t MonotonicRawNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

uint32_t FrameBytes(const Connection& c) { return c.device.format.nBlockAlign ? c.device.format.nBlockAlign : 1; }

uint64_t Samples(const Connection& c, uint64_t bytes) { return bytes / FrameBytes(c); }

double Milliseconds(const Connection& c, uint64_t bytes) {
  uint32_t rate = c.device.format.nAvgBytesPerSec;
  return rate ? (double)bytes * 1000.0 / rate : 0.0;
}

// The bytes of whole frames the device has captured from START until `t`.
uint64_t CapturedBy(const Connection& c, std::chrono::steady_clock::time_point t) {
  const CaptureState& cap = c.record.capture;
  if (t <= cap.start) return 0;
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - cap.start).count();
  uint64_t frames = (uint64_t)((__int128)ns * c.device.format.nSamplesPerSec / 1000000000);
  return frames * FrameBytes(c);
}

std::chrono::nanoseconds SinceStart(const Connection& c, uint64_t capturePosition) {
  uint32_t rate = c.device.format.nAvgBytesPerSec;
  if (rate == 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds((int64_t)((__int128)capturePosition * 1000000000 / rate));
}

uint64_t StoreCapacity(const Connection& c) {
  uint64_t bytes = (uint64_t)c.config.deviceStoreMs * c.device.format.nAvgBytesPerSec / 1000;
  return bytes - bytes % FrameBytes(c);
}

// With the lock held: the transcript line of a run of lost sound that has
// ended (a later sound found room, or the capture stopped).
void CloseLossRun(Connection& c) {
  CaptureState& cap = c.record.capture;
  if (!cap.losing) return;
  cap.losing = false;
  TranscribeEventFields(c.number, "record_lost",
                        {{"position", Samples(c, cap.lossCapturePosition)},
                         {"samples", Samples(c, cap.lossBytes)},
                         {"ms", Milliseconds(c, cap.lossBytes)},
                         {"stream_position", cap.lossStreamPosition}});
}

}  // namespace

// With the lock held: the capture stops; what it lost is transcribed.
void FinishCapture(Connection& c) {
  CaptureState& cap = c.record.capture;
  if (!cap.running) return;
  CloseLossRun(c);
  TranscribeEventFields(c.number, "record_stopped",
                        {{"captured_samples", Samples(c, cap.captured)},
                         {"lost_samples", Samples(c, cap.lostBytes)},
                         {"losses", cap.losses},
                         {"stored_samples_dropped", Samples(c, cap.stored)}});
  uint32_t added = cap.buffersAdded;
  cap = CaptureState{};
  cap.buffersAdded = added;
}

void ClearRecording(RecordState& record) {
  record.queue.clear();
  record.source.reset();
  record.started = false;
  record.ended = false;
  record.cancel = false;
  record.position = 0;
  record.buffers = 0;
  record.clock = {};
  record.capture = CaptureState{};
}

void StartRecording(Connection& c) {
  RecordState& r = c.record;
  if (r.started) return;
  r.started = true;
  if (!c.config.fast) {
    r.capture = CaptureState{};
    r.capture.running = true;
    r.capture.start = std::chrono::steady_clock::now();
    r.capture.startRawNs = MonotonicRawNs();
  }
  c.wake.notify_all();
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
  ++c.record.capture.buffersAdded;
  c.wake.notify_all();
}

std::deque<RecordBuffer> TakeQueuedBuffers(Connection& c, std::unique_lock<std::mutex>& lock) {
  c.record.cancel = true;
  c.wake.notify_all();
  c.wake.wait(lock, [&] { return !c.record.busy; });
  c.record.cancel = false;
  c.record.clock = {};
  FinishCapture(c);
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

namespace {

// Fast mode: the source waits for buffers, so the recording is the source
// byte for byte whatever the server's pace.
void RunWaitingRecording(Connection& c) {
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
      auto ends =
          (r.clock > now ? r.clock : now) + (c.config.fast ? std::chrono::nanoseconds(0) : RecordingTime(format, got));
      if (c.wake.wait_until(lock, ends, [&] { return c.stopping || r.cancel; })) {
        r.busy = false;
        c.wake.notify_all();
        continue;
      }
      r.clock = ends;
      if (got < wanted) r.ended = true;
      SpeechEventSettings settings{c.device.dwVorLevel, c.device.dwEosLevel, c.device.dwEosTime, c.config.vorHoldMs};
      events.clear();
      DetectSpeechEvents(r.events, step.data(), got, settings, events);
      front.data.insert(front.data.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(got));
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

// A buffer completed by the capture, with the stream position after it.
struct Completed {
  RecordBuffer buffer;
  uint32_t position = 0;
};

// Real time: the capture goes on from START until a reset or close, with
// or without buffers; the record thread has work while it captures, or
// while sound the source gave before it ended still waits for a buffer.
bool Capturing(const Connection& c) {
  const RecordState& r = c.record;
  return RecordOpen(c) && r.started && !r.cancel && r.capture.running &&
         (!r.ended || (r.capture.stored > 0 && !r.queue.empty()));
}

// With the lock held: moves `length` bytes captured at `capturePosition` on
// into the queued buffers, the oldest first; completed buffers go to `done`.
// Returns the bytes taken.
size_t FillBuffers(Connection& c, const uint8_t* bytes, size_t length, uint64_t capturePosition,
                   std::vector<Completed>& done) {
  RecordState& r = c.record;
  size_t used = 0;
  while (!r.queue.empty()) {
    RecordBuffer& front = r.queue.front();
    uint32_t target = FillTarget(c, front);
    size_t room = front.data.size() < target ? target - front.data.size() : 0;
    size_t k = std::min(room, length - used);
    if (k > 0) {
      front.data.insert(front.data.end(), bytes + used, bytes + used + k);
      used += k;
      r.position += k;
      front.lastCaptured = capturePosition + used;
    }
    if (front.data.size() < target) break;
    done.push_back(Completed{std::move(front), (uint32_t)r.position});
    r.queue.pop_front();
    if (used == length) break;
  }
  return used;
}

// With the lock held: the store is emptied into the buffers first; then the
// sound just captured goes into the buffers, what finds none into the
// store, and what finds no room there is lost.
void Deliver(Connection& c, const uint8_t* fresh, size_t length, uint64_t capturePosition,
             std::vector<Completed>& done) {
  CaptureState& cap = c.record.capture;
  while (!cap.store.empty() && !c.record.queue.empty()) {
    StoredRun& run = cap.store.front();
    size_t k = FillBuffers(c, run.bytes.data() + run.taken, run.bytes.size() - run.taken,
                           run.capturePosition + run.taken, done);
    run.taken += k;
    cap.stored -= k;
    if (run.taken < run.bytes.size()) break;
    cap.store.pop_front();
  }
  if (length == 0) return;
  size_t used = cap.store.empty() ? FillBuffers(c, fresh, length, capturePosition, done) : 0;
  uint64_t capacity = StoreCapacity(c);
  size_t room = cap.stored < capacity ? (size_t)(capacity - cap.stored) : 0;
  size_t kept = std::min(room, length - used);
  if (used + kept > 0) CloseLossRun(c);
  if (kept > 0) {
    StoredRun run;
    run.capturePosition = capturePosition + used;
    run.bytes.assign(fresh + used, fresh + used + kept);
    cap.store.push_back(std::move(run));
    cap.stored += kept;
  }
  size_t lost = length - used - kept;
  if (lost == 0) return;
  if (!cap.losing) {
    cap.losing = true;
    ++cap.losses;
    cap.lossCapturePosition = capturePosition + used + kept;
    cap.lossBytes = 0;
    cap.lossStreamPosition = c.record.position + cap.stored;
  }
  cap.lossBytes += lost;
  cap.lostBytes += lost;
}

void RunTimedRecording(Connection& c) {
  std::vector<uint8_t> step;
  std::vector<ZELREMOTEPARAM> events;
  std::vector<Completed> done;
  std::unique_lock<std::mutex> lock(c.mutex);
  while (true) {
    c.wake.wait(lock, [&] { return c.stopping || Capturing(c); });
    if (c.stopping) {
      FinishCapture(c);
      return;
    }
    RecordState& r = c.record;
    CaptureState& cap = r.capture;
    r.busy = true;
    uint32_t seenAdded = cap.buffersAdded;
    auto now = std::chrono::steady_clock::now();
    uint64_t due = r.ended ? cap.captured : CapturedBy(c, now);
    events.clear();
    if (due > cap.captured) {
      size_t wanted = (size_t)(due - cap.captured);
      step.resize(wanted);
      lock.unlock();
      size_t got = r.source->Read(step.data(), wanted);
      lock.lock();
      if (got < wanted) r.ended = true;
      SpeechEventSettings settings{c.device.dwVorLevel, c.device.dwEosLevel, c.device.dwEosTime, c.config.vorHoldMs};
      DetectSpeechEvents(r.events, step.data(), got, settings, events);
      uint64_t at = cap.captured;
      cap.captured += got;
      Deliver(c, step.data(), got, at, done);
    } else {
      Deliver(c, nullptr, 0, cap.captured, done);
    }
    // At the source's end the buffer being filled goes back with what it holds.
    if (r.ended && cap.stored == 0 && !r.queue.empty() && !r.queue.front().data.empty()) {
      done.push_back(Completed{std::move(r.queue.front()), (uint32_t)r.position});
      r.queue.pop_front();
    }
    if (!events.empty() || !done.empty()) {
      uint16_t bits = c.device.format.wBitsPerSample;
      std::vector<std::pair<uint64_t, int64_t>> captureTimes;
      captureTimes.reserve(done.size());
      for (const Completed& d : done) {
        captureTimes.emplace_back(Samples(c, d.buffer.lastCaptured),
                                  cap.startRawNs + SinceStart(c, d.buffer.lastCaptured).count());
      }
      lock.unlock();
      for (const ZELREMOTEPARAM& e : events) SendEncoded(c, e);
      for (size_t i = 0; i < done.size(); ++i) {
        // When the device captured the buffer's last sample (the end of it).
        TranscribeEventFields(c.number, "record_captured",
                              {{"dwwavHdr", done[i].buffer.dwwavHdr},
                               {"capture_position", captureTimes[i].first},
                               {"captured_ns", captureTimes[i].second}});
        SendCompletion(c, done[i].buffer, bits, done[i].position);
      }
      lock.lock();
    }
    r.busy = false;
    c.wake.notify_all();
    if (!done.empty()) {
      size_t count = done.size();
      done.clear();
      lock.unlock();
      for (size_t i = 0; i < count; ++i) CompleteBuffer(c);
      lock.lock();
    }
    if (!Capturing(c) || r.ended) continue;
    // The next step: in 20 ms, or when the buffer being filled is full.
    auto next = now + std::chrono::milliseconds(kStepMs);
    if (!r.queue.empty()) {
      const RecordBuffer& front = r.queue.front();
      uint64_t need = FillTarget(c, front) - std::min<uint64_t>(FillTarget(c, front), front.data.size());
      if (need > cap.stored) {
        auto full = cap.start + SinceStart(c, cap.captured + need - cap.stored);
        if (full < next) next = full;
      }
    }
    c.wake.wait_until(lock, next, [&] { return c.stopping || r.cancel || cap.buffersAdded != seenAdded; });
  }
}

}  // namespace

void RunRecording(Connection& c) {
  if (c.config.fast) {
    RunWaitingRecording(c);
  } else {
    RunTimedRecording(c);
  }
}
