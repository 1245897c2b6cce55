// What a user of zelhost.exe gets for bad input and for a load that fails:
// one table of command lines, each with what must be on the screen (its
// output and its errors together) and the exit code.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientProcess.h"
#include "HostProcess.h"
#include "LoopbackPeer.h"
#include "RegistrySandbox.h"
#include "WavFile.h"

namespace {

// A WAV image whose data chunk says `claimed` bytes and holds `held`.
std::vector<uint8_t> WavImage(const PcmFormat& format, uint32_t claimed, uint32_t held) {
  // The header states `claimed` while `held` zero bytes follow it, so the two can disagree: 8000
  // and 2000 give a file that ends 6000 bytes early.
  std::vector<uint8_t> image = WavHeader(format, claimed);
  image.resize(image.size() + held, 0);
  return image;
}

// Creates the file or replaces an old one, and counts a short write as a failure. The inner call
// needs its :: because this function hides the Win32 one of the same name.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

// True for a folder as well, since a folder also has attributes.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Each search resumes behind the text just put in, so a replacement that itself contains `from` is
// not replaced again and the loop ends. `from` must not be empty, because an empty string is found
// at every position.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Where the bridge connects when no client runs: a port nothing listens on.
constexpr char kNobodyListens[] = "127.0.0.1:1";

// A service at the endpoint that is not a client: it takes the connection
// and never answers, or closes it at once.
enum class Service { None, Silent, ClosesAtOnce };

// Stands in for a far end that is reachable but useless. The silent kind runs no thread and never
// accepts; the other kind runs one thread that uses peer_ and done_, so that thread has to end
// before those members are destroyed.
class ServiceAtEndpoint {
 public:
  explicit ServiceAtEndpoint(Service kind) {
    if (kind == Service::ClosesAtOnce)
      closer_ = std::thread([this] {
        // Goes on after the first connection, so a second attempt by the bridge is closed as well.
        // done_ is read again after each Accept, whether or not it brought a connection.
        while (!done_)
          if (std::unique_ptr<PeerConnection> connection = peer_.Accept(200)) connection->Close();
      });
  }
  ~ServiceAtEndpoint() {
    // The flag goes first, as the join would otherwise wait for a loop that has no other way to
    // end. Destroying a std::thread that was not joined would terminate the whole test process.
    done_ = true;
    if (closer_.joinable()) closer_.join();
  }
  ServiceAtEndpoint(const ServiceAtEndpoint&) = delete;
  ServiceAtEndpoint& operator=(const ServiceAtEndpoint&) = delete;

