/*
 * Appends one JSON object per line to a log file shared by all callers. The Transcribe functions
 * build their object without holding the lock and hand it to WriteLine, which writes it under the
 * mutex, so lines from different threads stay whole but may land in another order than their time
 * fields. Before OpenTranscript succeeds and after CloseTranscript, finished lines are silently
 * dropped.
 */
#include "Transcript.h"

#include <stdio.h>
#include <time.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "RemoteProtocol.h"

namespace {

// Guards the g_transcript pointer as well as the writes, so a close cannot fall between
// WriteLine's null test and its fprintf.
std::mutex g_transcriptMutex;
FILE* g_transcript = nullptr;

std::string Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm utc{};
  gmtime_r(&ts.tv_sec, &utc);
  char text[40];
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Continues right behind the 19 characters strftime wrote. The division cuts rather than rounds:
  // 7,999,999 ns gives ".007Z".
  snprintf(text + n, sizeof text - n, ".%03ldZ", ts.tv_nsec / 1000000);
  return text;
}

// ordered_json keeps the order of insertion, so the order of the assignments here is the order of
// the fields in the written line.
void AddFormat(nlohmann::ordered_json& line, const ZELWAVEFORMAT& f) {
  line["wFormatTag"] = f.wFormatTag;
  line["nChannels"] = f.nChannels;
  line["nSamplesPerSec"] = f.nSamplesPerSec;
  line["nAvgBytesPerSec"] = f.nAvgBytesPerSec;
  line["nBlockAlign"] = f.nBlockAlign;
  line["wBitsPerSample"] = f.wBitsPerSample;
  line["cbSize"] = f.cbSize;
}

void AddHeader(nlohmann::ordered_json& line, const WAVEHDR32& h) {
  line["dwBufferLength"] = h.dwBufferLength;
  line["dwBytesRecorded"] = h.dwBytesRecorded;
  line["dwFlags"] = h.dwFlags;
  line["dwLoops"] = h.dwLoops;
}

void AddPeakSignal(nlohmann::ordered_json& line, const zelremotePeakSignal& p) {
  line["wPeak"] = p.wPeak;
  line["wSignal"] = p.wSignal;
  line["dwPosition"] = p.dwPosition;
}

// A template because the long and the short completion are separate types that share these field
// names.
template <typename T>
void AddRecordedHead(nlohmann::ordered_json& line, const T& m) {
  line["dwInstance"] = m.dwInstance;
  line["dwwavHdr"] = m.dwwavHdr;
  line["dwFlags"] = m.dwFlags;
  line["dwBytesRecorded"] = m.dwBytesRecorded;
  AddPeakSignal(line, m.peakSignal);
  line["ulTotalSizeOfData"] = m.ulTotalSizeOfData;
  line["ulBytesSent"] = m.ulBytesSent;
  line["usActualBufferSize"] = m.usActualBufferSize;
}

