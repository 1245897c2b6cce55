/*
 * Turns typed UTF-8 names into UTF-16 Windows paths and opens them. The folder check and both open
 * functions go through WindowsPath, so they agree on the file meant. A folder is reported through
 * errno, which the caller must read before another call changes it.
 */
#include "Paths.h"

#include <windows.h>

#include <cerrno>
#include <system_error>

std::wstring WideText(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call only measures. The size is passed explicitly, so no terminator is counted: "é"
  // is 2 bytes in and 1 unit out.
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
  return wide;
}

std::string Utf8Text(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], length, nullptr, nullptr);
  return utf8;
}

std::wstring WindowsPath(const std::string& typed) {
  if (typed.empty() || typed[0] != '/') return WideText(typed);
  // Wine's own export: the DOS name of a Unix path (given in UTF-8), in
  // memory of the process heap; absent under Windows.
  using DosNameOf = WCHAR* (*)(const char*);
  auto dosName = reinterpret_cast<DosNameOf>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  WCHAR* name = dosName != nullptr ? dosName(typed.c_str()) : nullptr;
  // Without the export, or when Wine gives no name, the text is used as typed.
  if (name == nullptr) return WideText(typed);
  // Copied first, because the block is freed on the next line.
  std::wstring path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

bool IsFolder(const std::string& typed) {
  DWORD attributes = GetFileAttributesW(WindowsPath(typed).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would pass
  // as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FILE* OpenTypedPath(const std::string& typed, const wchar_t* mode) {
  // _wfopen would fail on a folder with a permission error, which would hide the real cause.
  if (IsFolder(typed)) {
    errno = EISDIR;
    return nullptr;
  }
  return _wfopen(WindowsPath(typed).c_str(), mode);
}

bool OpenTypedStream(const std::string& typed, std::ifstream& file) {
  if (IsFolder(typed)) {
    errno = EISDIR;
    return false;
  }
  file.open(WindowsPath(typed).c_str());
  return static_cast<bool>(file);
}

std::string OpenErrorText(int error) {
  return error == EISDIR ? "it is a folder" : std::generic_category().message(error);
}
