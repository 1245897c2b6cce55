// The driver loaded by name and DRV_LOAD done, with its channel open to a
// peer in the test process that has read the load announcement.
#pragma once

#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>

#include <mmddk.h>

#include <memory>
#include <string>
#include <vector>

#include "DriverModule.h"
#include "RegistrySandbox.h"
#include "SpeedMarker.h"
#include "TestLog.h"
#include "WAVECUST.h"

enum class Entry { Wid, Wod };

// The high half of a pointer-sized parameter, which narrowing cuts and logs.
// A 32-bit process has none: there the same cases pass the value whole and
// nothing is ever logged.
constexpr DWORD_PTR kHigh = static_cast<DWORD_PTR>(0x100000000ull);
constexpr bool kNarrowingCuts = kHigh != 0;

inline bool IsDispatchTrace(const LogLine& line, const std::string& text) {
  return line.level == "TRACE" && line.module == "MavroServerExtensionLib" &&
         line.file == "MCI/MavroServerExtensionLib/WAVEPROC.cpp" && line.text == text;
}
inline bool IsTruncation(const LogLine& line) {
  return line.level == "ERROR" && line.module == "MavroServerExtensionLib" && line.file == "MCI/convert.cpp" &&
         line.text == "DWordPtr_to_DWord, truncating data";
}
inline size_t Truncations(const std::vector<LogLine>& lines) {
  size_t n = 0;
  for (auto& line : lines) n += IsTruncation(line);
  return n;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The load creates the settings keys afresh with their defaults.
    RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kVolumeControlKey);
    RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kAudioKey);
    ASSERT_TRUE(driver.Loaded());
    ASSERT_EQ(1, driver.DriverProc(DRV_LOAD));
    client = peer.Accept();
    ASSERT_NE(nullptr, client);
    ASSERT_EQ((std::vector<uint8_t>{99, 0}), client->ReadExact(2)) << "REMOTE_LOAD";
    mark_ = log.Lines().size();
  }
  void TearDown() override { driver.DriverProc(DRV_FREE); }

  DWORD Send(Entry entry, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR p2) {
    return entry == Entry::Wid ? driver.Wid(msg, user, p1, p2) : driver.Wod(msg, user, p1, p2);
  }
  // Lines logged since the load, or since the last call of this.
  std::vector<LogLine> NewLines() {
    auto lines = log.Lines();
    std::vector<LogLine> fresh(lines.begin() + std::min(mark_, lines.size()), lines.end());
    mark_ = lines.size();
    return fresh;
  }
  void ExpectSent(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(bytes, client->ReadExact(bytes.size()));
    ExpectMarkerNext("one message only");
  }
  void ExpectNothingSent() { ExpectMarkerNext("nothing sent"); }

  // The speed marker sent through the wave-out entry after the call under
  // test must be what the peer reads next; its log lines are not the call's.
  void ExpectMarkerNext(const char* what) {
    ASSERT_EQ(static_cast<DWORD>(MMSYSERR_NOERROR), driver.Wod(WODM_SETSPEED, 0, kMarkerSpeed, 0));
    EXPECT_EQ(SpeedMarker(), client->ReadExact(SpeedMarker().size())) << what;
    mark_ = log.Lines().size();
  }

  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  LoopbackPeer peer;
  DriverModule driver;
  std::unique_ptr<PeerConnection> client;

 private:
  size_t mark_ = 0;
};
