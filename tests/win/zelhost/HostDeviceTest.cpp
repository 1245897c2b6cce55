// What the host hands the plug-in at an open (WAVEOPENDESC, flags with the
// application's callback type) and how it judges the callbacks that come
// back through winmm's DriverCallback. The plug-in here is a small stand-in
// of this test, because duplicate, foreign and flushed returns cannot be
// had from the real one on demand.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "AppLock.h"
#include "HostDevice.h"
#include "WaveFormats.h"

// Drives a HostDevice against a fake plug-in and checks what crosses between them in both
// directions. A call that the device passes on lands in StandInWid, which records its arguments in
// the global g and answers as g tells it to. Callbacks go the other way: CallBack sends them
// through DriverCallback to the host, whose reports gather in the fixture's vector under a mutex.
// CallBack takes its target from g.desc and g.flags, so an open has to come first.
extern "C" BOOL WINAPI DriverCallback(DWORD_PTR, DWORD, HDRVR, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR);

namespace {

// The stand-in plug-in's state: what it was given, and how to answer.
struct StandIn {
  WAVEOPENDESC desc{};
  WAVEFORMATEX formatSeen{};
  DWORD flags = 0;
  DWORD_PTR openUser = 0;
  DWORD_PTR lastUser = 0;
  std::vector<WAVEHDR*> queued;
  DWORD addBufferResult = MMSYSERR_NOERROR;
  bool flushOnFailure = false;
  bool open = false;
  // Format queries.
  WAVEOPENDESC queryDesc{};
  WAVEFORMATEX queryFormatSeen{};
  DWORD queryFlags = 0;
  DWORD_PTR queryUser = 0;
  DWORD queryResult = MMSYSERR_NOERROR;
  // While a buffer is handed in: a callback from another thread, waited for
  // up to this long (0: none).
  DWORD otherThreadCallbackWaitMs = 0;
  bool otherThreadCallbackCameIn = false;
  HANDLE otherThread = nullptr;  // the test waits for it and closes it
} g;

// The high word of the open flags is the DCB_* type: CALLBACK_FUNCTION is 0x00030000, so HIWORD
// gives 3, DCB_FUNCTION. For DCB_EVENT winmm only sets the event, and message and param1 do not
// reach the host.
void CallBack(UINT message, DWORD_PTR param1) {
  DriverCallback(g.desc.dwCallback, HIWORD(g.flags), reinterpret_cast<HDRVR>(g.desc.hWave), message, g.desc.dwInstance,
                 param1, 0);
}

DWORD StandInWid(UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
  g.lastUser = user;
  switch (message) {
    case WIDM_OPEN: {
      // Tested before g.open, so a query works while the device is open and leaves g.desc, g.flags
      // and g.open as they were.
      if (param2 & WAVE_FORMAT_QUERY) {
        // Writes into whatever it was given, so the test sees whose
        // structures those were.
        g.queryUser = user;
        // Differs from the 0x1234 of a real open, so a host that mixed up the two instance words
        // would show it in lastUser.
        if (user) *reinterpret_cast<DWORD_PTR*>(user) = 0x5678;
        auto* desc = reinterpret_cast<WAVEOPENDESC*>(param1);
        g.queryDesc = *desc;
        g.queryFlags = static_cast<DWORD>(param2);
        auto* format = reinterpret_cast<WAVEFORMATEX*>(desc->lpFormat);
        g.queryFormatSeen = *format;
        format->nSamplesPerSec = 8000;
        desc->uMappedDeviceID = 9;
        return g.queryResult;
      }
      // A second open of the open device succeeds and changes nothing.
      if (g.open) return MMSYSERR_NOERROR;
      g.open = true;
      g.openUser = user;
      if (user) *reinterpret_cast<DWORD_PTR*>(user) = 0x1234;
      // Must be stored before CallBack below, which reads g.desc and g.flags. The copy is also
      // taken before uMappedDeviceID becomes 7, so g.desc keeps the number the host passed, 2 in
      // the first test.
      g.desc = *reinterpret_cast<WAVEOPENDESC*>(param1);
      g.flags = static_cast<DWORD>(param2);
      auto* format = reinterpret_cast<WAVEFORMATEX*>(g.desc.lpFormat);
      g.formatSeen = *format;
      // The client's format comes back in the application's structures.
      format->nSamplesPerSec = 11025;
      // 11025 samples a second at two bytes each make 22050.
      format->nAvgBytesPerSec = 22050;
      reinterpret_cast<WAVEOPENDESC*>(param1)->uMappedDeviceID = 7;
      // Sent from inside the open, on the opening thread, so a function callback reaches the host
      // before Open has returned.
      CallBack(WIM_OPEN, 0);
      return MMSYSERR_NOERROR;
    }
    case WIDM_ADDBUFFER: {
      auto* header = reinterpret_cast<WAVEHDR*>(param1);
      if (g.otherThreadCallbackWaitMs) {
        auto callBack = [](void*) WINAPI -> DWORD {
          CallBack(WIM_VOR, 77);
          return 0;
        };
        g.otherThread = CreateThread(nullptr, 0, callBack, nullptr, 0, nullptr);
        // True only if the callback finished while the host was still inside its hand-in call. On
        // a timeout the thread goes on running, which is why its handle is left in g.
        g.otherThreadCallbackCameIn = WaitForSingleObject(g.otherThread, g.otherThreadCallbackWaitMs) == WAIT_OBJECT_0;
      }
      if (g.addBufferResult != MMSYSERR_NOERROR) {
        if (g.flushOnFailure) {
          header->dwFlags |= kHeaderReturnedWithError;
          CallBack(WIM_DATA, param1);
        }
        return g.addBufferResult;
      }
      g.queued.push_back(header);
      return MMSYSERR_NOERROR;
    }
    // g.desc outlives the close, so WIM_CLOSE still finds its target. Clearing open lets the next
    // WIDM_OPEN record a new description. Queued headers are not handed back here.
    case WIDM_CLOSE:
      g.open = false;
      CallBack(WIM_CLOSE, 0);
      return MMSYSERR_NOERROR;
  }
  return MMSYSERR_NOTSUPPORTED;
}

DWORD StandInWod(UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { return MMSYSERR_NOTSUPPORTED; }

class HostDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = StandIn{};
    plugin.widMessage = &StandInWid;
    plugin.wodMessage = &StandInWod;
  }
  std::vector<CallbackReport> Reports() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }
  // Polls for about five seconds at most (500 sleeps of 10 ms), then counts once more. More than n
  // reports also pass.
  bool WaitForReports(size_t n) {
    for (int i = 0; i < 500 && Reports().size() < n; ++i) Sleep(10);
    return Reports().size() >= n;
  }

  Plugin plugin;
  HeaderBook book;
  std::mutex mutex;
  std::vector<CallbackReport> reports;
  // Declared last: the report function uses mutex and reports, and the constructor takes plugin
  // and book, so they exist before the device and outlive it. The function runs on whichever
  // thread delivers the report, hence the lock.
  HostDevice device{plugin, Direction::In, book, [this](const CallbackReport& report) {
                      std::lock_guard<std::mutex> lock(mutex);
                      reports.push_back(report);
                    }};
};

