/*
 * Drives the driver as an application would, through its message entry points, and measures speed,
 * delay, CPU time or cost per buffer. Each kind of run opens a device, prepares buffers and lets
 * Run circulate them: the driver's callback puts a finished buffer in a queue and raises a
 * semaphore, and the application's thread takes it out and sends it again. Counters and clocks are
 * read before the close, while the driver's threads still exist. RunDriverChild picks the run,
 * frames it with the driver's load and free messages, and writes the results file.
 */
#include "DriverContract.h"
#include "DriverRuns.h"

#include <mmddk.h>
#include <mmsystem.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "CostCounts.h"
#include "DriverModule.h"
#include "WaveFormats.h"

namespace {

// The longest wait for any one buffer, two minutes, not for the whole run.
constexpr DWORD kDoneWaitMs = 120000;

// 22,050 Hz, 16-bit mono: the dictation format.
WAVEFORMATEX DictationFormat() { return Pcm(22050); }

// The application: its buffers, what came back, and what to do next.
struct Application {
  const DriverModule* driver = nullptr;
  bool input = false;
  // Its address goes out with the open message and its value with the later ones, so it must stay
  // in place while the device is open.
  DWORD_PTR instance = 0;
  std::vector<WAVEHDR> headers;
  std::vector<std::vector<char>> data;
  // Buffers sent so far, repeats included. Run compares it with its target to know when to stop
  // sending.
  int issued = 0;
  bool stampPlayback = false;
  // The capacity reserved before the run is also the limit on samples; a run that reserves nothing
  // collects none.
  std::vector<double> recordDelays;  // microseconds
  std::mutex returnedLock;
  std::deque<WAVEHDR*> returned;
  // Its count follows the length of the returned queue.
  HANDLE returnedCount = nullptr;
  std::atomic<bool> failed{false};

  DWORD Send(UINT message, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
    return input ? driver->Wid(message, instance, p1, p2) : driver->Wod(message, instance, p1, p2);
  }

  void Queue(WAVEHDR* header) {
    // The header goes straight to the driver without winmm's prepare call, so the prepared flag is
    // set by hand. The plain assignment also clears the done flag left from the previous round.
    header->dwFlags = WHDR_PREPARED;
    header->dwBytesRecorded = 0;
    // The send time takes the first 8 bytes of the block, for the peer to compare with its own
    // reading of the same clock. A buffer must therefore hold at least 8 bytes.
    if (stampPlayback) {
      int64_t stamp = Now100ns();
      memcpy(header->lpData, &stamp, sizeof stamp);
    }
    issued++;
    if (Send(input ? WIDM_ADDBUFFER : WODM_WRITE, reinterpret_cast<DWORD_PTR>(header), sizeof(WAVEHDR)) !=
        MMSYSERR_NOERROR)
      failed = true;
  }

  // Runs on the driver's receiver thread. The buffer goes back to the
  // application's thread to be queued again: two threads writing at once
  // would interleave the chunks of their blocks on the channel.
  void OnReturned(WAVEHDR* header) {
    // A recorded block carries its time stamp in its last 8 bytes. The difference is in 100 ns
    // units, so 25,000 becomes 2,500 microseconds. Checking the capacity keeps push_back from
    // allocating inside the callback.
    if (input && header->dwBytesRecorded >= 8 && recordDelays.size() < recordDelays.capacity()) {
      int64_t stamp = 0;
      memcpy(&stamp, header->lpData + header->dwBytesRecorded - 8, sizeof stamp);
      recordDelays.push_back((Now100ns() - stamp) / 10.0);
    }
    {
      std::lock_guard<std::mutex> lock(returnedLock);
      returned.push_back(header);
    }
    // Raised after the push, so a thread that gets past its wait finds a buffer in the queue.
    ReleaseSemaphore(returnedCount, 1, nullptr);
  }

  // In the --costs runs, the thread that calls back is named for the counts.
  static inline bool nameCallbackThread = false;

  // A static function, as the driver calls a plain pointer; the object comes back through the
  // instance value given at open. Messages other than a finished buffer are ignored.
  static void CALLBACK Proc(HDRVR, UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR) {
    auto* self = reinterpret_cast<Application*>(user);
    if (nameCallbackThread && (message == WOM_DONE || message == WIM_DATA)) NameThisThread("delivery");
    if (message == WOM_DONE || message == WIM_DATA) self->OnReturned(reinterpret_cast<WAVEHDR*>(param1));
  }

  DWORD Open(bool asInput, const WAVEFORMATEX& format) {
    input = asInput;
    // Format and description are static so that the pointers handed to the driver outlive this
    // call. A later Open overwrites both, so one device is open at a time.
    static WAVEFORMATEX openFormat;
    openFormat = format;
    static WAVEOPENDESC desc;
    desc = WAVEOPENDESC{};
    desc.hWave = reinterpret_cast<HWAVE>(this);
    desc.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&openFormat);
    desc.dwCallback = reinterpret_cast<DWORD_PTR>(&Proc);
    desc.dwInstance = reinterpret_cast<DWORD_PTR>(this);
    instance = 0;
    return input ? driver->Wid(WIDM_OPEN, reinterpret_cast<DWORD_PTR>(&instance), reinterpret_cast<DWORD_PTR>(&desc),
                               CALLBACK_FUNCTION)
                 : driver->Wod(WODM_OPEN, reinterpret_cast<DWORD_PTR>(&instance), reinterpret_cast<DWORD_PTR>(&desc),
                               CALLBACK_FUNCTION);
  }