 private:
  // Listening is enough for the silent one: the system takes the connection.
  LoopbackPeer peer_;
  // Atomic because the test's thread sets it while the closer thread reads it.
  std::atomic<bool> done_{false};
  std::thread closer_;
};

// One row of the table: what stands at the endpoint, the command line, and what the run must show.
// The members after exitCode have defaults, so most rows stop there; a row that names a service
// has to give nullptr for the variable first.
struct BadInput {
  // Also becomes the test's name, with each character other than a letter or digit turned into an
  // underscore, so two rows must still differ after that.
  const char* name;
  // zelclient's options, or null: no client, the bridge pointed at kNobodyListens.
  const char* client;
  // ZEL_BRIDGE_ENDPOINT instead (when not null).
  const char* endpoint;
  // The command line; DIR stands for a scratch folder holding the files
  // below, UNIXDIR for the same folder as a Linux path.
  const char* arguments;
  std::vector<const char*> shown;   // each on the screen (DIR and UNIXDIR as above)
  // Searched for exactly as written: unlike the shown texts, DIR and UNIXDIR are not replaced
  // here, so a row should name only fixed text.
  std::vector<const char*> absent;  // none of these on the screen
  // In this table 2 goes with a command line or a file refused up front, 1 with a load, an open or
  // a dialog that did not succeed, and 0 with a run that did its work or printed its help.
  int exitCode;
  // An environment variable given to zelhost ("NAME=value"), or null.
  const char* variable = nullptr;
  // Instead of a client, this at the endpoint.
  Service service = Service::None;
};

// The files a case may name in DIR: mono.wav (16-bit mono, 0.2 s),
// octo.wav (16-bit, 8 channels), short.wav (claims 8000 bytes, holds 2000),
// script.txt (two commands), and mono.wav again as 声音.wav.
void MakeFiles(const std::string& dir) {
  // Returns void because gtest's ASSERT macros leave the function without a value. A new file for
  // the table is made here and then named through DIR or UNIXDIR.
  PcmFormat mono;
  mono.samplesPerSec = 16000;
  PcmFormat octo = mono;
  octo.channels = 8;
  // 16000 frames a second of 2 bytes are 32000 bytes a second, so 6400 bytes last 0.2 s.
  ASSERT_TRUE(WriteFile(dir + "\\mono.wav", WavImage(mono, 6400, 6400)));
  // A frame is 8 channels of 2 bytes, 16 bytes, so the 25600 bytes hold 1600 frames. Converted to
  // 16-bit stereo, 4 bytes a frame, they become the 6400 bytes that the row for this file expects
  // to be sent.
  ASSERT_TRUE(WriteFile(dir + "\\octo.wav", WavImage(octo, 8 * 3200, 8 * 3200)));
  ASSERT_TRUE(WriteFile(dir + "\\short.wav", WavImage(mono, 8000, 2000)));
  // Widens byte by byte, which is right only while the scratch folder's path is plain ASCII.
  std::wstring wideDir(dir.begin(), dir.end());
  // Uses the wide call because the file name may not exist in the ANSI code page that the A
  // functions go through.
  ASSERT_TRUE(CopyFileW((wideDir + L"\\mono.wav").c_str(), (wideDir + L"\\\u58F0\u97F3.wav").c_str(), FALSE));
  // One command a line; the row that runs this file expects the results numbered 1 and 2 in the
  // same order.
  std::string script = "sleep 1\nquit\n";
  ASSERT_TRUE(WriteFile(dir + "\\script.txt", std::vector<uint8_t>(script.begin(), script.end())));
}

// DRV_LOAD among a row's absent texts proves that the refusal came before the driver was loaded,
// and "\r" that lines end in a bare newline. The frame limits follow from channels times bytes per
// sample: 2 channels of 16 bits make 4 bytes, so a 3-byte buffer is refused; the 8 channels of
// octo.wav make 16, so 8 is refused; soak's 2-byte frame refuses 1. A playback must start strictly
// before the recording ends, hence one row with 2 against 1 second and one with 3 against 3.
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
     {"why: the channel did not open: ZEL_BRIDGE_ENDPOINT is \"127.0.0.1\", which is not host:port with a port from 1 "
      "to 65535\n"},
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
    // Options that cannot work together are refused before the load.
    {"a playback after the recording's end",
     "--fast",
     nullptr,
     "record DIR\\out.wav --seconds 1 --play DIR\\mono.wav --play-at 2",
     {"zelhost record: --play-at 2 is not before the recording's end (--seconds 1): the playback would never run"},
     {"DRV_LOAD", "playback: WODM_OPEN"},
     2},
    {"a playback at the recording's end",
     "--fast",
     nullptr,
     "record DIR\\out.wav --seconds 3 --play DIR\\mono.wav --play-at 3",
     {"zelhost record: --play-at 3 is not before the recording's end (--seconds 3)"},
     {"DRV_LOAD"},
     2},
    {"a playback time without a playback",
     nullptr,
     nullptr,
     "record DIR\\out.wav --play-at 1",
     {"zelhost record: --play-at wants --play, the file to play then"},
     {"DRV_LOAD"},
     2},
    {"playback buffers below one frame",
     nullptr,
     nullptr,
     "play DIR\\octo.wav --buffer-bytes 8",
     {"zelhost play: --buffer-bytes 8 is smaller than one sample frame of DIR\\octo.wav (16 bytes)"},
     {"DRV_LOAD"},
     2},
    {"soak buffers below one frame",
     nullptr,
     nullptr,
     "soak --buffer-bytes 1",
     {"zelhost soak: --buffer-bytes 1 is smaller than one sample frame of the format (2 bytes)"},
     {"DRV_LOAD"},
     2},
    // Paths as a Linux user types them, in any script; a folder is said to be one.
    {"play a Linux path",
     "--fast",
     nullptr,
     "play UNIXDIR/mono.wav",
     {"file: UNIXDIR/mono.wav, 6400 bytes", "bytes sent: 6400 of 6400"},
     {"unexpected argument", "\r"},
     0},
    {"record into a Linux path",
     "--fast",
     nullptr,
     "record UNIXDIR/new.wav --seconds 1 --timing UNIXDIR/t.jsonl",
     {"file: UNIXDIR/new.wav\n", "every header returned exactly once: yes"},
     {"write failed"},
     0},
    {"play a path in Chinese",
     "--fast",
     nullptr,
     "play \"UNIXDIR/\u58F0\u97F3.wav\"",
     {"file: UNIXDIR/\u58F0\u97F3.wav, 6400 bytes", "bytes sent: 6400 of 6400"},
     {},
     0},
    {"a Chinese path that is not there",
     nullptr,
     nullptr,
     "play DIR\\\u65E0.wav",
     {"zelhost play: DIR\\\u65E0.wav: cannot open the file: No such file or directory\n"},
     {"Invalid argument", "\r"},
     2},
    {"record into a folder",
     nullptr,
     nullptr,
     "record UNIXDIR",
     {"zelhost record: cannot write UNIXDIR: it is a folder\n"},
     {"DRV_LOAD", "Permission denied", "\r"},
     2},
    {"timing into a folder",
     nullptr,
     nullptr,
     "record DIR\\out.wav --timing DIR",
     {"zelhost record: cannot write --timing DIR: it is a folder"},
     {"DRV_LOAD"},
     2},
    {"play a folder",
     nullptr,
     nullptr,
     "play DIR",
     {"zelhost play: DIR: cannot open the file: it is a folder"},
     {"DRV_LOAD"},
     2},
    {"a script that is a folder",
     nullptr,
     nullptr,
     "script DIR",
     {"zelhost script: cannot read DIR: it is a folder"},
     {},
     2},
    // The reason of a failure is the real one.
    {"an endpoint that never answers",
     nullptr,
     nullptr,
     "record DIR\\out.wav --seconds 1",
     {"DRV_LOAD -> 1", "WIDM_OPEN -> 1",
      "why: nothing answered at 127.0.0.1:", ": the connection was taken, but no reply to the open came"},
     {"driver log:"},
     1,
     nullptr,
     Service::Silent},
    {"an endpoint that closes at once",
     nullptr,
     nullptr,
     "play DIR\\mono.wav",
     {"DRV_LOAD -> 1", "WODM_OPEN -> 1",
      "why: nothing answered at 127.0.0.1:", ": the connection was closed from the far end at once"},
     {"driver log:"},
     1,
     nullptr,
     Service::ClosesAtOnce},
    {"a read cap that is not a number",
     nullptr,
     nullptr,
     "load",
     {"why: the channel did not open: ZEL_BRIDGE_READ_CAP is \"abc\", which is not a number of bytes"},
     {"nothing took it"},
     1,
     "ZEL_BRIDGE_READ_CAP=abc"},
    {"a log file in a missing folder",
     nullptr,
     nullptr,
     "load",
     {"why: driver log: Log file DIR\\missing\\x.log cannot be written", "the log goes on in ",
      "why: the channel did not open: nothing took it at 127.0.0.1:1"},
     {"has no error line"},
     1,
     "XZELLOG_FILE=DIR\\missing\\x.log"},
    {"a log that is off",
     nullptr,
     nullptr,
     "load",
     {"why: the driver log is off (XZELLOG_LEVEL off), so the cause of this load is not known"},
     {"has no error line"},
     1,
     "XZELLOG_LEVEL=off"},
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
     {"DRV_LOAD -> ", "\r"},
     0},
    {"a command's help",
     nullptr,
     nullptr,
     "record --help",
     {"--rate UINT:1..1000000=22050", "--seconds UINT:1..86400=5", "--buffers UINT:1..64=4",
      "a client counterpart must be listening at ZEL_BRIDGE_ENDPOINT, now 127.0.0.1:1,"},
     {"DRV_LOAD -> "},
     0},
    {"the script's help",
     nullptr,
     nullptr,
     "script --help",
     {"Commands, one a line", " addbuffer ", " expect-all-returned ", " write.", "| zelhost script"},
     {"DRV_LOAD -> "},
     0},
};

