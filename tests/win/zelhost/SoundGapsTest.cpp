// Where a recording lost sound, from the recording time and the bytes of
// each buffer back: 1000 bytes a second, so a byte is a millisecond.
#include <gtest/gtest.h>

#include <vector>

#include "SoundGaps.h"

namespace {

struct Back {
  DWORD elapsedMs;
  unsigned long long bytes;
};

struct GapCase {
  const char* name;
  std::vector<Back> backs;
  DWORD endMs;
  std::vector<SoundGap> gaps;  // atMs, fileMs, missingMs, atEnd
};

std::ostream& operator<<(std::ostream& out, const GapCase& c) { return out << c.name; }

// A client in real time from fromMs: a 100 ms buffer every 100 ms.
std::vector<Back> Steady(DWORD fromMs, DWORD toMs, unsigned long long bytesAtFrom) {
  std::vector<Back> backs;
  for (DWORD t = fromMs; t <= toMs; t += 100) backs.push_back({t, bytesAtFrom + (t - fromMs)});
  return backs;
}

std::vector<Back> Joined(std::vector<std::vector<Back>> parts) {
  std::vector<Back> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class SoundGapsCases : public ::testing::TestWithParam<GapCase> {};

TEST_P(SoundGapsCases, FindsTheSoundMissingAndWhereItIs) {
  const GapCase& c = GetParam();
  SoundGaps gaps(1000, 1000);
  for (const Back& back : c.backs) gaps.Note(back.elapsedMs, back.bytes);
  gaps.Finish(c.endMs, c.backs.empty() ? 0 : c.backs.back().bytes);
  std::vector<SoundGap> found = gaps.Gaps();
  ASSERT_EQ(c.gaps.size(), found.size());
  DWORD total = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(c.gaps[i].atMs, found[i].atMs) << i;
    EXPECT_EQ(c.gaps[i].fileMs, found[i].fileMs) << i;
    EXPECT_EQ(c.gaps[i].missingMs, found[i].missingMs) << i;
    EXPECT_EQ(c.gaps[i].atEnd, found[i].atEnd) << i;
    total += found[i].missingMs;
  }
  EXPECT_EQ(total, gaps.MissingMs());
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, SoundGapsCases,
    ::testing::Values(GapCase{"steady", Steady(150, 8050, 100), 8000, {}},
                      // Ahead of the clock (a client that fills buffers at once) misses nothing.
                      GapCase{"ahead", {{100, 5000}, {200, 10000}, {300, 15000}}, 1000, {}},
                      // Late by less than the threshold, then caught up.
                      GapCase{"late", Joined({Steady(150, 2050, 100), Steady(2950, 8050, 2000)}), 8000, {}},
                      // Stopped from 3 s to 13 s; 2 s it kept came at once, then real time.
                      GapCase{"stalled",
                              Joined({Steady(150, 3050, 100),
                                      {{13050, 3100}, {13060, 3600}, {13070, 4100}, {13080, 4600}, {13090, 5100}},
                                      Steady(13150, 20050, 5100)}),
                              20050,
                              {{3050, 3000, 7940, false}}},
                      // Two stalls, each located on its own.
                      GapCase{"two stalls",
                              Joined({Steady(150, 2050, 100), Steady(5050, 7050, 2100), Steady(10050, 12050, 4100)}),
                              12050,
                              {{2050, 2000, 2900, false}, {7050, 4100, 3000, false}}},
                      // The client went away at 2 s of 8.
                      GapCase{"ended early", Steady(150, 2050, 100), 8000, {{2050, 2000, 5950, true}}},
                      GapCase{"nothing came", {}, 5000, {{0, 0, 5000, true}}}),
    [](const ::testing::TestParamInfo<GapCase>& info) {
      std::string name = info.param.name;
      for (auto& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST(SoundGaps, TellsHowFarTheSoundIsBehindWhileItStalls) {
  SoundGaps gaps(1000, 1000);
  for (const Back& back : Steady(150, 3050, 100)) gaps.Note(back.elapsedMs, back.bytes);
  EXPECT_EQ(50u, gaps.BehindMs(3100)) << "the usual lag is not counted";
  EXPECT_EQ(2950u, gaps.BehindMs(6000));
}

}  // namespace
