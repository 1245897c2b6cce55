// The bridge's exports. Each channel is one TCP connection to the client-side
// counterpart: the channel name, NUL-terminated, goes first, then the channel's
// bytes pass unchanged both ways.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "BridgeFaults.h"
#include "BridgeLog.h"
#include "BridgeSettings.h"
#include "ChannelTable.h"

namespace {

const int kInfoClassSessionId = 4;  // WTSSessionId
// How long a blocked read or write sleeps before it looks again whether its
// channel has been closed.
const ULONG kWaitSliceMs = 250;

// ZEL_BRIDGE_TRACE names a file that gets a line per read and write of a
// channel, stamped with QueryPerformanceCounter in ns (the clock of the host's
// and the client's stamps): where a message waited between the client's send
// and the driver's read. Test equipment for timing runs; off when unset.
FILE* TraceFile() {
  static FILE* file = [] {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("ZEL_BRIDGE_TRACE", path, sizeof path);
    return n > 0 && n < sizeof path ? fopen(path, "a") : nullptr;
  }();
  return file;
}

unsigned long long TraceNs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<unsigned long long>(now.QuadPart / frequency.QuadPart) * 1000000000ULL +
         static_cast<unsigned long long>(now.QuadPart % frequency.QuadPart) * 1000000000ULL /
             static_cast<unsigned long long>(frequency.QuadPart);
}

SRWLOCK g_traceLock = SRWLOCK_INIT;

void Trace(const char* format, ...) {
  FILE* file = TraceFile();
  if (!file) return;
  unsigned long long ns = TraceNs();
  AcquireSRWLockExclusive(&g_traceLock);
  fprintf(file, "%llu %lu ", ns, GetCurrentThreadId());
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fflush(file);
  ReleaseSRWLockExclusive(&g_traceLock);
}

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool IsConnectionLost(int winsockError) {
  switch (winsockError) {
    // Under Wine a transfer on a connection the peer reset can fail with
    // these as well: the socket is of no more use.
    case WSAEINVAL:
    case WSAENOTSOCK:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAENETRESET:
      return true;
    default:
      return false;
  }
}

DWORD ErrorFromWinsock(int winsockError) {
  if (winsockError == WSAECONNREFUSED) return ERROR_CONNECTION_REFUSED;
  if (IsConnectionLost(winsockError)) return ERROR_PIPE_NOT_CONNECTED;
  return static_cast<DWORD>(winsockError);
}

BOOL Fail(DWORD errorCode) {
  SetLastError(errorCode);
  return FALSE;
}

bool SendAllBlocking(SOCKET socket, const char* data, size_t length) {
  while (length > 0) {
    int sent = send(socket, data, static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length), 0);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// A connected socket to the endpoint, or INVALID_SOCKET with the last error set.
SOCKET ConnectToEndpoint(const char* host, const char* port) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* addresses = nullptr;
  int resolved = getaddrinfo(host, port, &hints, &addresses);
  if (resolved != 0) {
    SetLastError(static_cast<DWORD>(resolved));
    return INVALID_SOCKET;
  }
  SOCKET connected = INVALID_SOCKET;
  DWORD lastError = ERROR_CONNECTION_REFUSED;
  for (addrinfo* address = addresses; address && connected == INVALID_SOCKET; address = address->ai_next) {
    SOCKET candidate = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (candidate == INVALID_SOCKET) {
      lastError = ErrorFromWinsock(WSAGetLastError());
      continue;
    }
    if (connect(candidate, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
      connected = candidate;
    } else {
      lastError = ErrorFromWinsock(WSAGetLastError());
      closesocket(candidate);
    }
  }
  freeaddrinfo(addresses);
  if (connected == INVALID_SOCKET) SetLastError(lastError);
  return connected;
}

// Sends the channel name and makes the socket ready for channel traffic;
// false with the last error set.
bool StartChannel(SOCKET socket, const char* name) {
  if (!SendAllBlocking(socket, name, strlen(name) + 1)) {
    SetLastError(ErrorFromWinsock(WSAGetLastError()));
    return false;
  }
  BOOL noDelay = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  u_long nonBlocking = 1;
  if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    SetLastError(ErrorFromWinsock(WSAGetLastError()));
    return false;
  }
  return true;
}

