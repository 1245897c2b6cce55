// The dictation queries answered by the client stand-in: read by the caller
// while no device is open, through the receiver thread while one is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eSupport.h"
#include "RegistrySandbox.h"

namespace {

class Queries : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

struct Setting {
  const char* what;     // the script's word
  const char* request;  // the message the query sends
  long long initial;    // the client's value until set
  long long set;
};

const Setting kSettings[] = {
    {"speed", "REMOTEWODM_GETSPEED", 70, 80},        {"tone", "REMOTEWODM_GETTONE", 30, 20},
    {"vorlevel", "REMOTEWIDM_GETVORLEVEL", 12, 40},  {"eoslevel", "REMOTEWIDM_GETEOSLEVEL", 7, 15},
    {"eostime", "REMOTEWIDM_GETEOSTIME", 1500, 900},
};
const char* kClientValues =
    "--fast --speed 70 --tone 30 --vor-level 12 --eos-level 7 --eos-time 1500 --wave-in-devices 2 --wave-out-devices 3";

// Every query in turn; each value checked against `value(setting)`, and the
// request and the client's answer in the transcript.
template <typename Expected>
void QueryAll(ScriptSession& session, Expected value) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.what);
    size_t asked = Messages(session.client, "s->c", s.request).size();
    std::string got = session.Run(std::string("get ") + s.what);
    EXPECT_EQ(0, Number(got, "result")) << got;
    EXPECT_EQ(value(s), Number(got, "value")) << got;
    if (std::string(s.what) == "eostime") {
      EXPECT_EQ("ms", Field(got, "type_name")) << got;
    }
    EXPECT_EQ(asked + 1, Messages(session.client, "s->c", s.request).size());
    std::vector<std::string> answers = Messages(session.client, "c->s", s.request);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(value(s), Number(answers.back(), "dwValue")) << answers.back();
  }
  EXPECT_EQ(2, Number(session.Run("get numdevs in"), "value"));
  EXPECT_EQ(3, Number(session.Run("get numdevs out"), "value"));
}

TEST_F(Queries, TheClientsValuesWithAndWithoutADeviceAndWhatWasSet) {
  ScriptSession session(kClientValues);
  ASSERT_TRUE(session.Started());
  session.Run("load");
  QueryAll(session, [](const Setting& s) { return s.initial; });

  for (const char* dir : {"in", "out"}) {
    SCOPED_TRACE(dir);
    ASSERT_EQ(0, Number(session.Run(std::string("open ") + dir + " 22050 16 1"), "result"));
    QueryAll(session, [](const Setting& s) { return s.initial; });
    // The driver keeps nothing of a SET: the value comes back from the client.
    for (const Setting& s : kSettings)
      EXPECT_EQ(0, Number(session.Run(std::string("set ") + s.what + " " + std::to_string(s.set)), "result"));
    QueryAll(session, [](const Setting& s) { return s.set; });
    for (const Setting& s : kSettings) session.Run(std::string("set ") + s.what + " " + std::to_string(s.initial));
    EXPECT_EQ(0, Number(session.Run(std::string("close ") + dir), "result"));
  }
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

TEST_F(Queries, ASettingOutOfRangeNeverReachesTheClient) {
  ScriptSession session("--fast");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open in 22050 16 1"), "result"));
  for (const char* set : {"set vorlevel 101", "set eoslevel 150", "set speed 101", "set tone 4294967295",
                          "set eostime 500 4", "set eostime 500 1 8"}) {
    std::string refused = session.Run(set);
    EXPECT_EQ(11, Number(refused, "result")) << set << ": " << refused;
  }
  EXPECT_EQ(10, Number(session.Run("get vorlevel"), "value"));
  EXPECT_EQ(5, Number(session.Run("get eoslevel"), "value"));
  EXPECT_EQ(50, Number(session.Run("get speed"), "value"));
  EXPECT_EQ(1000, Number(session.Run("get eostime"), "value"));
  for (const char* name : {"REMOTEWIDM_SETVORLEVEL", "REMOTEWIDM_SETEOSLEVEL", "REMOTEWODM_SETSPEED",
                           "REMOTEWODM_SETTONE", "REMOTEWIDM_SETEOSTIME"})
    EXPECT_TRUE(Messages(session.client, "s->c", name).empty()) << name;
  session.Run("close in");
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

TEST_F(Queries, AnAnswerUnderAnotherIdLeavesTheValueAlone) {
  // Speed is answered as tone, the wave-in count as the wave-out count.
  ScriptSession session("--fast --wrong-reply --speed 70 --tone 30");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  // The answer of another id answers nothing: it is dropped, and the query
  // waits one read (10 s) for its own before it gives up with the value it had.
  std::string speed = session.Run("get speed", 20000);
  EXPECT_EQ(0, Number(speed, "result")) << speed;
  EXPECT_EQ(0, Number(speed, "value")) << "nothing stored since the load";
  EXPECT_EQ(1u, Messages(session.client, "c->s", "REMOTEWODM_GETTONE").size());
  // The channel stays in step: the next exchange is read whole.
  EXPECT_EQ(0, Number(session.Run("get numdevs in", 20000), "value"));
  EXPECT_EQ(0, Number(session.Run("open in 22050 16 1"), "result"));
  EXPECT_EQ(0, Number(session.Run("close in"), "result"));
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

}  // namespace
