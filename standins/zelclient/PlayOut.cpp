/*
 * Writes played blocks to one WAV file shared by the whole process. CheckPlayOutPath tests a path
 * without touching the shared state; SetPlayOutPath stores it, the first AppendPlayOut with usable
 * samples opens the file, and ClosePlayOut ends it. The mutex guards the path, handle, format and
 * flags; the last three functions take it, and OpenToAppend and Create run with it held.
 */
#include "PlayOut.h"

#include <system_error>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include <sndfile.h>

namespace {

std::mutex g_playOutMutex;
std::string g_playOutPath;
SNDFILE* g_playOut = nullptr;
ZELWAVEFORMAT g_playOutFormat;
// Set when the file cannot be opened: later blocks are dropped without another try or message.
bool g_playOutFailed = false;
bool g_mismatchReported = false;

bool SameFormat(const ZELWAVEFORMAT& a, const ZELWAVEFORMAT& b) {
  // Block alignment and byte rate are left out, since OpenToAppend does not fill them in.
  return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels && a.wBitsPerSample == b.wBitsPerSample;
}

// The sample bits of a WAV file that played blocks can be appended to, or 0.
int AppendableBits(const SF_INFO& info) {
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) return 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    default:
      return 0;
  }
}

bool HasContent(const std::string& path) {
  struct stat st;
  // An empty file counts as absent, so Create writes a new header into it.
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Goes on at the end of the file, in the file's own format.
bool OpenToAppend() {
  SF_INFO info{};
  g_playOut = sf_open(g_playOutPath.c_str(), SFM_RDWR, &info);
  if (g_playOut == nullptr) {
    fprintf(stderr, "zelclient: cannot append to %s: %s\n", g_playOutPath.c_str(), sf_strerror(nullptr));
    return false;
  }
  sf_command(g_playOut, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  sf_seek(g_playOut, 0, SEEK_END);
  g_playOutFormat = ZELWAVEFORMAT{};
  g_playOutFormat.nSamplesPerSec = (uint32_t)info.samplerate;
  g_playOutFormat.nChannels = (uint16_t)info.channels;
  // This is 0 for a sample type that cannot be appended to; no block then matches, because
  // AppendPlayOut lets just 8 and 16 bits through.
  g_playOutFormat.wBitsPerSample = (uint16_t)AppendableBits(info);
  return true;
}

bool Create(const ZELWAVEFORMAT& format) {
  if (HasContent(g_playOutPath)) return OpenToAppend();
  SF_INFO info{};
  info.samplerate = (int)format.nSamplesPerSec;
  info.channels = format.nChannels;
  // AppendPlayOut has refused other widths, so anything but 8 is 16 here.
  info.format = SF_FORMAT_WAV | (format.wBitsPerSample == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  g_playOut = sf_open(g_playOutPath.c_str(), SFM_WRITE, &info);
  if (g_playOut == nullptr) {
    fprintf(stderr, "zelclient: cannot write %s: %s\n", g_playOutPath.c_str(), sf_strerror(nullptr));
    return false;
  }
  // Keeps the file readable while it grows.
  sf_command(g_playOut, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  g_playOutFormat = format;
  return true;
}

}  // namespace

bool CheckPlayOutPath(const std::string& path, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = path + ": " + std::generic_category().message(errno);
      return false;
    }
    // Made and removed again: the file itself comes with the first block.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL makes the open fail for a file that appeared after stat, so the probe does not take
    // that file over and then unlink it.
    if (fd < 0) {
      error = path + ": cannot be created: " + std::generic_category().message(errno);
      return false;
    }
    close(fd);
    unlink(path.c_str());
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a folder";
    return false;
  }
  if (access(path.c_str(), W_OK) != 0) {
    error = path + ": cannot be written: " + std::generic_category().message(errno);
    return false;
  }
  // An empty file has no header to read and is later treated as new.
  if (st.st_size == 0) return true;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = path + ": exists and is not a WAV file to append to (" + sf_strerror(nullptr) + ")";
    return false;
  }
  sf_close(file);
  if (AppendableBits(info) == 0) {
    error = path + ": exists and is not an 8- or 16-bit PCM WAV file to append to";
    return false;
  }
  return true;
}

void SetPlayOutPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_playOutMutex);
  g_playOutPath = path;
}

void AppendPlayOut(const ZELWAVEFORMAT& format, const uint8_t* samples, size_t bytes) {
  std::lock_guard<std::mutex> lock(g_playOutMutex);
  if (g_playOutPath.empty() || g_playOutFailed || bytes == 0) return;
  if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) return;
  if (g_playOut == nullptr && !Create(format)) {
    g_playOutFailed = true;
    return;
  }
  if (!SameFormat(format, g_playOutFormat)) {
    if (!g_mismatchReported) {
      fprintf(stderr,
              "zelclient: %s keeps its format (%u Hz, %u bits, %u channels); blocks of another format are not "
              "written\n",
              g_playOutPath.c_str(), g_playOutFormat.nSamplesPerSec, g_playOutFormat.wBitsPerSample,
              g_playOutFormat.nChannels);
    }
    g_mismatchReported = true;
    return;
  }
  // Drops a trailing part of a frame, as sf_write_raw takes whole frames: 1003 bytes of 16-bit
  // stereo, 4 per frame, become 1000.
  size_t whole = bytes - bytes % format.nBlockAlign;
  sf_write_raw(g_playOut, samples, (sf_count_t)whole);
}

void ClosePlayOut() {
  std::lock_guard<std::mutex> lock(g_playOutMutex);
  if (g_playOut != nullptr) sf_close(g_playOut);
  // A second call then does nothing, and a later block would open the file again at its end.
  g_playOut = nullptr;
}
