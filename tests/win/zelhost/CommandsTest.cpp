// The record, play and info commands of zelhost.exe from start to end, with
// the real plug-in, the bridge stand-in and the client stand-in zelclient
// (recording and playing as fast as it can).
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ClientProcess.h"
#include "HostProcess.h"
#include "RegistrySandbox.h"
#include "Tone.h"
#include "WavFile.h"

namespace {

bool Has(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

// The number after "label: " in the output, or -1.
long long Figure(const std::string& output, const std::string& label) {
  // Finds the first place where the label is followed by a colon and a space, anywhere in the
  // output, and skips those two characters. std::stoll stops at the first character that is not a
  // digit, so "bytes sent: 6400 of 6400" gives 6400. Text without a leading number after the label
  // makes it throw, which fails the test.
  size_t at = output.find(label + ": ");
  if (at == std::string::npos) return -1;
  return std::stoll(output.substr(at + label.size() + 2));
}

// The Unix path of a Windows path on drive Z:.
std::string UnixPathOf(std::string path) {
  // Drops the drive letter and its colon without looking at them, then turns the backslashes:
  // "Z:\tmp\a.wav" becomes "/tmp/a.wav". A path on another drive would give a path that means
  // something else on the Unix side.
  path.erase(0, 2);
  for (auto& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Googletest builds a new fixture object for each test, so the registry member is set up before
// the body runs and torn down after it. No test sees the registry state of another.
class Commands : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_F(Commands, RecordWritesWhatEveryBufferBroughtAndPlayHandsItAllBack) {
  // One client supplies the recording and a second one receives the playback, so what was recorded
  // can be compared with what was heard. Both run at the same time, and the endpoint variable
  // decides which of them a host talks to.
  ClientProcess client("--fast --record-signal tone");
  ASSERT_TRUE(client.Started());
  std::string recorded = client.ScratchPath("recorded.wav");
  std::string playedOut = client.ScratchPath("played.wav");
  // The client's own option for where played samples go, on its side.
  ClientProcess player("--fast --play-out " + UnixPathOf(playedOut));
  ASSERT_TRUE(player.Started());
  // This has to come before the host is started, because the host takes its environment at start.
  // It is set again below, before the play command, to switch to the other client.
  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", ("127.0.0.1:" + std::to_string(client.Port())).c_str());

  // One second of 16-bit sound at 16000 Hz is at least 32000 bytes, which is fifty buffers of 640
  // bytes. The three headers therefore have to go round many times, and that is what gives the
  // "exactly once" checks something to catch.
  HostProcess record("record \"" + recorded + "\" --seconds 1 --rate 16000 --buffers 3 --buffer-bytes 640" +
                     " --vor-level 20 --eos-time-ms 700");
  ASSERT_TRUE(record.Started());
  std::string output = record.Output();
  EXPECT_EQ(0, record.ExitCode()) << output;
  EXPECT_TRUE(Has(output, "WIDM_OPEN -> 0")) << output;
  EXPECT_TRUE(Has(output, "WIDM_SETVORLEVEL -> 0")) << output;
  EXPECT_TRUE(Has(output, "WIDM_SETEOSTIME -> 0")) << output;
  EXPECT_TRUE(Has(output, "every header returned exactly once: yes")) << output;
  // The transcript comes from another process, so this waits for the entry instead of expecting it
  // to be there the moment the host ends.
  EXPECT_TRUE(client.WaitForTranscript({"REMOTEWIDM_SETEOSTIME", "700"})) << "the level reached the client";

  WavContents wav;
  std::string error;
  ASSERT_TRUE(ReadWavFile(recorded, &wav, &error)) << error;
  EXPECT_EQ(16000u, wav.format.samplesPerSec);
  EXPECT_EQ(16, wav.format.bitsPerSample);
  // Figure gives -1 for a label that is absent, so this also proves that the line was printed
  // before its number is compared with the size of the file's data.
  EXPECT_GT(Figure(output, "bytes recorded"), 0) << output;
  EXPECT_EQ(Figure(output, "bytes recorded"), static_cast<long long>(wav.data.size()));
  EXPECT_EQ(Figure(output, "headers handed over"), Figure(output, "headers returned exactly once")) << output;

  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", ("127.0.0.1:" + std::to_string(player.Port())).c_str());
  // 3000 is not a multiple of the 640 bytes used for recording, so playback cuts the data at other
  // places. For 32000 bytes it takes (32000 + 2999) / 3000 = 11 buffers, the last one holding only
  // 2000 bytes.
  HostProcess play("play \"" + recorded + "\" --speed 80 --buffers 2 --buffer-bytes 3000");
  ASSERT_TRUE(play.Started());
  std::string played = play.Output();
  EXPECT_EQ(0, play.ExitCode()) << played;
  EXPECT_TRUE(Has(played, "bytes sent: " + std::to_string(wav.data.size()) + " of " + std::to_string(wav.data.size())))
      << played;
  EXPECT_TRUE(Has(played, "every header returned exactly once: yes")) << played;
  // ceil(bytes / 3000) buffers, each played once.
  EXPECT_EQ(static_cast<long long>((wav.data.size() + 2999) / 3000), Figure(played, "buffers played")) << played;
  EXPECT_TRUE(player.WaitForTranscript({"REMOTEWODM_SETSPEED", "80"}));
  WavContents heard;
  ASSERT_TRUE(ReadWavFile(playedOut, &heard, &error)) << error;
  EXPECT_EQ(wav.data, heard.data) << "every sample reached the client once, in order";
}

// Runs record and play twice each: once with a format query and a thread that keeps asking for
// settings, once with --app-lock. Each row gets a client of its own, so the transcript holds the
// messages of that run alone.
TEST_F(Commands, TheHostOptionsAskWhatAnApplicationAsksAndEveryRunStillCompletes) {
  struct Case {
    const char* command;
    const char* options;
    std::vector<std::pair<const char*, const char*>> queries;  // message, its only value
  };
  // The expected values are the ones given to the client on its command line below. They all
  // differ, so an answer that belongs to another question shows up as a wrong value.
  const Case cases[] = {
      {"record",
       "--format-query --query-thread 5",
       {{"WIDM_GETVORLEVEL", "53"}, {"WIDM_GETEOSLEVEL", "54"}, {"WIDM_GETEOSTIME", "1055"}, {"WIDM_GETNUMDEVS", "3"}}},
      {"play",
       "--format-query --query-thread 5",
       {{"WODM_GETSPEED", "51"}, {"WODM_GETTONE", "52"}, {"WODM_GETNUMDEVS", "4"}}},
      {"record", "--app-lock", {}},
      {"play", "--app-lock", {}},
  };
  for (const Case& c : cases) {
    std::string command = c.command;
    SCOPED_TRACE(command + " " + c.options);
    // The client records and plays 16000 Hz only: the 22050 Hz asked for
    // is refused by a query and replaced by an open.
    ClientProcess client("--fast --record-signal tone --format 16000/16/1 --speed 51 --tone 52 --vor-level 53"
                         " --eos-level 54 --eos-time 1055 --wave-in-devices 3 --wave-out-devices 4");
    ASSERT_TRUE(client.Started());
    std::string arguments;
    if (command == "record") {
      arguments = "record \"" + client.ScratchPath("recorded.wav") + "\" --seconds 1 --rate 22050 --buffers 3" +
                  " --buffer-bytes 640 ";
    } else {
      // The file is made at 22050 Hz, a rate this client refuses, so the play rows meet the same
      // refusal as the record rows.
      PcmFormat format{1, 22050, 16};
      std::vector<uint8_t> samples = ToneSamples(format, 440, 1000);
      std::vector<uint8_t> image = WavHeader(format, static_cast<uint32_t>(samples.size()));
      image.insert(image.end(), samples.begin(), samples.end());
      std::string path = client.ScratchPath("tone.wav");
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before the host opens it. Binary mode matters: in text mode Windows would write each byte
      // 0x0A as two bytes and spoil the samples.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
      arguments = "play \"" + path + "\" --buffers 2 --buffer-bytes 4410 ";
    }
    HostProcess run(arguments + c.options);
    ASSERT_TRUE(run.Started());
    std::string output = run.Output();
    EXPECT_EQ(0, run.ExitCode()) << output;
    EXPECT_TRUE(Has(output, "every header returned exactly once: yes")) << output;
    const char* open = command == "record" ? "WIDM_OPEN" : "WODM_OPEN";
    // These are the open requests that reached the client, whatever the host printed. The quotes
    // in the search text keep a longer message name from matching.
    std::vector<std::string> opens = client.TranscriptWith({"\"s->c\"", "\"REMOTE_OPEN\""});
    if (Has(c.options, "--format-query")) {
      // The two lines are searched for as one string, so the real open has to follow the refused
      // query directly and has to succeed.
      EXPECT_TRUE(Has(output, std::string(open) + " (WAVE_FORMAT_QUERY) -> 32 WAVERR_BADFORMAT\n" + open + " -> 0"))
          << output;
      EXPECT_FALSE(Has(output, "the query changed the format")) << output;
      // An assertion that ends the test, because the next lines index the vector.
      ASSERT_EQ(2u, opens.size());
      // The two flag values differ by 1, which is the WAVE_FORMAT_QUERY bit: 196609 is the query
      // and 196608 the open after it. The comma after each number keeps a longer number with the
      // same beginning from matching.
      EXPECT_TRUE(Has(opens[0], "\"nSamplesPerSec\":22050,") && Has(opens[0], "\"dwFlags\":196609,")) << opens[0];
      EXPECT_TRUE(Has(opens[1], "\"dwFlags\":196608,")) << opens[1];
    } else {
      EXPECT_FALSE(Has(output, "WAVE_FORMAT_QUERY")) << output;
      ASSERT_EQ(1u, opens.size());
    }
    // Checks both ways: the heading must be there when the row lists queries and must be absent
    // when it lists none.
    EXPECT_EQ(!c.queries.empty(), Has(output, "queries from a second thread, every 5 ms:\n")) << output;
    for (const auto& query : c.queries) {
      std::string line = OutputLine(output, std::string("query ") + query.first + ": ");
      EXPECT_TRUE(Has(line, " calls, 0 failed, longest ")) << query.first << " in\n" << output;
      // The added newline ties the value to the end of the line. "values 53" followed by a second
      // value, or "values 530", does not match, so every call must have brought the same answer.
      EXPECT_TRUE(Has(line + "\n", std::string(" ms, values ") + query.second + "\n")) << line;
      // Without this a thread that never asked would pass, since "0 calls, 0 failed" contains the
      // text checked above. The colon and space in front keep "10 calls" from matching.
      EXPECT_EQ(std::string::npos, line.find(": 0 calls")) << line;
    }
  }
}

TEST_F(Commands, RecordStopsForAPlaybackInTheMiddleAndGoesOnWithTheSameBuffersAndQueries) {
  PcmFormat format{1, 16000, 16};
  std::vector<uint8_t> samples = ToneSamples(format, 440, 700);
  std::vector<uint8_t> image = WavHeader(format, static_cast<uint32_t>(samples.size()));
  image.insert(image.end(), samples.begin(), samples.end());
  // This client only lends its scratch folder. The client under test needs the path of its
  // --play-out file on its command line, before it exists and could name a folder itself.
  ClientProcess scratch("--fast");
  ASSERT_TRUE(scratch.Started());
  std::string tone = scratch.ScratchPath("tone.wav");
  std::ofstream(tone, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  std::string playedOut = scratch.ScratchPath("played.wav");
  ClientProcess client("--fast --record-signal tone --play-out " + UnixPathOf(playedOut));
  ASSERT_TRUE(client.Started());
  // Two clients are running, so the host has to be pointed at the second one, whose transcript and
  // played file are checked below.
  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", ("127.0.0.1:" + std::to_string(client.Port())).c_str());

  HostProcess record("record \"" + scratch.ScratchPath("recorded.wav") + "\" --seconds 2 --rate 16000 --buffers 3" +
                     " --buffer-bytes 640 --query-thread 5 --play \"" + tone + "\" --play-at 1");
  ASSERT_TRUE(record.Started());
  std::string output = record.Output();
  EXPECT_EQ(0, record.ExitCode()) << output;
  // One string over three lines fixes the order: wave-in is closed before the playback opens
  // wave-out, and it is opened again only after the playback has sent all its bytes.
  EXPECT_TRUE(Has(output, "WIDM_CLOSE -> 0 MMSYSERR_NOERROR\nplayback: WODM_OPEN -> 0, " +
                              std::to_string(samples.size()) + " of " + std::to_string(samples.size()) +
                              " bytes, 7 buffers played\nWIDM_OPEN -> 0 MMSYSERR_NOERROR\n"))
      << output;
  EXPECT_TRUE(Has(output, "every header returned exactly once: yes")) << output;
  // Wave-in, wave-out, wave-in again: one device of the session at a time.
  std::vector<std::string> opens = client.TranscriptWith({"\"s->c\"", "\"REMOTE_OPEN\""});
  ASSERT_EQ(3u, opens.size());
  EXPECT_TRUE(Has(opens[0], "\"uDeviceType\":1") && Has(opens[2], "\"uDeviceType\":1")) << opens[0] << opens[2];
  EXPECT_TRUE(Has(opens[1], "\"uDeviceType\":2")) << opens[1];
  // The queries of both stretches are counted: both asked while recording.
  EXPECT_GE(client.TranscriptWith({"\"s->c\"", "\"REMOTEWIDM_GETVORLEVEL\""}).size(), 2u);
  EXPECT_TRUE(Has(OutputLine(output, "query WIDM_GETVORLEVEL: "), " calls, 0 failed, ")) << output;
  WavContents heard;
  std::string error;
  ASSERT_TRUE(ReadWavFile(playedOut, &heard, &error)) << error;
  EXPECT_EQ(samples, heard.data) << "the whole file reached the client once, in order";
}

TEST_F(Commands, InfoShowsWhatThePluginReportsOnePerLine) {
  // The three numbers differ from each other and come back in the checks below, so they must have
  // travelled from the client through the plug-in to the output.
  ClientProcess client("--fast --wave-in-devices 1 --wave-out-devices 2 --speed 70");
  ASSERT_TRUE(client.Started());
  HostProcess info("info");
  ASSERT_TRUE(info.Started());
  std::string output = info.Output();
  EXPECT_EQ(0, info.ExitCode()) << output;
  // Each text is looked for on its own, so the order of the lines is not checked. The newline at
  // the end makes a value exact: "wave-in devices: 1" would also match 10. The last two literals
  // have no comma between them and form one text.
  for (const char* line : {"wave-in devices: 1\n", "wave-out devices: 2\n", "\"Quendal Extensions Record\"",
                           "\"Quendal Extensions Playback\"", "wave-in extension capabilities: 0x80500000\n",
                           "wave-out extension capabilities: 0x80070000\n", "speed: 70 %\n", "DRV_FREE: 1\n",
                           // A fresh install has no recording format stored yet.
                           "preferred recording format: no preferred format stored yet (result 16 "
                           "MMSYSERR_READERROR)\n"})
    EXPECT_TRUE(Has(output, line)) << line << " in\n" << output;
  // The host beside this test is of its kind (the x86 tree's is a WOW64 process).
  EXPECT_EQ(0u, output.find(sizeof(void*) == 8 ? "process: 64-bit (x64)\n" : "process: 32-bit (x86, WOW64)\n"))
      << output;
}

}  // namespace
