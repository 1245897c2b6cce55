// The same dictation session from a 64-bit and from a 32-bit host process,
// each with the plug-in of its kind: the bytes the driver puts on the channel
// are the same. The x64 tree's zelhost and this tree's (x86) run one script
// each against a client stand-in of their own, through a relay in this
// process that keeps what the driver sent.
#include "RecordingRelay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientProcess.h"
#include "HostProcess.h"
#include "JsonLines.h"
#include "RemoteProtocol.h"

#ifndef ZEL_X64_HOST
#error "ZEL_X64_HOST must name the x64 tree's zelhost.exe"
#endif

namespace {

// Open, queries and settings, record buffers in and back, playback buffers
// out and back, positions, resets and closes of both devices.
const char* const kScript[] = {
    "load",
    "get numdevs in",
    "get numdevs out",
    "get vorlevel",
    "query in 16000 16 1",
    "open in 16000 16 1",
    "set vorlevel 60",
    "set eoslevel 30",
    "set eostime 1500",
    "set granularity 640",
    "get eoslevel",
    "get eostime",
    "addbuffer 3200",
    "addbuffer 4000",
    "start",
    "wait WIM_DATA 10000",
    "wait WIM_DATA 10000",
    "requeue 1",
    "wait WIM_DATA 10000",
    "getpos in bytes",
    "reset in",
    "expect-all-returned in 10000",
    "close in",
    "open out 22050 16 1",
    "set speed 70",
    "set tone 40",
    "get speed",
    "write bytes 4000",
    "write tone 440 100",
    "write bytes 1",
    "wait WOM_DONE 10000",
    "wait WOM_DONE 10000",
    "wait WOM_DONE 10000",
    "getpos out samples",
    "reset out",
    "expect-all-returned out 10000",
    "close out",
    "free",
};

struct HostRun {
  std::string kind;  // zelhost info's process line
  std::vector<std::vector<uint8_t>> messages;
};

std::string ProcessLine(const std::string& host) {
  ClientProcess client("--fast");
  if (!client.Started()) return "no client";
  HostProcess info(host, "info");
  return OutputLine(info.Output(), "process: ");
}

// The script from that zelhost.exe; the driver's bytes cut into messages.
HostRun RunScript(const std::string& host) {
  HostRun run;
  run.kind = ProcessLine(host);
  ClientProcess client("--fast");
  EXPECT_TRUE(client.Started());
  RecordingRelay relay(client.Port());
  {
    HostProcess zelhost(host, "script");
    EXPECT_TRUE(zelhost.Started()) << host;
    for (const char* line : kScript) {
      std::string result = zelhost.Run(line);
      EXPECT_TRUE(HasKey(result, "cmd")) << line << ": " << result;
      EXPECT_FALSE(HasKey(result, "error")) << line << ": " << result;
      EXPECT_FALSE(HasFields(result, {{"result", "timeout"}})) << line << ": " << result;
      EXPECT_FALSE(HasFields(result, {{"ok", false}})) << line << ": " << result;
    }
    EXPECT_EQ(0, zelhost.ExitCode());
  }
  EXPECT_TRUE(relay.WaitUntilIdle());
  EXPECT_EQ(1u, relay.Connections()) << "one channel, from the load to the free";
  std::vector<uint8_t> bytes = relay.ServerBytes();
  for (size_t at = 0; at < bytes.size();) {
    uint16_t id = 0;
    if (!ReadMessageId(bytes.data() + at, bytes.size() - at, id)) {
      ADD_FAILURE() << "a message cut short at " << at;
      break;
    }
    size_t size = ServerToClientMessageSize(id);
    if (!IsKnownMessageId(id) || at + size > bytes.size()) {
      ADD_FAILURE() << "message id " << id << " at " << at << " of " << bytes.size();
      break;
    }
    run.messages.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
  }
  return run;
}

// The one field that carries something of the process: a record buffer's
// announcement gives the size of the application's WAVEHDR, as the
// application passed it with WIDM_ADDBUFFER (48 bytes in a 64-bit process, 32
// in a 32-bit one). Checked, then set aside; every other byte must be equal.
void CheckAndClearHeaderSize(std::vector<uint8_t>& message, uint32_t expected) {
  ZELREMOTEWIDMADDBUFFER announcement;
  ASSERT_TRUE(Decode(message.data(), message.size(), announcement));
  EXPECT_EQ(expected, announcement.dwWaveHdrSize);
  announcement.dwWaveHdrSize = 0;
  auto bytes = Encode(announcement);
  message.assign(bytes.begin(), bytes.end());
}

TEST(WireBytes, TheSameSessionFromA32BitAndA64BitHostPutsTheSameBytesOnTheChannel) {
  HostRun x64 = RunScript(WindowsPathOf(ZEL_X64_HOST));
  HostRun x86 = RunScript(WindowsPathOf(ZEL_X86_HOST));
  EXPECT_EQ("process: 64-bit (x64)", x64.kind);
  EXPECT_EQ("process: 32-bit (x86, WOW64)", x86.kind);

  size_t announcements = 0;
  for (HostRun* run : {&x64, &x86})
    for (auto& message : run->messages)
      if (GetWireU16(message.data()) == REMOTEWIDM_ADDBUFFER) {
        CheckAndClearHeaderSize(message, run == &x64 ? 48 : 32);
        announcements += run == &x64;
      }
  EXPECT_EQ(3u, announcements) << "two buffers and one requeued";
  ASSERT_GT(x64.messages.size(), 20u) << "the whole session reached the channel";
  ASSERT_EQ(x64.messages.size(), x86.messages.size());
  for (size_t i = 0; i < x64.messages.size(); ++i)
    EXPECT_EQ(x64.messages[i], x86.messages[i]) << "message " << i << ", id " << GetWireU16(x64.messages[i].data());
}

}  // namespace