// Waits at most one slice for the socket to become readable or writable.
void WaitSlice(SOCKET socket, bool forWrite, ULONG maxMs) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  fd_set failed = ready;
  ULONG ms = maxMs < kWaitSliceMs ? maxMs : kWaitSliceMs;
  timeval timeout = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &timeout);
}

// The reason a read or write on this channel cannot go on, or 0.
DWORD ChannelStop(const Channel& channel) {
  if (channel.closing) return ERROR_INVALID_HANDLE;
  if (channel.peerClosed) return ERROR_PIPE_NOT_CONNECTED;
  return 0;
}

DWORD ErrorOfFailedTransfer(Channel& channel, int winsockError) {
  if (channel.closing) return ERROR_INVALID_HANDLE;
  if (IsConnectionLost(winsockError)) channel.peerClosed = true;
  return ErrorFromWinsock(winsockError);
}

// Learns without waiting whether the peer has ended the connection; a write
// would otherwise be accepted once more by the network stack and lost.
bool PeerHasClosed(Channel& channel) {
  char byte;
  int peeked = recv(channel.socket, &byte, 1, MSG_PEEK);
  if (peeked == 0 || (peeked < 0 && IsConnectionLost(WSAGetLastError()))) channel.peerClosed = true;
  return channel.peerClosed;
}

// Events for overlapped reads, kept for reuse: one per read in progress at
// most, and no handle left behind by a thread that ends.
SRWLOCK g_eventLock = SRWLOCK_INIT;
std::vector<HANDLE> g_freeEvents;

