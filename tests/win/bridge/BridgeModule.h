// The bridge DLL loaded by name and its exports resolved by name, as the
// driver does.
#pragma once

#include <windows.h>

#include <string>

struct BridgeModule {
  using OpenFn = HANDLE(WINAPI*)(HANDLE, DWORD, LPSTR);
  using CloseFn = BOOL(WINAPI*)(HANDLE);
  using ReadFn = BOOL(WINAPI*)(HANDLE, ULONG, PCHAR, ULONG, PULONG);
  using WriteFn = BOOL(WINAPI*)(HANDLE, PCHAR, ULONG, PULONG);
  using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, int, LPWSTR*, DWORD*);
  using FreeFn = void(WINAPI*)(PVOID);
  using InjectFaultFn = BOOL(WINAPI*)(int, DWORD, LONG);

  // False unless every export but the session query was found.
  bool Load(const wchar_t* path = L"vdp_rdpvcbridge.dll");

  // Opens a channel of that name on the endpoint the environment names.
  HANDLE Open(const std::string& name = "ZelXMvr") const;

  HMODULE module = nullptr;
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  QueryFn query = nullptr;
  FreeFn freeMemory = nullptr;
  InjectFaultFn injectFault = nullptr;
};

// The folder of this test executable, with a trailing backslash.
std::wstring ExeFolder();
