#include "RawRuns.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CallbackQueue.h"
#include "ClientBlocks.h"
#include "CostCounts.h"
#include "HeaderBook.h"
#include "LiveLine.h"
#include "RemoteProtocol.h"
#include "WavFile.h"

namespace {

using OpenFn = HANDLE(WINAPI*)(HANDLE, DWORD, LPSTR);
using CloseFn = BOOL(WINAPI*)(HANDLE);
using ReadFn = BOOL(WINAPI*)(HANDLE, ULONG, PCHAR, ULONG, PULONG);
using WriteFn = BOOL(WINAPI*)(HANDLE, PCHAR, ULONG, PULONG);

constexpr uint16_t kRawMagic = 0xBEEF;
// What the driver's channel reader asks for in one read.
constexpr ULONG kReaderChunk = REMOTE_RECV_BUFFER_SIZE;
constexpr ULONG kReadTimeoutMs = 10000;
// A stretch's reader: a playback stretch hears nothing between its open and
// the answer to its close, which comes after the whole playback.
constexpr ULONG kStretchReadTimeoutMs = 60000;

struct Bridge {
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;

  // Succeeds only when all four functions are found. The module is never freed, so the pointers
  // stay valid for the rest of the process.
  bool Load() {
    HMODULE module = LoadLibraryW(L"vdp_rdpvcbridge.dll");
    if (!module) return false;
    open = reinterpret_cast<OpenFn>(GetProcAddress(module, "VDP_VirtualChannelOpen"));
    close = reinterpret_cast<CloseFn>(GetProcAddress(module, "VDP_VirtualChannelClose"));
    read = reinterpret_cast<ReadFn>(GetProcAddress(module, "VDP_VirtualChannelRead"));
    write = reinterpret_cast<WriteFn>(GetProcAddress(module, "VDP_VirtualChannelWrite"));
    return open && close && read && write;
  }
};

// Filled before any helper thread starts and only read afterwards, so the threads share it without
// a lock.
Bridge bridge;

class RawChannel {
 public:
  // Opening and commanding happen together, so the peer may begin sending before the constructor
  // returns. Callers must check Ok() before any transfer. The command is 2 bytes of magic and five
  // 4-byte fields, 22 in all: op at byte 2, count at 6, size at 10, group at 14, intervalUs at 18.
  RawChannel(uint32_t op, uint32_t count, uint32_t size, uint32_t group, uint32_t intervalUs = 0) {
    // A writable array, because the open function takes a non-const LPSTR.
    char name[] = "ZelXMvr";
    handle_ = bridge.open(nullptr, 0, name);
    if (!handle_) return;
    uint8_t command[22];
    PutWireU16(command, kRawMagic);
    uint32_t fields[5] = {op, count, size, group, intervalUs};
    memcpy(command + 2, fields, sizeof fields);
    // Stays false when either the open or the command fails. In the second case the handle is
    // still valid and the destructor closes it.
    ok_ = Write(command, sizeof command);
  }
  ~RawChannel() {
    if (handle_) bridge.close(handle_);
  }
  bool Ok() const { return ok_; }
  HANDLE Handle() const { return handle_; }

  // Whole messages, from any thread.
  bool Write(const void* data, ULONG length) {
    std::lock_guard<std::mutex> lock(writeLock_);
    ULONG written = 0;
    return bridge.write(handle_, static_cast<PCHAR>(const_cast<void*>(data)), length, &written) && written == length;
  }
  // Exactly length bytes, read in requests of at most `request` bytes.
  bool ReadExact(void* data, ULONG length, ULONG request = kReaderChunk, ULONG timeoutMs = kReadTimeoutMs) {
    auto* p = static_cast<char*>(data);
    while (length > 0) {
      ULONG got = 0;
      if (!bridge.read(handle_, timeoutMs, p, length < request ? length : request, &got)) return false;
      p += got;
      length -= got;
    }
    return true;
  }

