// The Horizon virtual-channel bridge library, bound at run time: one instance
// per process, which loads the library on first need and resolves each export
// once, retrying a failed load or lookup on the next call.
#pragma once

#include <windows.h>

#include <atomic>

// The bridge's file name, loaded by this bare name.
#define VMWARE_HORIZON_VC_BRIDGE_DLL L"vdp_rdpvcbridge.dll"

typedef HANDLE(WINAPI* PFN_VDP_VirtualChannelOpen)(HANDLE hServer, DWORD SessionId, LPSTR pVirtualName);
typedef BOOL(WINAPI* PFN_VDP_VirtualChannelClose)(HANDLE hChannelHandle);
typedef BOOL(WINAPI* PFN_VDP_VirtualChannelRead)(HANDLE hChannelHandle, ULONG TimeOut, PCHAR Buffer, ULONG BufferSize,
                                                 PULONG pBytesRead);
typedef BOOL(WINAPI* PFN_VDP_VirtualChannelWrite)(HANDLE hChannelHandle, PCHAR Buffer, ULONG Length,
                                                  PULONG pBytesWritten);
typedef BOOL(WINAPI* PFN_VDP_QuerySessionInformationW)(HANDLE hServer, DWORD SessionId, int WTSInfoClass,
                                                       LPWSTR* ppBuffer, DWORD* pBytesReturned);
typedef void(WINAPI* PFN_VDP_FreeMemory)(PVOID pMemory);

class VMWareHorizonLibraryWrapper {
 public:
  enum FunctionId : UINT {
    kVirtualChannelOpen = 0,
    kVirtualChannelClose = 1,
    kVirtualChannelRead = 2,
    kVirtualChannelWrite = 3,
    kQuerySessionInformation = 4,
    kFreeMemory = 5,
    kFunctionCount = 6,
  };

  static VMWareHorizonLibraryWrapper& GetInstance();

  FARPROC GetFunction(UINT in_RequestedFunction);

  HANDLE VirtualChannelOpen(HANDLE hServer, DWORD SessionId, LPSTR pVirtualName);
  BOOL VirtualChannelClose(HANDLE hChannelHandle);
  BOOL VirtualChannelRead(HANDLE hChannelHandle, ULONG TimeOut, PCHAR Buffer, ULONG BufferSize, PULONG pBytesRead);
  BOOL VirtualChannelWrite(HANDLE hChannelHandle, PCHAR Buffer, ULONG Length, PULONG pBytesWritten);
  BOOL QuerySessionInformation(HANDLE hServer, DWORD SessionId, int WTSInfoClass, LPWSTR* ppBuffer,
                               DWORD* pBytesReturned);
  void FreeMemory(PVOID pMemory);

  VMWareHorizonLibraryWrapper(const VMWareHorizonLibraryWrapper&) = delete;
  VMWareHorizonLibraryWrapper& operator=(const VMWareHorizonLibraryWrapper&) = delete;

 private:
  VMWareHorizonLibraryWrapper();
  ~VMWareHorizonLibraryWrapper();

  // Every thread that stores here stores the same value, so plain atomic
  // stores are enough; a doubled first load only raises the load count.
  std::atomic<HMODULE> _hLib;
  std::atomic<FARPROC> _functions[kFunctionCount];
};
