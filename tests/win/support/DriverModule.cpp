/*
 * Resolves the driver's three entry points when constructed and keeps its library reference until
 * destruction, so pointers from Section hold no longer than this object guarantees.
 */
#include "DriverModule.h"

#include <cstring>

DriverModule::DriverModule() {
  module_ = LoadLibraryW(L"ZELMAVROVMWareHorizonSrv.dll");
  if (!module_) return;
  driverProc_ = reinterpret_cast<DriverProcFn>(GetProcAddress(module_, "ZELMAVRODriverProc"));
  widMessage_ = reinterpret_cast<WaveMessageFn>(GetProcAddress(module_, "ZELMAVROwidMessage"));
  wodMessage_ = reinterpret_cast<WaveMessageFn>(GetProcAddress(module_, "ZELMAVROwodMessage"));
}

DriverModule::~DriverModule() {
  if (module_) FreeLibrary(module_);
}

void* DriverModule::Section(const char* name, DWORD* size, DWORD* characteristics) const {
  if (!module_) return nullptr;
  auto base = reinterpret_cast<BYTE*>(module_);
  auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  auto section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    char sectionName[9] = {};
    // An eight-character section name has no terminator; the ninth zero byte supplies it for
    // strcmp.
    memcpy(sectionName, section->Name, 8);
    if (strcmp(sectionName, name) == 0) {
      if (size) *size = section->Misc.VirtualSize;
      if (characteristics) *characteristics = section->Characteristics;
      // VirtualAddress is relative to the load base: 0x10000000 plus 0x3000 gives 0x10003000.
      return base + section->VirtualAddress;
    }
  }
  return nullptr;
}
