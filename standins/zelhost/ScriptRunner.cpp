#include "ScriptRunner.h"

#include <algorithm>
#include <vector>

#include "Formats.h"
#include "LoadReasons.h"
#include "Tone.h"
#include "WavFile.h"

namespace {

void AddResult(JsonLine& out, DWORD result) {
  out.Add("result", result);
  std::string name = ResultName(result);
  if (!name.empty()) out.Add("result_name", name);
}

Json IdArray(const std::vector<int>& ids) { return Json(ids); }

// The number of leading bytes of a buffer that no longer hold the fill
// byte, i.e. how far the plug-in wrote into it.
constexpr unsigned char kFill = 0xAB;
// Searches from the end, so fill values between written bytes still count: 01 AB 02 AB gives 3. A
// last written byte that happens to equal kFill cannot be told from an untouched one.
size_t BytesWritten(const std::vector<unsigned char>& buffer) {
  for (size_t i = buffer.size(); i > 0; --i)
    if (buffer[i - 1] != kFill) return i;
  return 0;
}

// The name as the plug-in left it, up to its NUL or the end of the field, in
// the system's code page: an untouched or unterminated field holds fill
// bytes, which come out escaped.
std::string CapsText(const char* name) { return AnsiToUtf8(std::string(name, strnlen(name, MAXPNAMELEN))); }

const char* TimeTypeName(UINT type) {
  switch (type) {
    case TIME_MS:
      return "ms";
    case TIME_SAMPLES:
      return "samples";
    case TIME_BYTES:
      return "bytes";
    case TIME_SMPTE:
      return "smpte";
    case TIME_MIDI:
      return "midi";
    case TIME_TICKS:
      return "ticks";
  }
  return "unknown";
}

}  // namespace

std::string CallbackJson(const CallbackReport& report, DWORD scriptThread) {
  JsonLine line;
  std::string name = report.message ? CallbackName(report.message) : "event";
  line.Add("callback", name.empty() ? std::to_string(report.message) : name)
      .Add("msg", report.message)
      .Add("dir", DirectionName(report.direction))
      .Add("param1", report.param1)
      .Add("param2", report.param2)
      .Add("on_script_thread", report.threadId == scriptThread);
  if (report.carriesHeader) {
    line.Add("header", report.header.id)
        .Add("verdict", VerdictName(report.header.verdict))
        .Add("in_order", report.header.inOrder)
        .Add("dwFlags", report.header.flags)
        .Add("dwBytesRecorded", report.header.bytesRecorded)
        .Add("flushed", (report.header.flags & kHeaderReturnedWithError) != 0);
    if (report.inferred) line.Add("inferred", true);
  }
  return line.Str();
}

// The devices keep lambdas that hold this, so the runner must not move while they live. The
// constructing thread counts as the script thread, against which CallbackJson compares each
// callback's thread.
ScriptRunner::ScriptRunner(const Plugin& plugin)
    : plugin_(plugin),
      in_(plugin, Direction::In, book_, [this](const CallbackReport& r) { OnCallback(r); }),
      out_(plugin, Direction::Out, book_, [this](const CallbackReport& r) { OnCallback(r); }),
      scriptThread_(GetCurrentThreadId()) {
  in_.UseAppLock(&appLock_);
  out_.UseAppLock(&appLock_);
}

// Emits before it queues, so a callback's own line is out before a Wait that takes it can report.
// It may run on another thread than the script, which is why CallbackJson compares thread ids.
void ScriptRunner::OnCallback(const CallbackReport& report) {
  EmitLine(CallbackJson(report, scriptThread_));
  pending_.Push(report);
}

// A malformed line is reported and still returns true, so the script goes on after it. The result
// line goes out after Run, so callbacks that arrive during a command appear ahead of that
// command's own line.
bool ScriptRunner::RunLine(const std::string& line, unsigned lineNumber) {
  ScriptCommand command;
  std::string error;
  bool parsed = ParseScriptLine(line, &command, &error);
  if (parsed && command.verb == ScriptVerb::None) return true;
  JsonLine out;
  out.Add("line", lineNumber);
  if (!parsed) {
    std::vector<std::string> words = ScriptWords(line);
    out.Add("cmd", words.empty() ? "" : words[0]).Add("error", error);
    EmitLine(out.Str());
    return true;
  }
  out.Add("cmd", ScriptVerbName(command.verb));
  Run(command, out);
  EmitLine(out.Str());
  return command.verb != ScriptVerb::Quit;
}

