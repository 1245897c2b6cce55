// The queued-header list under ThreadSanitizer: application threads append
// headers while a receiver thread hands them back as the client completes
// them and another thread flushes the list as a failed send does. Whatever
// the interleaving, every header comes back exactly once and no access races.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "DeviceStates.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"

namespace {

constexpr int kAppenders = 3;
constexpr int kHeadersPerAppender = 3000;
constexpr int kHeaders = kAppenders * kHeadersPerAppender;

// Counts each header's returns; dwUser of a header is its index.
struct CountingEffects final : ReceiveEffects {
  explicit CountingEffects(std::vector<std::atomic<int>>& returns) : returns(returns) {}
  void Notify(uint32_t message, uintptr_t param1) override {
    if (message == kCallbackWomDone || message == kCallbackWimData)
      ++returns[reinterpret_cast<ZELWAVEHDR*>(param1)->dwUser];
    else
      ++notices;
  }
  void SignalGetMsgEvent() override {}
  std::vector<std::atomic<int>>& returns;
  std::atomic<int> notices{0};
};

struct Completion {
  const char* name;
  uint32_t deviceType;
  std::vector<uint8_t> message;  // what the client sends for one finished buffer
};

std::vector<uint8_t> WomDone() {
  ZELREMOTEWOMDONE done;
  done.dwFlags = 0xFFFFFFFF;
  auto bytes = Encode(done);
  return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> ShortCompletion() {
  ZELREMOTEWIMDATASHORT done;
  done.dwFlags = 1;
  auto bytes = Encode(done);
  return {bytes.begin(), bytes.end()};
}

std::ostream& operator<<(std::ostream& out, const Completion& c) { return out << c.name; }

class HeaderListRace : public ::testing::TestWithParam<Completion> {
 protected:
  void SetUp() override {
    DiscardQueuedState();
    ClearRemoteInstance();
    EnterOpenDevice();
    zelRemoteInstance.dwCallback = 1;
    zelRemoteInstance.uDeviceType = GetParam().deviceType;
    headers.resize(kHeaders);
    for (int i = 0; i < kHeaders; ++i) {
      memset(&headers[i], 0, sizeof headers[i]);
      headers[i].dwUser = static_cast<uintptr_t>(i);
      headers[i].dwBufferLength = 0;
    }
  }
  void TearDown() override { DiscardQueuedState(); }

  void Append(int index) { EXPECT_TRUE(EnqueueWavHdr(&headers[index])); }

  std::vector<ZELWAVEHDR> headers;
};

TEST_P(HeaderListRace, EveryHeaderReturnsOnceWhileAppendsCompletionsAndFlushesOverlap) {
  std::vector<std::atomic<int>> returns(kHeaders);
  CountingEffects effects(returns);
  std::atomic<int> appendersDone{0};
  const std::vector<uint8_t>& completion = GetParam().message;

  std::vector<std::thread> appenders;
  for (int a = 0; a < kAppenders; ++a)
    appenders.emplace_back([&, a] {
      for (int i = 0; i < kHeadersPerAppender; ++i) Append(a * kHeadersPerAppender + i);
      ++appendersDone;
    });
  // The receiver thread: one completion after another, as the client sends them.
  std::thread receiver([&] {
    while (appendersDone < kAppenders)
      HandleReceivedMessages(completion.data(), static_cast<uint32_t>(completion.size()), effects);
  });
  // A failed send on yet another application thread, now and then.
  std::thread flusher([&] {
    while (appendersDone < kAppenders) {
      ReturnQueuedHeadersWithError(nullptr, effects);
      std::this_thread::yield();
    }
  });
  for (auto& t : appenders) t.join();
  receiver.join();
  flusher.join();
  ReturnQueuedHeadersWithError(nullptr, effects);

  int lost = 0, doubled = 0;
  for (int i = 0; i < kHeaders; ++i) {
    if (returns[i] == 0) ++lost;
    if (returns[i] > 1) ++doubled;
  }
  EXPECT_EQ(0, lost);
  EXPECT_EQ(0, doubled);
  EXPECT_TRUE(SnapshotWavHdrList().headers.empty());
  EXPECT_GT(effects.notices.load(), 0) << "each flush ends with the device's error notification";
}

INSTANTIATE_TEST_SUITE_P(Completions, HeaderListRace,
                         ::testing::Values(Completion{"PlaybackDone", kDeviceWaveOut, WomDone()},
                                           Completion{"RecordShortCompletion", kDeviceWaveIn, ShortCompletion()}),
                         [](const ::testing::TestParamInfo<Completion>& info) { return info.param.name; });

}  // namespace