// gtest finds this by argument lookup, so it has to stay in the namespace of BadInput. Without it
// a failing row would be printed as the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadInputs : public ::testing::TestWithParam<BadInput> {
 protected:
  // gtest builds a new fixture for each row, so each gets its own sandbox, in place before the
  // test body starts.
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

// Sets the far end, the files and the environment first and starts zelhost last, because a process
// receives its environment when it is created. The objects for the far end are locals of the test,
// so they outlive the run they serve.
TEST_P(BadInputs, SayWhatIsWrongAndEndWithTheirCode) {
  const BadInput& c = GetParam();
  std::unique_ptr<ClientProcess> client;
  if (c.client != nullptr) {
    client = std::make_unique<ClientProcess>(c.client);
    ASSERT_TRUE(client->Started());
  } else {
    // Set explicitly, so that an endpoint already in the test's environment cannot lead the bridge
    // to a real client.
    SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", kNobodyListens);
  }
  // Comes after both branches, so a row's own endpoint wins over them.
  if (c.endpoint != nullptr) SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", c.endpoint);
  std::unique_ptr<ServiceAtEndpoint> service;
  if (c.service != Service::None) service = std::make_unique<ServiceAtEndpoint>(c.service);
  // One folder under two names: the files are written through the Windows path, while a command
  // line may use either.
  std::string unixDir = NewUnixScratchFolder("zel-bad-input");
  std::string dir = WindowsPathOf(unixDir);
  MakeFiles(dir);
  // UNIXDIR has to be replaced first because it contains DIR. The other way round,
  // "UNIXDIR/mono.wav" would turn into "UNIX", the Windows path and "/mono.wav".
  auto named = [&](const std::string& text) { return Replace(Replace(text, "UNIXDIR", unixDir), "DIR", dir); };
  if (c.variable != nullptr) {
    std::string variable = named(c.variable);
    // Splits at the first equals sign, so the value may hold more of them: "XZELLOG_LEVEL=off"
    // gives the name XZELLOG_LEVEL and the value off. DIR is already replaced at this point, which
    // the log file's row needs.
    size_t equals = variable.find('=');
    SetEnvironmentVariableA(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str());
  }

  std::unique_ptr<HostProcess> host = HostProcess::WithErrors(named(c.arguments));
  ASSERT_TRUE(host->Started());
  std::string screen = host->Output();
  EXPECT_EQ(c.exitCode, host->ExitCode()) << screen;
  // Checks only that each text occurs somewhere, not the order or how often. EXPECT lets the loop
  // go on, so one run reports all the missing texts, each with the whole screen.
  for (const char* text : c.shown)
    EXPECT_NE(std::string::npos, screen.find(named(text))) << named(text) << " in\n" << screen;
  for (const char* text : c.absent) EXPECT_EQ(std::string::npos, screen.find(text)) << text << " in\n" << screen;
}

