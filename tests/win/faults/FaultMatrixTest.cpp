// What the client end or the channel can do wrong, one case per row, each
// against the real plug-in, the bridge stand-in and the client stand-in
// zelclient: every header handed in comes back exactly once (or the
// application hears WIM_ERR/WOM_ERR), no call takes longer than the driver's
// own waits allow, and the device opens and streams again afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "Application.h"
#include "BridgeFaults.h"
#include "ClientProcess.h"
#include "RegistrySandbox.h"
#include "TestLog.h"

namespace {

// Playback buffers of 3000 bytes travel as two chunks, so message counts of
// the client's drop fault fall inside the second batch.
constexpr DWORD kBufferBytes = 3000;
constexpr size_t kBatch = 4;

enum class BridgeStep { None, WriteRefused, ChannelGone };

struct FaultCase {
  const char* name;
  Device device;
  std::string client;                    // zelclient options (besides --fast)
  std::string scenario;                  // a scenario file's content, or empty
  bool openFails = false;                // the first open cannot succeed
  bool expectError = false;              // the application must hear WIM_ERR / WOM_ERR
  bool queries = false;                  // queries run while the buffers are out
  BridgeStep bridge = BridgeStep::None;  // before the second batch
};

// Connection 1 dropped when the nth message of that name arrives.
std::string Drop(const char* of, int nth = 1) {
  return std::string(R"({"faults":[{"action":"drop","connection":1,"after_messages":)") + std::to_string(nth) +
         R"(,"of":")" + of + "\"}]}";
}

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

const FaultCase kCases[] = {
    // Every open is preceded by its format query: the second REMOTE_OPEN is the open.
    {"ChannelLostDuringFormatQuery", Device::Out, "", Drop("REMOTE_OPEN")},
    {"ChannelLostDuringOpen", Device::Out, "", Drop("REMOTE_OPEN", 2), true},
    {"ChannelLostWhilePlaying", Device::Out, "--drop-after-messages 12 --fault-connection 1", ""},
    {"ChannelLostWhileRecording", Device::In, "--drop-after-messages 8 --fault-connection 1", ""},
    {"ChannelLostDuringPlaybackClose", Device::Out, "", Drop("REMOTE_CLOSE")},
    {"ChannelLostDuringRecordClose", Device::In, "", Drop("REMOTE_CLOSE")},
    {"DisconnectWithPlaybackQueued", Device::Out, "--disconnect-after-buffers 2 --fault-connection 1", "", false, true},
    {"DisconnectWithRecordQueued", Device::In, "--disconnect-after-buffers 2 --fault-connection 1", "", false, true},
    {"CloseNeverAcknowledged", Device::Out, "--no-close-ack --fault-connection 1", ""},
    {"RepliesWithWrongIds", Device::In, "--wrong-reply", "", false, false, true},
    {"RepliesLate", Device::Out, "--reply-delay 2000", "", false, false, true},
    {"PlaybackDeviceError", Device::Out, "--send-after-buffers REMOTEWODM_ERR:2", "", false, true},
    {"RecordDeviceError", Device::In, "--send-after-buffers REMOTEWIDM_ERR:2", "", false, true},
    {"RecordReadyToViewNotice", Device::In, "--send-after-buffers REMOTEWIDM_RTV:1", ""},
    {"HostileUnknownId", Device::In, "--hostile unknown_id:1", ""},
    {"HostileOversizeChunk", Device::In, "--hostile oversize_chunk:1", ""},
    {"HostileOffsetBeyondTotal", Device::In, "--hostile offset_beyond_total:1", ""},
    {"HostileHugeTotal", Device::In, "--hostile huge_total:1", ""},
    {"HostileBytesRecordedOverflow", Device::In, "--hostile bytes_recorded_overflow:1", ""},
    {"HostileSpuriousWomDone", Device::Out, "--hostile spurious_wom_done:1", ""},
    {"BridgeRefusesAWrite", Device::Out, "", "", false, true, false, BridgeStep::WriteRefused},
    {"ChannelGoneAndNoReopen", Device::Out, "", "", false, true, false, BridgeStep::ChannelGone},
};

std::string WriteScenario(const std::string& content) {
  if (content.empty()) return {};
  std::string name = NewUnixScratchFolder("zelfault") + "/scenario.json";
  std::ofstream(WindowsPathOf(name)) << content;
  return name;
}

void InjectBridgeStep(BridgeStep step) {
  if (step == BridgeStep::WriteRefused) InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED, 1);
  if (step == BridgeStep::ChannelGone) {
    InjectBridgeFault(BridgeFault::WriteFails, ERROR_PIPE_NOT_CONNECTED, -1);
    InjectBridgeFault(BridgeFault::ReadFails, ERROR_PIPE_NOT_CONNECTED, -1);
    InjectBridgeFault(BridgeFault::OpenFails, ERROR_DEVICE_NOT_CONNECTED, -1);
  }
}

// Two queries from a second application thread, while the buffers are out.
HANDLE StartQueries(Application& app) {
  return CreateThread(
      nullptr, 0,
      [](LPVOID p) WINAPI -> DWORD {
        auto& a = *static_cast<Application*>(p);
        DWORD value = 0;
        a.Query(a.device() == Device::In ? WIDM_GETVORLEVEL : WODM_GETSPEED, &value);
        a.Query(a.device() == Device::In ? WIDM_GETBUFFERSIZE : WODM_GETTONE, &value);
        return 0;
      },
      &app, 0, nullptr);
}