void ScriptRunner::Run(const ScriptCommand& c, JsonLine& out) {
  switch (c.verb) {
    case ScriptVerb::None:
      return;
    case ScriptVerb::Load: {
      std::vector<std::string> reasons;
      LRESULT loaded = LoadWithReasons(plugin_, &reasons);
      out.Add("result", loaded);
      if (!loaded) out.Add("why", reasons);
      return;
    }
    case ScriptVerb::Free:
      out.Add("result", SendDriverMessage(plugin_, DRV_FREE));
      // The free closes a device still open, with no callback to say so
      // when it was opened without one.
      in_.NoteFreed();
      out_.NoteFreed();
      return;
    case ScriptVerb::Open:
    case ScriptVerb::Query:
      OpenOrQuery(c, out);
      return;
    case ScriptVerb::Querier:
      RunQuerier(c, out);
      return;
    case ScriptVerb::AppLock:
      appLock_.Enable(c.value != 0);
      out.Add("on", appLock_.Enabled());
      return;
    case ScriptVerb::Close:
      out.Add("dir", DirectionName(c.direction));
      AddResult(out, Device(c.direction).Close());
      return;
    case ScriptVerb::AddBuffer:
      Queue(Direction::In, book_.Create(Direction::In, static_cast<DWORD>(c.value)), out);
      return;
    case ScriptVerb::Requeue: {
      Direction direction;
      if (!book_.DirectionOf(static_cast<int>(c.value), &direction)) {
        out.Add("error", "no header " + std::to_string(c.value));
        return;
      }
      Queue(direction, static_cast<int>(c.value), out);
      return;
    }
    case ScriptVerb::Write:
      Write(c, out);
      return;
    case ScriptVerb::Start:
      AddResult(out, in_.Send(WIDM_START));
      return;
    case ScriptVerb::Reset:
      out.Add("dir", DirectionName(c.direction));
      AddResult(out, Device(c.direction).Send(c.direction == Direction::In ? WIDM_RESET : WODM_RESET));
      return;
    case ScriptVerb::GetPos:
      GetPos(c, out);
      return;
    case ScriptVerb::Set:
      Set(c, out);
      return;
    case ScriptVerb::Get:
      Get(c, out);
      return;
    case ScriptVerb::Raw:
      Raw(c, out);
      return;
    case ScriptVerb::Wait:
      Wait(c, out);
      return;
    case ScriptVerb::ExpectAllReturned:
      ExpectAllReturned(c, out);
      return;
    case ScriptVerb::Sleep:
      Sleep(static_cast<DWORD>(c.value));
      out.Add("ms", c.value);
      return;
    case ScriptVerb::Quit: {
      BookTotals totals = book_.Totals();
      out.Add("handed_over", totals.handedOver)
          .Add("returned_once", totals.returnedOnce)
          .Add("duplicates", totals.duplicates)
          .Add("unknown", totals.unknown)
          .Add("out_of_order", totals.outOfOrder)
          .Add("outstanding", totals.outstanding);
      return;
    }
  }
}

