// Pins down the exact text of a log line: its prefix of time, ids, level, module and place, and
// how each call turns its arguments into the message. Lines are logged into a scratch file and
// compared after reading them back, raw where the prefix or line splitting matters and parsed
// elsewhere. The module name is defined ahead of ZelLog.h, and lines from the LOG_ macros are
// expected to carry it. Null arguments, line breaks and overlong texts must still give exactly one
// line per call.
#define ZEL_LOG_MODULE "LogTestModule"
#include "ZelLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "LogFiles.h"

namespace {

TEST(LogLineFormat, LineCarriesLocalTimeProcessThreadLevelModuleAndPlace) {
  EnvironmentLog log;
  SYSTEMTIME before;
  GetLocalTime(&before);
  // Keep the __LINE__ statement directly below this call: it subtracts 1 to get the call's own
  // line number, so anything inserted between the two breaks the check.
  LOG_TRACE("WaveOpen() - enter");
  const int line = __LINE__ - 1;
  DWORD otherThread = 0;
  std::thread([&] {
    otherThread = GetCurrentThreadId();
    LOG_MESSAGE("from another thread");
  }).join();

  auto raw = RawLines(log.Path());
  ASSERT_EQ(raw.size(), 2u);
  LogLine parsed;
  ASSERT_TRUE(TestLog::Parse(raw[0], parsed)) << raw[0];
  EXPECT_EQ(parsed.level, "TRACE");
  EXPECT_EQ(parsed.module, "LogTestModule");
  EXPECT_EQ(parsed.file, "tests/win/log/LineFormatTest.cpp");
  EXPECT_EQ(parsed.line, line);
  EXPECT_EQ(parsed.text, "WaveOpen() - enter");

  int year, month, day, hour, minute, second, ms;
  unsigned long pid, tid;
  ASSERT_EQ(sscanf(raw[0].c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d [%lu:%lu]", &year, &month, &day, &hour, &minute,
                   &second, &ms, &pid, &tid),
            9);
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_EQ(tid, GetCurrentThreadId());
  // The 0 fills the day of the week, which SystemTimeToFileTime ignores. Both times are local, so
  // their difference needs no time zone correction.
  SYSTEMTIME stamped = {static_cast<WORD>(year),   static_cast<WORD>(month), 0,
                        static_cast<WORD>(day),    static_cast<WORD>(hour),  static_cast<WORD>(minute),
                        static_cast<WORD>(second), static_cast<WORD>(ms)};
  FILETIME a, b;
  SystemTimeToFileTime(&before, &a);
  SystemTimeToFileTime(&stamped, &b);
  long long difference = (static_cast<long long>(b.dwHighDateTime) << 32 | b.dwLowDateTime) -
                         (static_cast<long long>(a.dwHighDateTime) << 32 | a.dwLowDateTime);
  // FILETIME counts units of 100 ns, 10000 to the millisecond, so the stamp may lie from 20 ms
  // before the first clock reading to just under 5 seconds after it.
  EXPECT_GE(difference, -20 * 10000LL) << raw[0];  // a coarser clock may stamp slightly earlier
  EXPECT_LT(difference, 5000 * 10000LL) << raw[0];

  // Skips the date and the time, each a single word without spaces, to reach the ids.
  ASSERT_EQ(sscanf(raw[1].c_str(), "%*s %*s [%lu:%lu]", &pid, &tid), 2);
  EXPECT_EQ(tid, otherThread);
  ASSERT_TRUE(TestLog::Parse(raw[1], parsed));
  EXPECT_EQ(parsed.level, "MSG");
}

TEST(LogLineFormat, EachOperationWritesItsText) {
  EnvironmentLog log;
  // One space separates name and value unless the name already ends in one: "wParam " gives
  // "wParam 12". With "%8X" only the low 32 bits of the handle are printed, and A40000 is padded
  // with two spaces, so "hHeap" is followed by three. Wide text comes out as UTF-8; its expected
  // literal is split before the "e", which would otherwise be read as part of the hex escape.
  struct Case {
    const char* expected;
    void (*call)();
  } cases[] = {
      {"DrvLoad - exit", [] { LogTrace(kModule, kFile, 1, "DrvLoad - exit"); }},
      {"Driver Load succeded", [] { LogMessage(kModule, kFile, 1, "Driver Load succeded"); }},
      {"DeviceType: 1", [] { LogTraceValue(kModule, kFile, 1, "DeviceType: ", "%u", 1u); }},
      {"wParam 12", [] { LogTraceValue(kModule, kFile, 1, "wParam ", "%d", 12); }},
      {"Return: Speed: 100", [] { LogValue(kModule, kFile, 1, "Return: Speed: ", "%u", 100u); }},
      {"hHeap   A40000",
       [] { LogValue(kModule, kFile, 1, "hHeap", "%8X", reinterpret_cast<HANDLE>(0x0000000100A40000ull)); }},
      {"Pointer 0000000000A40000",
       [] { LogValue(kModule, kFile, 1, "Pointer", "%p", reinterpret_cast<void*>(0xA40000)); }},
      {"Negative -5", [] { LogValue(kModule, kFile, 1, "Negative", "%ld", -5L); }},
      {"Hex beef", [] { LogValue(kModule, kFile, 1, "Hex", "%x", 0xBEEFu); }},
      {"Bytes 1099511627776", [] { LogValue(kModule, kFile, 1, "Bytes", "%llu", 1ull << 40); }},
      {"Signed -9", [] { LogValue(kModule, kFile, 1, "Signed", "%I64d", -9LL); }},
      {"Device Gr\xC3\xBC\xC3\x9F"
       "e",
       [] { LogValue(kModule, kFile, 1, "Device", "%S", L"Gr\u00FC\u00DFe"); }},
      {"Narrow text", [] { LogValue(kModule, kFile, 1, "Narrow", "%s", "text"); }},
      {"Cannot create Record key", [] { LogErrorText(kModule, kFile, 1, "", "Cannot create Record key"); }},
      {"WaveOpen: failed", [] { LogErrorText(kModule, kFile, 1, "WaveOpen", "failed"); }},
      {"ReadFile failed (code 1167)", [] { LogErrorCode(kModule, kFile, 1, 1167, "ReadFile failed"); }},
      {"Rejected (code 4294967295)", [] { LogErrorCode(kModule, kFile, 1, 0xFFFFFFFFu, "Rejected"); }},
      // Formats that name no known conversion take no argument; one that would
      // read two arguments would crash on the missing second one.
      {"Two %s%s", [] { LogValue(kModule, kFile, 1, "Two", "%s%s", 5); }},
      {"Float %f", [] { LogValue(kModule, kFile, 1, "Float", "%f", 1.5); }},
      {"Write %n", [] { LogValue(kModule, kFile, 1, "Write", "%n", 0); }},
  };
  for (const Case& c : cases) c.call();
  auto lines = ParsedLines(log.Path());
  // Has to stop the test on a mismatch, because the loop below uses the line index for cases as
  // well.
  ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, cases[i].expected);
}