 private:
  HANDLE handle_ = nullptr;
  bool ok_ = false;
  std::mutex writeLock_;
};

// Playback is counted over the block size derived from the buffer, recording over the buffer size
// itself, so the two counts need not agree for the same buffer.
uint32_t PlaybackMessages(DWORD bufferBytes) { return PlaybackChunkCount(PlaybackBlockSize(bufferBytes)); }
uint32_t RecordMessages(DWORD bufferBytes) { return RecordedChunkCount(bufferBytes); }

bool PlaybackThroughput(const RawShape& shape, Results& results) {
  uint32_t count = PlaybackMessages(shape.bufferBytes) * shape.buffers;
  RawChannel channel(1, count, ZELREMOTEWODMWRITE::kWireSize, 1);
  if (!channel.Ok()) return false;
  std::vector<uint8_t> message(ZELREMOTEWODMWRITE::kWireSize, 0x11);
  double start = Seconds();
  for (uint32_t i = 0; i < count; ++i)
    if (!channel.Write(message.data(), static_cast<ULONG>(message.size()))) return false;
  // The clock stops only when the peer's answer is here, so messages still queued on the way count
  // as time spent. The value itself is not used.
  uint32_t ack = 0;
  if (!channel.ReadExact(&ack, sizeof ack)) return false;
  double seconds = Seconds() - start;
  // The byte rate counts the application's audio bytes, not the larger wire messages; the message
  // rate counts the wire messages.
  results["raw.play.bps"] = static_cast<double>(shape.bufferBytes) * shape.buffers / seconds;
  results["raw.play.msgps"] = count / seconds;
  return true;
}

// Reads bytes off the channel in requests of at most 2540 bytes, taking what
// each read gives, as the driver's reader does.
bool ReadStream(RawChannel& channel, uint64_t bytes) {
  std::vector<uint8_t> sink(kReaderChunk);
  while (bytes > 0) {
    // Capped at what is left, so the last read never asks for bytes beyond the expected total. The
    // sink is overwritten each time, as the content is not needed.
    ULONG want = static_cast<ULONG>(bytes < kReaderChunk ? bytes : kReaderChunk);
    ULONG got = 0;
    if (!bridge.read(channel.Handle(), kReadTimeoutMs, reinterpret_cast<PCHAR>(sink.data()), want, &got)) return false;
    bytes -= got;
  }
  return true;
}

bool RecordThroughput(const RawShape& shape, Results& results) {
  uint32_t count = RecordMessages(shape.bufferBytes) * shape.buffers;
  // Taken before the channel is opened, because the command in the constructor is what sets the
  // peer sending. A later start would leave out messages already under way.
  double start = Seconds();
  RawChannel channel(2, count, ZELREMOTEWIMDATA::kWireSize, 1);
  if (!channel.Ok()) return false;
  if (!ReadStream(channel, static_cast<uint64_t>(count) * ZELREMOTEWIMDATA::kWireSize)) return false;
  double seconds = Seconds() - start;
  results["raw.rec.bps"] = static_cast<double>(shape.bufferBytes) * shape.buffers / seconds;
  results["raw.rec.msgps"] = count / seconds;
  return true;
}

// The application's side of a recording without the driver: a thread that
// hands a buffer back (one 46-byte message) each time the reader has read one
// buffer's messages, as an application's thread queues the buffer again.
class HandBack {
 public:
  // Hands back at most `buffers` buffers: the peer reads no more.
  HandBack(RawChannel& channel, uint32_t buffers) : channel_(channel), left_(buffers) {
    // The count starts at zero, so the thread created next sleeps until Start. The semaphore must
    // exist first, as the thread waits on it at once.
    ready_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    thread_ = CreateThread(nullptr, 0, &HandBack::Run, this, 0, nullptr);
  }
  ~HandBack() {
    // The flag is set before the release, so the thread sees it on waking and leaves without
    // handing back more. The handles are closed only after the thread has ended. The channel must
    // outlive this object, which callers ensure by declaring it first.
    stop_ = true;
    ReleaseSemaphore(ready_, 1, nullptr);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(ready_);
  }
  // Gives the peer its first buffers before anything has been read; from then on each BufferRead
  // replaces one.
  void Start(int inFlight) { ReleaseSemaphore(ready_, inFlight, nullptr); }
  void BufferRead() { ReleaseSemaphore(ready_, 1, nullptr); }
  bool Failed() const { return failed_; }

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* back = static_cast<HandBack*>(self);
    NameThisThread("handback");
    uint8_t message[ZELREMOTEWIDMADDBUFFER::kWireSize] = {};
    PutWireU16(message, REMOTEWIDM_ADDBUFFER);
    // The thread lives until the reader is done: its time is measured then.
    while (WaitForSingleObject(back->ready_, INFINITE) == WAIT_OBJECT_0 && !back->stop_) {
      if (back->left_ == 0) continue;
      if (!back->channel_.Write(message, sizeof message)) back->failed_ = true;
      --back->left_;
    }
    return 0;
  }

  RawChannel& channel_;
  // Changed only by the thread once it runs, so it needs no lock.
  uint32_t left_;
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  volatile bool stop_ = false;
  volatile bool failed_ = false;
};

