// Forwards virtual-channel calls to a bridge DLL found at run time. Each forwarding method asks
// GetFunction for its export; that loads the library if _hLib is still empty, looks the export up
// if its slot is empty, and caches both. The method then casts the address to the export's
// signature and calls it, or logs the failure and gives up when there is no address. FunctionId
// values index both kFunctions and _functions, so a new export needs an enum value and a table row
// at the same position.
#define ZEL_LOG_MODULE ZEL_MODULE_COMMONLIB
#include "VMWareHorizonLibraryWrapper.h"

#include "ZelLog.h"

#include <wchar.h>

namespace {

// The name passed to GetProcAddress, then the log texts for a failed lookup, a successful one and
// a call that cannot be made.
struct FunctionInfo {
  const char* exportName;
  const char* lookupFailureText;
  const char* successText;
  const char* unavailableText;
};

// Rows stand in FunctionId order. The export name of the session query ends in W, while its log
// texts leave the W out.
const FunctionInfo kFunctions[VMWareHorizonLibraryWrapper::kFunctionCount] = {
    {"VDP_VirtualChannelOpen", "GetLastError() after GetProcAddress(_hLib, VDP_VirtualChannelOpen)",
     "VDP_VirtualChannelOpen found", "Cannot call VDP_VirtualChannelOpen"},
    {"VDP_VirtualChannelClose", "GetLastError() after GetProcAddress(_hLib, VDP_VirtualChannelClose)",
     "VDP_VirtualChannelClose found", "Cannot call VDP_VirtualChannelClose"},
    {"VDP_VirtualChannelRead", "GetLastError() after GetProcAddress(_hLib, VDP_VirtualChannelRead)",
     "VDP_VirtualChannelRead found", "Cannot call VDP_VirtualChannelRead"},
    {"VDP_VirtualChannelWrite", "GetLastError() after GetProcAddress(_hLib, VDP_VirtualChannelWrite)",
     "VDP_VirtualChannelWrite found", "Cannot call VDP_VirtualChannelWrite"},
    {"VDP_QuerySessionInformationW", "GetLastError() after GetProcAddress(_hLib, VDP_QuerySessionInformation)",
     "VDP_QuerySessionInformation found", "Cannot call VDP_QuerySessionInformation"},
    {"VDP_FreeMemory", "GetLastError() after GetProcAddress(_hLib, VDP_FreeMemory)", "VDP_FreeMemory found",
     "Cannot call VDP_FreeMemory"},
};

// The bridge is searched for in the application's folder, the system folders
// and the absolute folders of PATH, never in the current directory: a DLL
// planted in whatever folder the application works in cannot pose as the
// bridge. The thread's last error is that of the first, ordinary search.
HMODULE LoadBridgeLibrary() {
  HMODULE library = LoadLibraryExW(VMWARE_HORIZON_VC_BRIDGE_DLL, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library) return library;
  DWORD error = GetLastError();

  wchar_t path[4096];
  DWORD length = GetEnvironmentVariableW(L"PATH", path, ARRAYSIZE(path));
  // A PATH too long for the array yields the size it would need, which is not below the array
  // size, so the folder search is skipped. A length of 0 means there is nothing to search.
  if (length > 0 && length < ARRAYSIZE(path)) {
    for (wchar_t* folder = path; folder && *folder && !library;) {
      wchar_t* next = wcschr(folder, L';');
      // Splits PATH in place: the semicolon becomes the terminator of this folder, and next stays
      // null after the last one.
      if (next) *next++ = L'\0';
      // Accepts a drive path such as C:\Tools or a network path such as \\server\share. Entries
      // such as bin or C:bin depend on a current directory and are passed over.
      bool absolute =
          (folder[0] && folder[1] == L':' && folder[2] == L'\\') || (folder[0] == L'\\' && folder[1] == L'\\');
      if (absolute) {
        wchar_t candidate[MAX_PATH];
        int written = _snwprintf(candidate, MAX_PATH, L"%ls\\%ls", folder, VMWARE_HORIZON_VC_BRIDGE_DLL);
        // _snwprintf returns a negative number when the text is cut off and exactly MAX_PATH when
        // only the terminator does not fit; both skip the folder. The altered search path lets the
        // DLL's own dependencies be found beside it.
        if (written > 0 && written < MAX_PATH)
          library = LoadLibraryExW(candidate, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      }
      folder = next;
    }
  }
  // The attempts in the PATH folders may have overwritten the error, which GetFunction logs.
  if (!library) SetLastError(error);
  return library;
}

}  // namespace

VMWareHorizonLibraryWrapper& VMWareHorizonLibraryWrapper::GetInstance() {
  // A function-local static is constructed on the first call, and the language guarantees that
  // this happens once even if several threads arrive together.
  static VMWareHorizonLibraryWrapper instance;
  return instance;
}

VMWareHorizonLibraryWrapper::VMWareHorizonLibraryWrapper() : _hLib(nullptr) {
  for (auto& function : _functions) function.store(nullptr);
  LOG_TRACE("VMWareHorizonLibraryWrapper::VMWareHorizonLibraryWrapper");
}

VMWareHorizonLibraryWrapper::~VMWareHorizonLibraryWrapper() {
  LOG_TRACE("VMWareHorizonLibraryWrapper::~VMWareHorizonLibraryWrapper");
}

// The library is loaded before the index is checked, so even an out-of-range index can trigger the
// load. Failures store nothing, which is what lets a later call try again.
FARPROC VMWareHorizonLibraryWrapper::GetFunction(UINT in_RequestedFunction) {
  LOG_TRACE("VMWareHorizonLibraryWrapper::GetFunction");
  LOG_VALUE("in_RequestedFunction", "%u", in_RequestedFunction);

  HMODULE library = _hLib.load();
  if (!library) {
    LOG_VALUE("VMWARE_HORIZON_VC_BRIDGE_DLL", "%S", VMWARE_HORIZON_VC_BRIDGE_DLL);
    library = LoadBridgeLibrary();
    if (!library) {
      LOG_ERROR_CODE(GetLastError(), "GetLastError() after LoadLibrary(VMWARE_HORIZON_VC_BRIDGE_DLL)");
      return nullptr;
    }
    _hLib.store(library);
  }

  if (in_RequestedFunction >= kFunctionCount) {
    LOG_ERROR_CODE(0, "function cannot be loaded");
    return nullptr;
  }

  const FunctionInfo& info = kFunctions[in_RequestedFunction];
  FARPROC function = _functions[in_RequestedFunction].load();
  if (!function) {
    function = GetProcAddress(library, info.exportName);
    if (!function) {
      LOG_ERROR_CODE(GetLastError(), info.lookupFailureText);
      return nullptr;
    }
    _functions[in_RequestedFunction].store(function);
  }
  LOG_MESSAGE(info.successText);
  return function;
}

// A null result can come from a missing export as well as from the bridge itself; only the log
// tells the two apart.
HANDLE VMWareHorizonLibraryWrapper::VirtualChannelOpen(HANDLE hServer, DWORD SessionId, LPSTR pVirtualName) {
  auto open = reinterpret_cast<PFN_VDP_VirtualChannelOpen>(GetFunction(kVirtualChannelOpen));
  if (!open) {
    LOG_ERROR_CODE(0, kFunctions[kVirtualChannelOpen].unavailableText);
    return nullptr;
  }
  return open(hServer, SessionId, pVirtualName);
}

BOOL VMWareHorizonLibraryWrapper::VirtualChannelClose(HANDLE hChannelHandle) {
  auto close = reinterpret_cast<PFN_VDP_VirtualChannelClose>(GetFunction(kVirtualChannelClose));
  if (!close) {
    LOG_ERROR_CODE(0, kFunctions[kVirtualChannelClose].unavailableText);
    return FALSE;
  }
  return close(hChannelHandle);
}

BOOL VMWareHorizonLibraryWrapper::VirtualChannelRead(HANDLE hChannelHandle, ULONG TimeOut, PCHAR Buffer,
                                                     ULONG BufferSize, PULONG pBytesRead) {
  auto read = reinterpret_cast<PFN_VDP_VirtualChannelRead>(GetFunction(kVirtualChannelRead));
  if (!read) {
    LOG_ERROR_CODE(0, kFunctions[kVirtualChannelRead].unavailableText);
    // Gives the caller a count of 0 instead of whatever the variable held before.
    if (pBytesRead) *pBytesRead = 0;
    return FALSE;
  }
  return read(hChannelHandle, TimeOut, Buffer, BufferSize, pBytesRead);
}

// Without the export, pBytesWritten is left as it was, unlike the count in VirtualChannelRead.
BOOL VMWareHorizonLibraryWrapper::VirtualChannelWrite(HANDLE hChannelHandle, PCHAR Buffer, ULONG Length,
                                                      PULONG pBytesWritten) {
  auto write = reinterpret_cast<PFN_VDP_VirtualChannelWrite>(GetFunction(kVirtualChannelWrite));
  if (!write) {
    LOG_ERROR_CODE(0, kFunctions[kVirtualChannelWrite].unavailableText);
    return FALSE;
  }
  return write(hChannelHandle, Buffer, Length, pBytesWritten);
}

// Without the export neither output is written, so callers must check the result before they use
// ppBuffer.
BOOL VMWareHorizonLibraryWrapper::QuerySessionInformation(HANDLE hServer, DWORD SessionId, int WTSInfoClass,
                                                          LPWSTR* ppBuffer, DWORD* pBytesReturned) {
  auto query = reinterpret_cast<PFN_VDP_QuerySessionInformationW>(GetFunction(kQuerySessionInformation));
  if (!query) {
    LOG_ERROR_CODE(0, kFunctions[kQuerySessionInformation].unavailableText);
    return FALSE;
  }
  return query(hServer, SessionId, WTSInfoClass, ppBuffer, pBytesReturned);
}

void VMWareHorizonLibraryWrapper::FreeMemory(PVOID pMemory) {
  auto freeMemory = reinterpret_cast<PFN_VDP_FreeMemory>(GetFunction(kFreeMemory));
  if (!freeMemory) {
    LOG_ERROR_CODE(0, kFunctions[kFreeMemory].unavailableText);
    return;
  }
  freeMemory(pMemory);
}
