// A client that goes away while a device is open: the application hears of
// it at once, not when a client is back. Every header comes back exactly
// once (those the client never finished with bit 31), then WIM_ERR/WOM_ERR
// (and WOM_RTV), whatever the application was doing; the close returns at
// once, and the next open works as soon as a client listens again.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "DriverContract.h"
#include "E2eSupport.h"
#include "RegistrySandbox.h"
#include "Stopwatch.h"

namespace {

// What the application is in the middle of when the client goes.
enum class Doing { Streaming, AskingAQuery, Closing, InACallback };

struct LostCase {
  const char* name;
  UINT deviceType;
  Doing doing;
  const char* clientOptions;
};

std::ostream& operator<<(std::ostream& out, const LostCase& c) { return out << c.name; }

// Far longer than anything the driver does at once, far shorter than the
// waits of an exchange that nobody answers (30 s).
constexpr DWORD kToldAtOnceMs = 5000;

bool WaitForMessage(UINT message, DWORD timeoutMs) {
  Stopwatch clock;
  while (clock.ElapsedMs() < timeoutMs) {
    auto messages = CallbackRecorder::Instance().Messages();
    if (std::find(messages.begin(), messages.end(), message) != messages.end()) return true;
    Sleep(5);
  }
  return false;
}

// A call of the driver on a thread of its own, as a second application
// thread makes it; its result once it has returned.
class BackgroundCall {
 public:
  explicit BackgroundCall(std::function<MMRESULT()> call) : call_(std::move(call)) {
    thread_ = CreateThread(nullptr, 0, &BackgroundCall::Run, this, 0, nullptr);
  }
  ~BackgroundCall() {
    WaitForSingleObject(thread_, 60000);
    CloseHandle(thread_);
  }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;
  bool Returned(DWORD timeoutMs) { return WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0; }
  MMRESULT Result() const { return result_; }

 private:
  static DWORD WINAPI Run(LPVOID p) {
    auto self = static_cast<BackgroundCall*>(p);
    self->result_ = self->call_();
    return 0;
  }
  std::function<MMRESULT()> call_;
  HANDLE thread_;
  MMRESULT result_ = 0xFFFF;
};

size_t CountOf(UINT message) {
  auto messages = CallbackRecorder::Instance().Messages();
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

class LostClient : public ::testing::TestWithParam<LostCase> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_P(LostClient, TheApplicationIsToldAtOnceAndOpensAgainWhenAClientIsBack) {
  const LostCase& c = GetParam();
  auto client = std::make_unique<ClientProcess>(c.clientOptions);
  ASSERT_TRUE(client->Started());
  DirectDevice device(c.deviceType);
  ASSERT_TRUE(device.Load());
  ASSERT_EQ(0u, device.Open(Pcm(16000)));
  // The first buffer's callback is still running when the client goes.
  if (c.doing == Doing::InACallback) CallbackRecorder::Instance().HoldNext(c.deviceType == 1 ? WIM_DATA : WOM_DONE);
  for (int i = 0; i < 4; ++i) device.Add(c.deviceType == 1 ? 3200 : 32000);  // 100 ms or 1 s each
  if (c.deviceType == 1) {
    ASSERT_EQ(0u, device.Start());
  }
  if (c.doing == Doing::InACallback) {
    ASSERT_TRUE(CallbackRecorder::Instance().WaitUntilHeld(10000));
  } else if (c.deviceType == 1) {
    ASSERT_TRUE(device.WaitForReturns(1)) << "recording runs";
  }
  ASSERT_LT(device.Returns().size(), 4u) << "buffers are still queued";

  std::unique_ptr<BackgroundCall> inFlight;
  DWORD value = 0;
  if (c.doing == Doing::AskingAQuery) {
    // The client answers late: the query waits for the receiver thread.
    inFlight = std::make_unique<BackgroundCall>([&device, &value] {
      return static_cast<MMRESULT>(device.Message(WIDM_GETVORLEVEL, reinterpret_cast<DWORD_PTR>(&value)));
    });
    ASSERT_TRUE(WaitForMessages(*client, "s->c", "REMOTEWIDM_GETVORLEVEL", 1));
  } else if (c.doing == Doing::Closing) {
    // The client never acknowledges: the close waits for the receiver thread.
    inFlight = std::make_unique<BackgroundCall>([&device] { return device.Close(); });
    ASSERT_TRUE(WaitForMessages(*client, "s->c", "REMOTE_CLOSE", 1));
  }

  // A device being closed ends with its close callback; an open one hears
  // of the loss.
  UINT told =
      c.doing == Doing::Closing ? (c.deviceType == 1 ? WIM_CLOSE : WOM_CLOSE) : (c.deviceType == 1 ? WIM_ERR : WOM_ERR);
  client->Stop();
  // The application hears of it once its callback returns.
  if (c.doing == Doing::InACallback) CallbackRecorder::Instance().ReleaseHeld();
  EXPECT_TRUE(WaitForMessage(told, kToldAtOnceMs)) << "told while the client is still gone";
  EXPECT_TRUE(device.WaitForReturns(4, 1000)) << "every header is back";
  auto calls = CallbackRecorder::Instance().Calls();
  size_t unfinished = 0;
  for (const RecordedCallback& call : calls)
    if (device.IndexOf(call.param1) >= 0 && (call.headerFlags & 0x80000000u)) ++unfinished;
  // A client asked to close may hand its buffers back first.
  if (c.doing != Doing::Closing) {
    EXPECT_GT(unfinished, 0u) << "the headers the client never finished carry bit 31";
  }
  if (c.deviceType == 2 && c.doing != Doing::Closing) {
    EXPECT_TRUE(WaitForMessage(WOM_RTV, 1000));
  }

  if (inFlight) {
    EXPECT_TRUE(inFlight->Returned(kToldAtOnceMs)) << "the call in flight does not wait for the client's return";
    EXPECT_EQ(0u, inFlight->Result());
    inFlight.reset();
  }
  Stopwatch closing;
  EXPECT_EQ(0u, device.Close());
  EXPECT_LT(closing.ElapsedMs(), kToldAtOnceMs) << "a close after the loss returns at once";
  if (c.doing == Doing::Closing) {
    EXPECT_EQ(1u, CountOf(c.deviceType == 1 ? WIM_CLOSE : WOM_CLOSE));
  }
  auto returns = device.Returns();
  std::sort(returns.begin(), returns.end());
  EXPECT_EQ((std::vector<long>{0, 1, 2, 3}), returns) << "each header back exactly once";

  // A client is back (one that acknowledges its close): the next open works.
  ClientProcess again("--record-signal tone");
  ASSERT_TRUE(again.Started());
  CallbackRecorder::Instance().Clear();
  EXPECT_EQ(0u, device.Open(Pcm(16000)));
  EXPECT_EQ(0u, device.Close());
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheDeviceIsOpen, LostClient,
    ::testing::Values(LostCase{"Recording", 1, Doing::Streaming, "--record-signal tone"},
                      LostCase{"Playing", 2, Doing::Streaming, "--record-signal tone"},
                      LostCase{"RecordingWithAQueryInFlight", 1, Doing::AskingAQuery,
                               "--record-signal tone --reply-delay 3000"},
                      LostCase{"RecordingWhileClosing", 1, Doing::Closing, "--record-signal tone --no-close-ack"},
                      LostCase{"PlayingWhileClosing", 2, Doing::Closing, "--record-signal tone --no-close-ack"},
                      LostCase{"RecordingInACallback", 1, Doing::InACallback, "--record-signal tone"},
                      LostCase{"PlayingInACallback", 2, Doing::InACallback, "--record-signal tone"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