// Reads `buffers` buffers of `group` recorded messages, handing each back.
bool ReadHandingBack(RawChannel& channel, HandBack& back, uint32_t group, uint32_t buffers) {
  std::vector<uint8_t> messages(static_cast<size_t>(group) * ZELREMOTEWIMDATA::kWireSize);
  for (uint32_t b = 0; b < buffers; ++b) {
    if (!channel.ReadExact(messages.data(), static_cast<ULONG>(messages.size()))) return false;
    // Signalled only after the whole group has been read, so a buffer is never handed back while
    // its messages are still arriving.
    back.BufferRead();
  }
  return true;
}

// What the driver's host does with each recorded buffer, without the driver:
// the header book, the WAV file, the timing line, the live line once a
// second. It outlives the stretches, as the host's headers and file outlive
// its device's opens.
class HostWork {
 public:
  HostWork(DWORD bufferBytes, int buffers) {
    for (int i = 0; i < buffers; ++i) headers_.push_back(book_.Create(Direction::In, bufferBytes));
  }
  ~HostWork() {
    wav_.Finish();
    if (timing_ != nullptr) fclose(timing_);
  }
  bool Open(const std::string& wavPath, FILE* timing, DWORD bytesPerSecond) {
    timing_ = timing;
    PcmFormat format;
    format.channels = 1;
    format.bitsPerSample = 16;
    format.samplesPerSec = bytesPerSecond / format.BlockAlign();
    return wav_.Open(wavPath, format);
  }
  const std::vector<int>& Headers() const { return headers_; }
  HeaderBook& Book() { return book_; }
  CallbackQueue& Callbacks() { return callbacks_; }
  SrwLock& DeliveryLock() { return deliveryLock_; }

  // The host's handling of a WIM_DATA on its main thread.
  bool Take(const CallbackReport& report) {
    WAVEHDR* header = book_.Header(report.header.id);
    if (report.header.verdict != ReturnVerdict::First || header == nullptr) return false;
    DWORD bytes = report.header.bytesRecorded;
    if (bytes > header->dwBufferLength) bytes = header->dwBufferLength;
    if (bytes && !wav_.Append(header->lpData, bytes)) return false;
    if (timing_ != nullptr) fprintf(timing_, "%s\n", BufferTimingLine(report, bytes).c_str());
    bytes_ += bytes;
    live_.Show("recorded " + std::to_string(bytes_) + " bytes");
    return true;
  }

 private:
  HeaderBook book_;
  std::vector<int> headers_;
  CallbackQueue callbacks_;
  SrwLock deliveryLock_;
  WavWriter wav_;
  LiveLine live_;
  FILE* timing_ = nullptr;
  unsigned long long bytes_ = 0;
};

