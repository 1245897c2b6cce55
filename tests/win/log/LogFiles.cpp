/*
 * Gives the log tests their scratch files, temporary environment variables and ways to read a log
 * back. The scoped types set things up in their constructors and undo them in their destructors,
 * flushing the log before they delete files it may have written. Reading goes from RawLines, which
 * flushes and splits, through ParsedLines to LinesContaining, which filters the message texts.
 */
#include "LogFiles.h"

#include <cstdio>
#include <fstream>

namespace {
// Only builds a name and creates nothing. Process id and tick count separate test runs, and the
// counter separates calls made within the same tick.
std::string UniqueTempPath(const char* suffix) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  static LONG counter = 0;
  char name[MAX_PATH];
  snprintf(name, sizeof name, "%sxzellog-%lu-%lu-%ld%s", temp, GetCurrentProcessId(), GetTickCount(),
           InterlockedIncrement(&counter), suffix);
  return name;
}
}  // namespace

ScratchDir::ScratchDir() : path_(UniqueTempPath("")) { CreateDirectoryA(path_.c_str(), nullptr); }

ScratchDir::~ScratchDir() {
  TestLog::Flush();
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Skips directories, including "." and "..". RemoveDirectoryA needs an empty folder, so
      // tests should put plain files only into it.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA(File(found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(path_.c_str());
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  char old[4096];
  DWORD n = GetEnvironmentVariableA(name, old, sizeof old);
  // GetEnvironmentVariableA returns the length without the terminator when the value fits and the
  // size needed when it does not, so old is usable just for 1 to 4095.
  had_ = n > 0 && n < sizeof old;
  if (had_) old_ = old;
  // A null value removes the variable.
  SetEnvironmentVariableA(name, value);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableA(name_.c_str(), had_ ? old_.c_str() : nullptr); }

EnvironmentLog::EnvironmentLog(const char* level)
    : path_(UniqueTempPath(".log")), file_("XZELLOG_FILE", path_.c_str()), level_("XZELLOG_LEVEL", level) {}

EnvironmentLog::~EnvironmentLog() {
  // The body runs before file_ and level_ restore the variables, so pending lines are written
  // while the scratch path is still set.
  TestLog::Flush();
  DeleteFileA(path_.c_str());
  DeleteFileA(Old().c_str());
}

std::vector<std::string> RawLines(const std::string& path) {
  TestLog::Flush();
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string raw;
  while (std::getline(in, raw)) {
    // The file is opened in binary, so the "\r" of each line end is still there and is removed
    // here; one inside a line stays visible.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    lines.push_back(raw);
  }
  return lines;
}

std::vector<LogLine> ParsedLines(const std::string& path, size_t* unparsed) {
  std::vector<LogLine> lines;
  size_t bad = 0;
  for (const std::string& raw : RawLines(path)) {
    LogLine line;
    if (TestLog::Parse(raw, line))
      lines.push_back(line);
    else
      ++bad;
  }
  if (unparsed) *unparsed = bad;
  return lines;
}

std::vector<LogLine> LinesContaining(const std::vector<LogLine>& lines, const std::string& fragment) {
  std::vector<LogLine> found;
  for (const LogLine& line : lines)
    if (line.text.find(fragment) != std::string::npos) found.push_back(line);
  return found;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void WriteTextFile(const std::string& path, const std::string& content) {
  // Binary mode keeps the "\r\n" in the content as it is; text mode on Windows would write
  // "\r\r\n".
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}
