// The query threads of the host: what they ask, with which instance word,
// under the application lock, and the figures they keep. The plug-in is a
// small stand-in of this test that answers on demand, failures included.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <atomic>

#include "AppLock.h"
#include "HostDevice.h"
#include "Querier.h"
#include "WaveFormats.h"

namespace {

// Runs queriers against a fake plug-in and compares the figures they keep with what the plug-in
// was really asked. Each querier calls through a HostDevice from a thread of its own, and the
// calls end in StandInWid or StandInWod, which count them in these globals. The globals are atomic
// because the test's thread reads them meanwhile. A querier's figures are read only after its
// Stop.
std::atomic<unsigned> g_vorCalls{0}, g_numDevsCalls{0}, g_speedCalls{0};
std::atomic<DWORD_PTR> g_queryUser{0};
std::atomic<bool> g_wrongEosTime{false};

// VOR level 53 and 63 by turns; EOS level always fails; EOS time 1055 for an
// MMTIME of type TIME_MS; the first device count 0 (failed), then 3.
DWORD StandInWid(UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
  switch (message) {
    case WIDM_OPEN:
      *reinterpret_cast<DWORD_PTR*>(user) = 0x4321;
      return MMSYSERR_NOERROR;
    case WIDM_GETVORLEVEL:
      g_queryUser = user;
      *reinterpret_cast<DWORD*>(param1) = ++g_vorCalls % 2 ? 53 : 63;
      return MMSYSERR_NOERROR;
    case WIDM_GETEOSLEVEL:
      *reinterpret_cast<DWORD*>(param1) = 99;
      // The 99 written above comes with an error, so it would show up among the answers if a
      // querier kept the values of failed calls.
      return MMSYSERR_ERROR;
    case WIDM_GETEOSTIME: {
      auto* time = reinterpret_cast<MMTIME*>(param1);
      // Never cleared here, so a single wrong call among many is still seen at the end.
      if (param2 != sizeof(MMTIME) || time->wType != TIME_MS) g_wrongEosTime = true;
      time->u.ms = 1055;
      return MMSYSERR_NOERROR;
    }
    case WIDM_GETNUMDEVS:
      // The post-increment makes the first call see 0 and answer 0; later ones answer 3.
      return g_numDevsCalls++ == 0 ? 0 : 3;
  }
  return MMSYSERR_NOTSUPPORTED;
}

DWORD StandInWod(UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (message == WODM_OPEN) return MMSYSERR_NOERROR;
  if (message != WODM_GETSPEED) return MMSYSERR_NOTSUPPORTED;
  ++g_speedCalls;
  *reinterpret_cast<DWORD*>(param1) = 51;
  return MMSYSERR_NOERROR;
}

class QuerierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_vorCalls = 0;
    g_numDevsCalls = 0;
    g_speedCalls = 0;
    g_queryUser = 0;
    g_wrongEosTime = false;
    plugin.widMessage = &StandInWid;
    plugin.wodMessage = &StandInWod;
  }
  // Polls for about ten seconds at most, 1000 sleeps of 10 ms.
  static bool WaitForVorCalls(unsigned n) {
    for (int i = 0; i < 1000 && g_vorCalls < n; ++i) Sleep(10);
    return g_vorCalls >= n;
  }

  Plugin plugin;
  HeaderBook book;
  HostDevice in{plugin, Direction::In, book, nullptr};
  HostDevice out{plugin, Direction::Out, book, nullptr};
};

