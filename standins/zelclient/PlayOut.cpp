#include "PlayOut.h"

#include <stdio.h>

#include <mutex>

#include <sndfile.h>

namespace {

std::mutex g_playOutMutex;
std::string g_playOutPath;
SNDFILE* g_playOut = nullptr;
ZELWAVEFORMAT g_playOutFormat;
bool g_playOutFailed = false;
bool g_mismatchReported = false;

bool SameFormat(const ZELWAVEFORMAT& a, const ZELWAVEFORMAT& b) {
  return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels &&
         a.wBitsPerSample == b.wBitsPerSample;
}

bool Create(const ZELWAVEFORMAT& format) {
  SF_INFO info{};
  info.samplerate = (int)format.nSamplesPerSec;
  info.channels = format.nChannels;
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
      fprintf(stderr, "zelclient: %s keeps its first format; blocks of another format are not written\n",
              g_playOutPath.c_str());
    }
    g_mismatchReported = true;
    return;
  }
  size_t whole = bytes - bytes % format.nBlockAlign;
  sf_write_raw(g_playOut, samples, (sf_count_t)whole);
}

void ClosePlayOut() {
  std::lock_guard<std::mutex> lock(g_playOutMutex);
  if (g_playOut != nullptr) sf_close(g_playOut);
  g_playOut = nullptr;
}
