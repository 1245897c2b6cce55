// Queries from several application threads at once, while another thread
// opens and closes the device: with the device closed each query reads its
// reply itself, with the device open the receiver thread reads it. The client
// answers every query id with a value of its own, so an answer that reached
// the wrong caller, or a caller that returned before its answer, shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "RegistrySandbox.h"
#include "WaveMessages.h"

namespace {

struct Asked {
  UINT deviceType;  // 1 wave in, 2 wave out
  UINT message;
  DWORD expected;
  bool count;  // the device count, the call's result
};

const Asked kAsked[] = {
    {2, WODM_GETSPEED, 51, false},    {2, WODM_GETTONE, 52, false},  {1, WIDM_GETVORLEVEL, 53, false},
    {1, WIDM_GETEOSLEVEL, 54, false}, {1, WIDM_GETNUMDEVS, 3, true}, {2, WODM_GETNUMDEVS, 4, true},
};
const char* const kClient =
    "--fast --speed 51 --tone 52 --vor-level 53 --eos-level 54 --eos-time 1055 --wave-in-devices 3 "
    "--wave-out-devices 4";
constexpr int kRounds = 30;
constexpr int kOpenCycles = 15;

struct Asker {
  DirectDevice* device;
  const Asked* asked;
  int failed = 0;
  std::vector<DWORD> wrong;
};

DWORD WINAPI Ask(LPVOID p) {
  auto a = static_cast<Asker*>(p);
  const DriverModule& driver = a->device->driver;
  for (int i = 0; i < kRounds; ++i) {
    DWORD value = 0;
    DWORD result;
    if (a->asked->count) {
      value = a->asked->deviceType == 1 ? driver.Wid(a->asked->message) : driver.Wod(a->asked->message);
      result = MMSYSERR_NOERROR;
    } else if (a->asked->deviceType == 1) {
      result = driver.Wid(a->asked->message, 0, reinterpret_cast<DWORD_PTR>(&value));
    } else {
      result = driver.Wod(a->asked->message, 0, reinterpret_cast<DWORD_PTR>(&value));
    }
    if (result != MMSYSERR_NOERROR)
      ++a->failed;
    else if (value != a->asked->expected)
      a->wrong.push_back(value);
  }
  return 0;
}

struct Opener {
  DirectDevice* device;
  int failedOpens = 0;
};

DWORD WINAPI OpenAndClose(LPVOID p) {
  auto o = static_cast<Opener*>(p);
  for (int i = 0; i < kOpenCycles; ++i) {
    if (o->device->Open(Pcm(16000)) != MMSYSERR_NOERROR) {
      ++o->failedOpens;
      continue;
    }
    o->device->Close();
  }
  return 0;
}

TEST(ConcurrentQueries, EveryCallerGetsItsOwnAnswerWhileAnotherThreadOpensAndCloses) {
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  ClientProcess client(kClient);
  ASSERT_TRUE(client.Started());
  DirectDevice device(1);
  ASSERT_TRUE(device.Load());

  std::vector<Asker> askers;
  for (const Asked& asked : kAsked) askers.push_back(Asker{&device, &asked, 0, {}});
  Opener opener{&device};
  std::vector<HANDLE> threads;
  threads.push_back(CreateThread(nullptr, 0, OpenAndClose, &opener, 0, nullptr));
  for (Asker& a : askers) threads.push_back(CreateThread(nullptr, 0, Ask, &a, 0, nullptr));
  for (HANDLE t : threads) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 120000));
    CloseHandle(t);
  }

  EXPECT_EQ(0, opener.failedOpens) << "an open lost its reply to a query";
  for (const Asker& a : askers) {
    EXPECT_EQ(0, a.failed) << "message " << a.asked->message;
    std::string seen;
    for (DWORD v : a.wrong) seen += std::to_string(v) + " ";
    EXPECT_TRUE(a.wrong.empty()) << "message " << a.asked->message << " expected " << a.asked->expected << ", got "
                                 << seen;
  }
  std::vector<UINT> opens, closes;
  for (UINT m : CallbackRecorder::Instance().Messages()) {
    if (m == WIM_OPEN) opens.push_back(m);
    if (m == WIM_CLOSE) closes.push_back(m);
  }
  EXPECT_EQ(static_cast<size_t>(kOpenCycles), opens.size());
  EXPECT_EQ(static_cast<size_t>(kOpenCycles), closes.size());
}

}  // namespace
