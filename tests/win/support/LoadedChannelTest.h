// A loaded channel: the record's objects created and the channel open to a
// peer in the test process, whose connection the case holds. The driver is
// freed after the case.
#pragma once

#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>

#include <memory>

#include "BridgeFaults.h"
#include "CallbackRecorder.h"
#include "DeviceLife.h"
#include "INIT.h"
#include "TestLog.h"

class LoadedChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceLoaded();
    ASSERT_TRUE(InitRemoteChannel());
    client = peer.Accept();
    ASSERT_NE(nullptr, client);
    CallbackRecorder::Instance().Clear();
  }
  void TearDown() override {
    InjectBridgeFault(BridgeFault::Clear);
    DrvFree();
  }

 public:
  TestLog log;
  LoopbackPeer peer;
  std::unique_ptr<PeerConnection> client;
};