TEST_F(HostDeviceTest, OpenHandsOverTheFormatAndTheApplicationsCallbackType) {
  struct Case {
    CallbackMode mode;
    DWORD callbackType;  // the high word of the flags, DriverCallback's DCB_*
  };
  for (const Case& c : {Case{CallbackMode::Function, DCB_FUNCTION}, Case{CallbackMode::Event, DCB_EVENT},
                        Case{CallbackMode::None, DCB_NULL}}) {
    SCOPED_TRACE(CallbackModeName(c.mode));
    ASSERT_EQ(MMSYSERR_NOERROR, device.Open(Pcm(22050), c.mode, WAVE_FORMAT_DIRECT, 2));
    EXPECT_EQ(c.callbackType, HIWORD(g.flags));
    EXPECT_EQ(static_cast<DWORD>(WAVE_FORMAT_DIRECT), LOWORD(g.flags));
    EXPECT_NE(nullptr, g.desc.hWave);
    EXPECT_EQ(22050u, g.formatSeen.nSamplesPerSec);
    EXPECT_EQ(16, g.formatSeen.wBitsPerSample);
    EXPECT_EQ(2u, g.desc.uMappedDeviceID);
    EXPECT_EQ(c.mode == CallbackMode::None, g.desc.dwCallback == 0);
    EXPECT_NE(0u, g.openUser) << "the driver-instance word of an open points to the host's slot";
    EXPECT_EQ(11025u, device.Format().nSamplesPerSec) << "the client's format is what the host uses";
    // The host passed 2 and the plug-in wrote 7 into the description, so the host has to read the
    // field back after the call.
    EXPECT_EQ(7u, device.MappedDeviceId());
    // Without the close, g.open would stay true and the next round's open would return early,
    // leaving g.flags and g.formatSeen from the round before.
    EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
  }
}

