#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "LogFiles.h"
#include "ZelLog.h"

namespace {

// No environment override, and %TEMP% pointed into a scratch folder so that
// the default file XZELLOG.log lands there.
struct CleanEnvironment {
  // Must stay the first member: tmp and temp read its path while they are constructed, and it is
  // destroyed last, after the variables are restored.
  ScratchDir dir;
  ScopedEnv file{"XZELLOG_FILE", nullptr};
  ScopedEnv level{"XZELLOG_LEVEL", nullptr};
  ScopedEnv maxSize{"XZELLOG_MAXSIZEKB", nullptr};
  ScopedEnv tmp{"TMP", (dir.Path() + "\\").c_str()};
  ScopedEnv temp{"TEMP", (dir.Path() + "\\").c_str()};

  // Lets go of the scratch folder's log file so that the folder can be removed.
  ~CleanEnvironment() {
    // The destructor body runs before the members are destroyed, so the folder still exists here
    // and the file member puts the variable back afterwards. NUL is the Windows null device, which
    // takes the log's output without needing a file in the folder.
    SetEnvironmentVariableA("XZELLOG_FILE", "NUL");
    LogConfigure(kModule, kFile, 0, nullptr);
  }
};

// Writes one line per level, each with the tag and the level's word in its text, so that
// LevelsPresent can tell from the file which levels got through.
void WriteEachLevel(const std::string& tag) {
  LogTrace(kModule, kFile, 1, (tag + " trace").c_str());
  LogValue(kModule, kFile, 2, (tag + " value").c_str(), "%u", 1u);
  LogMessage(kModule, kFile, 3, (tag + " message").c_str());
  LogErrorText(kModule, kFile, 4, "", (tag + " error").c_str());
}

// Lists the levels found for a tag in fixed order, joined by commas, whatever their order in the
// file: at level message the result is "message,error". The space after the tag keeps "override 4"
// from matching the lines of "override 49".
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
  // Two traces and the configuration line between them; a line logged before LogConfigure must be
  // neither lost nor moved behind it.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "before LogConfigure");
  EXPECT_EQ(lines[1].level, "MSG");
  EXPECT_EQ(lines[1].text, "Log configured without C:\\no\\such.ini (not found): file " + log.Path() +
                               ", level trace, MaxSizeKB 10240, from the environment: XZELLOG_FILE XZELLOG_LEVEL");
  EXPECT_EQ(lines[2].text, "after LogConfigure");
}

