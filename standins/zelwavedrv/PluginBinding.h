// The plug-in module beside the host driver and its three entry points.
#pragma once

#include <windows.h>

#include <atomic>

#include "ZELMAVROVMWareHorizonSrv.h"

enum class WaveDirection { In, Out };

// The plug-in as this host driver binds it. Bind and Unbind run on the host's
// thread (the installable-driver messages); the wave messages of application
// threads only read the entry points, which stay bound from a successful
// DRV_LOAD until DRV_FREE.
class PluginBinding {
 public:
  static constexpr const wchar_t* kFileName = L"ZELMAVROVMWareHorizonSrv.dll";

  // Loads the plug-in (this module's folder first) and resolves its exports;
  // false, with nothing kept, when the module or an export is missing.
  bool Bind();
  // Forgets the entry points and, with unload, frees the module.
  void Unbind(bool unload);
  bool Bound() const { return driverProc_.load() != nullptr; }

  LRESULT DriverMessage(UINT message, LPARAM param) const;
  DWORD WaveMessage(WaveDirection direction, UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) const;

 private:
  HMODULE module_ = nullptr;
  std::atomic<ZELMAVRODRIVERPROC> driverProc_{nullptr};
  std::atomic<ZELMAVROWAVEMESSAGE> widMessage_{nullptr};
  std::atomic<ZELMAVROWAVEMESSAGE> wodMessage_{nullptr};
};
