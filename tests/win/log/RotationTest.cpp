/*
 * Fills the log past its size limit and checks how lines are spread over the current file and the
 * rotated one, whose name ends in .1. Most tests write lines with consecutive numbers and read
 * them back from both files, so a lost, repeated or reordered line shows as a break in the
 * sequence. The limit and the file name reach the library through environment variables, which
 * have to be set before a test writes its first line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "LogFiles.h"
#include "ZelLog.h"

namespace {

// In bytes, 65536; it must stay equal to the 64 KB that RotatingLog puts into the environment.
constexpr long long kLimit = 64 * 1024;
const std::string kPadding(60, 'p');

// Writes the half-open range from..to-1, so successive calls can share a boundary without
// repeating a number.
void WriteNumbered(int from, int to) {
  for (int i = from; i < to; ++i) LogValue(kModule, kFile, 1, kPadding.c_str(), "%d", i);
}

// Sequence numbers of the numbered lines of a file, in file order.
std::vector<int> Numbers(const std::string& path, size_t* longest = nullptr) {
  std::vector<int> numbers;
  size_t unparsed = 0;
  for (const LogLine& line : ParsedLines(path, &unparsed)) {
    // The 2 restores the CR LF that the reader strips. The maximum carries over between calls, so
    // passing one variable for both files gives the longest line of either.
    if (longest && line.raw.size() + 2 > *longest) *longest = line.raw.size() + 2;
    // Lines without the padding are skipped. For the others stoi ignores the space left in front
    // of the number, so " 12" gives 12.
    if (line.text.compare(0, kPadding.size(), kPadding) == 0)
      numbers.push_back(std::stoi(line.text.substr(kPadding.size())));
  }
  EXPECT_EQ(unparsed, 0u) << path;
  return numbers;
}

struct RotatingLog {
  RotatingLog() { SetEnvironmentVariableA("XZELLOG_MAXSIZEKB", "64"); }
  ~RotatingLog() {
    SetEnvironmentVariableA("XZELLOG_MAXSIZEKB", nullptr);
    DeleteFileA(Old().c_str());
  }
  std::string Old() const { return log.Path() + ".1"; }
  EnvironmentLog log;
};

// The volume has to lie between one and two limits: without a rotation the old file would hold
// just the stale line, and a second rotation would discard the first numbers.
TEST(LogRotation, AModerateVolumeIsSplitBetweenTheOldAndTheCurrentFileWithoutLoss) {
  RotatingLog rotating;
  WriteTextFile(rotating.Old(), "stale line from an earlier rotation\r\n");
  constexpr int kCount = 800;  // about 110 KB: one rotation
  WriteNumbered(0, kCount);

  size_t longest = 0;
  std::vector<int> old = Numbers(rotating.Old(), &longest);
  std::vector<int> current = Numbers(rotating.log.Path(), &longest);
  ASSERT_FALSE(old.empty());
  ASSERT_FALSE(current.empty());
  std::vector<int> all(old);
  all.insert(all.end(), current.begin(), current.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(all[i], i);
  EXPECT_EQ(RawLines(rotating.Old())[0].find("stale"), std::string::npos);
  EXPECT_LE(FileSize(rotating.Old()), kLimit);
  EXPECT_LE(FileSize(rotating.log.Path()), kLimit + static_cast<long long>(longest));
}

TEST(LogRotation, ManyRotationsKeepBothFilesNearTheLimitAndTheNewestLines) {
  RotatingLog rotating;
  constexpr int kCount = 6000;  // about 660 KB: ten rotations
  for (int i = 0; i < kCount; i += 500) {
    WriteNumbered(i, i + 500);
    TestLog::Flush();  // writes of many sizes, some at a time, some in large chunks
  }
  size_t longest = 0;
  std::vector<int> old = Numbers(rotating.Old(), &longest);
  std::vector<int> current = Numbers(rotating.log.Path(), &longest);
  ASSERT_FALSE(old.empty());
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back(), kCount - 1);
  // The sequence continues across the two files, so nothing was lost at the last rotation.
  EXPECT_EQ(old.back() + 1, current.front());
  for (size_t i = 1; i < old.size(); ++i) ASSERT_EQ(old[i], old[i - 1] + 1);
  for (size_t i = 1; i < current.size(); ++i) ASSERT_EQ(current[i], current[i - 1] + 1);
  EXPECT_LE(FileSize(rotating.Old()), kLimit);
  // The old file must be nearly full: with a longest line of 120 bytes it has to exceed 65416
  // bytes.
  EXPECT_GT(FileSize(rotating.Old()), kLimit - static_cast<long long>(longest));
  EXPECT_LE(FileSize(rotating.log.Path()), kLimit + static_cast<long long>(longest));
}

TEST(LogRotation, AFileLeftNearTheLimitIsRotatedBeforeItGrowsPastIt) {
  RotatingLog rotating;
  // Each line is 22 bytes, so the loop stops at 2977 lines or 65494 bytes. The 42 bytes left
  // cannot take a numbered line, whose padding alone is 60.
  std::string earlier;
  while (earlier.size() < kLimit - 50) earlier += "earlier process line\r\n";
  WriteTextFile(rotating.log.Path(), earlier);
  WriteNumbered(0, 10);
  TestLog::Flush();
  EXPECT_EQ(FileSize(rotating.Old()), static_cast<long long>(earlier.size()));
  EXPECT_EQ(Numbers(rotating.log.Path()).size(), 10u);
}

// With a limit of 1024 bytes each message forces a rotation: "short" moves to .1, then the long
// line replaces it there when "after" arrives. That is why "short" is in neither file at the end.
TEST(LogRotation, ALineLongerThanTheLimitStandsAloneInItsFile) {
  ScopedEnv limit("XZELLOG_MAXSIZEKB", "1");
  EnvironmentLog log;
  LogMessage(kModule, kFile, 1, "short");
  LogMessage(kModule, kFile, 2, std::string(3000, 'L').c_str());
  LogMessage(kModule, kFile, 3, "after");
  auto current = ParsedLines(log.Path());
  auto old = ParsedLines(log.Path() + ".1");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].text, "after");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].text, std::string(3000, 'L'));
}

}  // namespace