// The application's side of a stretch with the host's work: the reader fills
// the oldest queued header with each recorded message's data and hands it
// back as the driver does (done, its bytes, the book's verdict) to the
// host's callback queue; the host's thread takes it (HostWork::Take) and
// queues it again, a 46-byte message with the header, while more are to come.
class HostHandBack {
 public:
  HostHandBack(RawChannel& channel, HostWork& host, uint32_t buffers, uint32_t inFlight)
      : channel_(channel), host_(host), buffers_(buffers), inFlight_(inFlight) {
    thread_ = CreateThread(nullptr, 0, &HostHandBack::Run, this, 0, nullptr);
  }
  ~HostHandBack() {
    stop_ = true;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  void Start() {
    for (int id : host_.Headers())
      if (!Queue(id)) failed_ = true;
  }
  bool Failed() const { return failed_; }

  // The reader's side: a recorded message, the index-th of its buffer.
  bool Fill(const uint8_t* wire, uint32_t index) {
    ZELREMOTEWIMDATA chunk;
    if (!Decode(wire, ZELREMOTEWIMDATA::kWireSize, chunk)) return false;
    WAVEHDR* header = Filling();
    if (header == nullptr) return false;
    DWORD offset = index * REMOTEWIDM_WIM_DATA_CHUNK_SIZE;
    if (offset >= header->dwBufferLength) return true;
    DWORD bytes = std::min<DWORD>(REMOTEWIDM_WIM_DATA_CHUNK_SIZE, header->dwBufferLength - offset);
    memcpy(header->lpData + offset, chunk.data.data(), bytes);
    filled_ = offset + bytes;
    return true;
  }
  // The buffer is complete: it goes back to the host, as a callback would.
  bool BufferRead() {
    int id = 0;
    {
      std::lock_guard<SrwLock> lock(queueLock_);
      if (queued_.empty()) return false;
      id = queued_.front();
      queued_.pop_front();
    }
    WAVEHDR* header = host_.Book().Header(id);
    header->dwBytesRecorded = filled_;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    filled_ = 0;
    CallbackReport report;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    report.calledAt = now.QuadPart;
    report.message = WIM_DATA;
    report.carriesHeader = true;
    {
      std::lock_guard<SrwLock> lock(host_.DeliveryLock());
      report.header = host_.Book().NoteReturned(Direction::In, header);
      host_.Callbacks().Push(report);
    }
    return true;
  }

 private:
  WAVEHDR* Filling() {
    std::lock_guard<SrwLock> lock(queueLock_);
    return queued_.empty() ? nullptr : host_.Book().Header(queued_.front());
  }
  bool Queue(int id) {
    WAVEHDR* header = host_.Book().Header(id);
    if (header == nullptr || !host_.Book().MarkQueued(id)) return false;
    {
      std::lock_guard<SrwLock> lock(queueLock_);
      queued_.push_back(id);
    }
    ZELREMOTEWIDMADDBUFFER message;
    message.wavHdr.dwBufferLength = header->dwBufferLength;
    message.wavHdr.dwUser = static_cast<uint32_t>(header->dwUser);
    message.wavHdr.dwFlags = header->dwFlags;
    message.dwWaveHdrSize = sizeof(WAVEHDR);
    uint8_t wire[ZELREMOTEWIDMADDBUFFER::kWireSize];
    EncodeTo(message, wire);
    return channel_.Write(wire, sizeof wire);
  }
  static DWORD WINAPI Run(LPVOID self) {
    auto* back = static_cast<HostHandBack*>(self);
    NameThisThread("host");
    CallbackReport report;
    uint32_t returned = 0;
    while (!back->stop_) {
      if (!back->host_.Callbacks().Pop(100, &report)) continue;
      if (!back->host_.Take(report)) back->failed_ = true;
      if (++returned + back->inFlight_ <= back->buffers_ && !back->Queue(report.header.id)) back->failed_ = true;
    }
    return 0;
  }

  RawChannel& channel_;
  HostWork& host_;
  const uint32_t buffers_, inFlight_;
  SrwLock queueLock_;
  std::deque<int> queued_;  // handed to the peer, oldest first
  DWORD filled_ = 0;        // the reader's: bytes in the oldest queued header
  HANDLE thread_ = nullptr;
  volatile bool stop_ = false;
  volatile bool failed_ = false;
};

bool RecordHandBackThroughput(const RawShape& shape, Results& results) {
  uint32_t group = RecordMessages(shape.bufferBytes);
  double start = Seconds();
  // Here the count is in buffers and the group gives the messages of each, whereas
  // RecordThroughput passes the total of messages with a group of 1.
  RawChannel channel(7, shape.buffers, ZELREMOTEWIMDATA::kWireSize, group);
  if (!channel.Ok()) return false;
  {
    // The inner scope ends the thread before the clock is read, so the time covers its remaining
    // work and its end.
    HandBack back(channel, shape.buffers);
    back.Start(shape.inFlight);
    if (!ReadHandingBack(channel, back, group, shape.buffers) || back.Failed()) return false;
  }
  double seconds = Seconds() - start;
  results["raw.recback.bps"] = static_cast<double>(shape.bufferBytes) * shape.buffers / seconds;
  return true;
}

bool RoundTrip(const RawShape& shape, Results& results) {
  constexpr ULONG kSize = ZELREMOTEVALUE::kWireSize;
  RawChannel channel(3, shape.latencyRounds, kSize, 1);
  if (!channel.Ok()) return false;
  uint8_t message[kSize] = {10};
  std::vector<double> micros;
  for (int i = 0; i < shape.latencyRounds; ++i) {
    double start = Seconds();
    // The answer overwrites the message, and that same buffer is sent in the next round.
    if (!channel.Write(message, kSize) || !channel.ReadExact(message, kSize)) return false;
    micros.push_back((Seconds() - start) * 1e6);
  }
  PutSpread(results, "raw.rtt", SpreadOf(micros));
  return true;
}

// One buffer's messages to the peer, the delay to its last one.
bool PlaybackDelay(const RawShape& shape, Results& results) {
  uint32_t group = PlaybackMessages(shape.bufferBytes);
  RawChannel channel(4, shape.latencyRounds, ZELREMOTEWODMWRITE::kWireSize, group);
  if (!channel.Ok()) return false;
  std::vector<uint8_t> message(ZELREMOTEWODMWRITE::kWireSize, 0x22);
  std::vector<double> micros;
  for (int g = 0; g < shape.latencyRounds; ++g) {
    // Taken once before the group's first write and carried by each of its messages, so the delay
    // covers sending the whole buffer and not just the last message.
    int64_t stamp = Now100ns();
    memcpy(message.data() + 16, &stamp, sizeof stamp);
    for (uint32_t i = 0; i < group; ++i)
      if (!channel.Write(message.data(), static_cast<ULONG>(message.size()))) return false;
    int64_t delay = 0;
    if (!channel.ReadExact(&delay, sizeof delay)) return false;
    // The peer answers in units of 100 ns, so 2500 becomes 250.0 microseconds. Waiting for that
    // answer also keeps buffers from overlapping.
    micros.push_back(delay / 10.0);
  }
  PutSpread(results, "raw.play.delay", SpreadOf(micros));
  return true;
}

// One buffer's messages from the peer, the delay from its last one.
bool RecordDelay(const RawShape& shape, Results& results) {
  uint32_t group = RecordMessages(shape.bufferBytes);
  RawChannel channel(5, shape.latencyRounds, ZELREMOTEWIMDATA::kWireSize, group);
  if (!channel.Ok()) return false;
  std::vector<uint8_t> messages(static_cast<size_t>(group) * ZELREMOTEWIMDATA::kWireSize);
  std::vector<double> micros;
  for (int g = 0; g < shape.latencyRounds; ++g) {
    if (!channel.ReadExact(messages.data(), static_cast<ULONG>(messages.size()))) return false;
    // The clock is read before the stamp is unpacked, so the copying is not part of the delay. The
    // stamp is the last 8 bytes of the group's last message.
    int64_t now = Now100ns(), stamp = 0;
    memcpy(&stamp, messages.data() + messages.size() - 8, sizeof stamp);
    micros.push_back((now - stamp) / 10.0);
    uint8_t go = 1;
    if (!channel.Write(&go, 1)) return false;
  }
  PutSpread(results, "raw.rec.delay", SpreadOf(micros));
  return true;
}

// One stretch of the raw session on a channel of its own (benchpeer's op 8):
// `buffers` recorded buffers, each handed back while more are to come, or
// none (the playback). Its reader thread is the channel's one reader, as the
// driver's receiver thread is: it takes the recorded messages and the answers
// to the queries, which come behind the recorded data that went before them.
class SessionStretch {
 public:
  // With `host`, the recorded buffers go through the host's work
  // (HostHandBack) instead of being handed straight back.
  SessionStretch(uint32_t buffers, uint32_t messageSize, uint32_t group, uint32_t intervalUs, uint32_t inFlight,
                 HostWork* host = nullptr)
      : channel_(8, buffers, messageSize, group, intervalUs), buffers_(buffers), group_(group), inFlight_(inFlight) {
    answered_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    allRead_ = CreateEventW(nullptr, TRUE, buffers == 0, nullptr);
    if (!channel_.Ok()) return;
    if (buffers > 0 && host != nullptr) hostBack_.reset(new HostHandBack(channel_, *host, buffers, inFlight));
    if (buffers > 0 && host == nullptr) back_.reset(new HandBack(channel_, buffers));
    reader_ = std::thread(&SessionStretch::Read, this);
    if (back_) back_->Start(static_cast<int>(inFlight));
    if (hostBack_) hostBack_->Start();
  }
  ~SessionStretch() {
    if (reader_.joinable()) reader_.join();
    back_.reset();
    hostBack_.reset();
    CloseHandle(answered_);
    CloseHandle(allRead_);
  }
  bool Ok() const { return channel_.Ok(); }
  RawChannel& Channel() { return channel_; }

