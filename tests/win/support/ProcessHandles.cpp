/*
 * Takes the system-wide handle table from NtQuerySystemInformation and keeps the entries that
 * belong to this process. OpenHandleCount is built on that list and can sort it by object type.
 */
#include "ProcessHandles.h"

#include <windows.h>
#include <winternl.h>

std::vector<OpenHandle> OpenHandles() {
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
  // The needed size is not known beforehand and changes as handles come and go, so the buffer
  // doubles from 1 MiB until the call succeeds. If 64 MiB still fails, the list is empty.
  while (NtQuerySystemInformation(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                  &length) != 0) {
    if (buffer.size() >= (1u << 26)) return {};
    buffer.resize(buffer.size() * 2);
  }
  auto* table = reinterpret_cast<Table*>(buffer.data());
  std::vector<OpenHandle> own;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->handles[i].ownerPid != GetCurrentProcessId()) continue;
    own.push_back({table->handles[i].value, table->handles[i].objectType});
  }
  return own;
}

unsigned long OpenHandleCount(std::map<unsigned, unsigned long>* byType) {
  std::vector<OpenHandle> own = OpenHandles();
  // Adds to what the map already holds, so pass an empty one for plain counts.
  if (byType)
    for (const OpenHandle& h : own) ++(*byType)[h.objectType];
  return static_cast<unsigned long>(own.size());
}
