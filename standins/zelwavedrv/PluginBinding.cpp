#include "PluginBinding.h"

#include <mmsystem.h>

#include <string>

namespace {

// The plug-in's path in the folder this module was loaded from; empty when
// that folder cannot be told.
std::wstring PathBesideThisModule() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&PathBesideThisModule), &self))
    return {};
  wchar_t own[MAX_PATH];
  DWORD length = GetModuleFileNameW(self, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(own, length);
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  return path.substr(0, slash + 1) + PluginBinding::kFileName;
}

HMODULE LoadPluginModule() {
  std::wstring beside = PathBesideThisModule();
  if (!beside.empty() && GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES)
    // Its own imports (the log library) are looked for in its folder first as well.
    return LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Elsewhere the application's folder and the system's, never the current
  // directory, which whoever starts the application chooses.
  return LoadLibraryExW(PluginBinding::kFileName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

template <typename Entry>
Entry Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool PluginBinding::Bind() {
  if (Bound()) return true;
  HMODULE module = LoadPluginModule();
  if (!module) return false;
  auto driverProc = Resolve<ZELMAVRODRIVERPROC>(module, "ZELMAVRODriverProc");
  auto widMessage = Resolve<ZELMAVROWAVEMESSAGE>(module, "ZELMAVROwidMessage");
  auto wodMessage = Resolve<ZELMAVROWAVEMESSAGE>(module, "ZELMAVROwodMessage");
  if (!driverProc || !widMessage || !wodMessage) {
    FreeLibrary(module);
    return false;
  }
  module_ = module;
  widMessage_ = widMessage;
  wodMessage_ = wodMessage;
  driverProc_ = driverProc;
  return true;
}

void PluginBinding::Unbind(bool unload) {
  driverProc_ = nullptr;
  widMessage_ = nullptr;
  wodMessage_ = nullptr;
  if (unload && module_) FreeLibrary(module_);
  module_ = nullptr;
}

LRESULT PluginBinding::DriverMessage(UINT message, LPARAM param) const {
  ZELMAVRODRIVERPROC entry = driverProc_;
  return entry ? entry(message, param) : 0;
}

DWORD PluginBinding::WaveMessage(WaveDirection direction, UINT message, DWORD_PTR user, DWORD_PTR param1,
                                 DWORD_PTR param2) const {
  ZELMAVROWAVEMESSAGE entry = direction == WaveDirection::In ? widMessage_ : wodMessage_;
  return entry ? entry(message, user, param1, param2) : MMSYSERR_NODRIVER;
}
