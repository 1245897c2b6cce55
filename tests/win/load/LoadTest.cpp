// The plug-in under load, with the client stand-in completing buffers as
// fast as it can: no header lost or doubled among ten thousand from several
// threads while queries run; a thousand opens and closes leave memory and
// handles where they were; two processes of one session racing for the one
// device, a thousand times, always give one winner.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Application.h"
#include "ProcessHandles.h"
#include "ChildProcess.h"
#include "ClientProcess.h"
#include "RegistrySandbox.h"

namespace {

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Wine leaves PrivateUsage at 0 and reports the commit charge as PagefileUsage.
  return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

class Load : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

struct StreamLoad {
  const char* name;
  Device device;
  DWORD bufferBytes;
};

std::ostream& operator<<(std::ostream& out, const StreamLoad& s) { return out << s.name; }

class ManyBuffers : public Load, public ::testing::WithParamInterface<StreamLoad> {};

TEST_P(ManyBuffers, TenThousandFromFourThreadsWithQueriesBetweenAllComeBackOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2500;
  constexpr size_t kWindow = 32;
  const StreamLoad& row = GetParam();
  ClientProcess client("--fast --record-signal tone");
  ASSERT_TRUE(client.Started());
  Application app(row.device);
  ASSERT_EQ(1, app.Load());
  ASSERT_EQ(MMSYSERR_NOERROR, app.Open());
  if (row.device == Device::In) {
    ASSERT_EQ(MMSYSERR_NOERROR, app.Start());
  }

  DWORD started = GetTickCount();
  std::atomic<int> refused{0}, writersDone{0}, queries{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        while (app.Outstanding() >= kWindow) Sleep(1);
        if (app.Queue(1, row.bufferBytes) != MMSYSERR_NOERROR) ++refused;
      }
      ++writersDone;
    });
  std::thread asker([&] {
    UINT query = row.device == Device::In ? WIDM_GETVORLEVEL : WODM_GETSPEED;
    while (writersDone < kThreads) {
      DWORD value = 0;
      app.Query(query, &value);
      ++queries;
      Sleep(5);
    }
  });
  for (auto& w : writers) w.join();
  asker.join();
  EXPECT_TRUE(app.WaitUntilSettled(60000));
  DWORD took = GetTickCount() - started;
  EXPECT_EQ(MMSYSERR_NOERROR, app.Close());
  EXPECT_EQ(1, app.Free());

  Verdict v = app.Book();
  EXPECT_EQ(0, refused.load());
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), v.handedIn);
  EXPECT_EQ(v.handedIn, v.returnedOnce) << v.Describe();
  EXPECT_EQ(0u, v.missing + v.duplicates + v.unknown + v.flushed + v.errors) << v.Describe();
  EXPECT_LE(app.Longest("query"), kQueryLimitMs);
  printf("[ figures  ] %s: %zu buffers of %lu bytes from %d threads and %d queries in %lu ms (%.0f buffers/s); "
         "longest buffer call %lu ms, longest query %lu ms\n",
         row.name, v.handedIn, row.bufferBytes, kThreads, queries.load(), took, took ? 1000.0 * v.handedIn / took : 0.0,
         app.Longest("buffer"), app.Longest("query"));
}

INSTANTIATE_TEST_SUITE_P(Streams, ManyBuffers,
                         ::testing::Values(StreamLoad{"Playback", Device::Out, 320},
                                           StreamLoad{"Recording", Device::In, 320}),
                         [](const ::testing::TestParamInfo<StreamLoad>& info) { return info.param.name; });