void ScriptRunner::OpenOrQuery(const ScriptCommand& c, JsonLine& out) {
  WAVEFORMATEX format{};
  format.wFormatTag = static_cast<WORD>(c.tag);
  format.nChannels = static_cast<WORD>(c.channels);
  format.nSamplesPerSec = c.rate;
  format.wBitsPerSample = static_cast<WORD>(c.bits);
  format.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
  format.nAvgBytesPerSec = c.rate * format.nBlockAlign;
  HostDevice& device = Device(c.direction);
  out.Add("dir", DirectionName(c.direction)).Add("callback_type", CallbackModeName(c.callback));
  if (c.verb == ScriptVerb::Query) {
    // The query's own format: what the call left of it shows whether it was
    // changed.
    UINT mapped = 0;
    DWORD flags = 0;
    DWORD result =
        device.Query(&format, c.callback, static_cast<DWORD>(c.openFlags), c.mappedDeviceId, &mapped, &flags);
    AddResult(out, result);
    out.Add("flags", flags).Add("format", FormatJson(format)).Add("mapped", mapped);
    return;
  }
  bool openAlready = device.IsOpen();
  DWORD result = device.Open(format, c.callback, static_cast<DWORD>(c.openFlags), c.mappedDeviceId);
  AddResult(out, result);
  // The format, flags and mapping the device has: those of the first open.
  if (openAlready) out.Add("open_already", true);
  out.Add("flags", device.OpenFlags())
      .Add("format", FormatJson(device.Format()))
      .Add("mapped", device.MappedDeviceId());
}

// Start adds one querier per call, so several can run at once; stop ends them all, whatever
// direction the command names.
void ScriptRunner::RunQuerier(const ScriptCommand& c, JsonLine& out) {
  if (c.name == "stop") {
    std::vector<const Querier*> stopped;
    for (auto& querier : queriers_) {
      querier->Stop();
      stopped.push_back(querier.get());
    }
    // stopped holds bare pointers to objects that queriers_ owns, so the figures must be merged
    // before the clear destroys them.
    out.Add("threads", stopped.size()).Add("queries", FiguresJson(MergeFigures(stopped)));
    queriers_.clear();
    return;
  }
  std::vector<const QueryKind*> kinds =
      c.query.empty() ? QueriesOf(c.direction) : std::vector<const QueryKind*>{FindQuery(c.direction, c.query)};
  auto querier = std::make_unique<Querier>(Device(c.direction), kinds, static_cast<DWORD>(c.value), &appLock_);
  Json asked = Json::array();
  for (const QueryKind* kind : kinds) asked.push_back(kind->key);
  out.Add("dir", DirectionName(c.direction)).Add("interval_ms", c.value).Add("queries", asked);
  if (!querier->Start()) {
    out.Add("error", "cannot start the querier's thread");
    return;
  }
  // Only a querier whose thread has started is kept; a failed one is destroyed on the return
  // above. The count includes those from earlier starts.
  queriers_.push_back(std::move(querier));
  out.Add("threads", queriers_.size());
}

void ScriptRunner::Queue(Direction direction, int id, JsonLine& out) {
  WAVEHDR* header = book_.Header(id);
  out.Add("dir", DirectionName(direction)).Add("header", id).Add("bytes", header ? header->dwBufferLength : 0);
  DWORD result = Device(direction).Queue(id);
  // This value is the host's own refusal and not an answer of the plug-in, so it goes out as an
  // error without a result field.
  if (result == HostDevice::kHostRefused) {
    out.Add("error", "header " + std::to_string(id) + " is still queued");
    return;
  }
  AddResult(out, result);
}

