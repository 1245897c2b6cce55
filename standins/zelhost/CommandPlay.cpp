/*
 * Plays a WAV file through the plug-in's wave-out device and judges the result. The input is read
 * and checked before the driver is loaded; then the device is opened, the samples are converted if
 * the client chose another format, and StreamPlayback feeds them out in buffers. Callbacks reach
 * the main thread through a queue, and the last of them are drained after the close, before the
 * totals are printed and the exit code is formed.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "CallbackQueue.h"
#include "Commands.h"
#include "Convert.h"
#include "Formats.h"
#include "HostBehaviour.h"
#include "Interrupt.h"
#include "LiveLine.h"
#include "LoadReasons.h"
#include "Options.h"
#include "PlayStream.h"
#include "Summary.h"
#include "WavFile.h"

namespace {

// The given flags tell an explicit 0 from an option left out, since --speed and --tone accept 0. A
// bufferBytes of 0 means the default size.
struct PlayOptions {
  std::string path;
  unsigned long long speed = 0, tone = 0, buffers = 4, bufferBytes = 0;
  bool speedGiven = false, toneGiven = false;
  HostBehaviour host;
};

int RunPlay(const Plugin& plugin, const PlayOptions& o) {
  if (o.path.empty()) return UsageError("play", "play wants one input file");
  WavContents wav;
  std::string error;
  if (!ReadWavFile(o.path, &wav, &error)) return UsageError("play", o.path + ": " + error);
  if (!wav.warning.empty()) fprintf(stderr, "zelhost play: warning: %s: %s\n", o.path.c_str(), wav.warning.c_str());
  std::string belowFrame = BufferBelowFrame(o.bufferBytes, wav.format.BlockAlign(), o.path);
  if (!belowFrame.empty()) return UsageError("play", belowFrame);

  std::vector<std::string> reasons;
  LRESULT loaded = LoadWithReasons(plugin, &reasons);
  printf("DRV_LOAD -> %lld\n", static_cast<long long>(loaded));
  PrintReasons(reasons);
  if (!loaded) return kExitFailed;

  // The plug-in may still call back from its receiver thread while this
  // function returns, so these live until the process ends.
  auto* book = new HeaderBook;
  auto* callbacks = new CallbackQueue;
  // The callback just queues the report, because it may run on the plug-in's thread; counting and
  // printing are left to the main thread.
  auto* device = new HostDevice(plugin, Direction::Out, *book,
                                [callbacks](const CallbackReport& report) { callbacks->Push(report); });
  auto* host = new HostRun(o.host, *device);

  WAVEFORMATEX fileWave = ToWaveFormat(wav.format);
  printf("file: %s, %zu bytes, %s\n", o.path.c_str(), wav.data.size(), FormatText(fileWave).c_str());
  LogMark beforeOpen;
  host->QueryFormat(fileWave);
  DWORD result = device->Open(fileWave, CallbackMode::Function);
  ReportResult("WODM_OPEN", result);
  if (result != MMSYSERR_NOERROR) {
    PrintReasons(OpenFailureReasons(beforeOpen));
    SendDriverMessage(plugin, DRV_FREE);
    return kExitFailed;
  }
  const WAVEFORMATEX& used = device->Format();
  if (!SameSamples(fileWave, used)) {
    // The plug-in hands the bytes on as they are: in the file's format they
    // would play as noise, so they are converted, or none is sent.
    printf("the client plays it as: %s\n", FormatText(used).c_str());
    // The conversion works on wav itself, so the size, byte rate and percentages taken from it
    // further down are those of the converted sound.
    if (!ConvertForDevice(&wav, used)) {
      fprintf(stderr,
              "zelhost play: the client opened the device as %s, which the file cannot be converted to; "
              "nothing played\n",
              FormatText(used).c_str());
      ReportResult("WODM_CLOSE", device->Close());
      printf("DRV_FREE -> %lld\n", static_cast<long long>(SendDriverMessage(plugin, DRV_FREE)));
      return kExitFailed;
    }
    printf("the file is converted to it: %zu bytes\n", wav.data.size());
  }

  if (o.speedGiven) ReportResult("WODM_SETSPEED", device->Send(WODM_SETSPEED, static_cast<DWORD_PTR>(o.speed)));
  if (o.toneGiven) ReportResult("WODM_SETTONE", device->Send(WODM_SETTONE, static_cast<DWORD_PTR>(o.tone)));

  // Worked out after the conversion, because the default size depends on the format that is really
  // sent.
  DWORD bufferBytes = o.bufferBytes ? static_cast<DWORD>(o.bufferBytes) : DefaultBufferBytes(wav.format);
  bool querying = host->StartQuerier();
  LiveLine live;
  DWORD started = GetTickCount();
  PlayStreamHooks hooks;
  hooks.event = [&live](const std::string& text) { live.Event(text); };
  CatchInterrupt();
  hooks.stop = [] { return Interrupted(); };
  hooks.progress = [&](const PlayStreamCounts& counts) {
    // The position is asked for in bytes, but a device may answer in another unit and say so in
    // wType, which is why it is tested again when printed.
    MMTIME position{};
    position.wType = TIME_BYTES;
    device->Send(WODM_GETPOS, reinterpret_cast<DWORD_PTR>(&position), sizeof position);
    char text[160];
    // With 30000 of 120000 bytes sent this gives 25. An empty file counts as 100, which also
    // avoids dividing by zero.
    unsigned percent = wav.data.empty() ? 100 : static_cast<unsigned>(counts.sent * 100 / wav.data.size());
    snprintf(text, sizeof text, "%s  sent %zu / %zu bytes (%u%%)  position %lu  buffers back %u",
             Seconds(GetTickCount() - started).c_str(), counts.sent, wav.data.size(), percent,
             position.wType == TIME_BYTES ? position.u.cb : position.u.sample * 2, counts.buffersDone);
    live.Show(text);
  };
  PlayStreamCounts counts = StreamPlayback(*book, *device, *callbacks, wav.data, bufferBytes,
                                           static_cast<unsigned>(o.buffers), wav.format.AvgBytesPerSec(), hooks);
  // Read once and kept, so the message, the summary and the exit code agree even if Ctrl-C comes
  // during the closing steps.
  bool interrupted = Interrupted();
  DWORD endedMs = GetTickCount() - started;
  if (interrupted) live.Event("interrupted (Ctrl-C) at " + Seconds(endedMs) + ": the playback ends");
  live.Finish();
  host->StopQuerier();

  // Headers the device still holds are called back by a reset before the close.
  if (!book->Outstanding(Direction::Out).empty()) ReportResult("WODM_RESET", device->Send(WODM_RESET));
  ReportResult("WODM_CLOSE", device->Close());
  // Callbacks that came during the reset and the close are still in the queue; they are counted
  // here so that the totals below include them.
  CallbackReport report;
  int back = 0;
  while (callbacks->Pop(0, &report)) CountPlayCallback(report, *book, counts, hooks, &back);
  printf("DRV_FREE -> %lld\n", static_cast<long long>(SendDriverMessage(plugin, DRV_FREE)));

  printf("bytes sent: %zu of %zu\n", counts.sent, wav.data.size());
  printf("bytes played: %zu of %zu\n", counts.played, wav.data.size());
  printf("buffers played: %u (%u handed back unfinished)\n", counts.buffersDone, counts.flushed);
  printf("events: errors %u, other %u\n", counts.errors, counts.others);
  if (interrupted) printf("interrupted (Ctrl-C) at %s\n", Seconds(endedMs).c_str());
  bool whole = PlayedWhole(counts, wav.data.size());
  printf("the sound is whole: %s\n", whole ? "yes" : "no");
  bool clean = PrintHeaderSummary(*book, Direction::Out);
  // PrintQueries stands first so that its results are printed even when the querier did not start.
  bool answered = host->PrintQueries() && querying;
  // The order ranks the outcomes: an interrupt hides the others, then comes a bad header summary,
  // then sound that is not whole, and last a query that failed.
  if (interrupted) return kExitInterrupted;
  if (!clean) return kExitFailed;
  if (!whole) return kExitNotWhole;
  return answered ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun AddPlayCommand(CLI::App& app) {
  // Shared with the returned function, which runs after this one has returned; the parser writes
  // into the same object in between.
  auto o = std::make_shared<PlayOptions>();
  CLI::App* c = app.add_subcommand("play", "plays a PCM WAV file (8 or 16 bits) through the client");
  c->add_option("file", o->path, "IN.wav");
  AddNumber(*c, "speed", &o->speed, 0, 0xFFFFFFFF, "WODM_SETSPEED", &o->speedGiven);
  AddNumber(*c, "tone", &o->tone, 0, 0xFFFFFFFF, "WODM_SETTONE", &o->toneGiven);
  AddNumber(*c, "buffers", &o->buffers, 1, 64, "playback buffers kept queued");
  AddNumber(*c, "buffer-bytes", &o->bufferBytes, 1, 16ull * 1024 * 1024, "size of each buffer (default: 0.1 s)");
  AddHostBehaviourOptions(*c, &o->host);
  c->footer(kSoundExitCodes);
  return [o](const Plugin& plugin) { return RunPlay(plugin, *o); };
}
