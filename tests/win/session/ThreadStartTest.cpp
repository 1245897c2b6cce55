// An open the client has accepted, whose receiver thread cannot be started.
// The thread's start is replaced at link time (the system gives no way to make
// it fail on demand).
#include "SessionFixture.h"
#include "WAVECUST.h"

extern "C" HANDLE __wrap__Z21CreateRemoteSrvThreadPv(void*) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

namespace {

class ThreadStart : public SessionTest {};

// The client is told that its device is not used, and its acknowledgement is
// read by the open: left on the channel, it would be taken for the reply to
// the next request.
TEST_F(ThreadStart, FailedStartClosesTheClientsDeviceAndReadsItsAcknowledgement) {
  HANDLE opener = StartOpen(1);
  AnswerOpen();
  auto close = client->ReadExact(ZELREMOTECLOSE::kWireSize);
  ASSERT_EQ(ZELREMOTECLOSE::kWireSize, close.size());
  EXPECT_EQ(REMOTE_CLOSE, GetWireU16(close.data()));
  SendToDriver({REMOTE_CLOSE, 0});
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_NOMEM), FinishOpen(opener));
  EXPECT_TRUE(log.Contains("Error creating RemoteSrvThread"));
  EXPECT_FALSE(DeviceIsOpen());
  EXPECT_TRUE(ChannelSemaphoreFree());
  EXPECT_TRUE(CallbackRecorder::Instance().Calls().empty()) << "no open, no callback";

  // The next exchange gets its own reply.
  HANDLE asker = CreateThread(
      nullptr, 0,
      [](LPVOID) WINAPI -> DWORD {
        DWORD speed = 0;
        return WaveGetSpeed(&speed) == MMSYSERR_NOERROR ? speed : 0xFFFFFFFF;
      },
      nullptr, 0, nullptr);
  auto request = client->ReadExact(ZELREMOTEVALUE::kWireSize);
  ASSERT_EQ(REMOTEWODM_GETSPEED, GetWireU16(request.data()));
  ZELREMOTEVALUE reply;
  reply.wMessageId = REMOTEWODM_GETSPEED;
  reply.dwValue = 42;
  SendToDriver(Bytes(reply));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(asker, 15000));
  DWORD speed = 0;
  GetExitCodeThread(asker, &speed);
  CloseHandle(asker);
  EXPECT_EQ(42u, speed);
}

}  // namespace