// An event, not signalled (the read resets it as it starts); null when none
// can be had.
HANDLE TakeReadEvent() {
  AcquireSRWLockExclusive(&g_eventLock);
  HANDLE event = nullptr;
  if (!g_freeEvents.empty()) {
    event = g_freeEvents.back();
    g_freeEvents.pop_back();
  }
  ReleaseSRWLockExclusive(&g_eventLock);
  return event ? event : CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void GiveBackReadEvent(HANDLE event) {
  AcquireSRWLockExclusive(&g_eventLock);
  try {
    g_freeEvents.push_back(event);
    event = nullptr;
  } catch (const std::bad_alloc&) {
  }
  ReleaseSRWLockExclusive(&g_eventLock);
  if (event) CloseHandle(event);
}

class ReadEvent {
 public:
  ReadEvent() : event_(TakeReadEvent()) {}
  ~ReadEvent() {
    if (event_) GiveBackReadEvent(event_);
  }
  ReadEvent(const ReadEvent&) = delete;
  ReadEvent& operator=(const ReadEvent&) = delete;
  HANDLE Get() const { return event_; }

 private:
  HANDLE event_;
};

// Counts a read that waits on the socket: it learns of the peer's end itself.
class PendingRead {
 public:
  explicit PendingRead(Channel& channel) : channel_(channel) { ++channel_.pendingReads; }
  ~PendingRead() { --channel_.pendingReads; }
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;

 private:
  Channel& channel_;
};

BOOL FinishRead(Channel& channel, DWORD got, BOOL completed, int winsockError, ULONG* bytesRead) {
  if (!completed) return Fail(ErrorOfFailedTransfer(channel, winsockError));
  if (got == 0) {
    if (channel.closing) return Fail(ERROR_INVALID_HANDLE);
    channel.peerClosed = true;
    return Fail(ERROR_PIPE_NOT_CONNECTED);
  }
  *bytesRead = got;
  return TRUE;
}

// One overlapped read into the caller's buffer, waited for in slices so that
// a close is noticed; a read that gives up is cancelled and waited for, so
// the buffer is never written after the call. The wait costs far less under
// Wine than polling the socket for readability.
BOOL ReadChannel(Channel& channel, ULONG timeoutMs, char* buffer, ULONG wanted, ULONG* bytesRead) {
  if (channel.readCap != 0 && wanted > channel.readCap) wanted = channel.readCap;
  if (wanted > 0x7FFFFFFF) wanted = 0x7FFFFFFF;
  if (DWORD stop = ChannelStop(channel)) return Fail(stop);
  ReadEvent readEvent;
  HANDLE event = readEvent.Get();
  if (!event) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  WSAOVERLAPPED overlapped = {};
  overlapped.hEvent = event;
  WSABUF piece = {wanted, buffer};
  DWORD got = 0, flags = 0;
  Trace("read_start %lu", wanted);
  if (WSARecv(channel.socket, &piece, 1, &got, &flags, &overlapped, nullptr) == 0) {
    Trace("read_now %lu", got);
    return FinishRead(channel, got, TRUE, 0, bytesRead);
  }
  int error = WSAGetLastError();
  if (error != WSA_IO_PENDING) return Fail(ErrorOfFailedTransfer(channel, error));
  Trace("read_pending");
  PendingRead pending(channel);
  unsigned waits = 0;

  ULONGLONG start = GetTickCount64();
  DWORD giveUp = 0;
  for (;;) {
    ULONG slice = kWaitSliceMs;
    if (timeoutMs != INFINITE) {
      ULONGLONG elapsed = GetTickCount64() - start;
      ULONG remaining = elapsed >= timeoutMs ? 0 : static_cast<ULONG>(timeoutMs - elapsed);
      if (remaining < slice) slice = remaining;
    }
    if (HasOverlappedIoCompleted(&overlapped)) break;
    DWORD waited = WaitForSingleObject(event, slice);
    ++waits;
    if (HasOverlappedIoCompleted(&overlapped)) break;
    if (waited == WAIT_OBJECT_0) {
      // Left signalled by an earlier read of this event.
      ResetEvent(event);
      continue;
    }
    if ((giveUp = ChannelStop(channel)) != 0) break;
    if (timeoutMs != INFINITE && GetTickCount64() - start >= timeoutMs) {
      giveUp = ERROR_SEM_TIMEOUT;
      break;
    }
  }
  if (giveUp) CancelIoEx(reinterpret_cast<HANDLE>(channel.socket), &overlapped);
  BOOL completed = WSAGetOverlappedResult(channel.socket, &overlapped, &got, TRUE, &flags);
  error = completed ? 0 : WSAGetLastError();
  Trace("read_done %lu waits %u", completed ? got : 0, waits);
  // Bytes that arrived as the read was given up are still handed out.
  if (giveUp && !(completed && got > 0)) return Fail(channel.closing ? ERROR_INVALID_HANDLE : giveUp);
  return FinishRead(channel, got, completed, error, bytesRead);
}

BOOL WriteChannel(Channel& channel, const char* data, ULONG length) {
  if (DWORD stop = ChannelStop(channel)) return Fail(stop);
  // A read waiting on the socket sees the peer's end as it comes, and a peek
  // would only queue behind it: then there is nothing to look at first.
  if (channel.pendingReads == 0 && PeerHasClosed(channel)) return Fail(ERROR_PIPE_NOT_CONNECTED);
  Trace("write %lu", length);
  while (length > 0) {
    if (DWORD stop = ChannelStop(channel)) return Fail(stop);
    int sent = send(channel.socket, data, static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length), 0);
    if (sent > 0) {
      data += sent;
      length -= static_cast<ULONG>(sent);
      continue;
    }
    int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return Fail(ErrorOfFailedTransfer(channel, error));
    WaitSlice(channel.socket, true, kWaitSliceMs);
  }
  Trace("written");
  return TRUE;
}

}  // namespace

