/*
 * Turns a log path into native NT names ahead of time, then opens and renames the file through NT
 * calls on those names. PrepareExitNames fills the static buffers; OpenForAppendAtExit and
 * RenameToOldAtExit just read them, and fail at once while g_nameBytes is zero. The buffers have
 * no lock here, so callers must keep these calls from overlapping.
 */
#include "ExitFile.h"

#include <winternl.h>

#include <stddef.h>
#include <string.h>

namespace {

constexpr size_t kMaxName = 2048;

// FILE_RENAME_INFORMATION, followed by room for its name.
struct RenameInformation {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[kMaxName];
};

WCHAR g_name[kMaxName];
USHORT g_nameBytes = 0;
RenameInformation g_rename;

// "\??\C:\dir\file" or "\??\UNC\server\share\file" of a full path.
bool SystemName(const WCHAR* full, WCHAR* out, size_t capacity, size_t* length) {
  const WCHAR* prefix = L"\\??\\";
  const WCHAR* rest = full;
  if (full[0] == L'\\' && full[1] == L'\\') {
    prefix = L"\\??\\UNC\\";
    rest = full + 2;
  }
  size_t n = wcslen(prefix) + wcslen(rest);
  if (n >= capacity || n * sizeof(WCHAR) > 0xFFFF) return false;
  wcscpy(out, prefix);
  wcscat(out, rest);
  *length = n;
  return true;
}

bool Open(ACCESS_MASK access, ULONG disposition, HANDLE* handle) {
  UNICODE_STRING name = {g_nameBytes, g_nameBytes, g_name};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE access, so it is added here for both
  // callers.
  NTSTATUS status = NtCreateFile(handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  return NT_SUCCESS(status);
}

}  // namespace

bool PrepareExitNames(const char* path) {
  g_nameBytes = 0;
  WCHAR wide[kMaxName];
  WCHAR full[kMaxName];
  if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kMaxName)) return false;
  DWORD n = GetFullPathNameW(wide, kMaxName, full, nullptr);
  // Leaves room for the ".1" appended below: at most 2045 characters, plus 2, plus the terminator,
  // fill the 2048.
  if (n == 0 || n >= kMaxName - 2) return false;
  size_t length = 0;
  if (!SystemName(full, g_name, kMaxName, &length)) return false;
  wcscat(full, L".1");
  size_t oldLength = 0;
  if (!SystemName(full, g_rename.FileName, kMaxName, &oldLength)) return false;
  g_rename.ReplaceIfExists = TRUE;
  g_rename.RootDirectory = nullptr;
  g_rename.FileNameLength = static_cast<ULONG>(oldLength * sizeof(WCHAR));
  // Set last, so a failure on the way leaves the names marked as not prepared.
  g_nameBytes = static_cast<USHORT>(length * sizeof(WCHAR));
  return true;
}

HANDLE OpenForAppendAtExit() {
  HANDLE handle;
  if (g_nameBytes == 0 || !Open(FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_OPEN_IF, &handle))
    return INVALID_HANDLE_VALUE;
  return handle;
}

bool RenameToOldAtExit() {
  HANDLE handle;
  if (g_nameBytes == 0 || !Open(DELETE, FILE_OPEN, &handle)) return false;
  IO_STATUS_BLOCK io;
  // The size covers the name's bytes in use, not the whole array.
  ULONG size = static_cast<ULONG>(offsetof(RenameInformation, FileName) + g_rename.FileNameLength);
  NTSTATUS status = NtSetInformationFile(handle, &io, &g_rename, size, FileRenameInformation);
  NtClose(handle);
  return NT_SUCCESS(status);
}
