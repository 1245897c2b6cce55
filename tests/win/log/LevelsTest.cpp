/*
 * Checks which logging calls get through at each level setting. Every operation is called once at
 * every setting with a tag naming both, and the file is read a single time at the end, so each tag
 * must be found once or not at all. A second test sets the level through the environment alone,
 * without calling LogConfigure.
 */
#include <gtest/gtest.h>

#include <string>

#include "LogFiles.h"
#include "ZelLog.h"

namespace {

struct Operation {
  const char* name;
  int level;  // 1 trace, 2 value, 3 message, 4 error
  const char* word;
  void (*call)(const char* tag);
};

const Operation kOperations[] = {
    {"LogTrace", 1, "TRACE", [](const char* tag) { LogTrace(kModule, kFile, 1, tag); }},
    {"LogTraceValue", 1, "TRACE", [](const char* tag) { LogTraceValue(kModule, kFile, 2, tag, "%u", 1u); }},
    {"LogValue", 2, "VALUE", [](const char* tag) { LogValue(kModule, kFile, 3, tag, "%u", 2u); }},
    {"LogMessage", 3, "MSG", [](const char* tag) { LogMessage(kModule, kFile, 4, tag); }},
    {"LogErrorText", 4, "ERROR", [](const char* tag) { LogErrorText(kModule, kFile, 5, "", tag); }},
    {"LogErrorCode", 4, "ERROR", [](const char* tag) { LogErrorCode(kModule, kFile, 6, 5, tag); }},
};

// Unique per call: no tag is part of another.
std::string Tag(const char* level, const char* operation) { return std::string(level) + "/" + operation + "#"; }

// Uses the same scale as Operation::level, where an operation is written if its number is at least
// the setting's. Off is 5, one above error, so nothing reaches it.
const struct {
  const char* name;
  int level;
} kLevels[] = {{"trace", 1}, {"value", 2}, {"message", 3}, {"error", 4}, {"off", 5}};

TEST(LogLevels, EachOperationIsWrittenFromItsLevelUpAndOffWritesNothing) {
  EnvironmentLog log;
  for (const auto& level : kLevels) {
    SetEnvironmentVariableA("XZELLOG_LEVEL", level.name);
    // The ini does not exist, so the level comes from the variable set just above; configuring
    // again makes the log take up the new value.
    LogConfigure(kModule, kFile, 9, "C:\\no\\such\\XMavroServerExtensionLib.ini");
    for (const Operation& op : kOperations) op.call(Tag(level.name, op.name).c_str());
  }
  LogTrace(kModule, kFile, 10, "still off");

  auto lines = ParsedLines(log.Path());
  for (const auto& level : kLevels) {
    for (const Operation& op : kOperations) {
      // The closing "#" of the tag keeps "trace/LogTrace#" from matching the line of
      // "trace/LogTraceValue#".
      auto found = LinesContaining(lines, Tag(level.name, op.name));
      bool expected = op.level >= level.level;
      // Over all settings this expects 6, 4, 3, 2 and 0 lines from the six operations.
      ASSERT_EQ(found.size(), expected ? 1u : 0u) << level.name << " " << op.name;
      if (expected) {
        EXPECT_EQ(found[0].level, op.word) << op.name;
      }
    }
  }
  // The configuration line is a message: there at trace, value and message only.
  EXPECT_EQ(LinesContaining(lines, "Log configured").size(), 3u);
  EXPECT_TRUE(LinesContaining(lines, "still off").empty());
}

TEST(LogLevels, ALevelFromTheEnvironmentAppliesBeforeAnyConfiguration) {
  EnvironmentLog log("error");
  LogTrace(kModule, kFile, 1, "trace before configure");
  LogMessage(kModule, kFile, 2, "message before configure");
  LogErrorText(kModule, kFile, 3, "", "error before configure");
  auto lines = ParsedLines(log.Path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "error before configure");
}

}  // namespace
