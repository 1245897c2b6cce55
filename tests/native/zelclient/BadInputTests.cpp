// What the client does with a bad command line: every refusal comes at the
// start, before it listens, says what is wrong on stderr and ends with the
// one usage exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientConfig.h"
#include "ClientUnderTest.h"

namespace {

// One refused command line and the reason expected for it.
struct BadInput {
  std::vector<std::string> options;
  std::string message;  // a part of what stderr says; @DIR@ stands for the run's folder
};

// Lets a failing case print its options in the test output rather than the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const BadInput& c) {
  for (const std::string& o : c.options) out << o << ' ';
  return out;
}

// Each message is searched for inside stderr, so an entry may stop short of the full text, as the
// last one does with only the program's prefix. Numbers sit just outside their limits: 4294967296
// is one more than 32 bits hold, and 65536 is one past the last port. The address in "cannot
// listen on" comes from a range reserved for documentation. It parses, so that refusal comes from
// binding the socket and not from reading the option.
const BadInput kBadInputs[] = {
    {{"--bogus"}, "The following argument was not expected: --bogus"},
    {{"--exit-after-connections", "0"}, "--exit-after-connections: Value 0 not in range 1 to 4294967295"},
    {{"--exit-after-connections", "-1"}, "--exit-after-connections: Value -1 not in range 1 to 4294967295"},
    {{"--open-result", "-1"}, "Could not convert: --open-result = -1"},
    {{"--open-result", "4294967296"}, "Could not convert: --open-result = 4294967296"},
    {{"--speed", "fast"}, "Could not convert: --speed = fast"},
    {{"--record-signal", "loud"}, "--record-signal: loud not in {speech,tone,silence}"},
    {{"--format", "44100/24/2"}, "bad --format 44100/24/2 (RATE/BITS/CHANNELS"},
    {{"--send-after-buffers", "REMOTE_NOTHING:1"}, "bad --send-after-buffers REMOTE_NOTHING:1 (MESSAGE:N)"},
    {{"--hostile", "rude:1"}, "bad --hostile rude:1 (KIND:N)"},
    {{"--listen", "localhost:5000"}, "bad --listen localhost:5000 (IPv4 ADDRESS:PORT, port 0 to 65535)"},
    {{"--listen", "127.0.0.1:65536"}, "bad --listen 127.0.0.1:65536"},
    {{"--listen", "192.0.2.1:5000"}, "cannot listen on 192.0.2.1:5000: Cannot assign requested address"},
    {{"--play-out", "@DIR@/no folder/played.wav"},
     "--play-out @DIR@/no folder/played.wav: cannot be created: No such file or directory"},
    {{"--play-out", "@DIR@"}, "--play-out @DIR@: is a folder"},
    {{"--play-out", "@DIR@/text.wav"}, "--play-out @DIR@/text.wav: exists and is not a WAV file to append to"},
    {{"--record-from", "@DIR@/missing.wav"}, "--record-from @DIR@/missing.wav: No such file or directory"},
    {{"--record-from", "@DIR@"}, "--record-from @DIR@: is a folder"},
    {{"--record-from", "@DIR@/text.wav"}, "--record-from @DIR@/text.wav: not an audio file libsndfile reads"},
    {{"--transcript", "@DIR@/no folder/t.jsonl"},
     "--transcript @DIR@/no folder/t.jsonl: cannot be written: No such file or directory"},
    {{"--port-file", "@DIR@/no folder/port"},
     "--port-file @DIR@/no folder/port: cannot be written: No such file or directory"},
    {{"--scenario", "@DIR@/missing.json"}, "--scenario: File does not exist: @DIR@/missing.json"},
    {{"--scenario", "@DIR@/text.wav"}, "zelclient: "},
};

// Holds no state of its own, because each case starts a separate client process in a new folder.
class ZelClientBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(ZelClientBadInput, IsRefusedAtTheStartWithItsReasonAndTheUsageExitCode) {
  const BadInput& c = GetParam();
  ClientRun run = RunClientToExit(c.options);
  std::string message = c.message;
  // The folder's name is known only after the run, so the placeholder is filled in here, in a copy
  // of the message. The loop replaces every occurrence and ends because the folder's path does not
  // contain the placeholder.
  for (size_t at; (at = message.find("@DIR@")) != std::string::npos;) message.replace(at, 5, run.folder);
  // A client that never started or had to be killed leaves -1 here, so a hang fails this check
  // too.
  EXPECT_EQ(run.exitCode, kUsageExitCode) << run.err;
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("listening"), std::string::npos) << run.out;
}

// Without a name generator the cases are numbered by their place in the table, so an entry added
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(CommandLine, ZelClientBadInput, testing::ValuesIn(kBadInputs));

TEST(ZelClientCommandLine, HelpEndsWithZeroAndSaysWhatListenTakes) {
  // RunClientToExit adds a --listen option here as well, so help has to win over an otherwise
  // valid command line.
  ClientRun run = RunClientToExit({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("--listen TEXT=127.0.0.1:47470"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("IPv4 ADDRESS:PORT"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("port 0 picks a free port"), std::string::npos) << run.out;
}

}  // namespace
