// A loaded channel: the record's objects created and the channel open to a
// peer in the test process.
#pragma once

#include "LoadedChannelTest.h"  // winsock2.h before windows.h

#include "DeviceLife.h"
#include "QueuedHeaders.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "Server.h"
#include "SpeedMarker.h"
#include "TestLog.h"
#include "VMWareHorizonServerImpl.h"

class ChannelTest : public LoadedChannelTest {
 protected:
  // The speed marker sent as a command after the call under test must be
  // what this connection reads next: the call sent nothing more and the
  // channel was not replaced.
  void ExpectMarkerNext(const char* what) {
    auto marker = SpeedMarker();
    ASSERT_TRUE(SrvSendCommand(marker.data(), nullptr, static_cast<ULONG>(marker.size())));
    EXPECT_EQ(marker, client->ReadExact(marker.size())) << what;
  }

  // A peer that accepts the reopened channel (the same listener).
  std::unique_ptr<PeerConnection> AcceptReopen() { return peer.Accept(); }

  // Makes the record look like an open device with a callback function.
  // (through the life cycle's own transitions, without a receiver thread).
  void OpenDevice(DWORD deviceType) {
    ASSERT_TRUE(DeviceBeginOpening());
    zelRemoteInstance.uDeviceType = deviceType;
    zelRemoteInstance.dwCallback = CallbackRecorder::Callback();
    zelRemoteInstance.dwFlags = CallbackRecorder::kFlags;
    zelRemoteInstance.dwInstance = 0x1234;
    DeviceOpened();
  }
  void Queue(WAVEHDR* header) { ASSERT_TRUE(EnqueueWavHdr(reinterpret_cast<ZELWAVEHDR*>(header))); }
};