  // The headers point into the data vectors, so neither may be resized while the driver holds a
  // buffer.
  void MakeBuffers(int count, DWORD bytes) {
    headers.assign(count, WAVEHDR{});
    data.assign(count, std::vector<char>(bytes, 0));
    for (int i = 0; i < count; ++i) {
      headers[i].lpData = data[i].data();
      headers[i].dwBufferLength = bytes;
    }
  }

  // Queues every buffer, starts recording, and queues each returned buffer
  // again until target buffers have come back.
  // afterFirst, when given, runs on the application's thread once the first
  // buffer is back.
  bool Run(int target, void (*afterFirst)() = nullptr) {
    returnedCount = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    // Never queues more than the target: 4 buffers with a target of 2 send just 2.
    int first = static_cast<int>(headers.size()) < target ? static_cast<int>(headers.size()) : target;
    // Recording buffers are queued before the start message, so that the first sound already finds
    // a place.
    for (int i = 0; i < first; ++i) Queue(&headers[i]);
    if (input && Send(WIDM_START) != MMSYSERR_NOERROR) failed = true;
    int completed = 0;
    while (completed < target && !failed) {
      // A timeout leaves completed below target, which makes Run return false.
      if (WaitForSingleObject(returnedCount, kDoneWaitMs) != WAIT_OBJECT_0) break;
      WAVEHDR* header;
      {
        std::lock_guard<std::mutex> lock(returnedLock);
        header = returned.front();
        returned.pop_front();
      }
      if (++completed == 1 && afterFirst) afterFirst();
      // With 4 buffers and a target of 10, the first 6 returns are sent again and the last 4 only
      // counted, so a full run ends with no buffer left at the driver.
      if (issued < target) Queue(header);
    }
    CloseHandle(returnedCount);
    return completed == target && !failed;
  }
};

std::vector<double> ReadDelays(const std::string& path) {
  std::vector<double> micros;
  std::ifstream in(path);
  long long value;
  while (in >> value) micros.push_back(value / 10.0);
  return micros;
}

bool Throughput(const DriverModule& driver, bool input, const DriverShape& shape, Results& results) {
  Application app;
  app.driver = &driver;
  if (app.Open(input, DictationFormat()) != MMSYSERR_NOERROR) return false;
  app.MakeBuffers(shape.inFlight, shape.bufferBytes);
  // Taken after the open and the buffer setup, so neither is part of the measured time.
  double cpuStart = ProcessCpuSeconds();
  double start = Seconds();
  bool ran = app.Run(shape.buffers);
  double seconds = Seconds() - start;
  // Read before the close, because the CPU time of threads that have ended is no longer counted.
  double cpu = ProcessCpuSeconds() - cpuStart;
  app.Send(input ? WIDM_CLOSE : WODM_CLOSE);
  if (!ran) return false;
  results["bps"] = static_cast<double>(shape.bufferBytes) * shape.buffers / seconds;
  // CPU seconds per million bytes, not per 1,048,576.
  results["cpu_per_mb"] = cpu / (static_cast<double>(shape.bufferBytes) * shape.buffers / 1e6);
  return true;
}

bool Delay(const DriverModule& driver, bool input, const DriverShape& shape, const std::string& latencyFile,
           Results& results) {
  Application app;
  app.driver = &driver;
  app.stampPlayback = !input;
  app.recordDelays.reserve(shape.latencyRounds);
  if (app.Open(input, DictationFormat()) != MMSYSERR_NOERROR) return false;
  // With a single buffer, a new one is sent only after the last came back, so no time spent queued
  // behind other buffers enters the delay.
  app.MakeBuffers(1, shape.bufferBytes);
  bool ran = app.Run(shape.latencyRounds);
  if (input) app.Send(WIDM_RESET);
  if (app.Send(input ? WIDM_CLOSE : WODM_CLOSE) != MMSYSERR_NOERROR || !ran) return false;
  // Recording delays were collected in the callback; playback delays are measured by the peer and
  // read from its file once the device is closed.
  PutSpread(results, "delay", SpreadOf(input ? app.recordDelays : ReadDelays(latencyFile)));
  return true;
}

