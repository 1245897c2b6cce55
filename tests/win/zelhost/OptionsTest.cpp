// The command lines of record and play: number options checked as they are
// read, switches without a value, and the host options among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HostBehaviour.h"
#include "Options.h"

namespace {

struct Parsed {
  bool ok = false;
  std::string error;
  std::string file;
  unsigned long long seconds = 5;
  bool secondsGiven = false;
  HostBehaviour behaviour;
};

Parsed Parse(std::vector<std::string> words) {
  Parsed p;
  CLI::App app;
  app.add_option("file", p.file);
  AddNumber(app, "seconds", &p.seconds, 1, 86400, "", &p.secondsGiven);
  AddHostBehaviourOptions(app, &p.behaviour);
  std::reverse(words.begin(), words.end());  // CLI11 takes the words last first
  try {
    app.parse(words);
    p.ok = true;
  } catch (const CLI::ParseError& e) {
    p.error = e.what();
  }
  return p;
}

TEST(Options, TheHostOptionsAreSwitchesAndOneNumber) {
  Parsed none = Parse({"out.wav", "--seconds", "2"});
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ("out.wav", none.file);
  EXPECT_EQ(2u, none.seconds);
  EXPECT_TRUE(none.secondsGiven);
  EXPECT_FALSE(none.behaviour.formatQuery);
  EXPECT_FALSE(none.behaviour.appLock);
  EXPECT_FALSE(none.behaviour.queryThread);

  // A switch takes no value: what follows it is the next word.
  Parsed all = Parse({"--format-query", "out.wav", "--app-lock", "--query-thread", "0", "--seconds", "0x10"});
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ("out.wav", all.file);
  EXPECT_EQ(16u, all.seconds);
  EXPECT_TRUE(all.behaviour.formatQuery);
  EXPECT_TRUE(all.behaviour.appLock);
  EXPECT_TRUE(all.behaviour.queryThread);
  EXPECT_EQ(0u, all.behaviour.queryIntervalMs);
  EXPECT_EQ(250u, Parse({"--query-thread", "250"}).behaviour.queryIntervalMs);
  // A leading zero is decimal, as everywhere in zelhost.
  EXPECT_EQ(10u, Parse({"--seconds", "010"}).seconds);
  Parsed absent = Parse({"out.wav"});
  EXPECT_EQ(5u, absent.seconds);
  EXPECT_FALSE(absent.secondsGiven);
}

TEST(Options, AMissingOrOutOfRangeNumberIsRefused) {
  struct Case {
    std::vector<std::string> words;
    const char* reason;
  };
  for (const Case& c :
       {Case{{"--query-thread"}, "--query-thread"},
        Case{{"--query-thread", "60001"}, "--query-thread: wants a number from 0 to 60000"},
        Case{{"--query-thread", "soon"}, "--query-thread: wants a number from 0 to 60000"},
        Case{{"--seconds", "-1"}, "--seconds"}, Case{{"--seconds", "0"}, "--seconds: wants a number from 1 to 86400"},
        Case{{"--app-locks"}, "--app-locks"}, Case{{"a.wav", "b.wav"}, "b.wav"}}) {
    Parsed p = Parse(c.words);
    EXPECT_FALSE(p.ok) << c.words[0];
    EXPECT_NE(std::string::npos, p.error.find(c.reason)) << p.error;
  }
}

}  // namespace