TEST_F(QuerierTest, EachQueryIsCountedWithItsFailuresLongestCallAndDistinctAnswers) {
  ASSERT_EQ(MMSYSERR_NOERROR, in.Open(Pcm(16000), CallbackMode::None));
  Querier querier(in, QueriesOf(Direction::In), 0, nullptr);
  ASSERT_TRUE(querier.Start());
  ASSERT_TRUE(WaitForVorCalls(20));
  querier.Stop();
  // Read after Stop and compared again at the end of the test, where a late call would show.
  unsigned vorCalls = g_vorCalls;

  const std::vector<QueryFigures>& figures = querier.Figures();
  ASSERT_EQ(4u, figures.size());
  EXPECT_STREQ("vorlevel", figures[0].kind->key);
  EXPECT_STREQ("eoslevel", figures[1].kind->key);
  EXPECT_STREQ("eostime", figures[2].kind->key);
  EXPECT_STREQ("numdevs_in", figures[3].kind->key);
  EXPECT_EQ(vorCalls, figures[0].calls);
  // One round after another, stopped between two calls.
  for (const QueryFigures& f : figures) {
    // The VOR level leads each round, so the other counts are equal to it or one less: a stop
    // after the second query of round 20 gives 20, 20, 19, 19.
    EXPECT_LE(f.calls, figures[0].calls) << f.kind->key;
    EXPECT_GE(f.calls + 1, figures[0].calls) << f.kind->key;
  }
  EXPECT_EQ(0u, figures[0].failed);
  // Odd calls answer 53 and even ones 63, so many calls leave just two values in the set.
  EXPECT_EQ((std::set<unsigned long long>{53, 63}), figures[0].values);
  EXPECT_EQ(figures[1].calls, figures[1].failed);
  EXPECT_TRUE(figures[1].values.empty()) << "a failed call's value is not an answer";
  EXPECT_EQ((std::set<unsigned long long>{1055}), figures[2].values);
  EXPECT_FALSE(g_wrongEosTime) << "the EOS time is asked with a whole MMTIME of type TIME_MS";
  EXPECT_EQ(1u, figures[3].failed) << "a count of 0";
  EXPECT_EQ((std::set<unsigned long long>{3}), figures[3].values);
  EXPECT_EQ(0x4321u, g_queryUser) << "the instance word of the open";
  EXPECT_FALSE(NoneFailed(figures));

  EXPECT_EQ(vorCalls, g_vorCalls) << "nothing is asked after the stop";
}

TEST_F(QuerierTest, QueriersOfOneQueryAddUpAndTheirFiguresReadAsJson) {
  ASSERT_EQ(MMSYSERR_NOERROR, out.Open(Pcm(16000), CallbackMode::None));
  Querier first(out, {FindQuery(Direction::Out, "speed")}, 1, nullptr);
  Querier second(out, {FindQuery(Direction::Out, "speed")}, 1, nullptr);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  for (int i = 0; i < 1000 && g_speedCalls < 20; ++i) Sleep(10);
  first.Stop();
  second.Stop();
  std::vector<QueryFigures> merged = MergeFigures({&first, &second});
  ASSERT_EQ(1u, merged.size());
  EXPECT_EQ(g_speedCalls, merged[0].calls);
  EXPECT_EQ(first.Figures()[0].calls + second.Figures()[0].calls, merged[0].calls);
  EXPECT_TRUE(NoneFailed(merged));
  std::string json = JsonText(FiguresJson(merged));
  // The call count and the longest time differ from run to run, so the expected text is built from
  // the merged figures.
  EXPECT_EQ("{\"speed\":{\"calls\":" + std::to_string(merged[0].calls) +
                ",\"failed\":0,\"longest_ms\":" + std::to_string(merged[0].longestMs) + ",\"values\":[51]}}",
            json);
  EXPECT_EQ("{}", JsonText(FiguresJson(MergeFigures({}))));
}

TEST_F(QuerierTest, EveryQueryIsAskedWithTheApplicationLockHeld) {
  ASSERT_EQ(MMSYSERR_NOERROR, in.Open(Pcm(16000), CallbackMode::None));
  AppLock lock;
  lock.Enable(true);
  Querier querier(in, {FindQuery(Direction::In, "vorlevel")}, 0, &lock);
  {
    // Taken before Start so that the querier's thread cannot get a call in first; the 300 ms give
    // it time to try. The end of the block releases the lock.
    AppLock::Hold held(&lock);
    ASSERT_TRUE(querier.Start());
    Sleep(300);
    EXPECT_EQ(0u, g_vorCalls) << "the querier waits while another thread holds the lock";
  }
  EXPECT_TRUE(WaitForVorCalls(5));
  querier.Stop();
}

}  // namespace