// Gets the samples from one of three sources, cuts them into buffers and queues each under a new
// header. File samples go out without conversion to the device's format.
void ScriptRunner::Write(const ScriptCommand& c, JsonLine& out) {
  PcmFormat format = FromWaveFormat(out_.Format());
  // A rate of 0 means that the device has no usable format to offer, so the defaults of PcmFormat
  // take its place.
  if (format.samplesPerSec == 0) format = PcmFormat{};
  std::vector<uint8_t> data;
  DWORD bufferBytes = 0;
  switch (c.source) {
    case WriteSource::Tone:
      data = ToneSamples(format, c.toneHz, static_cast<uint32_t>(c.value));
      break;
    case WriteSource::Bytes:
      // A counting pattern, so that a peer can check every byte arrived in
      // its place.
      data.resize(static_cast<size_t>(c.value));
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
      break;
    case WriteSource::File: {
      WavContents wav;
      std::string error;
      if (!ReadWavFile(c.path, &wav, &error)) {
        out.Add("error", c.path + ": " + error);
        return;
      }
      data = std::move(wav.data);
      out.Add("file_format", FormatJson(ToWaveFormat(wav.format)));
      if (!wav.warning.empty()) out.Add("warning", wav.warning);
      // Only the file source can split its data; for the other two the value is a length in
      // milliseconds or bytes, so their data goes out in one buffer.
      if (c.valueGiven) bufferBytes = static_cast<DWORD>(c.value);
      break;
    }
  }
  // No size, or a size of 0, means one buffer for everything; left at 0, the loop below would
  // never advance.
  if (bufferBytes == 0) bufferBytes = static_cast<DWORD>(std::max<size_t>(data.size(), 1));
  std::vector<int> ids;
  Json results = Json::array();
  DWORD first = MMSYSERR_NOERROR;
  size_t offset = 0;
  // Runs at least once, so empty data still queues one header of 0 bytes. With 10000 bytes and a
  // buffer size of 4096 the buffers are 4096, 4096 and 1808 bytes.
  do {
    DWORD bytes = static_cast<DWORD>(std::min<size_t>(bufferBytes, data.size() - offset));
    int id = book_.Create(Direction::Out, 0);
    book_.SetData(id, data.data() + offset, bytes);
    offset += bytes;
    DWORD result = out_.Queue(id);
    // Keeps the first failure as the overall result, but later buffers are still queued; results
    // holds the answer for each.
    if (first == MMSYSERR_NOERROR) first = result;
    results.push_back(result);
    ids.push_back(id);
  } while (offset < data.size());
  out.Add("dir", "out").Add("headers", IdArray(ids)).Add("bytes", data.size()).Add("results", results);
  AddResult(out, first);
}

void ScriptRunner::Set(const ScriptCommand& c, JsonLine& out) {
  out.Add("what", c.name).Add("value", c.value);
  HostDevice& device = Device(c.direction);
  DWORD_PTR value = static_cast<DWORD_PTR>(c.value);
  DWORD result = MMSYSERR_NOTSUPPORTED;
  if (c.name == "speed")
    result = device.Send(WODM_SETSPEED, value);
  else if (c.name == "tone")
    result = device.Send(WODM_SETTONE, value);
  else if (c.name == "vorlevel")
    result = device.Send(WIDM_SETVORLEVEL, value);
  else if (c.name == "eoslevel")
    result = device.Send(WIDM_SETEOSLEVEL, value);
  else if (c.name == "granularity")
    result = device.Send(WIDM_SETGRANULARITY, value);
  else if (c.name == "eostime") {
    // The plug-in is told the size the script chose, while the buffer is never smaller than an
    // MMTIME, so the copy below fits: a size of 4 still gets sizeof(MMTIME) bytes. A larger size
    // is filled up with zeros.
    std::vector<unsigned char> buffer(std::max<size_t>(static_cast<size_t>(c.value3), sizeof(MMTIME)), 0);
    MMTIME time{};
    time.wType = static_cast<UINT>(c.value2);
    // The members of the union share their first bytes, so u.ms also sets the DWORD for samples,
    // bytes or ticks.
    time.u.ms = static_cast<DWORD>(c.value);
    memcpy(buffer.data(), &time, sizeof time);
    result = device.Send(WIDM_SETEOSTIME, reinterpret_cast<DWORD_PTR>(buffer.data()), static_cast<DWORD_PTR>(c.value3));
    out.Add("type", c.value2).Add("size", c.value3);
  }
  AddResult(out, result);
}