// The decoded fields of a message; sample bytes are left out.
void AddFields(nlohmann::ordered_json& line, uint16_t id, bool fromServer, const uint8_t* b, size_t n) {
  // These ids share one layout and are handled before the switch. As in the cases below, a message
  // that does not decode adds no fields, but its line is still written with id, name and length.
  if (CarriesValue(id)) {
    ZELREMOTEVALUE m;
    if (Decode(b, n, m)) line["dwValue"] = m.dwValue;
    return;
  }
  switch (id) {
    case REMOTE_OPEN: {
      ZELREMOTEOPEN m;
      if (!Decode(b, n, m)) return;
      line["uDeviceType"] = m.uDeviceType;
      AddFormat(line, m.wavFormat);
      line["uMappedDeviceID"] = m.uMappedDeviceID;
      line["dwFlags"] = m.dwFlags;
      line["mmResult"] = m.mmResult;
      return;
    }
    case REMOTE_CLOSE: {
      ZELREMOTECLOSE m;
      // Only a close from the server is decoded; one from the client gets just the common fields.
      if (fromServer && Decode(b, n, m)) line["uDeviceType"] = m.uDeviceType;
      return;
    }
    case REMOTEWODM_WRITE: {
      ZELREMOTEWODMWRITE m;
      if (!Decode(b, n, m)) return;
      line["ulTotalSizeOfData"] = m.ulTotalSizeOfData;
      line["ulBytesSent"] = m.ulBytesSent;
      line["usActualBufferSize"] = m.usActualBufferSize;
      return;
    }
    case REMOTEWODM_GETNUMDEVS:
    case REMOTEWIDM_GETNUMDEVS: {
      ZELREMOTENUMDEVS m;
      // The other way round from the close: only the client's message is decoded for a count.
      if (!fromServer && Decode(b, n, m)) line["dwNumDevs"] = m.dwNumDevs;
      return;
    }
    case REMOTEWIDM_ADDBUFFER: {
      ZELREMOTEWIDMADDBUFFER m;
      if (!Decode(b, n, m)) return;
      AddHeader(line, m.wavHdr);
      line["dwWaveHdrSize"] = m.dwWaveHdrSize;
      return;
    }
    case REMOTEWODM_WOM_DONE: {
      ZELREMOTEWOMDONE m;
      if (!Decode(b, n, m)) return;
      line["dwInstance"] = m.dwInstance;
      line["dwwavHdr"] = m.dwwavHdr;
      line["dwFlags"] = m.dwFlags;
      AddPeakSignal(line, m.peakSignal);
      return;
    }
    case REMOTEWIDM_WIM_DATA: {
      ZELREMOTEWIMDATA m;
      if (Decode(b, n, m)) AddRecordedHead(line, m);
      return;
    }
    case REMOTEWIDM_WIM_DATA_SHORT: {
      ZELREMOTEWIMDATASHORT m;
      if (Decode(b, n, m)) AddRecordedHead(line, m);
      return;
    }
    case REMOTEWIDM_VOR:
    case REMOTEWIDM_EOS: {
      ZELREMOTEPARAM m;
      if (Decode(b, n, m)) line["dwParam1"] = m.dwParam1;
      return;
    }
    default:
      return;
  }
}

void WriteLine(const nlohmann::ordered_json& line) {
  std::lock_guard<std::mutex> lock(g_transcriptMutex);
  if (g_transcript == nullptr) return;
  // Indent -1 keeps the object on a single line. The replace handler turns invalid UTF-8 into
  // U+FFFD, where the default would throw, which matters for free text such as detail.
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  fprintf(g_transcript, "%s\n", text.c_str());
  fflush(g_transcript);
}

}  // namespace

bool OpenTranscript(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_transcriptMutex);
  g_transcript = fopen(path.c_str(), "a");
  return g_transcript != nullptr;
}

void CloseTranscript() {
  std::lock_guard<std::mutex> lock(g_transcriptMutex);
  if (g_transcript != nullptr) fclose(g_transcript);
  // The null makes later WriteLine calls drop their lines and a second close do nothing.
  g_transcript = nullptr;
}

void TranscribeMessage(uint32_t connection, bool fromServer, const uint8_t* bytes, size_t length, const char* fault) {
  uint16_t id = 0;
  if (!ReadMessageId(bytes, length, id)) return;
  nlohmann::ordered_json line;
  line["time"] = Now();
  line["conn"] = connection;
  line["dir"] = fromServer ? "s->c" : "c->s";
  line["id"] = id;
  line["name"] = RemoteMessageName(id);
  line["bytes"] = length;
  AddFields(line, id, fromServer, bytes, length);
  if (fault != nullptr) line["fault"] = fault;
  WriteLine(line);
}

void TranscribeEvent(uint32_t connection, const char* event, const std::string& detail) {
  nlohmann::ordered_json line;
  line["time"] = Now();
  line["conn"] = connection;
  line["event"] = event;
  if (!detail.empty()) line["detail"] = detail;
  WriteLine(line);
}

void TranscribeEventFields(uint32_t connection, const char* event, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line;
  line["time"] = Now();
  line["conn"] = connection;
  line["event"] = event;
  // A key named "time", "conn" or "event" overwrites the value set above. fields has to be an
  // object (or null, which adds nothing), as key() throws on an array's iterator.
  for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  WriteLine(line);
}
