#include "HostDriverModule.h"

#include <mmsystem.h>

namespace {

template <typename Entry>
Entry Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

HostDriverModule::HostDriverModule(const wchar_t* path) {
  module_ = LoadLibraryW(path);
  if (!module_) return;
  driverProc_ = Resolve<HOSTDRIVERPROC>(module_, "DriverProc");
  widMessage_ = Resolve<HOSTWAVEMESSAGE>(module_, "widMessage");
  wodMessage_ = Resolve<HOSTWAVEMESSAGE>(module_, "wodMessage");
}

HostDriverModule::~HostDriverModule() {
  if (started_) {
    Driver(DRV_CLOSE);
    Driver(DRV_DISABLE);
    Driver(DRV_FREE);
  }
  if (module_) FreeLibrary(module_);
}

bool HostDriverModule::Start() {
  if (!Loaded() || Driver(DRV_LOAD) == 0) return false;
  started_ = true;
  return Driver(DRV_ENABLE) == 1 && Driver(DRV_OPEN) != 0;
}

bool ModuleLoaded(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

std::wstring ExecutableFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}