  // The reader's read timeout bounds the wait: a silent channel ends it.
  bool WaitUntilAllRead() { return WaitForSingleObject(allRead_, INFINITE) == WAIT_OBJECT_0 && !failed_; }

  // A 10-byte round trip behind what the channel carries.
  bool Ask() {
    uint8_t message[ZELREMOTEVALUE::kWireSize] = {};
    PutWireU16(message, REMOTEWIDM_GETVORLEVEL);
    return channel_.Write(message, sizeof message) && WaitForSingleObject(answered_, kReadTimeoutMs) == WAIT_OBJECT_0;
  }

  // Ends the stretch: its close, answered once the peer has read everything
  // before it; then the delays of its buffers.
  bool Close(std::vector<double>& delays) {
    uint8_t message[ZELREMOTEVALUE::kWireSize] = {};
    PutWireU16(message, REMOTE_CLOSE);
    bool written = channel_.Write(message, sizeof message);
    if (reader_.joinable()) reader_.join();
    delays.insert(delays.end(), delays_.begin(), delays_.end());
    return written && closed_ && !failed_ && (!back_ || !back_->Failed()) && (!hostBack_ || !hostBack_->Failed());
  }

 private:
  void Read() {
    std::vector<uint8_t> message(ZELREMOTEWIMDATA::kWireSize > ZELREMOTEWODMWRITE::kWireSize
                                     ? ZELREMOTEWIMDATA::kWireSize
                                     : ZELREMOTEWODMWRITE::kWireSize);
    uint32_t messages = 0;
    for (;;) {
      if (!channel_.ReadExact(message.data(), 2, kReaderChunk, kStretchReadTimeoutMs)) break;
      uint16_t id = GetWireU16(message.data());
      ULONG rest = (id == REMOTEWIDM_WIM_DATA ? ZELREMOTEWIMDATA::kWireSize : ZELREMOTEVALUE::kWireSize) - 2;
      if (!channel_.ReadExact(message.data() + 2, rest, kReaderChunk, kStretchReadTimeoutMs)) break;
      if (id == REMOTE_CLOSE) {
        closed_ = true;
        return;
      }
      if (id != REMOTEWIDM_WIM_DATA) {
        SetEvent(answered_);
        continue;
      }
      if (hostBack_ && !hostBack_->Fill(message.data(), messages % group_)) break;
      if (++messages % group_ != 0) continue;
      uint32_t read = messages / group_;
      int64_t now = Now100ns(), stamp = 0;
      memcpy(&stamp, message.data() + ZELREMOTEWIMDATA::kWireSize - 8, sizeof stamp);
      delays_.push_back((now - stamp) / 10.0);
      if (hostBack_ && !hostBack_->BufferRead()) break;
      if (back_ && read + inFlight_ <= buffers_) back_->BufferRead();
      if (read == buffers_) SetEvent(allRead_);
    }
    failed_ = true;
    SetEvent(allRead_);
  }