TEST_F(Load, AThousandOpenCloseCyclesLeaveMemoryAndHandlesFlat) {
  constexpr int kWarmUp = 100;
  constexpr int kCycles = 1000;
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  Application app(Device::Out);
  ASSERT_EQ(1, app.Load());
  SIZE_T bytesAfterWarmUp = 0;
  unsigned long handlesAfterWarmUp = 0;
  DWORD started = GetTickCount();
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    ASSERT_EQ(MMSYSERR_NOERROR, app.Open()) << "cycle " << cycle;
    if (cycle % 10 == 0) {
      ASSERT_EQ(MMSYSERR_NOERROR, app.Queue(1, 640));
    }
    ASSERT_TRUE(app.WaitUntilSettled(10000));
    ASSERT_EQ(MMSYSERR_NOERROR, app.Close()) << "cycle " << cycle;
    if (cycle == kWarmUp) {
      bytesAfterWarmUp = PrivateBytes();
      handlesAfterWarmUp = OpenHandleCount();
    }
  }
  DWORD took = GetTickCount() - started;
  SIZE_T bytesAtEnd = PrivateBytes();
  unsigned long handlesAtEnd = OpenHandleCount();
  EXPECT_EQ(1, app.Free());
  Verdict v = app.Book();
  EXPECT_EQ(0u, v.missing + v.duplicates + v.unknown) << v.Describe();
  EXPECT_GT(handlesAfterWarmUp, 0ul) << "the handle table could be read";
  EXPECT_GT(bytesAfterWarmUp, 0u) << "the memory counters could be read";
  // A few handles of the runtime may come and go; one per cycle would be 900.
  EXPECT_LE(handlesAtEnd, handlesAfterWarmUp + 10) << handlesAfterWarmUp << " -> " << handlesAtEnd;
  // 900 cycles leaking as little as one thread stack or one list element each
  // would pass this by far; a heap that only settles stays well below.
  EXPECT_LE(bytesAtEnd, bytesAfterWarmUp + 2 * 1024 * 1024) << bytesAfterWarmUp << " -> " << bytesAtEnd;
  printf("[ figures  ] %d open/close cycles in %lu ms (%.2f ms each); private bytes after %d cycles %zu, "
         "at the end %zu; handles %lu, at the end %lu; longest open %lu ms, longest close %lu ms\n",
         kCycles, took, static_cast<double>(took) / kCycles, kWarmUp, static_cast<size_t>(bytesAfterWarmUp),
         static_cast<size_t>(bytesAtEnd), handlesAfterWarmUp, handlesAtEnd, app.Longest("open"), app.Longest("close"));
}

// Two processes of one session race through one step of the driver. The
// test's process keeps the rounds in step through named events; each child
// takes the step when told ("open": opens the device; "load": loads the
// driver), writes its result into a shared table, and undoes the step when
// told (closes if it won; frees).
constexpr int kRaceRounds = 1000;

struct RaceTable {
  LONG result[kRaceRounds][2];
};

std::string RaceName(const std::string& race, const char* what, int side) {
  return "zel-race-" + race + "-" + what + "-" + std::to_string(side);
}

HANDLE RaceEvent(const std::string& race, const char* what, int side) {
  return CreateEventA(nullptr, FALSE, FALSE, RaceName(race, what, side).c_str());
}

TEST(RaceChild, DISABLED_Side) {
  std::string race = ChildArgument("race");
  std::string step = ChildArgument("step");
  int side = std::stoi(ChildArgument("side"));
  int rounds = std::stoi(ChildArgument("rounds"));
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, ("zel-race-" + race).c_str());
  ASSERT_NE(nullptr, mapping);
  auto table = static_cast<RaceTable*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(RaceTable)));
  ASSERT_NE(nullptr, table);
  HANDLE go = RaceEvent(race, "go", side), tried = RaceEvent(race, "tried", side);
  HANDLE release = RaceEvent(race, "release", side), released = RaceEvent(race, "released", side);
  Application app(Device::Out);
  bool loading = step == "load";
  if (!loading) {
    ASSERT_EQ(1, app.Load());
  }
  for (int round = 0; round < rounds; ++round) {
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(go, 60000));
    LONG result = loading ? static_cast<LONG>(app.Load()) : static_cast<LONG>(app.Open());
    table->result[round][side] = result;
    SetEvent(tried);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(release, 60000));
    if (loading) {
      EXPECT_EQ(1, app.Free());
    } else if (result == MMSYSERR_NOERROR) {
      EXPECT_EQ(MMSYSERR_NOERROR, app.Close());
    }
    SetEvent(released);
  }
  if (!loading) {
    EXPECT_EQ(1, app.Free());
  }
  UnmapViewOfFile(table);
  CloseHandle(mapping);
}

