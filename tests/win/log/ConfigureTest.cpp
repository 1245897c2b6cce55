#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LogFiles.h"
#include "ZelLog.h"

namespace {

// No environment override, and %TEMP% pointed into a scratch folder so that
// the default file XZELLOG.log lands there.
struct CleanEnvironment {
  ScratchDir dir;
  ScopedEnv file{"XZELLOG_FILE", nullptr};
  ScopedEnv level{"XZELLOG_LEVEL", nullptr};
  ScopedEnv maxSize{"XZELLOG_MAXSIZEKB", nullptr};
  ScopedEnv tmp{"TMP", (dir.Path() + "\\").c_str()};
  ScopedEnv temp{"TEMP", (dir.Path() + "\\").c_str()};

  // Lets go of the scratch folder's log file so that the folder can be removed.
  ~CleanEnvironment() {
    SetEnvironmentVariableA("XZELLOG_FILE", "NUL");
    LogConfigure(kModule, kFile, 0, nullptr);
  }
};

void WriteEachLevel(const std::string& tag) {
  LogTrace(kModule, kFile, 1, (tag + " trace").c_str());
  LogValue(kModule, kFile, 2, (tag + " value").c_str(), "%u", 1u);
  LogMessage(kModule, kFile, 3, (tag + " message").c_str());
  LogErrorText(kModule, kFile, 4, "", (tag + " error").c_str());
}

std::string LevelsPresent(const std::vector<LogLine>& lines, const std::string& tag) {
  std::string present;
  for (const char* level : {"trace", "value", "message", "error"})
    if (!LinesContaining(lines, tag + " " + level).empty()) present += std::string(present.empty() ? "" : ",") + level;
  return present;
}

TEST(LogConfigure, CallsBeforeConfigurationReachTheFile) {
  EnvironmentLog log;
  LogTrace(kModule, kFile, 1, "before LogConfigure");
  LogConfigure(kModule, kFile, 2, "C:\\no\\such.ini");
  LogTrace(kModule, kFile, 3, "after LogConfigure");
  auto lines = ParsedLines(log.Path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "before LogConfigure");
  EXPECT_EQ(lines[1].level, "MSG");
  EXPECT_EQ(lines[1].text, "Log configured without C:\\no\\such.ini (not found): file " + log.Path() +
                               ", level trace, MaxSizeKB 10240, from the environment: XZELLOG_FILE XZELLOG_LEVEL");
  EXPECT_EQ(lines[2].text, "after LogConfigure");
}

TEST(LogConfigure, IniKeysApplyAndMissingOnesTakeTheirDefaults) {
  struct Case {
    const char* name;
    const char* ini;  // null: no file; "%FILE%" stands for the scratch log path
    bool ownFile;     // File given: the log goes to <scratch>\own.log, else %TEMP%\XZELLOG.log
    const char* levels;
    const char* maxSizeKB;
  } cases[] = {
      {"all keys", "[Log]\r\nFile=%FILE%\r\nLevel=value\r\nMaxSizeKB=2\r\n", true, "value,message,error", "2"},
      {"level only", "[Log]\r\nLevel=error\r\n", false, "error", "10240"},
      {"file only", "[Log]\r\nFile=%FILE%\r\n", true, "message,error", "10240"},
      {"unknown level", "[Log]\r\nFile=%FILE%\r\nLevel=verbose\r\nMaxSizeKB=lots\r\n", true, "message,error",
       "10240"},
      {"other section", "[Other]\r\nLevel=trace\r\n", false, "message,error", "10240"},
      {"empty file", "", false, "message,error", "10240"},
      {"no file", nullptr, false, "message,error", "10240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanEnvironment env;
    std::string own = env.dir.File("own.log");
    std::string ini = env.dir.File("XMavroServerExtensionLib.ini");
    if (c.ini) {
      std::string text = c.ini;
      size_t at = text.find("%FILE%");
      if (at != std::string::npos) text.replace(at, 6, own);
      WriteTextFile(ini, text);
    }
    LogConfigure(kModule, kFile, 1, ini.c_str());
    WriteEachLevel(c.name);

    std::string expectedFile = c.ownFile ? own : env.dir.File("XZELLOG.log");
    auto lines = ParsedLines(expectedFile);
    EXPECT_EQ(LevelsPresent(lines, c.name), c.levels);
    auto configured = LinesContaining(lines, "Log configured");
    ASSERT_EQ(configured.size(), c.levels == std::string("error") ? 0u : 1u);
    if (!configured.empty()) {
      EXPECT_NE(configured[0].text.find(std::string(c.ini ? "from " : "without ") + ini), std::string::npos)
          << configured[0].text;
      EXPECT_NE(configured[0].text.find("file " + expectedFile + ","), std::string::npos) << configured[0].text;
      EXPECT_NE(configured[0].text.find(std::string("MaxSizeKB ") + c.maxSizeKB), std::string::npos)
          << configured[0].text;
    }
    EXPECT_EQ(FileExists(own), c.ownFile);
  }
}

TEST(LogConfigure, MaxSizeFromTheIniRotatesTheFile) {
  CleanEnvironment env;
  std::string file = env.dir.File("small.log");
  std::string ini = env.dir.File("small.ini");
  WriteTextFile(ini, "[Log]\r\nFile=" + file + "\r\nLevel=trace\r\nMaxSizeKB=1\r\n");
  LogConfigure(kModule, kFile, 1, ini.c_str());
  for (int i = 0; i < 40; ++i) LogTraceValue(kModule, kFile, 2, "Line", "%d", i);
  TestLog::Flush();
  EXPECT_TRUE(FileExists(file + ".1"));
  EXPECT_LE(FileSize(file), 1024);
}

TEST(LogConfigure, EnvironmentOverridesTheIni) {
  CleanEnvironment env;
  std::string iniFile = env.dir.File("from-ini.log");
  std::string envFile = env.dir.File("from-env.log");
  std::string ini = env.dir.File("override.ini");
  WriteTextFile(ini, "[Log]\r\nFile=" + iniFile + "\r\nLevel=error\r\nMaxSizeKB=1\r\n");
  ScopedEnv file("XZELLOG_FILE", envFile.c_str());
  ScopedEnv level("XZELLOG_LEVEL", "trace");
  ScopedEnv maxSize("XZELLOG_MAXSIZEKB", "0");
  LogConfigure(kModule, kFile, 1, ini.c_str());
  for (int i = 0; i < 50; ++i) WriteEachLevel("override " + std::to_string(i));

  auto lines = ParsedLines(envFile);
  EXPECT_EQ(LevelsPresent(lines, "override 49"), "trace,value,message,error");
  EXPECT_EQ(lines.size(), 1u + 50 * 4);
  EXPECT_NE(lines[0].text.find("MaxSizeKB 0, from the environment: XZELLOG_FILE XZELLOG_LEVEL XZELLOG_MAXSIZEKB"),
            std::string::npos)
      << lines[0].text;
  EXPECT_FALSE(FileExists(iniFile));
  EXPECT_FALSE(FileExists(envFile + ".1"));  // 0: no limit
}

TEST(LogConfigure, ConfiguringAgainMovesLaterLinesToTheNewFileAndKeepsEarlierOnes) {
  CleanEnvironment env;
  std::string first = env.dir.File("first.log");
  std::string second = env.dir.File("second.log");
  std::string ini = env.dir.File("again.ini");
  WriteTextFile(ini, "[Log]\r\nFile=" + first + "\r\nLevel=trace\r\n");
  LogConfigure(kModule, kFile, 1, ini.c_str());
  for (int i = 0; i < 5000; ++i) LogTraceValue(kModule, kFile, 2, "First", "%d", i);
  WriteTextFile(ini, "[Log]\r\nFile=" + second + "\r\nLevel=message\r\n");
  LogConfigure(kModule, kFile, 3, ini.c_str());
  LogTrace(kModule, kFile, 4, "now below the level");
  LogMessage(kModule, kFile, 5, "into the second file");

  auto firstLines = ParsedLines(first);
  ASSERT_EQ(firstLines.size(), 1u + 5000);
  EXPECT_EQ(firstLines.back().text, "First 4999");
  auto secondLines = ParsedLines(second);
  ASSERT_EQ(secondLines.size(), 2u);
  EXPECT_NE(secondLines[0].text.find("level message"), std::string::npos);
  EXPECT_EQ(secondLines[1].text, "into the second file");
}

}  // namespace
