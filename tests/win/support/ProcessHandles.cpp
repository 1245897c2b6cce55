#include "ProcessHandles.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

unsigned long OpenHandleCount(std::map<unsigned, unsigned long>* byType) {
  struct Entry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
  };
  struct Table {
    ULONG count;
    Entry handles[1];
  };
  const SYSTEM_INFORMATION_CLASS kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
  std::vector<BYTE> buffer(1 << 20);
  ULONG length = 0;
  while (NtQuerySystemInformation(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                  &length) != 0) {
    if (buffer.size() >= (1u << 26)) return 0;
    buffer.resize(buffer.size() * 2);
  }
  auto* table = reinterpret_cast<Table*>(buffer.data());
  unsigned long own = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->handles[i].ownerPid != GetCurrentProcessId()) continue;
    ++own;
    if (byType) ++(*byType)[table->handles[i].objectType];
  }
  return own;
}