// The test's side of a race: the shared table, the events, the two children.
class Race {
 public:
  Race(const char* step, int rounds) : rounds_(rounds), id_(std::to_string(GetCurrentProcessId()) + "-" + step) {
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(RaceTable),
                                  ("zel-race-" + id_).c_str());
    table_ = static_cast<RaceTable*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(RaceTable)));
    for (int side = 0; side < 2; ++side) {
      go_[side] = RaceEvent(id_, "go", side);
      tried_[side] = RaceEvent(id_, "tried", side);
      release_[side] = RaceEvent(id_, "release", side);
      released_[side] = RaceEvent(id_, "released", side);
    }
    for (int side = 0; side < 2; ++side)
      children_.emplace_back([this, side, step] {
        exitCodes[side] =
            RunSelf("--gtest_also_run_disabled_tests --gtest_filter=RaceChild.DISABLED_Side --race=" + id_ +
                        " --step=" + step + " --side=" + std::to_string(side) + " --rounds=" + std::to_string(rounds_),
                    240000);
      });
  }

  ~Race() {
    for (auto& child : children_)
      if (child.joinable()) child.join();
    for (int side = 0; side < 2; ++side)
      for (HANDLE event : {go_[side], tried_[side], release_[side], released_[side]}) CloseHandle(event);
    UnmapViewOfFile(table_);
    CloseHandle(mapping_);
  }

  bool Ready() const { return table_ != nullptr; }

  // Runs the rounds: judge sees both results of a round; between runs once
  // both children have undone their step. Returns the rounds completed, and
  // waits for the children to end.
  template <typename Judge, typename Between>
  int Run(Judge judge, Between between) {
    int rounds = 0;
    for (int round = 0; round < rounds_; ++round) {
      SetEvent(go_[0]);
      SetEvent(go_[1]);
      if (WaitForMultipleObjects(2, tried_, TRUE, 60000) != WAIT_OBJECT_0) break;
      judge(round, table_->result[round][0], table_->result[round][1]);
      SetEvent(release_[0]);
      SetEvent(release_[1]);
      if (WaitForMultipleObjects(2, released_, TRUE, 60000) != WAIT_OBJECT_0) break;
      between();
      ++rounds;
    }
    for (auto& child : children_) child.join();
    return rounds;
  }

  int exitCodes[2] = {-1, -1};

 private:
  int rounds_;
  std::string id_;
  HANDLE mapping_ = nullptr;
  RaceTable* table_ = nullptr;
  HANDLE go_[2], tried_[2], release_[2], released_[2];
  std::vector<std::thread> children_;
};

TEST_F(Load, TwoProcessesRacingToOpenHaveOneWinnerEachRound) {
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  // The settings are there before the race, as after any earlier load.
  {
    Application first(Device::Out);
    ASSERT_EQ(1, first.Load());
    EXPECT_EQ(1, first.Free());
  }
  Race race("open", kRaceRounds);
  ASSERT_TRUE(race.Ready());
  int oneWinner = 0, loserAllocated = 0, firstWins[2] = {0, 0};
  DWORD started = GetTickCount();
  int rounds = race.Run(
      [&](int round, LONG a, LONG b) {
        int winners = (a == MMSYSERR_NOERROR) + (b == MMSYSERR_NOERROR);
        if (winners == 1) {
          ++oneWinner;
          ++firstWins[a == MMSYSERR_NOERROR ? 0 : 1];
          if ((a == MMSYSERR_NOERROR ? b : a) == MMSYSERR_ALLOCATED) ++loserAllocated;
        } else {
          ADD_FAILURE() << "round " << round << ": results " << a << " and " << b;
        }
      },
      [] {});
  DWORD took = GetTickCount() - started;
  EXPECT_EQ(kRaceRounds, rounds);
  EXPECT_EQ(kRaceRounds, oneWinner);
  EXPECT_EQ(kRaceRounds, loserAllocated);
  EXPECT_EQ(0, race.exitCodes[0]);
  EXPECT_EQ(0, race.exitCodes[1]);
  printf("[ figures  ] %d rounds in %lu ms; wins %d and %d\n", rounds, took, firstWins[0], firstWins[1]);
}

// Two dictation applications started together on a profile that has no
// settings yet: both loads create or find the whole of them, and both succeed.
TEST_F(Load, TwoProcessesLoadingForTheFirstTimeAtOnceBothLoad) {
  constexpr int kRounds = 300;
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kPlaybackKey));
  ASSERT_TRUE(RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kRecordKey));
  Race race("load", kRounds);
  ASSERT_TRUE(race.Ready());
  int bothLoaded = 0;
  DWORD started = GetTickCount();
  int rounds = race.Run(
      [&](int round, LONG a, LONG b) {
        if (a == 1 && b == 1)
          ++bothLoaded;
        else
          ADD_FAILURE() << "round " << round << ": loads gave " << a << " and " << b;
      },
      [] {
        RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kPlaybackKey);
        RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kRecordKey);
      });
  DWORD took = GetTickCount() - started;
  EXPECT_EQ(kRounds, rounds);
  EXPECT_EQ(kRounds, bothLoaded);
  EXPECT_EQ(0, race.exitCodes[0]);
  EXPECT_EQ(0, race.exitCodes[1]);
  printf("[ figures  ] %d rounds of two first loads in %lu ms; both loaded in %d\n", rounds, took, bothLoaded);
}

}  // namespace