TEST(LogConfigure, IniKeysApplyAndMissingOnesTakeTheirDefaults) {
  // A refused value falls back to its default by itself and leaves the other keys alone: with
  // MaxSizeKB=-1 and Level=message the level still applies while the size becomes 10240. A size
  // that is too large is likewise replaced by the default, not clamped.
  struct Case {
    const char* name;
    const char* ini;  // null: no file; "%FILE%" stands for the scratch log path
    bool ownFile;     // File given: the log goes to <scratch>\own.log, else %TEMP%\XZELLOG.log
    const char* levels;
    const char* maxSizeKB;
    const char* rejected;  // what the configured line names as refused; null: nothing
  } cases[] = {
      {"all keys", "[Log]\r\nFile=%FILE%\r\nLevel=value\r\nMaxSizeKB=2\r\n", true, "value,message,error", "2", nullptr},
      {"level only", "[Log]\r\nLevel=error\r\n", false, "error", "10240", nullptr},
      {"file only", "[Log]\r\nFile=%FILE%\r\n", true, "message,error", "10240", nullptr},
      {"unknown level", "[Log]\r\nFile=%FILE%\r\nLevel=verbose\r\nMaxSizeKB=lots\r\n", true, "message,error", "10240",
       "Level=verbose, MaxSizeKB=lots"},
      {"size too large", "[Log]\r\nMaxSizeKB=99999999999\r\n", false, "message,error", "10240",
       "MaxSizeKB=99999999999"},
      {"negative size", "[Log]\r\nMaxSizeKB=-1\r\nLevel=message\r\n", false, "message,error", "10240", "MaxSizeKB=-1"},
      {"other section", "[Other]\r\nLevel=trace\r\n", false, "message,error", "10240", nullptr},
      {"empty file", "", false, "message,error", "10240", nullptr},
      {"no file", nullptr, false, "message,error", "10240", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the previous case's folder, files and log target are gone
    // before the next ini is written.
    CleanEnvironment env;
    std::string own = env.dir.File("own.log");
    std::string ini = env.dir.File("XMavroServerExtensionLib.ini");
    if (c.ini) {
      std::string text = c.ini;
      size_t at = text.find("%FILE%");
      // 6 is the length of "%FILE%". The path is known only at run time, because the scratch
      // folder gets a new name for each case.
      if (at != std::string::npos) text.replace(at, 6, own);
      WriteTextFile(ini, text);
    }
    LogConfigure(kModule, kFile, 1, ini.c_str());
    WriteEachLevel(c.name);

    std::string expectedFile = c.ownFile ? own : env.dir.File("XZELLOG.log");
    auto lines = ParsedLines(expectedFile);
    EXPECT_EQ(LevelsPresent(lines, c.name), c.levels);
    auto configured = LinesContaining(lines, "Log configured");
    // The configuration line is itself a message, so at level error it is filtered out and none
    // may appear. Wrapping the literal in std::string makes this compare text instead of pointers.
    ASSERT_EQ(configured.size(), c.levels == std::string("error") ? 0u : 1u);
    if (!configured.empty()) {
      EXPECT_NE(configured[0].text.find(std::string(c.ini ? "from " : "without ") + ini), std::string::npos)
          << configured[0].text;
      EXPECT_NE(configured[0].text.find("file " + expectedFile + ","), std::string::npos) << configured[0].text;
      EXPECT_NE(configured[0].text.find(std::string("MaxSizeKB ") + c.maxSizeKB), std::string::npos)
          << configured[0].text;
      size_t rejected = configured[0].text.find(", rejected: ");
      if (c.rejected) {
        // When nothing was rejected the search gives npos, and substr then starts at 0, so the
        // failure prints the whole line instead of throwing.
        EXPECT_EQ(configured[0].text.substr(rejected == std::string::npos ? 0 : rejected),
                  std::string(", rejected: ") + c.rejected);
      } else {
        EXPECT_EQ(rejected, std::string::npos) << configured[0].text;
      }
    }
    EXPECT_EQ(FileExists(own), c.ownFile);
  }
}

// A File= that cannot be written is said once on the default log, with the
// path and the system's error, and every line goes on there.
TEST(LogConfigure, FileThatCannotBeWrittenIsSaidOnceAndTheDefaultLogGoesOn) {
  struct Case {
    const char* name;
    const char* file;                   // "%DIR%" stands for the scratch folder
    std::vector<unsigned long> errors;  // the system's error, as Windows or Wine gives it
  } cases[] = {
      {"missing folder", "%DIR%\\no such folder\\own.log", {ERROR_PATH_NOT_FOUND}},
      {"bad drive", "Q:\\own.log", {ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND}},
      {"a folder", "%DIR%", {ERROR_ACCESS_DENIED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanEnvironment env;
    std::string own = c.file;
    size_t at = own.find("%DIR%");
    if (at != std::string::npos) own.replace(at, 5, env.dir.Path());
    std::string ini = env.dir.File("XMavroServerExtensionLib.ini");
    WriteTextFile(ini, "[Log]\r\nFile=" + own + "\r\nLevel=trace\r\n");
    for (int i = 0; i < 3; ++i) {
      LogConfigure(kModule, kFile, 1, ini.c_str());
      WriteEachLevel(c.name + std::to_string(i));
    }
    for (int i = 0; i < 500; ++i) LogTraceValue(kModule, kFile, 2, "after", "%d", i);

    std::string fallback = env.dir.File("XZELLOG.log");
    auto lines = ParsedLines(fallback);
    auto said = LinesContaining(lines, "cannot be written");
    ASSERT_EQ(said.size(), 3u);  // once for each configuration
    for (const LogLine& line : said) {
      EXPECT_EQ(line.level, "ERROR");
      std::string expected = "Log file " + own + " cannot be written: error ";
      ASSERT_EQ(line.text.substr(0, expected.size()), expected) << line.text;
      size_t reason = line.text.find(" (", expected.size());
      ASSERT_NE(reason, std::string::npos) << line.text;
      unsigned long error = std::stoul(line.text.substr(expected.size(), reason - expected.size()));
      EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << line.text;
      std::string tail = "); the log goes on in " + fallback;
      bool endsWithTail =
          line.text.size() > tail.size() && line.text.compare(line.text.size() - tail.size(), tail.size(), tail) == 0;
      EXPECT_TRUE(endsWithTail) << line.text;
    }
    EXPECT_EQ(LinesContaining(lines, "Log configured").size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(LevelsPresent(lines, c.name + std::to_string(i)), "trace,value,message,error");
    EXPECT_EQ(LinesContaining(lines, "after ").size(), 500u);
    if (at == std::string::npos || own.find("no such") != std::string::npos) {
      EXPECT_FALSE(FileExists(own));
    }
  }
}

TEST(LogConfigure, MaxSizeFromTheIniRotatesTheFile) {
  CleanEnvironment env;
  std::string file = env.dir.File("small.log");
  std::string ini = env.dir.File("small.ini");
  WriteTextFile(ini, "[Log]\r\nFile=" + file + "\r\nLevel=trace\r\nMaxSizeKB=1\r\n");
  LogConfigure(kModule, kFile, 1, ini.c_str());
  // The time stamp and the bracketed ids alone take at least 29 characters a line, so 40 lines
  // come to 1160 or more and must pass the 1024 byte limit.
  for (int i = 0; i < 40; ++i) LogTraceValue(kModule, kFile, 2, "Line", "%d", i);
  // FileExists and FileSize look at the disk without flushing, unlike ParsedLines, so pending
  // lines have to be written out first.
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
  // These three are declared after env and so are undone before it, which returns the variables to
  // the cleared state that env set up.
  ScopedEnv file("XZELLOG_FILE", envFile.c_str());
  ScopedEnv level("XZELLOG_LEVEL", "trace");
  ScopedEnv maxSize("XZELLOG_MAXSIZEKB", "0");
  LogConfigure(kModule, kFile, 1, ini.c_str());
  for (int i = 0; i < 50; ++i) WriteEachLevel("override " + std::to_string(i));

  auto lines = ParsedLines(envFile);
  EXPECT_EQ(LevelsPresent(lines, "override 49"), "trace,value,message,error");
  // The configuration line and 50 rounds of four levels make 201 lines. They would not fit into
  // the ini's limit of 1 KB, so finding all of them in one file also shows that the environment's
  // 0 won.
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
  // Enough lines that some may still be pending when the log is configured again; they belong to
  // the first file and must not follow the switch to the second.
  for (int i = 0; i < 5000; ++i) LogTraceValue(kModule, kFile, 2, "First", "%d", i);
  WriteTextFile(ini, "[Log]\r\nFile=" + second + "\r\nLevel=message\r\n");
  LogConfigure(kModule, kFile, 3, ini.c_str());
  LogTrace(kModule, kFile, 4, "now below the level");
  LogMessage(kModule, kFile, 5, "into the second file");

  auto firstLines = ParsedLines(first);
  ASSERT_EQ(firstLines.size(), 1u + 5000);
  EXPECT_EQ(firstLines.back().text, "First 4999");
  auto secondLines = ParsedLines(second);
  // The second file holds its own configuration line and the message. The trace between them falls
  // below the new level and appears in neither file.
  ASSERT_EQ(secondLines.size(), 2u);
  EXPECT_NE(secondLines[0].text.find("level message"), std::string::npos);
  EXPECT_EQ(secondLines[1].text, "into the second file");
}

}  // namespace
