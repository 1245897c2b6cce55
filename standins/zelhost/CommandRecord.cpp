/*
 * Records from the plug-in's wave-in device into a WAV file, optionally playing another file
 * partway through. Options and output files are checked before the driver is loaded; then buffers
 * are queued, the device is started, and the main loop takes callbacks from a queue, writes the
 * returned sound and queues the buffer again. For a playback the wave-in device is reset, drained
 * and closed, then reopened with the same headers. RecordCounts carries the totals, the clock and
 * the loss state through the run, and much of the final report and exit code is drawn from it.
 */
#include <system_error>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CallbackQueue.h"
#include "Commands.h"
#include "Convert.h"
#include "Formats.h"
#include "HostBehaviour.h"
#include "Interrupt.h"
#include "JsonLine.h"
#include "LiveLine.h"
#include "LoadReasons.h"
#include "Options.h"
#include "Paths.h"
#include "PlayStream.h"
#include "SoundGaps.h"
#include "Summary.h"
#include "WavFile.h"

namespace {

struct RecordOptions {
  std::string path;
  std::string timingPath;
  std::string playPath;  // --play: a file played while recording
  unsigned long long playAt = 0;
  bool playAtGiven = false;
  unsigned long long rate = 22050, bits = 16, channels = 1, seconds = 5, buffers = 4, bufferBytes = 0;
  bool vorGiven = false, eosGiven = false, eosTimeGiven = false, granularityGiven = false;
  unsigned long long vorLevel = 0, eosLevel = 0, eosTimeMs = 0, granularity = 0;
  HostBehaviour host;
};

// Sends just the settings named on the command line, so an option left out causes no message. It
// needs an open device, and RunRecord calls it before the buffers are queued and the device is
// started.
void ApplyLevels(HostDevice& device, const RecordOptions& o) {
  if (o.vorGiven) ReportResult("WIDM_SETVORLEVEL", device.Send(WIDM_SETVORLEVEL, static_cast<DWORD_PTR>(o.vorLevel)));
  if (o.eosGiven) ReportResult("WIDM_SETEOSLEVEL", device.Send(WIDM_SETEOSLEVEL, static_cast<DWORD_PTR>(o.eosLevel)));
  if (o.eosTimeGiven) {
    MMTIME time{};
    time.wType = TIME_MS;
    time.u.ms = static_cast<DWORD>(o.eosTimeMs);
    ReportResult("WIDM_SETEOSTIME", device.Send(WIDM_SETEOSTIME, reinterpret_cast<DWORD_PTR>(&time), sizeof time));
  }
  if (o.granularityGiven)
    ReportResult("WIDM_SETGRANULARITY", device.Send(WIDM_SETGRANULARITY, static_cast<DWORD_PTR>(o.granularity)));
}

// State of one recording, changed by RunRecord and HandleRecordCallback on the main thread. bytes
// counts sound after clipping to the buffer size, while buffers also counts returns without sound.
// started must be set before RecordingMs gives a meaningful time.
struct RecordCounts {
  unsigned long long bytes = 0;
  unsigned buffers = 0;
  unsigned vor = 0, eos = 0, errors = 0, others = 0;
  bool writeFailed = false;
  FILE* timing = nullptr;  // --timing: a line per buffer back
  // The recording's clock: from WIDM_START, without the time a --play took.
  DWORD started = 0, pausedMs = 0;
  std::unique_ptr<SoundGaps> gaps;
  bool lost = false;  // the device lost its client: WIM_ERR, or a header back unfinished while recording
  DWORD lostAtMs = 0;
};

// Milliseconds of recording so far, with a playback break taken out: 9000 ms after the start with
// 3000 ms paused gives 6000. The unsigned subtraction stays right when the tick count wraps
// around.
DWORD RecordingMs(const RecordCounts& counts) { return GetTickCount() - counts.started - counts.pausedMs; }

// Keeps the time of the first loss. A lost client can show up as WIM_ERR and as several unfinished
// headers, and the later signs must not move the reported moment.
void NoteLoss(RecordCounts& counts) {
  if (counts.lost) return;
  counts.lost = true;
  counts.lostAtMs = RecordingMs(counts);
}

std::string EventText(const CallbackReport& report) {
  std::string name = CallbackName(report.message);
  return name + " (param " + std::to_string(report.param1) + ")";
}

// Handles one callback of the recording; requeues a returned buffer unless
// the recording is stopping.
void HandleRecordCallback(const CallbackReport& report, HeaderBook& book, HostDevice& device, WavWriter& wav,
                          bool stopping, RecordCounts& counts, LiveLine& live) {
  switch (report.message) {
    case WIM_DATA: {
      // The verdict is settled before the header is touched. An unknown header is not ours to look
      // up, and accepting a duplicate would write and count the same buffer twice.
      if (report.header.verdict == ReturnVerdict::Unknown) {
        live.Event("WIM_DATA with a header that is not ours");
        return;
      }
      if (report.header.verdict == ReturnVerdict::Duplicate) {
        live.Event("WIM_DATA for header " + std::to_string(report.header.id) + " that was not queued");
        return;
      }
      WAVEHDR* header = book.Header(report.header.id);
      DWORD bytes = report.header.bytesRecorded;
      // A reported length beyond the buffer is cut, since Append would otherwise be told to read
      // past its end: 5000 bytes reported for a 4410-byte buffer are written and counted as 4410.
      if (bytes > header->dwBufferLength) {
        live.Event("header " + std::to_string(report.header.id) + " reports " + std::to_string(bytes) +
                   " bytes recorded into a buffer of " + std::to_string(header->dwBufferLength));
        bytes = header->dwBufferLength;
      }
      // Sound is saved before the unfinished flag is looked at, so what a partly filled buffer
      // holds still goes to the file. A write error is remembered and fails the run at the end,
      // while the recording goes on.
      if (bytes && !wav.Append(header->lpData, bytes)) counts.writeFailed = true;
      if (counts.timing != nullptr) fprintf(counts.timing, "%s\n", BufferTimingLine(report, bytes).c_str());
      counts.bytes += bytes;
      ++counts.buffers;
      // Note gets the running total, so bytes has to be increased first. Empty buffers are passed
      // over because they bring no sound.
      if (bytes && counts.gaps && counts.gaps->Note(RecordingMs(counts), counts.bytes)) {
        SoundGap gap = counts.gaps->Gaps().empty() ? SoundGap{} : counts.gaps->Gaps().back();
        live.Event("no sound came for " + Seconds(gap.missingMs) + " after " + Seconds(gap.atMs) +
                   " of the recording (what the client kept of it follows)");
      }
      bool unfinished = (report.header.flags & kHeaderReturnedWithError) != 0;
      if (unfinished && !stopping) {
        // Only a device that lost its client hands a buffer back unfinished
        // while it records; queued again it would only come back the same.
        NoteLoss(counts);
        live.Event("header " + std::to_string(report.header.id) + " handed back unfinished at " +
                   Seconds(counts.lostAtMs) + ": the device lost its client");
        return;
      }
      if (unfinished) live.Event("header " + std::to_string(report.header.id) + " handed back unfinished");
      if (!stopping) {
        // The buffer goes back to the device after its bytes were appended, because from then on
        // the device may overwrite them. While stopping it stays off the queue, or the wait for
        // outstanding headers could not run out.
        DWORD result = device.Queue(report.header.id);
        if (result != MMSYSERR_NOERROR) live.Event("WIDM_ADDBUFFER -> " + std::to_string(result));
      }
      return;
    }
    case WIM_VOR:
      ++counts.vor;
      break;
    case WIM_EOS:
      ++counts.eos;
      break;
    case WIM_ERR:
      ++counts.errors;
      // Setting the loss here is what ends the main loop in RunRecord, which tests counts.lost on
      // each pass. It comes before the message because the text quotes lostAtMs.
      NoteLoss(counts);
      live.Event(EventText(report) + ": the device lost its client at " + Seconds(counts.lostAtMs));
      return;
    case WIM_OPEN:
    case WIM_CLOSE:
      return;
    default:
      ++counts.others;
      break;
  }
  live.Event(EventText(report));
}

// Builds the status line and asks the device for peak and signal on the way. *maxPeak keeps the
// largest peak so far and scales the bar; RunRecord starts it at 100, so the scale does not shrink
// below that for quiet sound.
std::string RecordLine(DWORD elapsed, DWORD seconds, const RecordCounts& counts, HostDevice& device,
                       unsigned* maxPeak) {
  DWORD peak = 0, signal = 0;
  device.Send(WIDM_GETPEAK, reinterpret_cast<DWORD_PTR>(&peak));
  device.Send(WIDM_GETSIGNAL, reinterpret_cast<DWORD_PTR>(&signal));
  if (peak > *maxPeak) *maxPeak = peak;
  char text[200];
  snprintf(text, sizeof text, "%s / %lu s  peak %s %5lu  signal %5lu  %llu bytes  VOR %u  EOS %u",
           Seconds(elapsed).c_str(), seconds, MeterBar(peak, *maxPeak).c_str(), peak, signal, counts.bytes, counts.vor,
           counts.eos);
  std::string line = text;
  DWORD behind = counts.gaps ? counts.gaps->BehindMs(RecordingMs(counts)) : 0;
  if (counts.gaps && behind > counts.gaps->ThresholdMs()) line += "  no sound for " + Seconds(behind);
  if (counts.lost) line += "  device lost";
  return line;
}

// --play: the wave-out device of the same plug-in plays the file while the
// recording waits, as a dictation is listened to before it goes on. The
// session has one device open at a time, so the wave-in device is reset and
// closed first; the caller opens it again.
struct PlaybackCounts {
  DWORD openResult = MMSYSERR_ERROR;
  PlayStreamCounts stream;
  size_t bytes = 0;
};

// Takes wav by value because the conversion changes it, while the caller's copy stays as read.
// After a successful open the device is closed again on both ways out, which the caller needs
// before it can reopen the wave-in device.
PlaybackCounts PlayBetween(HeaderBook& book, HostDevice& device, CallbackQueue& callbacks, WavContents wav,
                           unsigned buffers, LiveLine& live) {
  PlaybackCounts counts;
  counts.bytes = wav.data.size();
  WAVEFORMATEX format = ToWaveFormat(wav.format);
  counts.openResult = device.Open(format, CallbackMode::Function);
  if (counts.openResult != MMSYSERR_NOERROR) return counts;
  PlayStreamHooks hooks;
  hooks.event = [&live](const std::string& text) { live.Event("playback: " + text); };
  if (!SameSamples(format, device.Format())) {
    // Bytes of another format would play as noise: converted, or none is sent.
    if (!ConvertForDevice(&wav, device.Format())) {
      hooks.event("the client opened the device as " + FormatText(device.Format()) +
                  ", which the file cannot be converted to: nothing played");
      device.Close();
      return counts;
    }
    hooks.event("the client plays it as " + FormatText(device.Format()) + ": converted to " +
                std::to_string(wav.data.size()) + " bytes");
    counts.bytes = wav.data.size();
  }
  counts.stream = StreamPlayback(book, device, callbacks, wav.data, DefaultBufferBytes(wav.format), buffers,
                                 wav.format.AvgBytesPerSec(), hooks);
  // Headers the device still holds are called back before the close; the caller treats one that
  // stays out as a failed playback.
  if (!book.Outstanding(Direction::Out).empty()) device.Send(WODM_RESET);
  device.Close();
  return counts;
}

PcmFormat AskedFormat(const RecordOptions& o) {
  PcmFormat asked;
  asked.samplesPerSec = static_cast<uint32_t>(o.rate);
  asked.bitsPerSample = static_cast<uint16_t>(o.bits);
  asked.channels = static_cast<uint16_t>(o.channels);
  return asked;
}

// What can be checked before the plug-in is asked anything: the options
// against each other, the file to play, and that the files to write can be
// written. A usage error is printed; *wav and *timing are open after.
bool CheckRecordStart(const RecordOptions& o, WavContents* played, WavWriter* wav, FILE** timing) {
  auto refuse = [](const std::string& reason) {
    UsageError("record", reason);
    return false;
  };
  if (o.bits != 8 && o.bits != 16) return refuse("--bits wants 8 or 16");
  if (o.path.empty()) return refuse("record wants one output file");
  PcmFormat asked = AskedFormat(o);
  // Checked against the format asked for: a 16-bit stereo frame has 4 bytes, so buffers of 2 bytes
  // are refused. RunRecord repeats the test with the format the device was really opened in.
  std::string belowFrame = BufferBelowFrame(o.bufferBytes, asked.BlockAlign(), "the format");
  if (!belowFrame.empty()) return refuse(belowFrame);
  if (o.playAtGiven && o.playPath.empty()) return refuse("--play-at wants --play, the file to play then");
  // The main loop runs while elapsed time is below the full duration, so a start equal to
  // --seconds is already too late. Without --play-at the value is 0 and the playback starts on the
  // first pass.
  if (!o.playPath.empty() && o.playAt >= o.seconds)
    return refuse("--play-at " + std::to_string(o.playAt) + " is not before the recording's end (--seconds " +
                  std::to_string(o.seconds) + "): the playback would never run");
  std::string error;
  if (!o.playPath.empty() && !ReadWavFile(o.playPath, played, &error)) return refuse(o.playPath + ": " + error);
  if (!played->warning.empty())
    fprintf(stderr, "zelhost record: warning: %s: %s\n", o.playPath.c_str(), played->warning.c_str());
  if (!o.timingPath.empty()) {
    *timing = OpenTypedPath(o.timingPath, L"w");
    if (*timing == nullptr) return refuse("cannot write --timing " + o.timingPath + ": " + OpenErrorText(errno));
  }
  // Opened last, so a refusal by an earlier check does not touch the recording's file. The asked
  // format is provisional; SetFormat replaces it once the device has answered.
  if (!wav->Open(o.path, asked)) {
    std::string reason = "cannot write " + o.path + ": " + OpenErrorText(errno);
    // The timing file opened above is closed and removed, so a refused start leaves none behind.
    // The reason is built beforehand because these calls could change errno.
    if (*timing != nullptr) {
      fclose(*timing);
      *timing = nullptr;
      _wremove(WindowsPath(o.timingPath).c_str());
    }
    return refuse(reason);
  }
  return true;
}

int RunRecord(const Plugin& plugin, const RecordOptions& o) {
  WavContents played;
  WavWriter wav;
  RecordCounts counts;
  if (!CheckRecordStart(o, &played, &wav, &counts.timing)) return kExitUsage;

  std::vector<std::string> reasons;
  LRESULT loaded = LoadWithReasons(plugin, &reasons);
  printf("DRV_LOAD -> %lld\n", static_cast<long long>(loaded));
  PrintReasons(reasons);
  if (!loaded) return kExitFailed;

  // The plug-in may still call back from its receiver thread while this
  // function returns, so these live until the process ends.
  auto* book = new HeaderBook;
  auto* callbacks = new CallbackQueue;
  auto* device = new HostDevice(plugin, Direction::In, *book,
                                [callbacks](const CallbackReport& report) { callbacks->Push(report); });
  auto* host = new HostRun(o.host, *device);

  WAVEFORMATEX askedWave = ToWaveFormat(AskedFormat(o));
  printf("asking for: %s\n", FormatText(askedWave).c_str());
  LogMark beforeOpen;
  host->QueryFormat(askedWave);
  DWORD result = device->Open(askedWave, CallbackMode::Function);
  ReportResult("WIDM_OPEN", result);
  if (result != MMSYSERR_NOERROR) {
    PrintReasons(OpenFailureReasons(beforeOpen));
    SendDriverMessage(plugin, DRV_FREE);
    return kExitFailed;
  }
  printf("recording as: %s\n", FormatText(device->Format()).c_str());
  PcmFormat format = FromWaveFormat(device->Format());

  DWORD bufferBytes = o.bufferBytes ? static_cast<DWORD>(o.bufferBytes) : DefaultBufferBytes(format);
  // The client may answer with a larger frame than the one asked for.
  if (bufferBytes < format.BlockAlign() || !wav.SetFormat(format)) {
    if (bufferBytes < format.BlockAlign())
      fprintf(stderr,
              "zelhost record: --buffer-bytes %lu is smaller than one sample frame of the format the "
              "client returned (%u bytes)\n",
              bufferBytes, format.BlockAlign());
    else
      fprintf(stderr, "zelhost record: cannot write %s: %s\n", o.path.c_str(),
              std::generic_category().message(errno).c_str());
    ReportResult("WIDM_CLOSE", device->Close());
    printf("DRV_FREE -> %lld\n", static_cast<long long>(SendDriverMessage(plugin, DRV_FREE)));
    return kExitFailed;
  }

  ApplyLevels(*device, o);
  // Sound missing counts once it is more than four buffers' worth, and at
  // least a second: less is what a busy machine delays, not what it loses.
  DWORD bufferMs = static_cast<DWORD>(1000ULL * bufferBytes / std::max<DWORD>(1, format.AvgBytesPerSec()));
  // At 44100 bytes per second a 4410-byte buffer lasts 100 ms and four make 400, so the 1000 ms
  // floor applies; a 44100-byte buffer lasts 1000 ms and gives 4000.
  counts.gaps = std::make_unique<SoundGaps>(format.AvgBytesPerSec(), std::max<DWORD>(1000, 4 * bufferMs));
  CatchInterrupt();

  std::vector<int> headers;
  for (unsigned i = 0; i < o.buffers; ++i) {
    int id = book->Create(Direction::In, bufferBytes);
    headers.push_back(id);
    // Buffers are queued before WIDM_START so that the device has room for the first sound. A
    // refusal is reported and does not stop the run.
    result = device->Queue(id);
    if (result != MMSYSERR_NOERROR) ReportResult("WIDM_ADDBUFFER", result);
  }
  ReportResult("WIDM_START", device->Send(WIDM_START));
  counts.started = GetTickCount();
  bool querying = host->StartQuerier();

  LiveLine live;
  unsigned maxPeak = 100;
  DWORD duration = static_cast<DWORD>(o.seconds * 1000);
  DWORD started = counts.started;
  CallbackReport report;
  DWORD shown = started - 1000;
  // The wave-out device of --play, with headers and callbacks of its own.
  auto* playBook = new HeaderBook;
  auto* playCallbacks = new CallbackQueue;
  auto* player = new HostDevice(plugin, Direction::Out, *playBook,
                                [playCallbacks](const CallbackReport& r) { playCallbacks->Push(r); });
  bool playPending = !o.playPath.empty(), playedAll = o.playPath.empty();
  // elapsed is wall time and includes a playback: with --seconds 10 and a 3 s break the loop still
  // ends after about 10 s, holding some 7 s of sound. A lost device or Ctrl-C ends it sooner.
  for (DWORD elapsed = 0; elapsed < duration && !counts.lost && !Interrupted(); elapsed = GetTickCount() - started) {
    if (playPending && elapsed >= o.playAt * 1000) {
      playPending = false;
      DWORD pauseStart = GetTickCount();
      // Stopped first, so that the querier does not put questions to a device that is being reset
      // and closed.
      host->StopQuerier();
      ReportResult("WIDM_RESET", device->Send(WIDM_RESET));
      // Every buffer back and its callback taken before the close (see
      // StreamPlayback), so none is left to be queued again after the open.
      DWORD waitStart = GetTickCount();
      // Both conditions matter: a buffer can be back while its callback still waits in the queue.
      // With stopping true the sound is saved but the buffer is not queued again, and after 10 s
      // the close goes ahead regardless.
      while ((!device->OutstandingReported().empty() || !callbacks->Empty()) && GetTickCount() - waitStart < 10000) {
        if (callbacks->Pop(100, &report)) HandleRecordCallback(report, *book, *device, wav, true, counts, live);
      }
      ReportResult("WIDM_CLOSE", device->Close());
      if (counts.timing != nullptr) fprintf(counts.timing, "%s\n", JsonLine().Add("closed", 1).Str().c_str());
      PlaybackCounts playback =
          PlayBetween(*playBook, *player, *playCallbacks, played, static_cast<unsigned>(o.buffers), live);
      live.Event("playback: WODM_OPEN -> " + std::to_string(playback.openResult) + ", " +
                 std::to_string(playback.stream.sent) + " of " + std::to_string(playback.bytes) + " bytes, " +
                 std::to_string(playback.stream.buffersDone) + " buffers played");
      // The playback counts as complete when the device opened, the sound was played whole and no
      // header stayed out; otherwise the run cannot end in kExitOk.
      playedAll = playback.openResult == MMSYSERR_NOERROR && PlayedWhole(playback.stream, playback.bytes) &&
                  playBook->Outstanding(Direction::Out).empty();
      result = device->Open(askedWave, CallbackMode::Function);
      ReportResult("WIDM_OPEN", result);
      if (result != MMSYSERR_NOERROR) break;
      for (int id : headers) {
        result = device->Queue(id);
        if (result != MMSYSERR_NOERROR) ReportResult("WIDM_ADDBUFFER", result);
      }
      ReportResult("WIDM_START", device->Send(WIDM_START));
      // The pause spans the reset, the wait, the playback and the restart, so RecordingMs leaves
      // out the whole break and it is not taken for missing sound.
      counts.pausedMs += GetTickCount() - pauseStart;
      querying = host->StartQuerier() && querying;
    }
    // Waiting at most 100 ms keeps the loop from spinning, yet lets it notice the end time, a
    // Ctrl-C or the playback's start soon after.
    if (callbacks->Pop(100, &report)) HandleRecordCallback(report, *book, *device, wav, false, counts, live);
    if (GetTickCount() - shown >= 100) {
      shown = GetTickCount();
      live.Show(RecordLine(shown - started, static_cast<DWORD>(o.seconds), counts, *device, &maxPeak));
    }
  }
  live.Finish();
  host->StopQuerier();
  bool interrupted = Interrupted();
  // Read before the reset, so that waiting for the last buffers does not lengthen the recording's
  // time.
  DWORD endedMs = RecordingMs(counts);
  // Asked: the duration without the playback. A recording that ended early
  // because the device was lost is judged against all of it.
  DWORD askedMs = duration > counts.pausedMs ? duration - counts.pausedMs : 0;
  if (interrupted) live.Event("interrupted (Ctrl-C) at " + Seconds(endedMs) + ": the recording ends");

  ReportResult("WIDM_RESET", device->Send(WIDM_RESET));
  // The buffers come back as the client reports them after the reset.
  DWORD waitStart = GetTickCount();
  // Buffers handed back here may hold the last of the sound, so they are still written. The wait
  // is bounded in case the client does not return them.
  while (!book->Outstanding(Direction::In).empty() && GetTickCount() - waitStart < 10000) {
    if (callbacks->Pop(100, &report)) HandleRecordCallback(report, *book, *device, wav, true, counts, live);
  }
  ReportResult("WIDM_CLOSE", device->Close());
  while (callbacks->Pop(0, &report)) HandleRecordCallback(report, *book, *device, wav, true, counts, live);
  printf("DRV_FREE -> %lld\n", static_cast<long long>(SendDriverMessage(plugin, DRV_FREE)));
  // Finish stands first so that it runs even when an earlier append failed.
  bool written = wav.Finish() && !counts.writeFailed;
  if (counts.timing != nullptr) {
    host->WriteQueryTimes(counts.timing);
    fclose(counts.timing);
  }

  if (playPending)
    printf("the playback never ran: --play-at %llu s is not before the recording's end (--seconds %llu)\n", o.playAt,
           o.seconds);
  printf("file: %s%s\n", o.path.c_str(), written ? "" : " (write failed)");
  // An interrupted run is measured against the time it reached, another against the time asked
  // less the playback, so a Ctrl-C at 4 s of 10 does not count the remaining 6 s as missing.
  counts.gaps->Finish(interrupted ? endedMs : askedMs, counts.bytes);
  printf("bytes recorded: %llu\n", counts.bytes);
  std::string asked = std::to_string(o.seconds) + " s asked";
  if (counts.pausedMs)
    asked = Seconds(askedMs) + " asked (" + asked + " less " + Seconds(counts.pausedMs) + " of playback)";
  printf("recorded: %s of %s\n", Seconds(static_cast<DWORD>(counts.bytes * 1000 / format.AvgBytesPerSec())).c_str(),
         asked.c_str());
  printf("buffers filled: %u\n", counts.buffers);
  printf("events: VOR %u, EOS %u, errors %u, other %u\n", counts.vor, counts.eos, counts.errors, counts.others);
  if (counts.lost) printf("the device lost its client at %s\n", Seconds(counts.lostAtMs).c_str());
  for (const SoundGap& gap : counts.gaps->Gaps()) printf("gap: %s\n", GapText(gap).c_str());
  if (interrupted) printf("interrupted (Ctrl-C) at %s\n", Seconds(endedMs).c_str());
  bool whole = !counts.lost && counts.gaps->Gaps().empty();
  printf("the sound is whole: %s\n", whole ? "yes" : "no");
  bool clean = PrintHeaderSummary(*book, Direction::In);
  bool answered = host->PrintQueries() && querying;
  // The first match decides: an interrupt, then a bad header summary or a failed write, then lost
  // or missing sound, and last a failed query or an incomplete playback.
  if (interrupted) return kExitInterrupted;
  if (!clean || !written) return kExitFailed;
  if (!whole) return kExitNotWhole;
  return answered && playedAll ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun AddRecordCommand(CLI::App& app) {
  // Shared with the returned function, which runs after the parser has filled in the options, when
  // this function has long returned.
  auto o = std::make_shared<RecordOptions>();
  CLI::App* c = app.add_subcommand("record", "records from the client's source into a WAV file");
  c->add_option("file", o->path, "OUT.wav, written in the format the client returns");
  AddNumber(*c, "rate", &o->rate, 1, 1000000, "sample rate asked for");
  AddNumber(*c, "bits", &o->bits, 8, 16, "sample size asked for, 8 or 16");
  AddNumber(*c, "channels", &o->channels, 1, 8, "channels asked for");
  AddNumber(*c, "seconds", &o->seconds, 1, 86400, "how long to record");
  AddNumber(*c, "buffers", &o->buffers, 1, 64, "record buffers kept queued");
  AddNumber(*c, "buffer-bytes", &o->bufferBytes, 1, 16ull * 1024 * 1024, "size of each buffer (default: 0.1 s)");
  AddNumber(*c, "vor-level", &o->vorLevel, 0, 0xFFFFFFFF, "WIDM_SETVORLEVEL", &o->vorGiven);
  AddNumber(*c, "eos-level", &o->eosLevel, 0, 0xFFFFFFFF, "WIDM_SETEOSLEVEL", &o->eosGiven);
  AddNumber(*c, "eos-time-ms", &o->eosTimeMs, 0, 0xFFFFFFFF, "WIDM_SETEOSTIME (TIME_MS)", &o->eosTimeGiven);
  AddNumber(*c, "granularity", &o->granularity, 0, 0xFFFFFFFF, "WIDM_SETGRANULARITY", &o->granularityGiven);
  c->add_option("--timing", o->timingPath, "a JSON line per buffer back into this file");
  c->add_option("--play", o->playPath, "a WAV file played in the middle of the recording");
  AddNumber(*c, "play-at", &o->playAt, 0, 86400, "when the playback starts, seconds after WIDM_START", &o->playAtGiven);
  AddHostBehaviourOptions(*c, &o->host);
  c->footer(kSoundExitCodes);
  return [o](const Plugin& plugin) { return RunRecord(plugin, *o); };
}
