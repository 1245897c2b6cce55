// What record and play report when the client goes away, stalls or the user
// presses Ctrl-C in the middle: zelhost.exe as a process of its own with the
// real plug-in, the bridge stand-in and zelclient in real time, which the
// test kills, stops and lets go on with signals, as a user's machine would.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClientProcess.h"
#include "HostProcess.h"
#include "JsonLines.h"
#include "RegistrySandbox.h"
#include "Tone.h"
#include "WavFile.h"

namespace {

bool Has(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

// The number after "label: " in the output, or -1.
double Figure(const std::string& output, const std::string& label) {
  size_t at = output.find(label + ": ");
  if (at == std::string::npos) return -1;
  return std::stod(output.substr(at + label.size() + 2));
}

// The number in front of `unit` on the line, or -1.
double NumberBefore(const std::string& line, const std::string& unit) {
  size_t at = line.find(unit);
  if (at == std::string::npos || at == 0) return -1;
  size_t start = line.find_last_not_of("0123456789.", at - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return start < at ? std::stod(line.substr(start, at - start)) : -1;
}

std::string UnixShell(const std::string& command) {
  return RunCapturingOutput("Z:\\bin\\sh -c \"" + command + "\"", 10000);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The zelclient of `client` is the child of the process whose id its
// folder holds (a time limit that runs it).
void SignalClient(const ClientProcess& client, const std::string& signal) {
  std::ifstream in(client.ScratchPath("pid"));
  std::string pid;
  std::getline(in, pid);
  ASSERT_FALSE(Trimmed(pid).empty());
  UnixShell("kill -" + signal + " $(pgrep -x -P " + Trimmed(pid) + " zelclient)");
}

// SIGINT to the Wine process of the zelhost.exe whose command line holds
// `marker`, as a shell sends it on Ctrl-C.
void InterruptHost(const std::string& marker) {
  UnixShell("for p in $(pgrep -x zelhost.exe); do grep -qaF -- '" + marker +
            "' /proc/$p/cmdline && kill -INT $p; done");
}

// Reads the host's lines into *seen until one satisfies `wanted`.
bool WaitForLine(HostProcess& host, std::string* seen, const std::function<bool(const std::string&)>& wanted,
                 DWORD timeoutMs = 30000) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    std::string line = host.ReadLine(1000);
    if (line.empty()) continue;
    *seen += line + "\n";
    if (wanted(line)) return true;
  }
  return false;
}

// A live line of record with sound in it: "1.0 s / 8 s  peak … 3200 bytes  VOR 0  EOS 0".
bool RecordedSome(const std::string& line) { return Has(line, " s / ") && NumberBefore(line, " bytes  VOR") > 0; }
// A live line of play with a buffer back: "… buffers back 2".
bool PlayedSome(const std::string& line) {
  size_t at = line.find("buffers back ");
  return at != std::string::npos && std::stoul(line.substr(at + 13)) >= 2;
}

// The file is whole as a WAV: its sizes agree with its length and it holds
// the bytes the summary counted.
void ExpectValidWav(const std::string& path, double bytesCounted) {
  WavContents wav;
  std::string error;
  ASSERT_TRUE(ReadWavFile(path, &wav, &error)) << error;
  EXPECT_TRUE(wav.warning.empty()) << wav.warning;
  EXPECT_EQ(static_cast<size_t>(bytesCounted), wav.data.size());
  std::ifstream in(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(image.size(), 8u);
  uint32_t riff = 0;
  memcpy(&riff, image.data() + 4, 4);
  EXPECT_EQ(image.size() - 8, riff);
}

// A WAV of `ms` of tone at 16 kHz in the client's folder.
std::string ToneFile(const ClientProcess& client, uint32_t ms) {
  PcmFormat format{1, 16000, 16};
  std::vector<uint8_t> samples = ToneSamples(format, 440, ms);
  std::vector<uint8_t> image = WavHeader(format, static_cast<uint32_t>(samples.size()));
  image.insert(image.end(), samples.begin(), samples.end());
  std::string path = client.ScratchPath("tone.wav");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  return path;
}

class RunTimeFaults : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_F(RunTimeFaults, ARecordingWhoseClientIsKilledSaysSoAtOnceAndHowMuchItGot) {
  ClientProcess client("--record-signal speech");
  ASSERT_TRUE(client.Started());
  std::string path = client.ScratchPath("recorded.wav");
  HostProcess record("record \"" + path + "\" --seconds 8 --rate 16000");
  ASSERT_TRUE(record.Started());
  std::string output;
  ASSERT_TRUE(WaitForLine(record, &output, RecordedSome)) << output;
  SignalClient(client, "KILL");
  output += record.Output();
  EXPECT_EQ(3, record.ExitCode()) << output;

  size_t loss = output.find(": the device lost its client");
  ASSERT_NE(std::string::npos, loss) << output;
  EXPECT_LT(loss, output.find("WIDM_RESET")) << "shown when it happened, before the recording's end\n" << output;
  EXPECT_TRUE(Has(output, "\nthe device lost its client at ")) << output;
  double seconds = NumberBefore(OutputLine(output, "recorded: "), " s of 8 s asked");
  EXPECT_GT(seconds, 0) << output;
  EXPECT_LT(seconds, 7) << output;
  EXPECT_TRUE(Has(OutputLine(output, "gap: "), ", to its end")) << output;
  EXPECT_TRUE(Has(output, "the sound is whole: no")) << output;
  EXPECT_TRUE(Has(output, "every header returned exactly once: yes")) << output;
  ExpectValidWav(path, Figure(output, "bytes recorded"));
}

TEST_F(RunTimeFaults, ARecordingWhoseClientStallsReportsTheGapAndWhereItIs) {
  // A small store: what the client keeps of the stall comes later, the rest
  // is lost.
  ClientProcess client("--record-signal speech --device-store-ms 500");
  ASSERT_TRUE(client.Started());
  HostProcess record("record \"" + client.ScratchPath("recorded.wav") + "\" --seconds 12 --rate 16000");
  ASSERT_TRUE(record.Started());
  std::string output;
  ASSERT_TRUE(WaitForLine(record, &output, RecordedSome)) << output;
  SignalClient(client, "STOP");
  bool stalled = WaitForLine(record, &output, [](const std::string& line) {
    size_t at = line.find("no sound for ");
    return at != std::string::npos && NumberBefore(line.substr(at + 13), " s") >= 3.0;
  });
  SignalClient(client, "CONT");
  ASSERT_TRUE(stalled) << output;
  output += record.Output();
  EXPECT_EQ(3, record.ExitCode()) << output;

  EXPECT_TRUE(Has(output, "no sound came for ")) << "the stall is told when the sound comes again\n" << output;
  std::string gap = OutputLine(output, "gap: ");
  ASSERT_FALSE(gap.empty()) << output;
  EXPECT_TRUE(OutputLine(output.substr(output.find(gap) + gap.size()), "gap: ").empty()) << "one gap\n" << output;
  EXPECT_FALSE(Has(gap, "to its end")) << "sound came after it\n" << output;
  double missing = NumberBefore(gap, " s of sound missing");
  // Three seconds without sound, less the half second the client kept.
  EXPECT_GE(missing, 2.0) << output;
  EXPECT_LE(missing, 12.0) << output;
  EXPECT_GT(NumberBefore(gap, " s into the file"), 0) << output;
  EXPECT_FALSE(Has(output, "the device lost its client")) << output;
  EXPECT_TRUE(Has(output, "the sound is whole: no")) << output;
  EXPECT_LT(NumberBefore(OutputLine(output, "recorded: "), " s of 12 s asked"), 12 - 2.0) << output;
}

TEST_F(RunTimeFaults, APlaybackWhoseClientIsKilledCountsOnlyWhatWasPlayed) {
  ClientProcess client("");
  ASSERT_TRUE(client.Started());
  // 8 s in buffers of 3200 bytes (0.1 s).
  HostProcess play("play \"" + ToneFile(client, 8000) + "\" --buffer-bytes 3200 --buffers 4");
  ASSERT_TRUE(play.Started());
  std::string output;
  ASSERT_TRUE(WaitForLine(play, &output, PlayedSome)) << output;
  SignalClient(client, "KILL");
  output += play.Output();
  EXPECT_EQ(3, play.ExitCode()) << output;

  double played = Figure(output, "buffers played");
  EXPECT_GE(played, 2) << output;
  EXPECT_GE(NumberBefore(OutputLine(output, "buffers played: "), " handed back unfinished"), 1) << output;
  EXPECT_EQ(played * 3200, Figure(output, "bytes played")) << "a buffer back with bit 31 is not played\n" << output;
  EXPECT_LT(Figure(output, "bytes played"), 256000) << output;
  EXPECT_GE(std::stoul(OutputLine(output, "events: errors ").substr(15)), 1u) << "WOM_ERR is an error\n" << output;
  EXPECT_TRUE(Has(output, "the sound is whole: no")) << output;
  EXPECT_TRUE(Has(output, "every header returned exactly once: yes")) << output;
}

struct InterruptCase {
  const char* name;
  bool record;
};

std::ostream& operator<<(std::ostream& out, const InterruptCase& c) { return out << c.name; }

class CtrlC : public ::testing::TestWithParam<InterruptCase> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_P(CtrlC, ResetsClosesFinishesTheFilePrintsTheSummaryAndExits130) {
  const InterruptCase& c = GetParam();
  ClientProcess client("--record-signal speech");
  ASSERT_TRUE(client.Started());
  std::string recorded = client.ScratchPath("recorded.wav");
  std::string arguments =
      c.record ? "record \"" + recorded + "\" --seconds 120 --rate 16000" : "play \"" + ToneFile(client, 60000) + "\"";
  HostProcess host(arguments);
  ASSERT_TRUE(host.Started());
  std::string output;
  ASSERT_TRUE(WaitForLine(host, &output, c.record ? RecordedSome : PlayedSome)) << output;
  // The client's folder is in this host's command line and in no other zelhost's.
  std::string folder = client.ScratchPath("x");
  folder.resize(folder.size() - 2);
  InterruptHost(folder.substr(folder.find_last_of('\\') + 1));
  output += host.Output();
  EXPECT_EQ(130, host.ExitCode()) << output;

  std::string prefix = c.record ? "WIDM_" : "WODM_";
  EXPECT_TRUE(Has(output, "\ninterrupted (Ctrl-C) at ")) << output;
  EXPECT_TRUE(Has(output, prefix + "RESET -> 0 MMSYSERR_NOERROR")) << output;
  EXPECT_TRUE(Has(output, prefix + "CLOSE -> 0 MMSYSERR_NOERROR")) << output;
  EXPECT_TRUE(Has(output, "DRV_FREE -> 1")) << output;
  EXPECT_TRUE(Has(output, "every header returned exactly once: yes")) << output;
  if (c.record) {
    EXPECT_TRUE(Has(output, "the sound is whole: yes")) << "nothing was lost before the interrupt\n" << output;
    ExpectValidWav(recorded, Figure(output, "bytes recorded"));
  } else {
    EXPECT_LT(Figure(output, "bytes played"), 60 * 32000) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, CtrlC,
                         ::testing::Values(InterruptCase{"record", true}, InterruptCase{"play", false}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

TEST_F(RunTimeFaults, AScriptsSecondOpenShowsTheFormatTheDeviceHas) {
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  HostProcess host("script");
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, Number(host.Run("load"), "result"));
  std::string first = host.Run("open in 16000 16 1");
  ASSERT_EQ(0, Number(first, "result")) << first;
  EXPECT_EQ(kNoField, Number(first, "open_already")) << first;
  std::string second = host.Run("open in 44100 8 2");
  // The plug-in keeps the first open's device and says 0.
  EXPECT_EQ(0, Number(second, "result")) << second;
  EXPECT_EQ(1, Number(second, "open_already")) << second;
  EXPECT_EQ(Field(first, "format"), Field(second, "format")) << second;
  EXPECT_EQ(1u, client.TranscriptWith({"\"s->c\"", "\"REMOTE_OPEN\""}).size()) << "the client was asked once";

  EXPECT_EQ(0, Number(host.Run("close in"), "result"));
  std::string again = host.Run("open in 44100 8 2");
  EXPECT_EQ(0, Number(again, "result")) << again;
  EXPECT_EQ(kNoField, Number(again, "open_already")) << "a new open after the close\n" << again;
  host.Run("close in");
  host.Run("free");
  host.Run("quit");
  EXPECT_EQ(0, host.ExitCode());
}

}  // namespace
