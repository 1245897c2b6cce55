// The file names a user types, as the files they name: UTF-8 text, a
// Windows path, or under Wine a Linux path (/tmp/x.wav), which names the
// file of Wine's drive that maps that folder.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

// UTF-8 and UTF-16, both ways.
std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);

// The Windows path of what was typed: a path beginning with "/" is a Linux
// path when Wine says where it is (under Windows it is a path from the root
// of the current drive); any other is a Windows path as it stands.
std::wstring WindowsPath(const std::string& typed);

// _wfopen of the typed path. A folder is not opened: errno is EISDIR.
FILE* OpenTypedPath(const std::string& typed, const wchar_t* mode);

// The same for a stream to read.
bool OpenTypedStream(const std::string& typed, std::ifstream& file);

bool IsFolder(const std::string& typed);

// Why an open of OpenTypedPath failed, from its errno: "it is a folder", or
// the C library's text.
std::string OpenErrorText(int error);