TEST_F(HostDeviceTest, FunctionCallbacksReportTheReturnedHeaderWhicheverThreadCallsBack) {
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(Pcm(22050), CallbackMode::Function));
  ASSERT_TRUE(WaitForReports(1));
  EXPECT_EQ(static_cast<UINT>(WIM_OPEN), Reports()[0].message);
  // DriverCallback runs a function callback directly on the calling thread, here the one inside
  // Open.
  EXPECT_EQ(GetCurrentThreadId(), Reports()[0].threadId);

  int first = book.Create(Direction::In, 64), second = book.Create(Direction::In, 64);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Queue(first));
  ASSERT_EQ(MMSYSERR_NOERROR, device.Queue(second));
  EXPECT_EQ(HostDevice::kHostRefused, device.Queue(first)) << "still queued: not sent again";
  ASSERT_EQ(2u, g.queued.size());

  DWORD receiver = 0;
  std::thread([&] {
    receiver = GetCurrentThreadId();
    g.queued[0]->dwBytesRecorded = 64;
    g.queued[0]->dwFlags = 1;
    CallBack(WIM_DATA, reinterpret_cast<DWORD_PTR>(g.queued[0]));
    CallBack(WIM_DATA, reinterpret_cast<DWORD_PTR>(g.queued[0]));  // the same header again
    CallBack(WIM_VOR, 42);
  }).join();
  // WIM_OPEN, two WIM_DATA and WIM_VOR make four, in that order.
  ASSERT_TRUE(WaitForReports(4));
  std::vector<CallbackReport> seen = Reports();
  EXPECT_EQ(static_cast<UINT>(WIM_DATA), seen[1].message);
  EXPECT_EQ(receiver, seen[1].threadId);
  EXPECT_TRUE(seen[1].carriesHeader);
  EXPECT_EQ(first, seen[1].header.id);
  EXPECT_EQ(ReturnVerdict::First, seen[1].header.verdict);
  EXPECT_EQ(64u, seen[1].header.bytesRecorded);
  EXPECT_EQ(ReturnVerdict::Duplicate, seen[2].header.verdict);
  EXPECT_EQ(WIM_VOR, seen[3].message);
  EXPECT_EQ(42u, seen[3].param1);
  // The duplicate return of first must not take second off the book as well.
  EXPECT_EQ(std::vector<int>{second}, book.Outstanding(Direction::In));
  EXPECT_EQ(0x1234u, g.lastUser) << "later messages carry the instance word the open stored";
}

