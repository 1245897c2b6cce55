#include <cstdio>
#include <string>

#include "CallbackQueue.h"
#include "Commands.h"
#include "Formats.h"
#include "HostBehaviour.h"
#include "LiveLine.h"
#include "Options.h"
#include "PlayStream.h"
#include "Summary.h"
#include "WavFile.h"

namespace {

struct PlayOptions {
  std::string path;
  unsigned long long speed = 0, tone = 0, buffers = 4, bufferBytes = 0;
  bool speedGiven = false, toneGiven = false;
  HostBehaviour host;
};

bool ParsePlayOptions(int argc, char** argv, PlayOptions* o) {
  CommandLine line;
  std::string error;
  std::set<std::string> known = {"speed", "tone", "buffers", "buffer-bytes"};
  known.insert(HostBehaviourOptions().begin(), HostBehaviourOptions().end());
  bool ok = ParseCommandLine(argc, argv, 2, known, &line, &error, HostBehaviourSwitches()) &&
            ParseHostBehaviour(line, &o->host, &error) &&
            OptionNumber(line, "speed", 0, 0xFFFFFFFF, &o->speed, &error) &&
            OptionNumber(line, "tone", 0, 0xFFFFFFFF, &o->tone, &error) &&
            OptionNumber(line, "buffers", 1, 64, &o->buffers, &error) &&
            OptionNumber(line, "buffer-bytes", 1, 16ull * 1024 * 1024, &o->bufferBytes, &error);
  if (ok && line.positional.size() != 1) {
    error = "play wants one input file";
    ok = false;
  }
  if (!ok) {
    fprintf(stderr, "zelhost play: %s\n", error.c_str());
    return false;
  }
  o->path = line.positional[0];
  o->speedGiven = line.options.count("speed") > 0;
  o->toneGiven = line.options.count("tone") > 0;
  return true;
}

}  // namespace

int CommandPlay(const Plugin& plugin, int argc, char** argv) {
  PlayOptions o;
  if (!ParsePlayOptions(argc, argv, &o)) return kExitUsage;
  WavContents wav;
  std::string error;
  if (!ReadWavFile(o.path, &wav, &error)) {
    fprintf(stderr, "zelhost play: %s: %s\n", o.path.c_str(), error.c_str());
    return kExitUsage;
  }

  LRESULT loaded = SendDriverMessage(plugin, DRV_LOAD);
  printf("DRV_LOAD -> %lld\n", static_cast<long long>(loaded));
  if (!loaded) return kExitFailed;

  // The plug-in may still call back from its receiver thread while this
  // function returns, so these live until the process ends.
  auto* book = new HeaderBook;
  auto* callbacks = new CallbackQueue;
  auto* device = new HostDevice(plugin, Direction::Out, *book,
                                [callbacks](const CallbackReport& report) { callbacks->Push(report); });
  auto* host = new HostRun(o.host, *device);

  WAVEFORMATEX fileWave = ToWaveFormat(wav.format);
  printf("file: %s, %zu bytes, %s\n", o.path.c_str(), wav.data.size(), FormatText(fileWave).c_str());
  host->QueryFormat(fileWave);
  DWORD result = device->Open(fileWave, CallbackMode::Function);
  ReportResult("WODM_OPEN", result);
  if (result != MMSYSERR_NOERROR) {
    SendDriverMessage(plugin, DRV_FREE);
    return kExitFailed;
  }
  const WAVEFORMATEX& used = device->Format();
  if (used.nSamplesPerSec != fileWave.nSamplesPerSec || used.nChannels != fileWave.nChannels ||
      used.nBlockAlign != fileWave.nBlockAlign || used.wFormatTag != fileWave.wFormatTag)
    printf("the client plays it as: %s\n", FormatText(used).c_str());

  if (o.speedGiven) ReportResult("WODM_SETSPEED", device->Send(WODM_SETSPEED, static_cast<DWORD_PTR>(o.speed)));
  if (o.toneGiven) ReportResult("WODM_SETTONE", device->Send(WODM_SETTONE, static_cast<DWORD_PTR>(o.tone)));

  DWORD bufferBytes = o.bufferBytes ? static_cast<DWORD>(o.bufferBytes) : DefaultBufferBytes(wav.format);
  bool querying = host->StartQuerier();
  LiveLine live;
  DWORD started = GetTickCount();
  PlayStreamHooks hooks;
  hooks.event = [&live](const std::string& text) { live.Event(text); };
  hooks.progress = [&](const PlayStreamCounts& counts) {
    MMTIME position{};
    position.wType = TIME_BYTES;
    device->Send(WODM_GETPOS, reinterpret_cast<DWORD_PTR>(&position), sizeof position);
    char text[160];
    unsigned percent = wav.data.empty() ? 100 : static_cast<unsigned>(counts.sent * 100 / wav.data.size());
    snprintf(text, sizeof text, "%s  sent %zu / %zu bytes (%u%%)  position %lu  buffers back %u",
             Seconds(GetTickCount() - started).c_str(), counts.sent, wav.data.size(), percent,
             position.wType == TIME_BYTES ? position.u.cb : position.u.sample * 2, counts.buffersDone);
    live.Show(text);
  };
  PlayStreamCounts counts = StreamPlayback(*book, *device, *callbacks, wav.data, bufferBytes,
                                           static_cast<unsigned>(o.buffers), wav.format.AvgBytesPerSec(), hooks);
  live.Finish();
  host->StopQuerier();

  if (!book->Outstanding(Direction::Out).empty()) ReportResult("WODM_RESET", device->Send(WODM_RESET));
  ReportResult("WODM_CLOSE", device->Close());
  CallbackReport report;
  while (callbacks->Pop(0, &report)) {
    if (report.message == WOM_DONE && report.header.verdict == ReturnVerdict::First) ++counts.buffersDone;
  }
  printf("DRV_FREE -> %lld\n", static_cast<long long>(SendDriverMessage(plugin, DRV_FREE)));

  printf("bytes sent: %zu of %zu\n", counts.sent, wav.data.size());
  printf("buffers played: %u (%u handed back unfinished)\n", counts.buffersDone, counts.flushed);
  printf("events: errors %u, other %u\n", counts.errors, counts.others);
  bool clean = PrintHeaderSummary(*book, Direction::Out);
  bool answered = host->PrintQueries() && querying;
  return clean && counts.sent >= wav.data.size() && answered ? kExitOk : kExitFailed;
}