void JoinQueries(HANDLE queries) {
  if (!queries) return;
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(queries, 2 * kQueryLimitMs));
  CloseHandle(queries);
}

// One batch of buffers out and, for recording, started; waits until the
// batch is settled.
void Stream(Application& app, size_t n) {
  app.Queue(n, kBufferBytes);
  if (app.device() == Device::In) app.Start();
}

void ExpectCallsInTime(Application& app) {
  EXPECT_LE(app.Longest("open"), kOpenLimitMs);
  EXPECT_LE(app.Longest("close"), kCloseLimitMs);
  EXPECT_LE(app.Longest("query"), kQueryLimitMs);
  EXPECT_LE(app.Longest("buffer"), kBufferLimitMs);
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  TestLog log;
};

TEST_P(FaultMatrix, EveryHeaderComesBackCallsEndInTimeAndTheDeviceOpensAgain) {
  const FaultCase& row = GetParam();
  std::string scenario = WriteScenario(row.scenario);
  ClientProcess client("--fast " + row.client + (scenario.empty() ? "" : " --scenario " + scenario));
  ASSERT_TRUE(client.Started());
  Application app(row.device);
  ASSERT_TRUE(app.Loaded());
  ASSERT_EQ(1, app.Load());

  MMRESULT opened = app.Open();
  if (row.openFails) {
    EXPECT_NE(MMSYSERR_NOERROR, opened);
  } else {
    ASSERT_EQ(MMSYSERR_NOERROR, opened);
    Stream(app, kBatch);
    HANDLE queries = row.queries ? StartQueries(app) : nullptr;
    app.WaitUntilSettled(5000);
    JoinQueries(queries);
    InjectBridgeStep(row.bridge);
    Stream(app, kBatch);
    queries = row.queries ? StartQueries(app) : nullptr;
    EXPECT_TRUE(app.WaitUntilSettled()) << app.Book().Describe();
    JoinQueries(queries);
    EXPECT_EQ(MMSYSERR_NOERROR, app.Close());
    InjectBridgeFault(BridgeFault::Clear);

    Verdict v = app.Book();
    EXPECT_EQ(0u, v.duplicates) << v.Describe();
    EXPECT_EQ(0u, v.unknown) << v.Describe();
    EXPECT_TRUE(v.missing == 0 || v.errors > 0) << "a header the application waits for in vain: " << v.Describe();
    if (row.expectError) {
      EXPECT_GT(v.errors, 0u) << v.Describe();
    }
  }
  ExpectCallsInTime(app);

  // The device works again: the bridge reconnects to the same client, which
  // serves it as a new connection where its fault is spent or not armed. A
  // second application of the same loaded module keeps its own book.
  Application again(row.device);
  ASSERT_EQ(MMSYSERR_NOERROR, again.Open()) << "reopen after " << row.name;
  Stream(again, 3);
  EXPECT_TRUE(again.WaitUntilSettled(10000));
  EXPECT_EQ(MMSYSERR_NOERROR, again.Close());
  Verdict v = again.Book();
  EXPECT_EQ(0u, v.missing + v.duplicates + v.unknown + v.errors) << "the reopened device: " << v.Describe();
  ExpectCallsInTime(again);
  EXPECT_EQ(1, app.Free());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

class ChannelLost : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  TestLog log;
};

// The channel goes while a query of the application's meter thread waits
// for its answer: the receiver thread ends the device as the channel comes
// back and signals as it ends, and the waiting query takes that signal. The
// close that follows has no acknowledgement to wait for (before: it waited
// 30 s for one and 30 s more, so a dictation application reopened a minute
// late).
TEST_F(ChannelLost, WhileAQueryWaitsTheCloseAfterItDoesNotWaitForAnAcknowledgement) {
  std::string scenario = WriteScenario(Drop("REMOTEWODM_GETSPEED"));
  ClientProcess client("--fast --scenario " + scenario);
  ASSERT_TRUE(client.Started());
  Application app(Device::Out);
  ASSERT_EQ(1, app.Load());
  ASSERT_EQ(MMSYSERR_NOERROR, app.Open());
  DWORD speed = 0;
  app.Query(WODM_GETSPEED, &speed);
  EXPECT_TRUE(app.WaitForCallback(WOM_ERR)) << "the lost device is not reported";
  EXPECT_EQ(MMSYSERR_NOERROR, app.Close());
  EXPECT_LT(app.Longest("close"), kAnswerWaitMs) << "the close waited for an acknowledgement";
  ExpectCallsInTime(app);
  Application again(Device::Out);
  ASSERT_EQ(MMSYSERR_NOERROR, again.Open());
  Stream(again, 3);
  EXPECT_TRUE(again.WaitUntilSettled(10000));
  EXPECT_EQ(MMSYSERR_NOERROR, again.Close());
  // The new connection's client acknowledged the close of the ended device;
  // that acknowledgement is not the answer of the format query or the open
  // after it, and nothing is left over for the new receiver thread.
  EXPECT_FALSE(log.Contains("Wrong answer in Wave Open"));
  EXPECT_FALSE(log.Contains("default => shalt not be"));
  EXPECT_EQ(1, app.Free());
}

}  // namespace
