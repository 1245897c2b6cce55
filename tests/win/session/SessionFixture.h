// A loaded driver (record cleared, objects created, channel open to a peer in
// the test process) and the peer's side of the device open.
#pragma once

#include "LoadedChannelTest.h"  // winsock2.h before windows.h

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <memory>
#include <string>
#include <vector>

#include "BridgeFaults.h"
#include "CallbackRecorder.h"
#include "DeviceLife.h"
#include "ClientBlocks.h"
#include "INIT.h"
#include "QueuedHeaders.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "SemaphoreHold.h"
#include "Server.h"
#include "SpeedMarker.h"
#include "TestLog.h"
#include "WAVECUST.h"
#include "WAVEOPEN.h"
#include "WAVEWRIT.h"
#include "WaveFormats.h"

template <typename T>
std::vector<uint8_t> Bytes(const T& message) {
  auto a = Encode(message);
  return {a.begin(), a.end()};
}

class SessionTest : public LoadedChannelTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadedChannelTest::SetUp());
    desc.hWave = reinterpret_cast<HWAVE>(0x5150);
    desc.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&format);
    desc.dwCallback = CallbackRecorder::Callback();
    desc.dwInstance = 0xC0FFEE;
    desc.uMappedDeviceID = 7;
  }
  void TearDown() override {
    InjectBridgeFault(BridgeFault::Clear);
    if (zelRemoteInstance.hRemoteSrvThread) {
      DeviceAskReceiverToEnd();
      WaitForSingleObject(zelRemoteInstance.hRemoteSrvThread, 15000);
    }
    LoadedChannelTest::TearDown();
  }

  // The speed marker sent after the call under test must be what the peer
  // reads next: the call sent nothing more.
  void ExpectMarkerNext(const std::string& what) {
    ASSERT_EQ(static_cast<MMRESULT>(MMSYSERR_NOERROR), WaveSetSpeed(kMarkerSpeed));
    EXPECT_EQ(SpeedMarker(), client->ReadExact(SpeedMarker().size())) << what;
  }

  // Reads the open request and answers it; the reply echoes the request
  // unless told otherwise.
  ZELREMOTEOPEN AnswerOpen(uint32_t mmResult = 0, const ZELWAVEFORMAT* replyFormat = nullptr,
                           uint16_t replyId = REMOTE_OPEN) {
    ZELREMOTEOPEN request;
    auto bytes = client->ReadExact(ZELREMOTEOPEN::kWireSize);
    EXPECT_TRUE(Decode(bytes.data(), bytes.size(), request));
    ZELREMOTEOPEN reply = request;
    reply.wMessageId = replyId;
    reply.mmResult = mmResult;
    if (replyFormat) reply.wavFormat = *replyFormat;
    reply.uMappedDeviceID = 3;
    client->Write(Bytes(reply));
    return request;
  }

  // Opens the device of that type (or asks, with WAVE_FORMAT_QUERY in the
  // flags) with the peer answering; request, when given, receives what the
  // peer was sent.
  MMRESULT OpenAccepted(DWORD deviceType, DWORD flags = CALLBACK_FUNCTION, uint32_t mmResult = 0,
                        const ZELWAVEFORMAT* replyFormat = nullptr, ZELREMOTEOPEN* request = nullptr) {
    HANDLE opener = StartOpen(deviceType, flags);
    ZELREMOTEOPEN sent = AnswerOpen(mmResult, replyFormat);
    if (request) *request = sent;
    return FinishOpen(opener);
  }

  // WaveOpen of desc on a thread of its own, while the test plays the peer;
  // the thread's exit code is the open's result.
  HANDLE StartOpen(DWORD deviceType, DWORD flags = CALLBACK_FUNCTION) {
    openType_ = deviceType;
    openFlags_ = flags;
    return CreateThread(
        nullptr, 0,
        [](LPVOID p) WINAPI -> DWORD {
          auto self = static_cast<SessionTest*>(p);
          return WaveOpen(self->openType_, 0, &self->desc, self->openFlags_);
        },
        this, 0, nullptr);
  }
  // The open's result; a thread that does not end in time gives 0xFFFFFFFF.
  static MMRESULT FinishOpen(HANDLE opener, DWORD timeoutMs = 15000) {
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(opener, timeoutMs) == WAIT_OBJECT_0) GetExitCodeThread(opener, &code);
    CloseHandle(opener);
    return code;
  }

  void SendToDriver(const std::vector<uint8_t>& message) { ASSERT_TRUE(client->Write(message)); }

  bool ChannelSemaphoreFree() { return SemaphoreHold::IsFree(zelRemoteInstance.ChannelSemaphore); }

  // Closes with the peer acknowledging.
  void CloseAcknowledged(DWORD deviceType) {
    HANDLE closer = CreateThread(
        nullptr, 0,
        [](LPVOID p) WINAPI -> DWORD { return WaveClose(static_cast<DWORD>(reinterpret_cast<uintptr_t>(p))); },
        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(deviceType)), 0, nullptr);
    auto request = client->ReadExact(ZELREMOTECLOSE::kWireSize);
    EXPECT_EQ(REMOTE_CLOSE, GetWireU16(request.data()));
    SendToDriver({REMOTE_CLOSE, 0});
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closer, 15000));
    CloseHandle(closer);
  }

 public:
  WAVEFORMATEX format = Pcm(22050, 16, 1);
  WAVEOPENDESC desc{};

 private:
  DWORD openType_ = 0;
  DWORD openFlags_ = 0;
};