TEST_F(HostDeviceTest, EventCallbacksAreSeenThroughTheEventAndTheChangedHeaders) {
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(Pcm(22050), CallbackMode::Event));
  int id = book.Create(Direction::In, 32);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Queue(id));
  ASSERT_TRUE(WaitForReports(1)) << "WIM_OPEN set the event";
  EXPECT_EQ(0u, Reports()[0].message);
  EXPECT_FALSE(Reports()[0].carriesHeader);

  // The event does not say which buffer came back, so the host has to find it by the change in the
  // header. The change therefore comes before the signal.
  g.queued[0]->dwBytesRecorded = 32;
  CallBack(WIM_DATA, reinterpret_cast<DWORD_PTR>(g.queued[0]));
  // Events coalesce, so which signal finds the change is not fixed.
  CallbackReport inferred;
  for (int i = 0; i < 500 && !inferred.inferred; ++i) {
    for (const CallbackReport& report : Reports())
      if (report.inferred) inferred = report;
    Sleep(10);
  }
  ASSERT_TRUE(inferred.inferred);
  EXPECT_EQ(static_cast<UINT>(WIM_DATA), inferred.message);
  EXPECT_EQ(id, inferred.header.id);
  EXPECT_EQ(ReturnVerdict::First, inferred.header.verdict);
  EXPECT_EQ(32u, inferred.header.bytesRecorded);
  EXPECT_TRUE(book.Outstanding(Direction::In).empty());
}

TEST_F(HostDeviceTest, ASecondOpenOfTheOpenDeviceLeavesTheFirstEventWatched) {
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(Pcm(22050), CallbackMode::Event));
  ASSERT_TRUE(WaitForReports(1));
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(Pcm(22050), CallbackMode::Event));
  int id = book.Create(Direction::In, 8);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Queue(id));
  g.queued[0]->dwBytesRecorded = 8;
  CallBack(WIM_DATA, reinterpret_cast<DWORD_PTR>(g.queued[0]));  // through the first open's event
  for (int i = 0; i < 500 && !book.Outstanding(Direction::In).empty(); ++i) Sleep(10);
  EXPECT_TRUE(book.Outstanding(Direction::In).empty());
  EXPECT_EQ(1u, book.Totals().returnedOnce);
}

TEST_F(HostDeviceTest, ARefusedBufferIsTheHostsAgainUnlessThePluginHandedItBack) {
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(Pcm(22050), CallbackMode::Function));
  g.addBufferResult = MMSYSERR_NOMEM;
  int refused = book.Create(Direction::In, 16);
  EXPECT_EQ(MMSYSERR_NOMEM, device.Queue(refused));
  EXPECT_TRUE(book.Outstanding(Direction::In).empty());
  // A refusal undoes the hand-over in the book: the header is neither outstanding nor counted.
  EXPECT_EQ(0u, book.Totals().handedOver);

  // A failed send hands every queued header back before the call returns.
  g.addBufferResult = MMSYSERR_ERROR;
  g.flushOnFailure = true;
  int flushed = book.Create(Direction::In, 16);
  EXPECT_EQ(MMSYSERR_ERROR, device.Queue(flushed));
  // Report 0 is WIM_OPEN and report 1 the flushed header; the plain refusal before it produced
  // none.
  ASSERT_TRUE(WaitForReports(2));
  CallbackReport back = Reports()[1];
  EXPECT_EQ(flushed, back.header.id);
  EXPECT_EQ(ReturnVerdict::First, back.header.verdict);
  EXPECT_NE(0u, back.header.flags & kHeaderReturnedWithError);
  BookTotals totals = book.Totals();
  // Counts only the flushed header: 1 handed over, 1 returned, 0 outstanding. It came back within
  // the failing call, so the host must not withdraw it as it does the refused one.
  EXPECT_EQ(1u, totals.handedOver);
  EXPECT_EQ(1u, totals.returnedOnce);
  EXPECT_EQ(0u, totals.outstanding);
}

