// What a user of zelhost.exe gets for bad input and for a load that fails:
// one table of command lines, each with what must be on the screen (its
// output and its errors together) and the exit code.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientProcess.h"
#include "HostProcess.h"
#include "RegistrySandbox.h"
#include "WavFile.h"

namespace {

// A WAV image whose data chunk says `claimed` bytes and holds `held`.
std::vector<uint8_t> WavImage(const PcmFormat& format, uint32_t claimed, uint32_t held) {
  std::vector<uint8_t> image = WavHeader(format, claimed);
  image.resize(image.size() + held, 0);
  return image;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Where the bridge connects when no client runs: a port nothing listens on.
constexpr char kNobodyListens[] = "127.0.0.1:1";

struct BadInput {
  const char* name;
  // zelclient's options, or null: no client, the bridge pointed at kNobodyListens.
  const char* client;
  // ZEL_BRIDGE_ENDPOINT instead (when not null).
  const char* endpoint;
  // The command line; DIR stands for a scratch folder holding the files below.
  const char* arguments;
  std::vector<const char*> shown;   // each on the screen
  std::vector<const char*> absent;  // none of these on the screen
  int exitCode;
};

// The files a case may name in DIR: mono.wav (16-bit mono, 0.2 s),
// octo.wav (16-bit, 8 channels), short.wav (claims 8000 bytes, holds 2000),
// script.txt (two commands).
void MakeFiles(const std::string& dir) {
  PcmFormat mono;
  mono.samplesPerSec = 16000;
  PcmFormat octo = mono;
  octo.channels = 8;
  ASSERT_TRUE(WriteFile(dir + "\\mono.wav", WavImage(mono, 6400, 6400)));
  ASSERT_TRUE(WriteFile(dir + "\\octo.wav", WavImage(octo, 8 * 3200, 8 * 3200)));
  ASSERT_TRUE(WriteFile(dir + "\\short.wav", WavImage(mono, 8000, 2000)));
  std::string script = "sleep 1\nquit\n";
  ASSERT_TRUE(WriteFile(dir + "\\script.txt", std::vector<uint8_t>(script.begin(), script.end())));
}

const BadInput kBadInputs[] = {
    // A load that fails says why.
    {"no client listening",
     nullptr,
     nullptr,
     "load",
     {"DRV_LOAD -> 0 (load failed)",
      "why: the channel did not open: nothing took it at 127.0.0.1:1 (ZEL_BRIDGE_ENDPOINT is \"127.0.0.1:1\"): ",
      "(error 1225)",
      // The driver log's other error lines of the load follow.
      "why: driver log: OpenVirtualChannel failed"},
     {},
     1},
    {"malformed endpoint",
     nullptr,
     "127.0.0.1",
     "info",
     {"why: the channel did not open: ZEL_BRIDGE_ENDPOINT is \"127.0.0.1\", which is not host:port", "(error 87)"},
     {"wave-in devices"},
     1},
    {"record without a client",
     nullptr,
     nullptr,
     "record DIR\\out.wav --seconds 1",
     {"DRV_LOAD -> 0", "why: the channel did not open"},
     {"WIDM_OPEN"},
     1},
    // Sound that would not be kept is refused.
    {"buffer below one frame",
     nullptr,
     nullptr,
     "record DIR\\out.wav --buffer-bytes 3 --channels 2",
     {"zelhost record: --buffer-bytes 3 is smaller than one sample frame of the format (4 bytes)"},
     {"DRV_LOAD"},
     2},
    {"record into a missing folder",
     nullptr,
     nullptr,
     "record DIR\\missing\\out.wav",
     {"zelhost record: cannot write ", "missing\\out.wav: No such file or directory"},
     {"DRV_LOAD"},
     2},
    {"timing into a missing folder",
     nullptr,
     nullptr,
     "record DIR\\out.wav --timing DIR\\missing\\t.jsonl",
     {"zelhost record: cannot write --timing ", "No such file or directory"},
     {"DRV_LOAD"},
     2},
    {"play in a format the client does not open",
     "--fast",
     nullptr,
     "play DIR\\octo.wav",
     {"the client plays it as: tag 1, 16000 Hz, 16 bits, 2 channel(s)", "the file is converted to it: 6400 bytes",
      "bytes sent: 6400 of 6400", "every header returned exactly once: yes"},
     {},
     0},
    {"a data chunk that claims more than it holds",
     "--fast",
     nullptr,
     "play DIR\\short.wav",
     {"zelhost play: warning: ", "the data chunk claims 8000 bytes but the file holds 2000",
      "bytes sent: 2000 of 2000"},
     {},
     0},
    {"a playback after the recording's end",
     "--fast",
     nullptr,
     "record DIR\\out.wav --seconds 1 --play DIR\\mono.wav --play-at 2",
     {"the playback never ran: --play-at 2 s is not before the recording's end (--seconds 1)"},
     {"playback: WODM_OPEN"},
     1},
    // No hangs and no silent ignores.
    {"config with nobody at the screen",
     nullptr,
     nullptr,
     "config --give-up-seconds 1",
     {"zelhost config: no screen shows the dialog here", "nobody answered the dialog: cancelled after 1 s",
      "DRV_CONFIGURE -> 0"},
     {},
     1},
    {"an unknown answer",
     nullptr,
     nullptr,
     "config --answer maybe",
     {"zelhost config: --answer: maybe not in {ok,cancel}"},
     {"DRV_LOAD"},
     2},
    {"a script file that is not there",
     nullptr,
     nullptr,
     "script DIR\\none.txt",
     {"zelhost script: cannot read ", "none.txt: No such file or directory"},
     {},
     2},
    {"a script from a file",
     nullptr,
     nullptr,
     "script DIR\\script.txt",
     {"{\"line\":1,\"cmd\":\"sleep\",\"ms\":1}", "{\"line\":2,\"cmd\":\"quit\","},
     {},
     0},
    {"an unknown command",
     nullptr,
     nullptr,
     "frobnicate",
     {"zelhost: unknown command 'frobnicate'", "With no command zelhost runs load."},
     {"DRV_LOAD -> "},
     2},
    {"an extra argument", nullptr, nullptr, "info now", {"zelhost info: unexpected argument: now"}, {"DRV_LOAD: "}, 2},
    {"a second file",
     nullptr,
     nullptr,
     "record DIR\\a.wav DIR\\b.wav",
     {"zelhost record: unexpected argument: ", "b.wav"},
     {"DRV_LOAD", "a.wav"},
     2},
    {"an unknown option",
     nullptr,
     nullptr,
     "play DIR\\mono.wav --sped 80",
     {"zelhost play: unknown option --sped"},
     {"DRV_LOAD"},
     2},
    {"a number out of range",
     nullptr,
     nullptr,
     "record DIR\\out.wav --rate 0",
     {"zelhost record: --rate: wants a number from 1 to 1000000"},
     {"DRV_LOAD"},
     2},
    {"the usage",
     nullptr,
     nullptr,
     "--help",
     {"Subcommands:", "record", "With no command zelhost runs load."},
     {"DRV_LOAD -> "},
     0},
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadInputs : public ::testing::TestWithParam<BadInput> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_P(BadInputs, SayWhatIsWrongAndEndWithTheirCode) {
  const BadInput& c = GetParam();
  std::unique_ptr<ClientProcess> client;
  if (c.client != nullptr) {
    client = std::make_unique<ClientProcess>(c.client);
    ASSERT_TRUE(client->Started());
  } else {
    SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", kNobodyListens);
  }
  if (c.endpoint != nullptr) SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", c.endpoint);
  std::string dir = WindowsPathOf(NewUnixScratchFolder("zel-bad-input"));
  MakeFiles(dir);

  std::unique_ptr<HostProcess> host = HostProcess::WithErrors(Replace(c.arguments, "DIR", dir));
  ASSERT_TRUE(host->Started());
  std::string screen = host->Output();
  EXPECT_EQ(c.exitCode, host->ExitCode()) << screen;
  for (const char* text : c.shown) EXPECT_NE(std::string::npos, screen.find(text)) << text << " in\n" << screen;
  for (const char* text : c.absent) EXPECT_EQ(std::string::npos, screen.find(text)) << text << " in\n" << screen;
}

INSTANTIATE_TEST_SUITE_P(Zelhost, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(BadInputFiles, ARecordingThatCannotBeWrittenLeavesNoDeviceOpenAndNoFile) {
  // The check comes before the load: no client is asked for anything.
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  std::string dir = WindowsPathOf(NewUnixScratchFolder("zel-bad-input"));
  HostProcess host("record \"" + dir + "\\missing\\out.wav\" --seconds 1");
  ASSERT_TRUE(host.Started());
  std::string output = host.Output();
  EXPECT_EQ(2, host.ExitCode()) << output;
  EXPECT_TRUE(client.Transcript().empty()) << "the channel was opened";
  EXPECT_FALSE(FileExists(dir + "\\missing\\out.wav"));
}

}  // namespace
