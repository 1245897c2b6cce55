// The command lines of record and play: options with values, switches
// without, and the host options among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostBehaviour.h"
#include "Options.h"

namespace {

struct Parsed {
  bool ok = false;
  std::string error;
  CommandLine line;
  HostBehaviour behaviour;
};

Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), {"zelhost", "record"});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  std::set<std::string> known = {"seconds"};
  known.insert(HostBehaviourOptions().begin(), HostBehaviourOptions().end());
  Parsed p;
  p.ok = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), 2, known, &p.line, &p.error,
                          HostBehaviourSwitches()) &&
         ParseHostBehaviour(p.line, &p.behaviour, &p.error);
  return p;
}

TEST(Options, TheHostOptionsAreSwitchesAndOneNumber) {
  Parsed none = Parse({"out.wav", "--seconds", "2"});
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_FALSE(none.behaviour.formatQuery);
  EXPECT_FALSE(none.behaviour.appLock);
  EXPECT_FALSE(none.behaviour.queryThread);

  // A switch takes no value: what follows it is the next word.
  Parsed all = Parse({"--format-query", "out.wav", "--app-lock", "--query-thread", "0", "--seconds", "2"});
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(std::vector<std::string>{"out.wav"}, all.line.positional);
  EXPECT_EQ("2", all.line.options["seconds"]);
  EXPECT_TRUE(all.behaviour.formatQuery);
  EXPECT_TRUE(all.behaviour.appLock);
  EXPECT_TRUE(all.behaviour.queryThread);
  EXPECT_EQ(0u, all.behaviour.queryIntervalMs);
  EXPECT_EQ(250u, Parse({"--query-thread", "250"}).behaviour.queryIntervalMs);
}

TEST(Options, AMissingOrOutOfRangeIntervalIsRefused) {
  struct Case {
    std::vector<std::string> words;
    const char* reason;
  };
  for (const Case& c : {Case{{"--query-thread"}, "needs a value"},
                        Case{{"--query-thread", "60001"}, "--query-thread wants a number from 0 to 60000"},
                        Case{{"--query-thread", "soon"}, "--query-thread wants a number"},
                        Case{{"--app-locks"}, "unknown option --app-locks"}}) {
    Parsed p = Parse(c.words);
    EXPECT_FALSE(p.ok) << c.words[0];
    EXPECT_NE(std::string::npos, p.error.find(c.reason)) << p.error;
  }
}

}  // namespace