TEST(LogLineFormat, NullArgumentsAreWrittenAsNull) {
  EnvironmentLog log;
  LogTrace(nullptr, nullptr, 7, nullptr);
  // Name and format are both null and no value is passed; each is written as "(null)", with the
  // usual space between.
  LogValue(kModule, kFile, 1, nullptr, nullptr);
  LogValue(kModule, kFile, 1, "Narrow", "%s", static_cast<const char*>(nullptr));
  LogTraceValue(kModule, kFile, 1, "Wide", "%S", static_cast<const wchar_t*>(nullptr));
  LogErrorText(kModule, kFile, 1, nullptr, nullptr);
  LogErrorCode(kModule, kFile, 1, 3, nullptr);
  LogMessage(kModule, kFile, 1, nullptr);
  LogConfigure(nullptr, nullptr, 0, nullptr);

  size_t unparsed = 0;
  auto lines = ParsedLines(log.Path(), &unparsed);
  EXPECT_EQ(unparsed, 0u);
  // Seven logging calls and the configuration line, which comes last because LogConfigure was
  // called last.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].module, "(null)");
  EXPECT_EQ(lines[0].file, "(null)");
  EXPECT_EQ(lines[0].line, 7);
  EXPECT_EQ(lines[0].text, "(null)");
  EXPECT_EQ(lines[1].text, "(null) (null)");
  EXPECT_EQ(lines[2].text, "Narrow (null)");
  EXPECT_EQ(lines[3].text, "Wide (null)");
  EXPECT_EQ(lines[4].text, "(null)");
  EXPECT_EQ(lines[5].text, "(null) (code 3)");
  EXPECT_EQ(lines[6].text, "(null)");
  EXPECT_NE(lines[7].text.find("Log configured without (null)"), std::string::npos) << lines[7].text;
}

TEST(LogLineFormat, LineBreaksInTextsNeverSplitALine) {
  EnvironmentLog log;
  LogMessage(kModule, kFile, 1, "first\r\nsecond\nthird\r");
  LogValue(kModule, kFile, 2, "Name\n", "%s", "a\nb");
  auto raw = RawLines(log.Path());
  ASSERT_EQ(raw.size(), 2u);
  auto lines = ParsedLines(log.Path());
  // Each CR and each LF becomes one space, so "\r\n" leaves two and the final "\r" leaves one at
  // the end.
  EXPECT_EQ(lines[0].text, "first  second third ");
  // The line break ending the name becomes a space but does not count as the separator, so two
  // spaces stand before the value.
  EXPECT_EQ(lines[1].text, "Name  a b");
}

TEST(LogLineFormat, AVeryLongTextIsCutToOneLine) {
  EnvironmentLog log;
  std::string text(20000, 'x');
  LogMessage(kModule, kFile, 1, text.c_str());
  LogMessage(kModule, kFile, 2, "next");
  auto lines = ParsedLines(log.Path());
  ASSERT_EQ(lines.size(), 2u);
  // The bound covers the whole line with its prefix, so of the 20000 characters fewer than 4096
  // remain, and "..." marks the cut.
  EXPECT_LT(lines[0].raw.size(), 4096u);
  EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - 4), "x...");
  EXPECT_EQ(lines[1].text, "next");
}

}  // namespace
