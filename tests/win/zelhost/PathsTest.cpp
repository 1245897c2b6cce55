// The file names a user types: a Linux path is the file of Wine's drive
// that maps it, any other stands as it is; a folder is not opened as a file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <string>

#include "Paths.h"

namespace {

struct TypedPath {
  const char* typed;
  const wchar_t* windows;
};

const TypedPath kTypedPaths[] = {
    {"/tmp/x.wav", L"Z:\\tmp\\x.wav"},
    {"/tmp/not there/\u58F0\u97F3.wav", L"Z:\\tmp\\not there\\\u58F0\u97F3.wav"},
    {"Z:\\tmp\\x.wav", L"Z:\\tmp\\x.wav"},
    {"C:\\\u58F0.wav", L"C:\\\u58F0.wav"},
    {"relative\\x.wav", L"relative\\x.wav"},
};

TEST(Paths, ALinuxPathNamesTheFileOfItsWineDriveAndOthersStandAsTyped) {
  for (const TypedPath& c : kTypedPaths) {
    EXPECT_EQ(std::wstring(c.windows), WindowsPath(c.typed)) << c.typed;
    EXPECT_EQ(std::string(c.typed), Utf8Text(WideText(c.typed))) << c.typed;
  }
}

TEST(Paths, AFolderIsSaidToBeOneAndNotOpened) {
  EXPECT_TRUE(IsFolder("/tmp"));
  EXPECT_FALSE(IsFolder("/tmp/no such file of the paths test"));
  errno = 0;
  EXPECT_EQ(nullptr, OpenTypedPath("/tmp", L"wb"));
  EXPECT_EQ("it is a folder", OpenErrorText(errno));
  std::ifstream stream;
  EXPECT_FALSE(OpenTypedStream("Z:\\tmp", stream));
  EXPECT_EQ("it is a folder", OpenErrorText(errno));
}

}  // namespace
