// channelbench: what the driver costs a session, against the raw channel of
// the same path (bridge stand-in, loopback TCP, native peer), in one run.
//
//   channelbench [--quick] [--paced-seconds=N] [--buffer-bytes=N]
//                [--only=KIND,KIND...] [--levels=error|trace]
//   channelbench --child=rawsession --timing=FILE [--seconds=N] [--buffer-bytes=N] [--bytes-per-second=N]
//                [--in-flight=N] [--query-every=S] [--queries-per-round=N] [--play-at=S] [--play-seconds=S]
//                [--wav=FILE]
//                (one dictation session's messages without the driver, for scripts/zel density;
//                with --wav, the host's work on each recorded buffer too)
//   channelbench --costs [--buffers=N]
//                (what a buffer costs, counted: for scripts/zel bench --costs, which reads its lines)
//
// --only keeps the runs through the driver of those kinds (play, record,
// playdelay, recorddelay, query, paced); the raw channel is always measured.
//
// The raw channel is measured in this process; every figure through the driver
// comes from a child process of its own (a fresh load with XZELLOG_LEVEL set).
// Peers: benchpeer (native, no pacing, timestamps) for the reference and the
// delays; zelclient --fast for playback and recording as the client stand-in
// allows; zelclient paced in real time for the dictation run. Then logbench.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "ChildProcess.h"
#include "ClientProcess.h"
#include "CostCounts.h"
#include "DriverRuns.h"
#include "RawRuns.h"
#include "RegistrySandbox.h"