TEST_F(HostDeviceTest, AFormatQueryHasADescriptionOfItsOwnAndLeavesTheOpenAlone) {
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(Pcm(22050), CallbackMode::Function));
  WAVEFORMATEX asked = Pcm(44100);
  UINT mapped = 0;
  DWORD flags = 0;
  g.queryResult = WAVERR_BADFORMAT;
  EXPECT_EQ(static_cast<DWORD>(WAVERR_BADFORMAT),
            device.Query(&asked, CallbackMode::Function, WAVE_FORMAT_DIRECT, 4, &mapped, &flags));
  EXPECT_EQ(static_cast<DWORD>(CALLBACK_FUNCTION | WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT), flags);
  EXPECT_EQ(flags, g.queryFlags);
  EXPECT_EQ(reinterpret_cast<LPWAVEFORMAT>(&asked), g.queryDesc.lpFormat) << "the caller's own format";
  EXPECT_EQ(44100u, g.queryFormatSeen.nSamplesPerSec);
  EXPECT_EQ(4u, g.queryDesc.uMappedDeviceID);
  EXPECT_EQ(g.desc.hWave, g.queryDesc.hWave);
  EXPECT_EQ(g.desc.dwCallback, g.queryDesc.dwCallback) << "the callback an open would have";
  EXPECT_EQ(g.desc.dwInstance, g.queryDesc.dwInstance);
  EXPECT_NE(0u, g.queryUser);
  EXPECT_NE(g.openUser, g.queryUser) << "an instance slot of its own";
  EXPECT_EQ(8000u, asked.nSamplesPerSec) << "what the plug-in left of the query's format";
  EXPECT_EQ(9u, mapped);

  EXPECT_EQ(11025u, device.Format().nSamplesPerSec);
  EXPECT_EQ(7u, device.MappedDeviceId());
  EXPECT_EQ(static_cast<DWORD>(CALLBACK_FUNCTION), device.OpenFlags());
  EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
  EXPECT_EQ(0x1234u, g.lastUser) << "later messages carry the open's instance word, not the query's";
}

TEST_F(HostDeviceTest, TheApplicationLockKeepsOtherCallbacksOutWhileABufferIsHandedIn) {
  AppLock lock;
  device.UseAppLock(&lock);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(Pcm(22050), CallbackMode::Function));
  ASSERT_TRUE(WaitForReports(1));
  struct Case {
    bool on;
    DWORD waitMs;  // how long the plug-in waits for the callback it started
    bool cameIn;
  };
  // Off, the callback runs during the hand-in; on, only after it, however
  // long the plug-in waits.
  for (const Case& c : {Case{false, 10000, true}, Case{true, 500, false}}) {
    SCOPED_TRACE(c.on);
    lock.Enable(c.on);
    size_t before = Reports().size();
    // The limit of 10000 can be generous because the wait ends as soon as the callback does. With
    // the lock on, the full time is spent, so it is kept to 500.
    g.otherThreadCallbackWaitMs = c.waitMs;
    ASSERT_EQ(MMSYSERR_NOERROR, device.Queue(book.Create(Direction::In, 16)));
    EXPECT_EQ(c.cameIn, g.otherThreadCallbackCameIn);
    // With the lock on, the callback can finish only after Queue has returned, so its report is
    // counted after this wait.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g.otherThread, 10000));
    CloseHandle(g.otherThread);
    ASSERT_EQ(before + 1, Reports().size());
    EXPECT_EQ(WIM_VOR, Reports().back().message);
    EXPECT_EQ(77u, Reports().back().param1);
  }
  // A callback on the thread that holds the lock (a failed send hands the
  // header back inside the call) gets in: the lock is recursive.
  g.otherThreadCallbackWaitMs = 0;
  g.addBufferResult = MMSYSERR_ERROR;
  g.flushOnFailure = true;
  int flushed = book.Create(Direction::In, 16);
  EXPECT_EQ(MMSYSERR_ERROR, device.Queue(flushed));
  EXPECT_EQ(flushed, Reports().back().header.id);
}

}  // namespace
