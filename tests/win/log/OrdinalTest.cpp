// The interface as the driver binds it: ordinals 2 to 8 without names, and
// LogFlush by name.
#include <gtest/gtest.h>

#include <string>

#include "LogFiles.h"
#include "ZelLog.h"

namespace {

// For each ordinal this checks two things: that it leads to the very function the test imports
// through the header, and that looking up the same function by name yields null. Renumbering the
// library's exports breaks the first check, exporting an operation by name breaks the second.
TEST(LogOrdinals, OperationsAreExportedByOrdinalOnly) {
  HMODULE library = GetModuleHandleA("XZELLOG.dll");
  ASSERT_NE(library, nullptr);
  const struct {
    int ordinal;
    const char* name;
    void* imported;
  } exports[] = {
      {2, "LogConfigure", reinterpret_cast<void*>(&LogConfigure)},
      {3, "LogTrace", reinterpret_cast<void*>(&LogTrace)},
      {4, "LogTraceValue", reinterpret_cast<void*>(&LogTraceValue)},
      {5, "LogErrorText", reinterpret_cast<void*>(&LogErrorText)},
      {6, "LogMessage", reinterpret_cast<void*>(&LogMessage)},
      {7, "LogValue", reinterpret_cast<void*>(&LogValue)},
      {8, "LogErrorCode", reinterpret_cast<void*>(&LogErrorCode)},
  };
  for (const auto& e : exports) {
    // MAKEINTRESOURCEA packs the number into a pointer whose upper bits are zero, which
    // GetProcAddress takes as an ordinal instead of a name.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(e.ordinal))), e.imported) << e.name;
    EXPECT_EQ(GetProcAddress(library, e.name), nullptr) << e.name;
  }
  EXPECT_NE(GetProcAddress(library, "LogFlush"), nullptr);
}

// Each call passes its own ordinal as the source line number, so the file shows which export wrote
// which line. The casts must match the real signatures, because GetProcAddress returns an untyped
// pointer and the compiler cannot check these calls.
TEST(LogOrdinals, EachOrdinalWritesItsLine) {
  EnvironmentLog log;
  HMODULE library = LoadLibraryW(L"XZELLOG.dll");
  ASSERT_NE(library, nullptr);
  auto at = [library](int ordinal) { return GetProcAddress(library, MAKEINTRESOURCEA(ordinal)); };
  using TextFn = void (*)(const char*, const char*, int, const char*);
  using ValueFn = void (*)(const char*, const char*, int, const char*, const char*, ...);
  using ErrorTextFn = void (*)(const char*, const char*, int, const char*, const char*);
  using ErrorCodeFn = void (*)(const char*, const char*, int, uint32_t, const char*);

  reinterpret_cast<TextFn>(at(2))(kModule, kFile, 2, "C:\\no\\such.ini");
  reinterpret_cast<TextFn>(at(3))(kModule, kFile, 3, "ordinal 3");
  // The value functions join the name and the formatted value with a space: "ordinal" with "%u"
  // and 4 is logged as "ordinal 4".
  reinterpret_cast<ValueFn>(at(4))(kModule, kFile, 4, "ordinal", "%u", 4u);
  reinterpret_cast<ErrorTextFn>(at(5))(kModule, kFile, 5, "", "ordinal 5");
  reinterpret_cast<TextFn>(at(6))(kModule, kFile, 6, "ordinal 6");
  // In a narrow format string %S takes a wide string, hence the L"7".
  reinterpret_cast<ValueFn>(at(7))(kModule, kFile, 7, "ordinal", "%S", L"7");
  reinterpret_cast<ErrorCodeFn>(at(8))(kModule, kFile, 8, 8, "ordinal");
  reinterpret_cast<void (*)()>(GetProcAddress(library, "LogFlush"))();
  FreeLibrary(library);

  auto lines = ParsedLines(log.Path());
  // This must stop the test on a mismatch, since the loop below indexes seven entries.
  ASSERT_EQ(lines.size(), 7u);
  const char* expected[][2] = {{"MSG", "Log configured without C:\\no\\such.ini"},
                               {"TRACE", "ordinal 3"},
                               {"TRACE", "ordinal 4"},
                               {"ERROR", "ordinal 5"},
                               {"MSG", "ordinal 6"},
                               {"VALUE", "ordinal 7"},
                               {"ERROR", "ordinal (code 8)"}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(lines[i].line, i + 2);
    EXPECT_EQ(lines[i].level, expected[i][0]);
    // Only the beginning of the text is compared, so a line may carry more after the expected
    // part.
    EXPECT_EQ(lines[i].text.compare(0, strlen(expected[i][1]), expected[i][1]), 0) << lines[i].text;
  }
}

}  // namespace
