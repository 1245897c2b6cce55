// A host that unloads the plug-in while a device is still open, buffers
// queued and the client still sending: once DRV_FREE has returned no thread
// of the driver runs, nobody is called back, the channel is not opened again,
// and the module can be freed at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "E2eSupport.h"
#include "ModuleThreads.h"
#include "RegistrySandbox.h"

namespace {

struct UnloadCase {
  const char* name;
  UINT deviceType;
};

std::ostream& operator<<(std::ostream& out, const UnloadCase& c) { return out << c.name; }

class Unload : public ::testing::TestWithParam<UnloadCase> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_P(Unload, FreeWithTheDeviceOpenEndsEveryDriverThreadAndCallsNobody) {
  const UnloadCase& c = GetParam();
  // A client that keeps time: it records and plays at the format's pace.
  ClientProcess client("--record-signal tone");
  ASSERT_TRUE(client.Started());
  auto device = std::make_unique<DirectDevice>(c.deviceType);
  ASSERT_TRUE(device->Load());
  HMODULE module = device->driver.Handle();
  ASSERT_EQ(0u, device->Open(Pcm(16000)));
  for (int i = 0; i < 4; ++i) device->Add(3200);  // 100 ms each
  if (c.deviceType == 1) {
    ASSERT_EQ(0u, device->Start());
    ASSERT_TRUE(device->WaitForReturns(1)) << "recording runs";
  }
  ASSERT_EQ(2u, ThreadsStartedIn(module)) << "the receiver thread and the callback delivery thread run";
  ASSERT_LT(device->Returns().size(), 4u) << "buffers are still queued";

  EXPECT_EQ(1, device->driver.DriverProc(DRV_FREE));
  size_t callsAtFree = CallbackRecorder::Instance().Calls().size();
  EXPECT_EQ(0u, ThreadsStartedIn(module)) << "no thread of the driver runs after DRV_FREE";
  EXPECT_TRUE(client.WaitForTranscript({"\"dir\":\"s->c\"", "\"name\":\"REMOTE_CLOSE\""}))
      << "the client closes its device";
  EXPECT_EQ(1u, client.TranscriptWith({"\"event\":\"accepted\""}).size()) << "the channel is not opened again";

  device.reset();  // a second DRV_FREE, then FreeLibrary
  EXPECT_EQ(nullptr, GetModuleHandleA("ZELMAVROVMWareHorizonSrv.dll"));
  EXPECT_EQ(callsAtFree, CallbackRecorder::Instance().Calls().size()) << "no callback after DRV_FREE";
}

INSTANTIATE_TEST_SUITE_P(DeviceOpen, Unload, ::testing::Values(UnloadCase{"Recording", 1}, UnloadCase{"Playing", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