  RawChannel channel_;
  const uint32_t buffers_, group_, inFlight_;
  std::unique_ptr<HandBack> back_;
  std::unique_ptr<HostHandBack> hostBack_;
  HANDLE answered_ = nullptr;
  HANDLE allRead_ = nullptr;
  std::thread reader_;
  std::vector<double> delays_;  // the reader's until Close has joined it
  volatile bool failed_ = false;
  volatile bool closed_ = false;
};

// Which stretch the session's queries go to: the recording stretch open at
// the time, as the host's queries go to its open wave-in device (none during
// the playback). A stretch is let go only once the query on it has its
// answer.
class QueryRoute {
 public:
  void Open(SessionStretch* stretch) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = stretch;
    ++opens_;
    changed_.notify_all();
  }
  void Release() {
    std::unique_lock<std::mutex> lock(mutex_);
    current_ = nullptr;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !asking_; });
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // The stretch of the next round of queries: waits for one to be open and
  // returns its number, 0 once the session has finished.
  uint64_t NextRound() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return current_ != nullptr || finished_; });
    return current_ != nullptr ? opens_ : 0;
  }
  // Between two rounds: until intervalMs have passed, or at once when the
  // next stretch opens (the host starts its query thread again with each
  // start of the recording, and that thread asks at once).
  void WaitForNextRound(DWORD intervalMs, uint64_t round) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(intervalMs),
                      [&] { return finished_ || (current_ != nullptr && opens_ != round); });
  }
  enum class Asked { Answered, Failed, RoundOver };
  // One round trip on the round's stretch; once that stretch is let go, the
  // rest of its round is not asked (the host stops its query thread before
  // the close).
  Asked Ask(uint64_t round, double* micros) {
    SessionStretch* stretch = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (current_ == nullptr || opens_ != round) return Asked::RoundOver;
      stretch = current_;
      asking_ = true;
    }
    double start = Seconds();
    bool answered = stretch->Ask();
    *micros = (Seconds() - start) * 1e6;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asking_ = false;
    }
    changed_.notify_all();
    return answered ? Asked::Answered : Asked::Failed;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  SessionStretch* current_ = nullptr;
  uint64_t opens_ = 0;
  bool asking_ = false;
  bool finished_ = false;
};

}  // namespace

