/*
 * Loads the bridge DLL, looks up its exports into typed function pointers and opens channels
 * through them; Load has to succeed before Open, which calls through a pointer that Load sets.
 */
#include "BridgeModule.h"

#include <vector>

namespace {

template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(GetProcAddress(module, name));
}

}  // namespace

bool BridgeModule::Load(const wchar_t* path) {
  module = LoadLibraryW(path);
  if (!module) return false;
  Resolve(module, "VDP_VirtualChannelOpen", &open);
  Resolve(module, "VDP_VirtualChannelClose", &close);
  Resolve(module, "VDP_VirtualChannelRead", &read);
  Resolve(module, "VDP_VirtualChannelWrite", &write);
  Resolve(module, "VDP_QuerySessionInformationW", &query);
  Resolve(module, "VDP_FreeMemory", &freeMemory);
  Resolve(module, "ZelBridgeInjectFault", &injectFault);
  return open && close && read && write && freeMemory && injectFault;
}

HANDLE BridgeModule::Open(const std::string& name) const {
  // The export takes a non-const LPSTR, so it gets a writable, NUL-terminated copy that lives
  // until the call returns.
  std::vector<char> text(name.begin(), name.end());
  text.push_back('\0');
  return open(nullptr, 0xFFFFFFFF, text.data());
}

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  // The + 1 keeps the separator; with no separator npos + 1 wraps to 0 and the result is empty.
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}
