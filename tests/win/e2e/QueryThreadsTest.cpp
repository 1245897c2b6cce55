// The dictation queries asked from threads of their own, as a level meter or
// a status line asks them, while the device streams and while another thread
// opens and closes it. The client gives every query a value of its own, so
// an answer that went to the wrong caller shows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "E2eSupport.h"
#include "RegistrySandbox.h"

namespace {

class QueryThreads : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

const char* kDistinctValues =
    "--speed 51 --tone 52 --vor-level 53 --eos-level 54 --eos-time 1055 --wave-in-devices 3 --wave-out-devices 4";

// The querier's keys, each with the only value the client answers.
using Answers = std::vector<std::pair<const char*, const char*>>;
const Answers kWaveIn = {{"vorlevel", "53"}, {"eoslevel", "54"}, {"eostime", "1055"}, {"numdevs_in", "3"}};
const Answers kWaveOut = {{"speed", "51"}, {"tone", "52"}, {"numdevs_out", "4"}};

// The figures of "querier stop": every query asked, none failed, and the
// client's value the only one ever answered.
void ExpectOwnAnswers(const std::string& stopped, const Answers& answers) {
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.first);
    nlohmann::json line = ParseJsonLine(stopped);
    ASSERT_TRUE(line.is_object() && line.contains("queries") && line["queries"].contains(answer.first)) << stopped;
    const nlohmann::json& figures = line["queries"][answer.first];
    EXPECT_GE(figures.value("calls", 0), 1) << figures;
    EXPECT_EQ(0, figures.value("failed", -1)) << figures;
    EXPECT_EQ(nlohmann::json::parse(std::string("[") + answer.second + "]"), figures["values"]) << figures;
  }
}

// The stop waits for the call each querier is in, and a query ends within
// the driver's waits (30 s for the right to read or for the answer, 10 s for
// a read).
constexpr DWORD kQuerierStopMs = 45000;

TEST_F(QueryThreads, ASecondThreadAsksWhileTheDeviceStreamsAndGetsEachAnswerRight) {
  struct Case {
    const char* dir;
    const char* queue;  // one buffer: 100 ms at 16000 Hz
    const Answers* answers;
  };
  const Case cases[] = {{"in", "addbuffer 3200", &kWaveIn}, {"out", "write tone 440 100", &kWaveOut}};
  for (const Case& c : cases) {
    std::string dir = c.dir;
    SCOPED_TRACE(dir);
    // In real time, so the device streams for a second while it is asked.
    ScriptSession session(std::string("--record-signal tone ") + kDistinctValues);
    ASSERT_TRUE(session.Started());
    session.Run("load");
    ASSERT_EQ(0, Number(session.Run("open " + dir + " 16000"), "result"));
    std::string started = session.Run("querier start " + dir + " 0");
    ASSERT_EQ(1, Number(started, "threads")) << started;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, Number(session.Run(c.queue), "result"));
    if (dir == "in") {
      EXPECT_EQ(0, Number(session.Run("start"), "result"));
    }
    std::string all = session.Run("expect-all-returned " + dir + " 10000", 15000);
    EXPECT_EQ(1, Number(all, "ok")) << all;
    EXPECT_EQ(10, Number(all, "returned_once")) << all;
    EXPECT_EQ(0, Number(all, "out_of_order")) << all;
    std::string stopped = session.Run("querier stop", kQuerierStopMs);
    ExpectOwnAnswers(stopped, *c.answers);
    EXPECT_EQ(0, Number(session.Run("close " + dir), "result"));
    session.Run("free");
    EXPECT_EQ(0, session.Quit());
  }
}

TEST_F(QueryThreads, ThreadsAskingDifferentQueriesWhileTheDeviceOpensAndClosesEachGetTheirOwnAnswer) {
  ScriptSession session(std::string("--fast ") + kDistinctValues);
  ASSERT_TRUE(session.Started());
  session.Run("load");
  // One thread per query, each asking again at once.
  const std::vector<std::string> queriers = {"in 0 vorlevel", "in 0 eoslevel", "in 0 eostime", "in 0 numdevs",
                                             "out 0 speed",   "out 0 tone",    "out 0 numdevs"};
  for (const std::string& querier : queriers) {
    std::string started = session.Run("querier start " + querier);
    ASSERT_TRUE(HasKey(started, "cmd") && !HasKey(started, "error")) << started;
  }
  const int cycles = 5;
  // Until an open or a close fails; the queriers' figures are wanted either way.
  auto cycle = [&]() {
    for (int i = 0; i < cycles; ++i) {
      for (const char* dir : {"in", "out"}) {
        std::string open = session.Run(std::string("open ") + dir + " 16000");
        std::string close = Number(open, "result") == 0 ? session.Run(std::string("close ") + dir) : "";
        if (Number(open, "result") != 0 || Number(close, "result") != 0) {
          ADD_FAILURE() << "cycle " << i << ":\n" << open << "\n" << close;
          return false;
        }
      }
    }
    return true;
  };
  bool cycled = cycle();
  std::string stopped = session.Run("querier stop", kQuerierStopMs);
  EXPECT_EQ(static_cast<long long>(queriers.size()), Number(stopped, "threads")) << stopped;
  ExpectOwnAnswers(stopped, kWaveIn);
  ExpectOwnAnswers(stopped, kWaveOut);
  if (!cycled) return;
  for (const char* callback : {"WIM_OPEN", "WIM_CLOSE", "WOM_OPEN", "WOM_CLOSE"})
    EXPECT_EQ(static_cast<size_t>(cycles), session.Callbacks(callback).size()) << callback;
  EXPECT_EQ(static_cast<size_t>(2 * cycles), Messages(session.client, "c->s", "REMOTE_CLOSE").size());
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

}  // namespace