bool RunRawPaced(DWORD bufferBytes, int seconds, bool handBack, int inFlight, const std::string& outPath) {
  if (!bridge.open && !bridge.Load()) return false;
  constexpr double kBytesPerSecond = 44100;
  // Rounded down to whole buffers: 20 s of 4410-byte buffers gives 200 groups, and the interval
  // below comes to 100000 microseconds.
  uint32_t groups = static_cast<uint32_t>(seconds * kBytesPerSecond / bufferBytes);
  uint32_t group = RecordMessages(bufferBytes);
  uint32_t intervalUs = static_cast<uint32_t>(bufferBytes * 1e6 / kBytesPerSecond);
  // As in the driver's run, the channel and the threads exist before the
  // measurement starts (a thread started later is not seen by it).
  RawChannel channel(handBack ? 7 : 6, groups, ZELREMOTEWIMDATA::kWireSize, group, intervalUs);
  if (!channel.Ok()) return false;
  std::unique_ptr<HandBack> back(handBack ? new HandBack(channel, groups) : nullptr);
  double cpuStart = ProcessCpuSeconds();
  double serverStart = WineServerCpuSeconds();
  double start = Seconds();
  if (back) {
    back->Start(inFlight);
    if (!ReadHandingBack(channel, *back, group, groups)) return false;
  } else if (!ReadStream(channel, static_cast<uint64_t>(groups) * group * ZELREMOTEWIMDATA::kWireSize)) {
    return false;
  }
  double wall = Seconds() - start;
  double cpu = ProcessCpuSeconds() - cpuStart;
  double server = WineServerCpuSeconds() - serverStart;
  if (back && back->Failed()) return false;
  // Worked out from the whole buffers read rather than from the seconds asked for, so rounding
  // does not skew the hourly figures. With 4000-byte buffers, 20 s becomes 220 groups, about 19.95
  // s.
  double audio = groups * bufferBytes / kBytesPerSecond;
  Results results;
  results["wall_s"] = wall;
  results["audio_s"] = audio;
  results["cpu_s"] = cpu;
  // Scaled to an hour of audio, not of wall time: 0.01 s of CPU over 20 s of audio gives 1.8 s.
  results["cpu_s_per_hour"] = cpu * 3600.0 / audio;
  // A negative starting value leaves the key out instead of reporting a false difference.
  if (serverStart >= 0) results["server_cpu_s_per_hour"] = server * 3600.0 / audio;
  return WriteResults(outPath, results);
}

bool RunRawCosts(bool record, DWORD bufferBytes, int buffers, int inFlight, uint32_t intervalUs,
                 const std::string& outPath) {
  if (!bridge.open && !bridge.Load()) return false;
  BeginCostCounts();
  NameThisThread("app");
  Results results;
  if (record) {
    uint32_t group = RecordMessages(bufferBytes);
    RawChannel channel(7, buffers, ZELREMOTEWIMDATA::kWireSize, group, intervalUs);
    if (!channel.Ok()) return false;
    HandBack back(channel, buffers);
    back.Start(inFlight);
    if (!ReadHandingBack(channel, back, group, buffers) || back.Failed()) return false;
    // Called inside the block because leaving it ends the HandBack thread, whose work belongs to
    // the counts.
    PutCostCounts(results);
  } else {
    uint32_t group = PlaybackMessages(bufferBytes);
    // The same operation as in PlaybackDelay, but no time stamp is put into the messages, so the
    // answer serves only to hold the next buffer back.
    RawChannel channel(4, buffers, ZELREMOTEWODMWRITE::kWireSize, group);
    if (!channel.Ok()) return false;
    std::vector<uint8_t> message(ZELREMOTEWODMWRITE::kWireSize, 0x22);
    for (int b = 0; b < buffers; ++b) {
      for (uint32_t i = 0; i < group; ++i)
        if (!channel.Write(message.data(), static_cast<ULONG>(message.size()))) return false;
      int64_t answer = 0;
      if (!channel.ReadExact(&answer, sizeof answer)) return false;
    }
    PutCostCounts(results);
  }
  return WriteResults(outPath, results);
}

bool RunRawChannel(unsigned peerPort, const RawShape& shape, Results& results) {
  if (!bridge.open && !bridge.Load()) {
    fprintf(stderr, "channelbench: vdp_rdpvcbridge.dll not loaded\n");
    return false;
  }
  // Must come before the first step, since each step opens a channel of its own.
  PointBridgeAt(peerPort);
  struct Step {
    const char* name;
    bool (*run)(const RawShape&, Results&);
  };
  const Step steps[] = {{"raw playback", PlaybackThroughput},
                        {"raw record", RecordThroughput},
                        {"raw record, buffers handed back", RecordHandBackThroughput},
                        {"raw round trip", RoundTrip},
                        {"raw playback delay", PlaybackDelay},
                        {"raw record delay", RecordDelay}};
  bool all = true;
  // A failed step does not stop the others. It stores none of its results, so its keys are simply
  // absent.
  for (auto& step : steps) {
    if (!step.run(shape, results)) {
      fprintf(stderr, "channelbench: %s failed (error %lu)\n", step.name, GetLastError());
      all = false;
    }
  }
  return all;
}

