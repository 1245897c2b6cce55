// Recording and playback for an application with a lock of its own: its
// callback takes the lock, and the thread that hands buffers in holds it
// across each call into the driver (and so does a thread asking the dictation
// queries). A driver that calls back while it holds a lock of its own, or
// that needs its calling-back thread to answer a query, stalls such an
// application; here every run must end with every header back once.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "E2eSupport.h"
#include "RegistrySandbox.h"

namespace {

struct LockCase {
  const char* name;
  const char* command;        // record or play
  const char* options;        // the host options beside --app-lock
  const char* queries[4][2];  // with --query-thread: message, its only value
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

const LockCase kCases[] = {
    {"Record", "record", "", {}},
    {"Play", "play", "", {}},
    {"RecordWhileAQueryThreadAsks",
     "record",
     "--query-thread 5",
     {{"WIDM_GETVORLEVEL", "53"}, {"WIDM_GETEOSLEVEL", "54"}, {"WIDM_GETEOSTIME", "1055"}, {"WIDM_GETNUMDEVS", "3"}}},
    {"PlayWhileAQueryThreadAsks",
     "play",
     "--query-thread 5",
     {{"WODM_GETSPEED", "51"}, {"WODM_GETTONE", "52"}, {"WODM_GETNUMDEVS", "4"}}},
};

class ApplicationLock : public ::testing::TestWithParam<LockCase> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_P(ApplicationLock, TheRunEndsWithEveryHeaderBackOnce) {
  const LockCase& c = GetParam();
  std::string command = c.command;
  // As fast as the client can: a buffer comes back as soon as it is queued,
  // so callbacks and hand-ins meet all the time.
  ClientProcess client("--fast --record-signal tone --speed 51 --tone 52 --vor-level 53 --eos-level 54"
                       " --eos-time 1055 --wave-in-devices 3 --wave-out-devices 4");
  ASSERT_TRUE(client.Started());
  ScratchFile file(command == "record" ? "recorded.wav" : "tone.wav");
  std::string arguments;
  if (command == "record") {
    arguments = "record \"" + file.Windows() + "\" --seconds 1 --rate 16000 --buffers 4 --buffer-bytes 640";
  } else {
    ASSERT_TRUE(file.Write(WavImage(PcmFormat{1, 16000, 16}, Ramp16(32000, 7))));
    arguments = "play \"" + file.Windows() + "\" --buffers 3 --buffer-bytes 1600";
  }
  HostProcess run(arguments + " --app-lock " + c.options);
  ASSERT_TRUE(run.Started());
  // A run of about a second; no wait of the driver needs to end on its time-out.
  std::string output = run.Output(60000);
  EXPECT_EQ(0, run.ExitCode()) << output;
  EXPECT_TRUE(Has(output, "every header returned exactly once: yes")) << output;
  EXPECT_TRUE(Has(output, "headers missing: 0\n")) << output;
  if (command == "play") {
    EXPECT_TRUE(Has(output, "bytes sent: 64000 of 64000\n")) << output;
  } else {
    EXPECT_FALSE(Has(output, "bytes recorded: 0\n")) << output;
  }
  for (const auto& query : c.queries) {
    if (!query[0]) continue;
    std::string line = OutputLine(output, std::string("query ") + query[0] + ": ");
    EXPECT_TRUE(Has(line, " calls, 0 failed, longest ")) << query[0] << " in\n" << output;
    EXPECT_TRUE(Has(line + "\n", std::string(" ms, values ") + query[1] + "\n")) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(RecordAndPlay, ApplicationLock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

}  // namespace