// Reads a property in one of three ways: the device count is the return value itself, the
// structures come back in a buffer, and the rest as one DWORD written through a pointer.
void ScriptRunner::Get(const ScriptCommand& c, JsonLine& out) {
  out.Add("what", c.name);
  HostDevice& device = Device(c.direction);
  bool in = c.direction == Direction::In;
  const std::string& name = c.name;
  if (name == "numdevs") {
    out.Add("dir", DirectionName(c.direction));
    out.Add("value", device.Send(in ? WIDM_GETNUMDEVS : WODM_GETNUMDEVS));
    return;
  }
  if (name == "format" || name == "devcaps" || name == "zelcaps" || name == "eostime") {
    size_t natural = name == "format"    ? sizeof(WAVEFORMATEX)
                     : name == "devcaps" ? (in ? sizeof(WAVEINCAPSA) : sizeof(WAVEOUTCAPSA))
                     : name == "zelcaps" ? sizeof(DWORD)
                                         : sizeof(MMTIME);
    size_t size = c.valueGiven ? static_cast<size_t>(c.value) : natural;
    // The size passed on may be the script's own, but the buffer holds at least the whole
    // structure, so the copies further down stay inside it. The 16 extra bytes let bytes_written
    // show a write beyond the size.
    std::vector<unsigned char> buffer(std::max<size_t>(size, natural) + 16, kFill);
    UINT message = name == "format"    ? WIDM_GETFORMAT
                   : name == "devcaps" ? (in ? WIDM_GETDEVCAPS : WODM_GETDEVCAPS)
                   : name == "zelcaps" ? (in ? WIDM_GETZELCAPS : WODM_GETZELCAPS)
                                       : WIDM_GETEOSTIME;
    // The time type is an input here: it asks for milliseconds. As this overwrites fill bytes
    // before the call, bytes_written would mean nothing and is left out below.
    if (name == "eostime") {
      MMTIME asked{};
      asked.wType = TIME_MS;
      memcpy(buffer.data(), &asked, sizeof asked);
    }
    DWORD result = device.Send(message, reinterpret_cast<DWORD_PTR>(buffer.data()), size);
    if (name != "eostime") out.Add("bytes_written", BytesWritten(buffer));
    out.Add("dir", DirectionName(c.direction)).Add("size", size);
    AddResult(out, result);
    // The fields are put out even after a failure. What the plug-in did not write still holds the
    // fill, so an untouched WORD shows as 43947 (0xABAB).
    if (name == "format") {
      WAVEFORMATEX format;
      memcpy(&format, buffer.data(), sizeof format);
      out.Add("format", FormatJson(format));
    } else if (name == "zelcaps") {
      DWORD caps;
      memcpy(&caps, buffer.data(), sizeof caps);
      out.Add("value", caps);
    } else if (name == "eostime") {
      MMTIME time;
      memcpy(&time, buffer.data(), sizeof time);
      out.Add("type", time.wType).Add("type_name", TimeTypeName(time.wType)).Add("value", time.u.ms);
    } else if (in) {
      WAVEINCAPSA caps;
      memcpy(&caps, buffer.data(), sizeof caps);
      out.Add("mid", caps.wMid)
          .Add("pid", caps.wPid)
          .Add("version", caps.vDriverVersion)
          .Add("name", CapsText(caps.szPname))
          .Add("formats", caps.dwFormats)
          .Add("channels", caps.wChannels);
    } else {
      WAVEOUTCAPSA caps;
      memcpy(&caps, buffer.data(), sizeof caps);
      out.Add("mid", caps.wMid)
          .Add("pid", caps.wPid)
          .Add("version", caps.vDriverVersion)
          .Add("name", CapsText(caps.szPname))
          .Add("formats", caps.dwFormats)
          .Add("channels", caps.wChannels)
          .Add("support", caps.dwSupport);
    }
    return;
  }
  UINT message = 0;
  if (name == "speed")
    message = WODM_GETSPEED;
  else if (name == "tone")
    message = WODM_GETTONE;
  else if (name == "vorlevel")
    message = WIDM_GETVORLEVEL;
  else if (name == "eoslevel")
    message = WIDM_GETEOSLEVEL;
  else if (name == "buffersize")
    message = WIDM_GETBUFFERSIZE;
  else if (name == "signal")
    message = in ? WIDM_GETSIGNAL : WODM_GETSIGNAL;
  else if (name == "peak")
    message = in ? WIDM_GETPEAK : WODM_GETPEAK;
  DWORD value = 0;
  DWORD result = device.Send(message, reinterpret_cast<DWORD_PTR>(&value));
  out.Add("dir", DirectionName(c.direction));
  AddResult(out, result);
  out.Add("value", value);
}

