// The bridge's exports. Each channel is one TCP connection to the client-side
// counterpart: the channel name, NUL-terminated, goes first, then the channel's
// bytes pass unchanged both ways.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include "BridgeFaults.h"
#include "BridgeSettings.h"
#include "ChannelTable.h"

namespace {

const int kInfoClassSessionId = 4;  // WTSSessionId
// How long a blocked read or write sleeps before it looks again whether its
// channel has been closed.
const ULONG kWaitSliceMs = 250;

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool IsConnectionLost(int winsockError) {
  switch (winsockError) {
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

BOOL ReadChannel(Channel& channel, ULONG timeoutMs, char* buffer, ULONG wanted, ULONG* bytesRead) {
  if (channel.readCap != 0 && wanted > channel.readCap) wanted = channel.readCap;
  if (wanted > 0x7FFFFFFF) wanted = 0x7FFFFFFF;
  ULONGLONG start = GetTickCount64();
  for (;;) {
    if (DWORD stop = ChannelStop(channel)) return Fail(stop);
    int received = recv(channel.socket, buffer, static_cast<int>(wanted), 0);
    if (received > 0) {
      *bytesRead = static_cast<ULONG>(received);
      return TRUE;
    }
    if (received == 0) {
      if (channel.closing) return Fail(ERROR_INVALID_HANDLE);
      channel.peerClosed = true;
      return Fail(ERROR_PIPE_NOT_CONNECTED);
    }
    int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return Fail(ErrorOfFailedTransfer(channel, error));
    ULONG remaining = INFINITE;
    if (timeoutMs != INFINITE) {
      ULONGLONG elapsed = GetTickCount64() - start;
      if (elapsed >= timeoutMs) return Fail(ERROR_SEM_TIMEOUT);
      remaining = static_cast<ULONG>(timeoutMs - elapsed);
    }
    WaitSlice(channel.socket, false, remaining);
  }
}

BOOL WriteChannel(Channel& channel, const char* data, ULONG length) {
  if (DWORD stop = ChannelStop(channel)) return Fail(stop);
  if (PeerHasClosed(channel)) return Fail(ERROR_PIPE_NOT_CONNECTED);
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
  ULONG readCap = 0;
  if (!ReadBridgeEndpoint(host, sizeof host, port, sizeof port) || !ReadBridgeReadCap(&readCap)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!StartWinsock()) {
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  SOCKET socket = ConnectToEndpoint(host, port);
  if (socket == INVALID_SOCKET) return nullptr;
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

BOOL WINAPI VDP_VirtualChannelRead(HANDLE hChannelHandle, ULONG TimeOut, PCHAR Buffer,
                                                         ULONG BufferSize, PULONG pBytesRead) {
  if (pBytesRead) *pBytesRead = 0;
  ChannelUse use(hChannelHandle);
  if (!use.Get()) return Fail(ERROR_INVALID_HANDLE);
  if (!Buffer || !pBytesRead) return Fail(ERROR_INVALID_PARAMETER);
  DWORD injected = 0;
  if (TakeBridgeFault(kFaultReadFails, &injected)) return Fail(injected);
  if (BufferSize == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return ReadChannel(*use.Get(), TimeOut, Buffer, BufferSize, pBytesRead);
}

BOOL WINAPI VDP_VirtualChannelWrite(HANDLE hChannelHandle, PCHAR Buffer, ULONG Length,
                                                          PULONG pBytesWritten) {
  if (pBytesWritten) *pBytesWritten = 0;
  ChannelUse use(hChannelHandle);
  if (!use.Get()) return Fail(ERROR_INVALID_HANDLE);
  if (!pBytesWritten || (!Buffer && Length > 0)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD injected = 0;
  if (TakeBridgeFault(kFaultWriteFails, &injected)) return Fail(injected);
  if (TakeBridgeFault(kFaultWriteShort, &injected) && Length > 0) --Length;
  if (!WriteChannel(*use.Get(), Buffer, Length)) return FALSE;
  *pBytesWritten = Length;
  return TRUE;
}

#ifndef ZEL_BRIDGE_NO_QUERY
BOOL WINAPI VDP_QuerySessionInformationW(HANDLE, DWORD, int WTSInfoClass, LPWSTR* ppBuffer,
                                                               DWORD* pBytesReturned) {
  if (!ppBuffer || !pBytesReturned) return Fail(ERROR_INVALID_PARAMETER);
  *ppBuffer = nullptr;
  *pBytesReturned = 0;
  if (WTSInfoClass != kInfoClassSessionId) return Fail(ERROR_NOT_SUPPORTED);
  DWORD sessionId = 0;
  if (!ReadBridgeSessionId(&sessionId)) return Fail(ERROR_INVALID_DATA);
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