// Times the same query with the device closed and then open. It passes instance 0, as no open is
// needed for it.
bool Queries(const DriverModule& driver, const DriverShape& shape, Results& results) {
  auto measure = [&](const char* key) {
    std::vector<double> micros;
    for (int i = 0; i < shape.latencyRounds; ++i) {
      // Starts at 0, so a driver that reports success without filling in the value fails the check
      // for 50.
      DWORD speed = 0;
      double start = Seconds();
      DWORD result = driver.Wod(WODM_GETSPEED, 0, reinterpret_cast<DWORD_PTR>(&speed), 0);
      micros.push_back((Seconds() - start) * 1e6);
      if (result != MMSYSERR_NOERROR || speed != 50) return false;
    }
    PutSpread(results, key, SpreadOf(micros));
    return true;
  };
  if (!measure("closed")) return false;
  Application app;
  app.driver = &driver;
  if (app.Open(false, DictationFormat()) != MMSYSERR_NOERROR) return false;
  bool open = measure("open");
  app.Send(WODM_CLOSE);
  return open;
}

bool Paced(const DriverModule& driver, const DriverShape& shape, Results& results) {
  Application app;
  app.driver = &driver;
  if (app.Open(true, DictationFormat()) != MMSYSERR_NOERROR) return false;
  app.MakeBuffers(shape.inFlight, shape.bufferBytes);
  double bytesPerSecond = DictationFormat().nAvgBytesPerSec;
  // Whole buffers that fit the wanted time: 10 seconds at 44,100 bytes per second in buffers of
  // 4,410 bytes make 100.
  int buffers = static_cast<int>(shape.pacedSeconds * bytesPerSecond / shape.bufferBytes);
  double cpuStart = ProcessCpuSeconds();
  double serverStart = WineServerCpuSeconds();
  double start = Seconds();
  bool ran = app.Run(buffers);
  double seconds = Seconds() - start;
  double cpu = ProcessCpuSeconds() - cpuStart;
  double server = WineServerCpuSeconds() - serverStart;
  app.Send(WIDM_RESET);
  app.Send(WIDM_CLOSE);
  if (!ran) return false;
  results["wall_s"] = seconds;
  results["audio_s"] = buffers * shape.bufferBytes / bytesPerSecond;
  results["cpu_s"] = cpu;
  // Scaled to an hour of sound rather than of elapsed time: 0.5 CPU seconds for 10 seconds of
  // audio give 180.
  results["cpu_s_per_hour"] = cpu * 3600.0 / (buffers * shape.bufferBytes / bytesPerSecond);
  // The key is left out when the wineserver's time could not be read at the start.
  if (serverStart >= 0)
    results["server_cpu_s_per_hour"] = server * 3600.0 / (buffers * shape.bufferBytes / bytesPerSecond);
  return true;
}

// What a buffer costs: `buffers` buffers through the driver, recording
// (inFlight queued, from a peer that paces its blocks) or playing (one at a
// time), with the threads named and the counts put down while they run. The
// caller differences two such runs, so that the load, open and close cancel.
bool Costs(const DriverModule& driver, bool input, const DriverShape& shape, Results& results) {
  Application::nameCallbackThread = true;
  Application app;
  app.driver = &driver;
  // Comes before the open, so that the threads the open starts count as new, and before
  // NameThisThread, which does nothing until counting is on.
  BeginCostCounts();
  NameThisThread("app");
  if (app.Open(input, DictationFormat()) != MMSYSERR_NOERROR) return false;
  app.MakeBuffers(input ? shape.inFlight : 1, shape.bufferBytes);
  // The sweep waits for the first buffer because the delivery thread names itself in that
  // callback; the threads still unnamed can then take the receiver role.
  bool ran = app.Run(shape.buffers, [] { NameNewThreads("receiver"); });
  PutCostCounts(results);
  if (input) app.Send(WIDM_RESET);
  return app.Send(input ? WIDM_CLOSE : WODM_CLOSE) == MMSYSERR_NOERROR && ran;
}

}  // namespace

// Returns the process's exit code: 0 when done, 1 when the run failed or the kind is unknown, 2
// when the driver did not load, 3 when the results could not be written.
int RunDriverChild(const std::string& kind, const DriverShape& shape, const std::string& latencyFile,
                   const std::string& outPath) {
  DriverModule driver;
  if (!driver.Loaded() || !driver.DriverProc(DRV_LOAD)) {
    fprintf(stderr, "channelbench: driver not loaded\n");
    return 2;
  }
  Results results;
  bool ok = false;
  if (kind == "play" || kind == "record")
    ok = Throughput(driver, kind == "record", shape, results);
  else if (kind == "playdelay" || kind == "recorddelay")
    ok = Delay(driver, kind == "recorddelay", shape, latencyFile, results);
  else if (kind == "query")
    ok = Queries(driver, shape, results);
  else if (kind == "paced")
    ok = Paced(driver, shape, results);
  else if (kind == "costrecord" || kind == "costplay")
    ok = Costs(driver, kind == "costrecord", shape, results);
  // Sent after a failed run too, to match the load message above.
  driver.DriverProc(DRV_FREE);
  if (!ok) {
    fprintf(stderr, "channelbench: %s through the driver failed\n", kind.c_str());
    return 1;
  }
  return WriteResults(outPath, results) ? 0 : 3;
}