// The plug-in may change wType and answer in another unit than the one asked for, so both are put
// out; read the value by type_name, not by asked.
void ScriptRunner::GetPos(const ScriptCommand& c, JsonLine& out) {
  MMTIME time{};
  time.wType = c.name == "bytes" ? TIME_BYTES : c.name == "samples" ? TIME_SAMPLES : TIME_MS;
  DWORD result = Device(c.direction)
                     .Send(c.direction == Direction::In ? WIDM_GETPOS : WODM_GETPOS, reinterpret_cast<DWORD_PTR>(&time),
                           sizeof time);
  out.Add("dir", DirectionName(c.direction)).Add("asked", c.name);
  AddResult(out, result);
  out.Add("type", time.wType).Add("type_name", TimeTypeName(time.wType)).Add("value", time.u.cb);
}

// Both parameters are worked out before the call, so an unknown header id stops the command before
// anything is sent.
void ScriptRunner::Raw(const ScriptCommand& c, JsonLine& out) {
  DWORD_PTR params[2];
  const RawParam* raw[2] = {&c.param1, &c.param2};
  for (int i = 0; i < 2; ++i) {
    params[i] = static_cast<DWORD_PTR>(raw[i]->value);
    if (raw[i]->headerId) {
      WAVEHDR* header = book_.Header(raw[i]->headerId);
      if (!header) {
        out.Add("error", "no header " + std::to_string(raw[i]->headerId));
        return;
      }
      params[i] = reinterpret_cast<DWORD_PTR>(header);
    }
  }
  std::string name = WaveMessageName(c.direction, c.message);
  out.Add("dir", DirectionName(c.direction)).Add("msg", c.message);
  if (!name.empty()) out.Add("name", name);
  AddResult(out, Device(c.direction).Send(c.message, params[0], params[1]));
}

void ScriptRunner::Wait(const ScriptCommand& c, JsonLine& out) {
  std::string name = CallbackName(c.waitMessage);
  out.Add("message", name.empty() ? std::to_string(c.waitMessage) : name).Add("timeout_ms", c.value);
  CallbackReport report;
  DWORD started = GetTickCount();
  bool came = pending_.Take(c.waitMessage, static_cast<DWORD>(c.value), &report);
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // ms.
  out.Add("result", came ? "ok" : "timeout").Add("waited_ms", GetTickCount() - started);
  if (came) {
    out.Add("dir", DirectionName(report.direction)).Add("param1", report.param1);
    if (report.carriesHeader) out.Add("header", report.header.id);
  }
}

// Polls until no header is outstanding or the time is up. With a direction given only that device
// is watched, but the totals, and so the duplicates and unknown headers that spoil ok, cover both
// directions.
void ScriptRunner::ExpectAllReturned(const ScriptCommand& c, JsonLine& out) {
  auto outstanding = [&] {
    if (c.directionGiven) return Device(c.direction).OutstandingReported();
    std::vector<int> ids = in_.OutstandingReported();
    std::vector<int> outIds = out_.OutstandingReported();
    ids.insert(ids.end(), outIds.begin(), outIds.end());
    return ids;
  };
  DWORD started = GetTickCount();
  while (!outstanding().empty() && GetTickCount() - started < c.value) Sleep(10);
  // Asked once more after the loop, so a header that comes back during the last sleep does not
  // count as missing. Headers out of order are reported but leave ok alone.
  std::vector<int> missing = outstanding();
  BookTotals totals = book_.Totals();
  bool ok = missing.empty() && totals.duplicates == 0 && totals.unknown == 0;
  out.Add("ok", ok)
      .Add("missing", IdArray(missing))
      .Add("handed_over", totals.handedOver)
      .Add("returned_once", totals.returnedOnce)
      .Add("duplicates", totals.duplicates)
      .Add("unknown", totals.unknown)
      .Add("out_of_order", totals.outOfOrder);
}

// Looks at the book as it stands now, without waiting, and covers both directions. As in
// ExpectAllReturned, order is not part of the verdict; PrintHeaderSummary is stricter there.
bool ScriptRunner::AllReturnedCleanly() {
  BookTotals totals = book_.Totals();
  return totals.outstanding == 0 && totals.duplicates == 0 && totals.unknown == 0;
}