extern "C" {

HANDLE WINAPI VDP_VirtualChannelOpen(HANDLE, DWORD, LPSTR pVirtualName) {
  if (!pVirtualName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD injected = 0;
  if (TakeBridgeFault(kFaultOpenFails, &injected)) {
    SetLastError(injected);
    return nullptr;
  }
  char host[256];
  char port[16];
  bool fromVariable = false;
  ULONG readCap = 0;
  if (!ReadBridgeEndpoint(host, sizeof host, port, sizeof port, &fromVariable)) {
    LogBadSetting(kBridgeEndpointVariable, "host:port with a port from 1 to 65535");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!ReadBridgeReadCap(&readCap)) {
    LogBadSetting(kBridgeReadCapVariable, "a number of bytes");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!StartWinsock()) {
    LogConnectFailed(host, port, fromVariable, ERROR_NOT_READY);
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  SOCKET socket = ConnectToEndpoint(host, port);
  if (socket == INVALID_SOCKET) {
    DWORD error = GetLastError();
    LogConnectFailed(host, port, fromVariable, error);
    SetLastError(error);
    return nullptr;
  }
  if (!StartChannel(socket, pVirtualName)) {
    DWORD error = GetLastError();
    closesocket(socket);
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = AddChannel(socket, readCap);
  if (!handle) SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return handle;
}

BOOL WINAPI VDP_VirtualChannelClose(HANDLE hChannelHandle) {
  if (!CloseChannel(hChannelHandle)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL WINAPI VDP_VirtualChannelRead(HANDLE hChannelHandle, ULONG TimeOut, PCHAR Buffer, ULONG BufferSize,
                                   PULONG pBytesRead) {
  if (pBytesRead) *pBytesRead = 0;
  ChannelUse use(hChannelHandle);
  if (!use.Get()) return Fail(ERROR_INVALID_HANDLE);
  if (!Buffer || !pBytesRead) return Fail(ERROR_INVALID_PARAMETER);
  DWORD injected = 0;
  if (TakeBridgeFault(kFaultReadFails, &injected)) return Fail(injected);
  if (BufferSize == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return ReadChannel(*use.Get(), TimeOut, Buffer, BufferSize, pBytesRead);
}

BOOL WINAPI VDP_VirtualChannelWrite(HANDLE hChannelHandle, PCHAR Buffer, ULONG Length, PULONG pBytesWritten) {
  if (pBytesWritten) *pBytesWritten = 0;
  ChannelUse use(hChannelHandle);
  if (!use.Get()) return Fail(ERROR_INVALID_HANDLE);
  if (!pBytesWritten || (!Buffer && Length > 0)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD injected = 0;
  if (TakeBridgeFault(kFaultWriteWaits, &injected)) Sleep(injected);
  if (TakeBridgeFault(kFaultWriteFails, &injected)) return Fail(injected);
  if (TakeBridgeFault(kFaultWriteShort, &injected) && Length > 0) --Length;
  if (!WriteChannel(*use.Get(), Buffer, Length)) return FALSE;
  *pBytesWritten = Length;
  return TRUE;
}

#ifndef ZEL_BRIDGE_NO_QUERY
BOOL WINAPI VDP_QuerySessionInformationW(HANDLE, DWORD, int WTSInfoClass, LPWSTR* ppBuffer, DWORD* pBytesReturned) {
  if (!ppBuffer || !pBytesReturned) return Fail(ERROR_INVALID_PARAMETER);
  *ppBuffer = nullptr;
  *pBytesReturned = 0;
  if (WTSInfoClass != kInfoClassSessionId) return Fail(ERROR_NOT_SUPPORTED);
  DWORD sessionId = 0;
  if (!ReadBridgeSessionId(&sessionId)) {
    if (GetEnvironmentVariableA(kBridgeSessionIdVariable, nullptr, 0) > 0)
      LogBadSetting(kBridgeSessionIdVariable, "a decimal session id up to 4294967295");
    return Fail(ERROR_INVALID_DATA);
  }
  void* buffer = LocalAlloc(LMEM_FIXED, sizeof sessionId);
  if (!buffer) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  memcpy(buffer, &sessionId, sizeof sessionId);
  *ppBuffer = static_cast<LPWSTR>(buffer);
  *pBytesReturned = sizeof sessionId;
  return TRUE;
}
#endif

void WINAPI VDP_FreeMemory(PVOID pMemory) {
  if (pMemory) LocalFree(pMemory);
}

BOOL WINAPI ZelBridgeInjectFault(int kind, DWORD errorCode, LONG count) {
  if (!SetBridgeFault(kind, errorCode, count)) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

}  // extern "C"