bool RunRawSession(const RawSessionShape& shape, const std::string& timingPath) {
  if (!bridge.open && !bridge.Load()) return false;
  auto buffersIn = [&shape](int seconds) {
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * shape.bytesPerSecond / shape.bufferBytes);
  };
  // Recording until the playback, the playback, recording again: the driver's
  // session has one device open at a time, and a channel for each.
  uint32_t before = buffersIn(shape.playAtS);
  uint32_t after = buffersIn(shape.seconds - shape.playAtS - shape.playSeconds);
  uint32_t playBuffers = buffersIn(shape.playSeconds);
  uint32_t group = RecordMessages(shape.bufferBytes);
  uint32_t playGroup = PlaybackMessages(shape.bufferBytes);
  uint32_t intervalUs =
      static_cast<uint32_t>(static_cast<uint64_t>(shape.bufferBytes) * 1000000 / shape.bytesPerSecond);
  uint32_t perRound = static_cast<uint32_t>(shape.queriesPerRound);
  uint32_t inFlight = static_cast<uint32_t>(shape.inFlight);
  if (before < inFlight || after < inFlight) return false;
  QueryRoute route;
  std::vector<double> rtts;
  std::vector<unsigned long long> rttsAtNs;
  bool queryOk = true;
  // The timing file is open from the start: with the host's work its lines
  // per buffer are written as the buffers come.
  FILE* timing = fopen(timingPath.c_str(), "w");
  if (timing == nullptr) return false;
  std::unique_ptr<HostWork> host;
  if (!shape.wavPath.empty()) {
    host.reset(new HostWork(shape.bufferBytes, shape.inFlight));
    if (!host->Open(shape.wavPath, timing, shape.bytesPerSecond)) return false;
  }
  std::thread querier([&] {
    for (uint64_t round = route.NextRound(); round != 0; round = route.NextRound()) {
      for (uint32_t i = 0; i < perRound; ++i) {
        double us = 0;
        LARGE_INTEGER at;
        QueryPerformanceCounter(&at);
        QueryRoute::Asked asked = route.Ask(round, &us);
        if (asked == QueryRoute::Asked::RoundOver) break;
        if (asked == QueryRoute::Asked::Failed) {
          queryOk = false;
          return;
        }
        rtts.push_back(us);
        rttsAtNs.push_back(CounterNs(at.QuadPart));
      }
      route.WaitForNextRound(static_cast<DWORD>(shape.queryEveryS) * 1000, round);
    }
  });
  std::vector<double> delays;
  auto capture = [&](uint32_t buffers) {
    SessionStretch record(buffers, ZELREMOTEWIMDATA::kWireSize, group, intervalUs, inFlight, host.get());
    if (!record.Ok()) return false;
    route.Open(&record);
    bool read = record.WaitUntilAllRead();
    route.Release();
    return record.Close(delays) && read;
  };
  bool recordOk = capture(before);
  bool playOk = false;
  {
    SessionStretch play(0, ZELREMOTEWODMWRITE::kWireSize, playGroup, 0, 0);
    if (play.Ok()) {
      std::vector<uint8_t> message(ZELREMOTEWODMWRITE::kWireSize, 0x22);
      PutWireU16(message.data(), REMOTEWODM_WRITE);
      playOk = true;
      double next = Seconds();
      for (uint32_t b = 0; b < playBuffers && playOk; ++b) {
        for (uint32_t i = 0; i < playGroup && playOk; ++i)
          playOk = play.Channel().Write(message.data(), static_cast<ULONG>(message.size()));
        next += intervalUs / 1e6;
        double wait = next - Seconds();
        if (wait > 0) Sleep(static_cast<DWORD>(wait * 1000));
      }
      std::vector<double> none;
      playOk = play.Close(none) && playOk;
    }
  }
  recordOk = capture(after) && recordOk;
  route.Finish();
  querier.join();
  for (size_t i = 0; i < delays.size(); ++i) fprintf(timing, "{\"raw_data\":%zu,\"delay_us\":%.1f}\n", i, delays[i]);
  for (size_t i = 0; i < rtts.size(); ++i)
    fprintf(timing, "{\"query\":\"raw\",\"us\":%.1f,\"qpc_ns\":%llu}\n", rtts[i], rttsAtNs[i]);
  if (host == nullptr) fclose(timing);
  host.reset();
  if (!recordOk || !queryOk || !playOk)
    fprintf(stderr, "channelbench: raw session failed (record %d, query %d, play %d)\n", recordOk, queryOk, playOk);
  return recordOk && queryOk && playOk;
}