namespace {

constexpr DWORD kChildTimeoutMs = 600000;
const char* const kLevels[] = {"error", "trace"};

struct Options {
  DriverShape driver{4410, 4000, 8, 1000, 20};
  RawShape raw{4410, 4000, 2000, 8};
};

int IntArgument(const char* name, int fallback) {
  std::string value = ChildArgument(name);
  return value.empty() ? fallback : atoi(value.c_str());
}

Options ParseOptions() {
  Options options;
  if (std::string(GetCommandLineA()).find("--quick") != std::string::npos) {
    options.driver = {4410, 800, 8, 200, 5};
    options.raw = {4410, 800, 400, 8};
  }
  DriverShape& d = options.driver;
  d.bufferBytes = IntArgument("buffer-bytes", d.bufferBytes);
  d.buffers = IntArgument("buffers", d.buffers);
  d.inFlight = IntArgument("in-flight", d.inFlight);
  d.latencyRounds = IntArgument("rounds", d.latencyRounds);
  d.pacedSeconds = IntArgument("paced-seconds", d.pacedSeconds);
  options.raw.bufferBytes = d.bufferBytes;
  options.raw.inFlight = d.inFlight;
  options.raw.latencyRounds = IntArgument("raw-rounds", options.raw.latencyRounds);
  return options;
}

std::string TempPath(const std::string& name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  return std::string(temp) + "channelbench-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// All results of the run, "case.level.key" (driver) and "raw.key".
Results all;

// Whether a comma-separated list option (empty: everything) names this item.
bool Selected(const char* option, const std::string& item) {
  std::string list = ChildArgument(option);
  if (list.empty()) return true;
  return ("," + list + ",").find("," + item + ",") != std::string::npos;
}

void RunChild(const std::string& kind, const std::string& peerName, unsigned port, const std::string& level,
              const Options& options, const std::string& latencyFile) {
  bool raw = kind.rfind("rawpaced", 0) == 0;
  if (!Selected("only", raw ? "paced" : kind) || (!raw && !Selected("levels", level))) return;
  std::string id = kind + "." + peerName + "." + level;
  std::string out = TempPath(id + ".txt");
  std::string log = TempPath(id + ".log");
  DeleteFileA(out.c_str());
  DeleteFileA(log.c_str());
  if (!latencyFile.empty()) DeleteFileA(latencyFile.c_str());
  PointBridgeAt(port);
  SetEnvironmentVariableA("XZELLOG_LEVEL", level.c_str());
  SetEnvironmentVariableA("XZELLOG_FILE", log.c_str());
  SetEnvironmentVariableA("XZELLOG_MAXSIZEKB", "0");
  const DriverShape& d = options.driver;
  std::string args = "--child=" + kind + " --buffer-bytes=" + std::to_string(d.bufferBytes) +
                     " --buffers=" + std::to_string(d.buffers) + " --in-flight=" + std::to_string(d.inFlight) +
                     " --rounds=" + std::to_string(d.latencyRounds) +
                     " --paced-seconds=" + std::to_string(d.pacedSeconds) + " --out=" + out +
                     (latencyFile.empty() ? "" : " --latency-file=" + latencyFile);
  fprintf(stderr, "  %-36s", id.c_str());
  double start = Seconds();
  int code = RunSelf(args, kChildTimeoutMs);
  fprintf(stderr, " %6.1f s%s\n", Seconds() - start, code == 0 ? "" : "  FAILED");
  if (code == 0)
    for (auto& [key, value] : ReadResults(out)) all[id + "." + key] = value;
  all[id + ".logbytes"] = static_cast<double>(FileSize(log));
  DeleteFileA(out.c_str());
  DeleteFileA(log.c_str());
}

// logbench's figures, by the case names it prints.
void RunLogBench(Results& results) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string path = exe;
  path = path.substr(0, path.find_last_of("\\/") + 1) + "logbench.exe";
  std::istringstream in(RunCapturingOutput("\"" + path + "\" 400000 10000000", kChildTimeoutMs));
  std::string line;
  auto figure = [&line](const char* prefix, int column) {
    std::istringstream rest(line.substr(strlen(prefix)));
    double value = 0;
    for (int i = 0; i <= column; ++i) rest >> value;
    return value;
  };
  while (std::getline(in, line)) {
    if (line.rfind("written to file, 1 thread ", 0) == 0) {
      results["log.1.lps"] = figure("written to file, 1 thread ", 0);
    } else if (line.rfind("written to file, 4 threads", 0) == 0) {
      results["log.4.lps"] = figure("written to file, 4 threads", 0);
    } else if (line.rfind("LogTrace below level (error)", 0) == 0) {
      results["log.below.ns"] = figure("LogTrace below level (error)", 1);
    }
  }
}

double Get(const std::string& key) {
  auto it = all.find(key);
  return it == all.end() ? -1 : it->second;
}

std::string Cell(double value, const char* format, double scale = 1) {
  if (value < 0) return "-";
  char text[64];
  snprintf(text, sizeof text, format, value * scale);
  return text;
}

void Row(const std::string& name, const std::string& error, const std::string& trace, const std::string& raw,
         const std::string& errorVsRaw, const std::string& traceVsRaw) {
  printf("%-50s %12s %12s %12s %11s %11s\n", name.c_str(), error.c_str(), trace.c_str(), raw.c_str(),
         errorVsRaw.c_str(), traceVsRaw.c_str());
}

std::string Ratio(double value, double reference) {
  return value < 0 || reference <= 0 ? "-" : Cell(value / reference, "%.2fx");
}
// value - reference, which may be below zero; "-" when either is missing.
std::string Added(double value, double reference) {
  if (value < 0 || reference < 0) return "-";
  char text[64];
  snprintf(text, sizeof text, "%+.0f us", value - reference);
  return text;
}

void ThroughputRow(const std::string& name, const std::string& kindPeer, const std::string& rawKey) {
  double e = Get(kindPeer + ".error.bps"), t = Get(kindPeer + ".trace.bps"), r = Get(rawKey);
  Row(name, Cell(e, "%.1f MB/s", 1e-6), Cell(t, "%.1f MB/s", 1e-6), Cell(r, "%.1f MB/s", 1e-6), Ratio(e, r),
      Ratio(t, r));
}

void DelayRows(const std::string& name, const std::string& kindPeer, const std::string& rawKey) {
  for (const char* stat : {"median", "p99"}) {
    double e = Get(kindPeer + ".error.delay." + stat), t = Get(kindPeer + ".trace.delay." + stat),
           r = Get(rawKey + "." + stat);
    Row(name + ", " + stat, Cell(e, "%.0f us"), Cell(t, "%.0f us"), Cell(r, "%.0f us"), Added(e, r), Added(t, r));
  }
}

void QueryRows(const std::string& name, const std::string& which) {
  for (const char* stat : {"median", "p99"}) {
    double e = Get("query.benchpeer.error." + which + "." + stat),
           t = Get("query.benchpeer.trace." + which + "." + stat), r = Get(std::string("raw.rtt.") + stat);
    Row(name + ", " + stat, Cell(e, "%.0f us"), Cell(t, "%.0f us"), Cell(r, "%.0f us"), Added(e, r), Added(t, r));
  }
}

void PrintTable(const Options& options) {
  const DriverShape& d = options.driver;
  printf("\nchannelbench: %lu-byte buffers (22,050 Hz 16-bit mono), %d buffers a throughput run, %d in flight,"
         " %d delay samples, %d s paced\n",
         d.bufferBytes, d.buffers, d.inFlight, d.latencyRounds, d.pacedSeconds);
  printf("raw = the same messages through the bridge stand-in to benchpeer without the driver;"
         " us = microseconds\n\n");
  Row("measure", "log=error", "log=trace", "raw", "error/raw", "trace/raw");
  Row(std::string(50, '-'), std::string(12, '-'), std::string(12, '-'), std::string(12, '-'), std::string(11, '-'),
      std::string(11, '-'));
  ThroughputRow("playback WODM_WRITE..WOM_DONE, benchpeer", "play.benchpeer", "raw.play.bps");
  ThroughputRow("playback WODM_WRITE..WOM_DONE, zelclient --fast", "play.zelclient", "raw.play.bps");
  ThroughputRow("record chunks..WIM_DATA, benchpeer", "record.benchpeer", "raw.rec.bps");
  ThroughputRow("record chunks..WIM_DATA, zelclient --fast", "record.zelclient", "raw.rec.bps");
  ThroughputRow("record, benchpeer vs raw with buffers handed back", "record.benchpeer", "raw.recback.bps");
  DelayRows("delay WODM_WRITE..last chunk at peer", "playdelay.benchpeer", "raw.play.delay");
  DelayRows("delay last chunk sent..WIM_DATA", "recorddelay.benchpeer", "raw.rec.delay");
  QueryRows("WODM_GETSPEED, device open (vs raw round trip)", "open");
  QueryRows("WODM_GETSPEED, no device (vs raw round trip)", "closed");
  for (const char* stat : {"median", "p99"}) {
    double r = Get(std::string("raw.rtt.") + stat);
    Row(std::string("raw round trip of a 10-byte message, ") + stat, "", "", Cell(r, "%.0f us"), "", "");
  }
  double pe = Get("paced.zelclient.error.cpu_s_per_hour"), pt = Get("paced.zelclient.trace.cpu_s_per_hour");
  double pr = Get("rawpaced.benchpeer.error.cpu_s_per_hour");
  Row("host CPU s per hour of dictation (paced)", Cell(pe, "%.2f s"), Cell(pt, "%.2f s"), Cell(pr, "%.2f s"),
      Ratio(pe, pr), Ratio(pt, pr));
  double se = Get("paced.zelclient.error.server_cpu_s_per_hour"),
         st = Get("paced.zelclient.trace.server_cpu_s_per_hour");
  double sr = Get("rawpaced.benchpeer.error.server_cpu_s_per_hour");
  Row("  wineserver CPU s per hour (its system calls)", Cell(se, "%.2f s"), Cell(st, "%.2f s"), Cell(sr, "%.2f s"),
      Ratio(se, sr), Ratio(st, sr));
  double pb = Get("rawpacedback.benchpeer.error.cpu_s_per_hour");
  double sb = Get("rawpacedback.benchpeer.error.server_cpu_s_per_hour");
  double ps = Get("paced.silence.error.cpu_s_per_hour"), ss = Get("paced.silence.error.server_cpu_s_per_hour");
  Row("host CPU s per hour, silence (vs raw handed back)", Cell(ps, "%.2f s"), "-", Cell(pb, "%.2f s"), Ratio(ps, pb),
      "-");
  Row("  wineserver CPU s per hour (its system calls)", Cell(ss, "%.2f s"), "-", Cell(sb, "%.2f s"), Ratio(ss, sb),
      "-");
  double pp = Get("paced.benchpeer.error.cpu_s_per_hour"), sp = Get("paced.benchpeer.error.server_cpu_s_per_hour");
  Row("host CPU s per hour, benchpeer (vs raw handed back)", Cell(pp, "%.2f s"), "-", Cell(pb, "%.2f s"), Ratio(pp, pb),
      "-");
  Row("  wineserver CPU s per hour (its system calls)", Cell(sp, "%.2f s"), "-", Cell(sb, "%.2f s"), Ratio(sp, sb),
      "-");
  Row("  paced run: audio s / wall s",
      Cell(Get("paced.zelclient.error.audio_s"), "%.1f") + "/" + Cell(Get("paced.zelclient.error.wall_s"), "%.1f"),
      Cell(Get("paced.zelclient.trace.audio_s"), "%.1f") + "/" + Cell(Get("paced.zelclient.trace.wall_s"), "%.1f"), "",
      "", "");
  Row("host CPU ms per MB played (benchpeer)", Cell(Get("play.benchpeer.error.cpu_per_mb"), "%.1f ms", 1e3),
      Cell(Get("play.benchpeer.trace.cpu_per_mb"), "%.1f ms", 1e3), "", "", "");
  Row("host CPU ms per MB recorded (benchpeer)", Cell(Get("record.benchpeer.error.cpu_per_mb"), "%.1f ms", 1e3),
      Cell(Get("record.benchpeer.trace.cpu_per_mb"), "%.1f ms", 1e3), "", "", "");
  Row("log bytes per MB recorded (benchpeer)",
      Cell(Get("record.benchpeer.error.logbytes") / (d.bufferBytes * d.buffers / 1e6), "%.0f"),
      Cell(Get("record.benchpeer.trace.logbytes") / (d.bufferBytes * d.buffers / 1e6), "%.0f"), "", "", "");
  Row("XZELLOG: lines/s to file, 1 thread", "", Cell(Get("log.1.lps"), "%.0f"), "", "", "");
  Row("XZELLOG: lines/s to file, 4 threads", "", Cell(Get("log.4.lps"), "%.0f"), "", "", "");
  Row("XZELLOG: LogTrace below the level (error)", Cell(Get("log.below.ns"), "%.1f ns"), "", "", "", "");

  double playRatio = Get("play.benchpeer.error.bps") / Get("raw.play.bps");
  double recordRatio = Get("record.benchpeer.error.bps") / Get("raw.rec.bps");
  double recordBackRatio = Get("record.benchpeer.error.bps") / Get("raw.recback.bps");
  double addedPlay = Get("playdelay.benchpeer.error.delay.median") - Get("raw.play.delay.median");
  double addedRecord = Get("recorddelay.benchpeer.error.delay.median") - Get("raw.rec.delay.median");
  printf("\ntargets (log=error):\n");
  printf("  throughput >= 0.80 of raw:        playback %.2f %s, record %.2f %s\n", playRatio,
         playRatio >= 0.8 ? "met" : "MISSED", recordRatio, recordRatio >= 0.8 ? "met" : "MISSED");
  printf("    record against raw with buffers handed back: %.2f %s\n", recordBackRatio,
         recordBackRatio >= 0.8 ? "met" : "MISSED");
  printf("  added per buffer <= 100 us (med): playback %+.0f us %s, record %+.0f us %s\n", addedPlay,
         addedPlay <= 100 ? "met" : "MISSED", addedRecord, addedRecord <= 100 ? "met" : "MISSED");
  printf("  CPU per hour of dictation << 1 s: %.2f s %s (raw alone %.2f s; benchpeer %.2f s against raw with"
         " buffers handed back %.2f s)\n",
         pe, pe >= 0 && pe < 1.0 ? "met" : "MISSED", pr, pp, pb);
}

int Orchestrate(const Options& options) {
  RegistrySandbox sandbox = RegistrySandbox::ForDriver();
  // A session of its own, so that no other process of the prefix holds the
  // session's device.
  SetEnvironmentVariableA("ZEL_BRIDGE_SESSION_ID", std::to_string(300000 + GetCurrentProcessId()).c_str());

  BenchPeer peer;
  ClientProcess fastClient("--fast --record-signal silence");
  ClientProcess pacedClient("--record-signal speech");
  // Silence: no voice-operated-recording or end-of-speech events, so the
  // client sends exactly the messages of the raw paced runs.
  ClientProcess silentClient("--record-signal silence");
  // The raw paced runs' peer, sending a block every 100 ms through the driver.
  BenchPeer pacedPeer("--paced-interval-us " + std::to_string(options.driver.bufferBytes * 1000000ull / 44100));
  if (!peer.Port() || !pacedPeer.Port() || !fastClient.Started() || !pacedClient.Started() || !silentClient.Started()) {
    fprintf(stderr, "channelbench: a peer did not start (benchpeer %u, zelclient %u/%u)\n", peer.Port(),
            fastClient.Port(), pacedClient.Port());
    return 1;
  }
  fprintf(stderr, "channelbench: raw channel\n");
  RunRawChannel(peer.Port(), options.raw, all);
  RunChild("rawpaced", "benchpeer", peer.Port(), "error", options, "");
  RunChild("rawpacedback", "benchpeer", peer.Port(), "error", options, "");
  fprintf(stderr, "channelbench: through the driver\n");
  for (const char* level : kLevels) {
    RunChild("play", "benchpeer", peer.Port(), level, options, "");
    RunChild("play", "zelclient", fastClient.Port(), level, options, "");
    RunChild("record", "benchpeer", peer.Port(), level, options, "");
    RunChild("record", "zelclient", fastClient.Port(), level, options, "");
    RunChild("playdelay", "benchpeer", peer.Port(), level, options, peer.LatencyFile());
    RunChild("recorddelay", "benchpeer", peer.Port(), level, options, "");
    RunChild("query", "benchpeer", peer.Port(), level, options, "");
    RunChild("paced", "zelclient", pacedClient.Port(), level, options, "");
    if (std::string(level) == "error") {
      RunChild("paced", "silence", silentClient.Port(), level, options, "");
      RunChild("paced", "benchpeer", pacedPeer.Port(), level, options, "");
    }
  }
  fprintf(stderr, "channelbench: logbench\n");
  RunLogBench(all);
  PrintTable(options);
  if (getenv("ZEL_BENCH_DUMP"))
    for (auto& [key, value] : all) printf("%s %.6g\n", key.c_str(), value);
  return 0;
}

// The --costs runs: each case twice, with few and with many buffers, so that
// the difference is what the extra buffers cost, without the load, open and
// close. Recording: 8 buffers queued, a block every 10 ms (each one meets a
// reader that waits for it, as in dictation, yet the runs stay short under a
// trace). Playback: one buffer at a time, each answered by the peer. Prints
// "cost CASE BUFFERS KEY VALUE" lines, and on standard error a line before
// and after each child ("costs-begin CASE BUFFERS", "costs-end ..."), which
// cut a trace that the wineserver writes there into the children's parts.
constexpr uint32_t kCostIntervalUs = 10000;

struct ServerSwitches {
  double voluntary = 0, involuntary = 0;
  static ServerSwitches Now() {
    ServerSwitches now;
    std::ifstream in("Z:\\proc\\self\\status");
    std::string name;
    double value;
    while (in >> name) {
      if (name == "voluntary_ctxt_switches:" && in >> value) now.voluntary = value;
      if (name == "nonvoluntary_ctxt_switches:" && in >> value) now.involuntary = value;
    }
    return now;
  }
};

int Costs(const Options& options) {
  RegistrySandbox sandbox = RegistrySandbox::ForDriver();
  SetEnvironmentVariableA("ZEL_BRIDGE_SESSION_ID", std::to_string(300000 + GetCurrentProcessId()).c_str());
  SetEnvironmentVariableA("XZELLOG_LEVEL", "error");
  SetEnvironmentVariableA("XZELLOG_MAXSIZEKB", "0");
  SetEnvironmentVariableA("XZELLOG_FILE", TempPath("costs.log").c_str());
  BenchPeer peer;
  BenchPeer pacedPeer("--paced-interval-us " + std::to_string(kCostIntervalUs));
  if (!peer.Port() || !pacedPeer.Port()) {
    fprintf(stderr, "channelbench: a peer did not start\n");
    return 1;
  }
  int many = IntArgument("buffers", 160);
  int few = many / 4;
  struct Case {
    const char* name;
    unsigned port;
  };
  const Case cases[] = {{"costrecord", pacedPeer.Port()},
                        {"rawcostrecord", peer.Port()},
                        {"costplay", peer.Port()},
                        {"rawcostplay", peer.Port()}};
  // Wine's own processes of the prefix (services, devices) start with its
  // first program and make requests of their own for a few seconds: one run
  // that is not counted, and a pause, lets them settle first.
  PointBridgeAt(pacedPeer.Port());
  RunSelf("--child=costrecord --buffers=" + std::to_string(few) +
              " --in-flight=" + std::to_string(options.driver.inFlight) + " --out=" + TempPath("warm.txt"),
          kChildTimeoutMs);
  DeleteFileA(TempPath("warm.txt").c_str());
  Sleep(3000);
  bool ok = true;
  for (const Case& c : cases) {
    for (int buffers : {few, many}) {
      std::string out = TempPath(std::string(c.name) + ".txt");
      DeleteFileA(out.c_str());
      PointBridgeAt(c.port);
      std::string args = std::string("--child=") + c.name + " --buffers=" + std::to_string(buffers) +
                         " --in-flight=" + std::to_string(options.driver.inFlight) +
                         " --buffer-bytes=" + std::to_string(options.driver.bufferBytes) + " --out=" + out;
      fprintf(stderr, "costs-begin %s %d\n", c.name, buffers);
      fflush(stderr);
      ServerSwitches before = ServerSwitches::Now();
      int64_t start = Now100ns();
      int code = RunSelf(args, kChildTimeoutMs);
      int64_t end = Now100ns();
      ServerSwitches after = ServerSwitches::Now();
      fprintf(stderr, "costs-end %s %d\n", c.name, buffers);
      fflush(stderr);
      if (code != 0) {
        fprintf(stderr, "channelbench: %s with %d buffers failed (%d)\n", c.name, buffers, code);
        ok = false;
        continue;
      }
      Results results = ReadResults(out);
      // The child's life on the Unix clock (seconds since 1970), to cut a
      // system call trace of the wineserver.
      results["time.begin"] = (start - 116444736000000000LL) / 1e7;
      results["time.end"] = (end - 116444736000000000LL) / 1e7;
      results["vcs.wineserver"] = after.voluntary - before.voluntary;
      results["ics.wineserver"] = after.involuntary - before.involuntary;
      for (auto& [key, value] : results) printf("cost %s %d %s %.17g\n", c.name, buffers, key.c_str(), value);
      fflush(stdout);
      DeleteFileA(out.c_str());
    }
  }
  // The host stand-in recording the same way for 2 s and for 6 s, blocks at
  // the real pace (100 ms): what zelhost's own work (its WAV file, its
  // header book, its live line) adds to the driver's. Its threads are not
  // told apart; its buffers are the ones it reports.
  BenchPeer realPeer("--paced-interval-us 100000");
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string folder = std::string(exe).substr(0, std::string(exe).find_last_of("\\/") + 1);
  for (int seconds : {2, 6}) {
    if (!realPeer.Port()) break;
    PointBridgeAt(realPeer.Port());
    std::string wav = TempPath("zelhost.wav");
    std::string command = "\"" + folder + "zelhost.exe\" record \"" + wav + "\" --rate 22050 --bits 16 --channels 1" +
                          " --buffers " + std::to_string(options.driver.inFlight) + " --buffer-bytes " +
                          std::to_string(options.driver.bufferBytes) + " --seconds " + std::to_string(seconds);
    fprintf(stderr, "costs-begin zelhost %d\n", seconds);
    fflush(stderr);
    ServerSwitches before = ServerSwitches::Now();
    int64_t start = Now100ns();
    std::string said = RunCapturingOutput(command, kChildTimeoutMs);
    int64_t end = Now100ns();
    ServerSwitches after = ServerSwitches::Now();
    fprintf(stderr, "costs-end zelhost %d\n", seconds);
    fflush(stderr);
    DeleteFileA(wav.c_str());
    size_t at = said.find("buffers filled: ");
    if (at == std::string::npos) {
      fprintf(stderr, "channelbench: zelhost record for %d s failed: %s\n", seconds, said.c_str());
      ok = false;
      continue;
    }
    printf("cost zelhost %d buffers %d\n", seconds, atoi(said.c_str() + at + strlen("buffers filled: ")));
    printf("cost zelhost %d time.begin %.17g\n", seconds, (start - 116444736000000000LL) / 1e7);
    printf("cost zelhost %d time.end %.17g\n", seconds, (end - 116444736000000000LL) / 1e7);
    printf("cost zelhost %d vcs.wineserver %.17g\n", seconds, after.voluntary - before.voluntary);
    printf("cost zelhost %d ics.wineserver %.17g\n", seconds, after.involuntary - before.involuntary);
    fflush(stdout);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main() {
  Options options = ParseOptions();
  std::string child = ChildArgument("child");
  if (child == "rawpaced" || child == "rawpacedback")
    return RunRawPaced(options.driver.bufferBytes, options.driver.pacedSeconds, child == "rawpacedback",
                       options.driver.inFlight, ChildArgument("out"))
               ? 0
               : 1;
  if (child == "rawcostrecord" || child == "rawcostplay")
    return RunRawCosts(child == "rawcostrecord", options.driver.bufferBytes, options.driver.buffers,
                       options.driver.inFlight, kCostIntervalUs, ChildArgument("out"))
               ? 0
               : 1;
  if (child.empty() && std::string(GetCommandLineA()).find("--costs") != std::string::npos) return Costs(options);
  if (child == "rawsession") {
    RawSessionShape shape;
    shape.bufferBytes = static_cast<DWORD>(IntArgument("buffer-bytes", static_cast<int>(shape.bufferBytes)));
    shape.bytesPerSecond = static_cast<DWORD>(IntArgument("bytes-per-second", static_cast<int>(shape.bytesPerSecond)));
    shape.seconds = IntArgument("seconds", shape.seconds);
    shape.inFlight = IntArgument("in-flight", shape.inFlight);
    shape.queryEveryS = IntArgument("query-every", shape.queryEveryS);
    shape.queriesPerRound = IntArgument("queries-per-round", shape.queriesPerRound);
    shape.playAtS = IntArgument("play-at", shape.playAtS);
    shape.playSeconds = IntArgument("play-seconds", shape.playSeconds);
    shape.wavPath = ChildArgument("wav");
    return RunRawSession(shape, ChildArgument("timing")) ? 0 : 1;
  }
  if (!child.empty()) return RunDriverChild(child, options.driver, ChildArgument("latency-file"), ChildArgument("out"));
  return Orchestrate(options);
}
