#include "LogSink.h"

#include <windows.h>

#include <string.h>

#include <utility>

#include "ExitFile.h"

std::atomic<int> g_threshold{0};

namespace {

constexpr size_t kBufferBytes = 1 << 20;
constexpr DWORD kWriterPeriodMs = 25;
constexpr DWORD kBiasRefreshMs = 1000;
// Crash and exit paths: how long (in 1 ms attempts) to wait for a lock that a
// live thread may be holding. Under Wine the exit stops the other threads
// asynchronously: on a busy machine one may still be appending or writing
// when the exit's flush begins, and without its locks the flush would write
// a buffer that is being swapped (stale bytes, a cut line).
constexpr int kEmergencyLockAttempts = 200;

SRWLOCK g_configLock = SRWLOCK_INIT;

// Callers append to the active buffer under g_bufferLock; the writer swaps it
// with the spare one and writes the spare under g_fileLock, so appending never
// waits for the disk.
SRWLOCK g_bufferLock = SRWLOCK_INIT;
char g_bufferA[kBufferBytes];
char g_bufferB[kBufferBytes];
char* g_active = g_bufferA;
std::atomic<size_t> g_activeUsed{0};

SRWLOCK g_fileLock = SRWLOCK_INIT;
char* g_spare = g_bufferB;
size_t g_spareSize = 0;
size_t g_spareWritten = 0;
HANDLE g_file = INVALID_HANDLE_VALUE;
char g_path[kMaxLogPath];
uint64_t g_fileSize = 0;
uint64_t g_maxBytes = 0;

std::atomic<int64_t> g_localBias{0};
INIT_ONCE g_writerOnce = INIT_ONCE_STATIC_INIT;
std::atomic<bool> g_writerStarted{false};
HANDLE g_wake = nullptr;
std::atomic<bool> g_writerIdle{false};  // the writer waits for a first line
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

int64_t Ticks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

void RefreshLocalBias() {
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  if (FileTimeToLocalFileTime(&utc, &local)) g_localBias.store(Ticks(local) - Ticks(utc), std::memory_order_relaxed);
}

bool OpenFile() {
  if (g_file != INVALID_HANDLE_VALUE) return true;
  if (!g_path[0]) return false;
  g_file = CreateFileA(g_path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (g_file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  g_fileSize = GetFileSizeEx(g_file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  return true;
}

void CloseFile() {
  if (g_file != INVALID_HANDLE_VALUE) CloseHandle(g_file);
  g_file = INVALID_HANDLE_VALUE;
}

// Process exit: the file functions of the system take the heap's lock, which
// a thread the exit stopped may hold; the exit's writes go by the names
// prepared when the file was chosen (ExitFile).
enum class Rotation { Allowed, AtExit };

bool OpenFileAtExit() {
  if (g_file != INVALID_HANDLE_VALUE) return true;
  g_file = OpenForAppendAtExit();
  if (g_file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  g_fileSize = GetFileSizeEx(g_file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  return true;
}

bool Open(Rotation rotation) { return rotation == Rotation::AtExit ? OpenFileAtExit() : OpenFile(); }

// The current file becomes <File>.1 and a new one is begun; false when the
// rename failed (the current file then goes on growing rather than losing lines).
bool Rotate(Rotation rotation) {
  CloseFile();
  bool moved;
  if (rotation == Rotation::AtExit) {
    moved = RenameToOldAtExit();
  } else {
    char old[kMaxLogPath + 2];
    strcpy(old, g_path);
    strcat(old, ".1");
    moved = MoveFileExA(g_path, old, MOVEFILE_REPLACE_EXISTING);
  }
  return Open(rotation) && moved;
}

bool WriteBytes(const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(g_file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Writes whole lines, rotating before a line that would take the file past
// its limit. *progress follows what has reached the file. Lines that cannot be
// written (no file) are dropped: keeping them would only fill the memory.
void WriteChunk(const char* data, size_t size, size_t* progress, Rotation rotation = Rotation::Allowed) {
  if (size == 0 || !Open(rotation)) return;
  LARGE_INTEGER current;
  if (GetFileSizeEx(g_file, &current)) g_fileSize = static_cast<uint64_t>(current.QuadPart);
  bool limited = g_maxBytes > 0;
  size_t done = 0;
  while (done < size) {
    size_t n = size - done;
    if (limited) {
      uint64_t room = g_fileSize < g_maxBytes ? g_maxBytes - g_fileSize : 0;
      n = WholeLinesThatFit(data + done, size - done, room < n ? static_cast<size_t>(room) : n);
      if (n == 0 && g_fileSize > 0) {
        if (!Rotate(rotation)) limited = false;
        if (g_file == INVALID_HANDLE_VALUE) return;
        continue;
      }
      if (n == 0) {
        // A single line longer than the limit goes into a fresh file alone.
        const void* end = memchr(data + done, '\n', size - done);
        n = end ? static_cast<const char*>(end) - (data + done) + 1 : size - done;
      }
    }
    if (!WriteBytes(data + done, n)) return;
    g_fileSize += n;
    done += n;
    if (progress) *progress = done;
  }
}

// With g_fileLock held. A line given here goes first into the emptied
// buffer, so a caller that found the buffer full is sure to get its line in.
void WritePendingLocked(const char* line = nullptr, size_t size = 0) {
  AcquireSRWLockExclusive(&g_bufferLock);
  std::swap(g_active, g_spare);
  g_spareSize = g_activeUsed.load(std::memory_order_relaxed);
  g_spareWritten = 0;
  if (line) memcpy(g_active, line, size);
  g_activeUsed.store(size, std::memory_order_release);
  ReleaseSRWLockExclusive(&g_bufferLock);
  WriteChunk(g_spare, g_spareSize, &g_spareWritten);
  g_spareSize = g_spareWritten = 0;
}

bool TryAppend(const char* line, size_t size) {
  AcquireSRWLockExclusive(&g_bufferLock);
  size_t used = g_activeUsed.load(std::memory_order_relaxed);
  bool fits = size <= kBufferBytes - used;
  if (fits) {
    memcpy(g_active + used, line, size);
    g_activeUsed.store(used + size, std::memory_order_release);
  }
  ReleaseSRWLockExclusive(&g_bufferLock);
  // The first line into an empty buffer wakes an idle writer; half full
  // cuts its gathering short. (The fence pairs with the writer's: either it
  // sees this line before it sleeps idle, or this sees it idle.)
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bool wake = (used == 0 && g_writerIdle.load(std::memory_order_relaxed)) ||
              (used < kBufferBytes / 2 && used + size >= kBufferBytes / 2);
  if (fits && wake && g_wake) SetEvent(g_wake);
  return fits;
}

void WritePending() {
  AcquireSRWLockExclusive(&g_fileLock);
  WritePendingLocked();
  ReleaseSRWLockExclusive(&g_fileLock);
}

bool TryLock(SRWLOCK* lock, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (TryAcquireSRWLockExclusive(lock)) return true;
    if (i + 1 < attempts) Sleep(1);
  }
  return false;
}

// For when a thread may have stopped for good while holding a lock: write
// what is there without it. A line being appended when its thread stopped
// is not counted in g_activeUsed yet and stays out.
void FlushInEmergency(int attempts, bool processEnding) {
  bool haveFile = TryLock(&g_fileLock, attempts);
  // At process exit the killed threads may also have held the system's own
  // locks: the file is opened and rotated without the heap then, and no lock
  // is released (waking a waiter takes such a lock); nothing runs after this.
  Rotation rotation = processEnding ? Rotation::AtExit : Rotation::Allowed;
  if (!haveFile && g_spareWritten < g_spareSize)
    WriteChunk(g_spare + g_spareWritten, g_spareSize - g_spareWritten, nullptr, rotation);
  bool haveBuffer = TryLock(&g_bufferLock, attempts);
  size_t used = g_activeUsed.load(std::memory_order_acquire);
  WriteChunk(g_active, used, nullptr, rotation);
  g_activeUsed.store(0, std::memory_order_release);
  if (processEnding) return;
  if (haveBuffer) ReleaseSRWLockExclusive(&g_bufferLock);
  if (haveFile) ReleaseSRWLockExclusive(&g_fileLock);
}

LONG WINAPI FlushOnCrash(EXCEPTION_POINTERS* info) {
  FlushInEmergency(kEmergencyLockAttempts, false);
  return g_previousFilter ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI WriterThread(void*) {
  DWORD lastBiasRefresh = GetTickCount();
  for (;;) {
    // Idle, the writer sleeps until a line comes (or the bias is due): a
    // process that logs nothing is not woken 40 times a second. Woken by a
    // first line, it gathers a period's lines before it writes.
    g_writerIdle.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool idle = g_activeUsed.load(std::memory_order_relaxed) == 0;
    if (!idle) g_writerIdle.store(false, std::memory_order_relaxed);
    WaitForSingleObject(g_wake, idle ? kBiasRefreshMs : kWriterPeriodMs);
    if (idle) {
      g_writerIdle.store(false, std::memory_order_relaxed);
      if (g_activeUsed.load(std::memory_order_acquire) > 0) WaitForSingleObject(g_wake, kWriterPeriodMs);
    }
    if (g_activeUsed.load(std::memory_order_relaxed) > 0) WritePending();
    if (GetTickCount() - lastBiasRefresh >= kBiasRefreshMs) {
      RefreshLocalBias();
      lastBiasRefresh = GetTickCount();
    }
  }
}

// The writer thread runs code of this module until the process ends, so the
// module is pinned first: a FreeLibrary can no longer unmap it under the
// thread (nor under the crash filter).
BOOL CALLBACK StartWriter(INIT_ONCE*, void*, void**) {
  HMODULE self;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(&StartWriter), &self))
    return TRUE;
  g_previousFilter = SetUnhandledExceptionFilter(FlushOnCrash);
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_wake) {
    HANDLE thread =
        CreateThread(nullptr, SIZE_T{64} * 1024, WriterThread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread) CloseHandle(thread);
  }
  g_writerStarted.store(true, std::memory_order_release);
  return TRUE;
}

void SetPath(const char* path) {
  if (lstrcmpiA(g_path, path) == 0) return;
  CloseFile();
  strcpy(g_path, path);
  PrepareExitNames(g_path);
}

// With g_fileLock held. A file that cannot be written gives way to the
// default one, and *problem says which and why; a log that writes nothing
// opens nothing.
void SetFileSettings(const LogSettings& settings, LogFileProblem* problem) {
  problem->failed = false;
  g_maxBytes = static_cast<uint64_t>(settings.maxSizeKB) * 1024;
  SetPath(settings.file);
  if (settings.level == Level::Off || OpenFile()) return;
  DWORD error = GetLastError();
  if (lstrcmpiA(settings.file, settings.defaultFile) == 0) return;  // nowhere else to go
  problem->failed = true;
  problem->error = error;
  strcpy(problem->file, settings.file);
  strcpy(problem->fallback, settings.defaultFile);
  SetPath(settings.defaultFile);
  OpenFile();
}

}  // namespace

int InitialiseLog() {
  LogFileProblem problem;
  problem.failed = false;
  AcquireSRWLockExclusive(&g_configLock);
  if (g_threshold.load(std::memory_order_relaxed) == 0) {
    LogSettings settings;
    ReadLogSettings(nullptr, settings);
    RefreshLocalBias();
    AcquireSRWLockExclusive(&g_fileLock);
    SetFileSettings(settings, &problem);
    ReleaseSRWLockExclusive(&g_fileLock);
    g_threshold.store(static_cast<int>(settings.level), std::memory_order_relaxed);
  }
  ReleaseSRWLockExclusive(&g_configLock);
  int threshold = g_threshold.load(std::memory_order_relaxed);
  if (problem.failed && static_cast<int>(Level::Error) >= threshold)
    ReportLogFileProblem(problem, "XZELLOG", "standins/XZELLOG/LogSink.cpp", __LINE__);
  return threshold;
}

void ApplyLogSettings(const LogSettings& settings, LogFileProblem* problem) {
  InitialiseLog();
  AcquireSRWLockExclusive(&g_configLock);
  AcquireSRWLockExclusive(&g_fileLock);
  WritePendingLocked();
  SetFileSettings(settings, problem);
  ReleaseSRWLockExclusive(&g_fileLock);
  g_threshold.store(static_cast<int>(settings.level), std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&g_configLock);
}

void ReportLogFileProblem(const LogFileProblem& problem, const char* module, const char* file, int line) {
  char reason[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, problem.error, 0,
                           reason, sizeof reason, nullptr);
  while (n > 0 && (reason[n - 1] == '\r' || reason[n - 1] == '\n' || reason[n - 1] == ' ')) --n;
  reason[n] = '\0';
  LineBuilder text(StampNow(), Level::Error, module, file, line);
  text.Text("Log file ");
  text.Text(problem.file);
  text.Text(" cannot be written: error ");
  text.Unsigned(problem.error);
  if (n > 0) {
    text.Text(" (");
    text.Text(reason);
    text.Text(")");
  }
  text.Text("; the log goes on in ");
  text.Text(problem.fallback);
  size_t size = text.Finish();
  AppendLine(text.Data(), size);
}

LineStamp StampNow() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  LineStamp stamp;
  stamp.time = CivilFromTicks(Ticks(now) + g_localBias.load(std::memory_order_relaxed));
  stamp.processId = GetCurrentProcessId();
  stamp.threadId = GetCurrentThreadId();
  return stamp;
}

void AppendLine(const char* line, size_t size) {
  if (!g_writerStarted.load(std::memory_order_acquire))
    InitOnceExecuteOnce(&g_writerOnce, StartWriter, nullptr, nullptr);
  if (TryAppend(line, size)) return;
  // Full: this caller writes the buffer itself, unless someone did meanwhile.
  AcquireSRWLockExclusive(&g_fileLock);
  if (!TryAppend(line, size)) WritePendingLocked(line, size);
  ReleaseSRWLockExclusive(&g_fileLock);
}

void FlushLog() { WritePending(); }

void CloseLog() {
  AcquireSRWLockExclusive(&g_fileLock);
  WritePendingLocked();
  CloseFile();
  ReleaseSRWLockExclusive(&g_fileLock);
}

void FlushLogAtExit() { FlushInEmergency(kEmergencyLockAttempts, true); }

namespace {
std::atomic<bool> g_stopped{false};
// Above every level: LogAccepts says no with the one load it makes anyway.
constexpr int kThresholdStopped = 1 << 30;
}  // namespace

void StopLogging() {
  g_stopped.store(true, std::memory_order_seq_cst);
  g_threshold.store(kThresholdStopped, std::memory_order_seq_cst);
}

bool LoggingStopped() { return g_stopped.load(std::memory_order_acquire); }