INSTANTIATE_TEST_SUITE_P(Zelhost, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                           // gtest allows only letters, digits and underscores in a parameter's
                           // name: "a command's help" becomes a_command_s_help.
                           std::string name;
                           // The cast below matters because isalnum is undefined for a negative
                           // char, which a byte outside ASCII can be.
                           for (const char* p = info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(BadInputFiles, ARecordingThatCannotBeWrittenLeavesNoDeviceOpenAndNoFile) {
  // The check comes before the load: no client is asked for anything.
  ClientProcess client("--fast");
  // The client has to be running, or the empty transcript below would prove nothing: with nobody
  // listening it would be empty in any case.
  ASSERT_TRUE(client.Started());
  std::string dir = WindowsPathOf(NewUnixScratchFolder("zel-bad-input"));
  // Quoted so that a space in the scratch folder's path would not split the argument.
  HostProcess host("record \"" + dir + "\\missing\\out.wav\" --seconds 1");
  ASSERT_TRUE(host.Started());
  std::string output = host.Output();
  EXPECT_EQ(2, host.ExitCode()) << output;
  EXPECT_TRUE(client.Transcript().empty()) << "the channel was opened";
  // Would also catch a run that created the missing folder in order to write its file there.
  EXPECT_FALSE(FileExists(dir + "\\missing\\out.wav"));
}

}  // namespace
