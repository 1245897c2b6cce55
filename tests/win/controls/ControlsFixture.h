// The driver's objects created and its channel open to a peer in the test
// process, as after a load, for calling the controls directly.
#pragma once

#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BridgeFaults.h"
#include "DeviceLife.h"
#include "INIT.h"
#include "RemoteInstance.h"
#include "SpeedMarker.h"
#include "TestLog.h"
#include "WAVECUST.h"

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceLoaded();
    ASSERT_TRUE(InitRemoteChannel());
    client = peer.Accept();
    ASSERT_NE(nullptr, client);
  }
  void TearDown() override {
    InjectBridgeFault(BridgeFault::Clear);
    DrvFree();
  }

  // The peer's next message, which must be exactly these bytes, and nothing behind it.
  void ExpectSent(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(bytes, client->ReadExact(bytes.size()));
    ExpectMarkerNext("one message only");
  }
  void ExpectNothingSent() { ExpectMarkerNext("nothing sent"); }

  // The speed marker sent after the call under test, with any injected fault
  // cleared first, must be what the peer reads next.
  void ExpectMarkerNext(const char* what) {
    InjectBridgeFault(BridgeFault::Clear);
    ASSERT_EQ(static_cast<MMRESULT>(MMSYSERR_NOERROR), WaveSetSpeed(kMarkerSpeed));
    EXPECT_EQ(SpeedMarker(), client->ReadExact(SpeedMarker().size())) << what;
  }

  // Lines of the operation's own source file.
  std::vector<std::string> ControlTexts() const { return log.TextsFrom("MCI/MavroServerExtensionLib/WAVECUST.cpp"); }

  TestLog log;
  LoopbackPeer peer;
  std::unique_ptr<PeerConnection> client;
};
