// The host driver's own answers: the driver messages it keeps from the
// plug-in, the device ids, the device count, the interface queries, and the
// plug-in bound from DRV_LOAD to DRV_FREE only.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <string>
#include <vector>

#include "ClientProcess.h"
#include "DriverContract.h"
#include "DriverModule.h"
#include "E2eSupport.h"
#include "HostDriverModule.h"
#include "RegistrySandbox.h"

namespace {

// Calls the host driver's driver entry and its wave-in and wave-out entries directly and compares
// the answers. The HostDriver fixture sets up a registry sandbox, a client process and the driver
// module; most tests then load the driver with Start or DRV_LOAD and send the same message in both
// directions. What must not happen is checked as well: output buffers are pre-filled with a
// pattern to show stray writes, and the client's transcript shows which requests went out.
// DeviceCount starts a client of its own, because the number of devices is a command-line
// argument.
const wchar_t kPlugin[] = L"ZELMAVROVMWareHorizonSrv.dll";

// Members are built in this order and destroyed in reverse, so the driver module goes away while
// the client and the registry sandbox still exist.
class HostDriver : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  ClientProcess client{"--fast"};
  HostDriverModule driver;
};

// The transcript grows as the test runs, so a caller can take the size of this list as a mark and
// later look only at the entries behind it.
std::vector<std::string> SentToClient(const ClientProcess& client) {
  return client.TranscriptWith({"\"dir\":\"s->c\""});
}

// Needs no running client, since nothing here may get as far as the plug-in.
TEST_F(HostDriver, DriverMessagesOfItsOwnAreAnsweredWithoutThePlugin) {
  ASSERT_TRUE(driver.Loaded());
  struct Case {
    UINT msg;
    LRESULT answer;
  };
  // Before DRV_LOAD: no plug-in is bound, and none is loaded for these.
  const Case cases[] = {{DRV_ENABLE, 1},      {DRV_DISABLE, 1}, {DRV_CLOSE, 1},     {DRV_POWER, 0},
                        {DRV_EXITSESSION, 0}, {DRV_USER, 0},    {DRV_CONFIGURE, 0}, {DRV_QUERYCONFIGURE, 0}};
  // DRV_QUERYCONFIGURE gives 0 here but 1 once the plug-in is loaded, as the next test shows; the
  // answer depends on the load.
  for (const Case& c : cases) EXPECT_EQ(c.answer, driver.Driver(c.msg)) << c.msg;
  // DRV_OPEN answers with a value of the driver's choosing; zero would mean that the open was
  // refused, so any other value will do.
  EXPECT_NE(0, driver.Driver(DRV_OPEN));
  EXPECT_FALSE(ModuleLoaded(kPlugin));
}

TEST_F(HostDriver, WaveMessagesFindNoDriverBeforeTheLoadAndAfterTheFree) {
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(driver.Loaded());
  // Shared by the state before the load and the state after the free, which must look the same
  // from outside.
  auto expectNoDriver = [&](const char* when) {
    SCOPED_TRACE(when);
    // A pattern instead of 0, so that a refused size query that still wrote its result would show.
    ULONG size = 0xABAB;
    DWORD count = 0;
    for (bool in : {true, false}) {
      EXPECT_EQ(static_cast<DWORD>(MMSYSERR_NODRIVER), driver.Wave(in, 0, in ? WIDM_GETNUMDEVS : WODM_GETNUMDEVS));
      EXPECT_EQ(static_cast<DWORD>(MMSYSERR_NODRIVER),
                driver.Wave(in, 0, DRV_QUERYDEVICEINTERFACESIZE, 0, reinterpret_cast<DWORD_PTR>(&size)));
      EXPECT_EQ(static_cast<DWORD>(MMSYSERR_NODRIVER),
                driver.Wave(in, 0, in ? WIDM_GETVORLEVEL : WODM_GETSPEED, 0, reinterpret_cast<DWORD_PTR>(&count)));
    }
    // Read after both directions have run, so a write by either one fails here.
    EXPECT_EQ(0xABABu, size);
    EXPECT_FALSE(ModuleLoaded(kPlugin)) << "the plug-in is loaded only from DRV_LOAD to DRV_FREE";
  };
  expectNoDriver("before DRV_LOAD");
  ASSERT_EQ(1, driver.Driver(DRV_LOAD));
  EXPECT_TRUE(ModuleLoaded(kPlugin));
  EXPECT_EQ(1u, driver.Wod(0, WODM_GETNUMDEVS));
  EXPECT_EQ(1, driver.Driver(DRV_FREE));
  expectNoDriver("after DRV_FREE");
  EXPECT_EQ(1, driver.Driver(DRV_FREE)) << "a second free has nothing to do";

  // Shows that a free, even a repeated one, leaves the driver able to load the plug-in again.
  ASSERT_EQ(1, driver.Driver(DRV_LOAD)) << "loaded again after the free";
  EXPECT_EQ(1u, driver.Wid(0, WIDM_GETNUMDEVS));
  EXPECT_EQ(1, driver.Driver(DRV_QUERYCONFIGURE)) << "the plug-in's answer once it is loaded";
  EXPECT_EQ(1, driver.Driver(DRV_FREE));
}

TEST_F(HostDriver, OnlyDeviceZeroExistsAndOtherIdsReachNothing) {
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(driver.Start());
  // The announcement must be in the transcript before the mark below is taken. Arriving later, it
  // would count as traffic of the refused messages and fail the last loop.
  ASSERT_TRUE(client.WaitForTranscript({"\"s->c\"", "REMOTE_LOAD"})) << "the load's announcement";
  const size_t sentAtLoad = SentToClient(client).size();

  WAVEFORMATEX format = Pcm(16000);
  WAVEOPENDESC desc{};
  desc.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&format);
  std::vector<uint8_t> data(320, 0x11);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(data.data());
  header.dwBufferLength = static_cast<DWORD>(data.size());
  // Marked as prepared so that the buffer messages have no reason to refuse other than the device
  // id; the flags are compared again afterwards.
  header.dwFlags = WHDR_PREPARED;
  std::vector<uint8_t> out(128, 0xCD);
  const auto outPtr = reinterpret_cast<DWORD_PTR>(out.data());
  // Passed as the place where an open stores its instance value; still 0 at the end means that no
  // open got through.
  DWORD_PTR slot = 0;

  struct Case {
    UINT in, out;
    DWORD_PTR p1, p2;
  };
  // Each row pairs the wave-in message with its wave-out counterpart and gives both the same
  // arguments, with real buffers behind the pointers.
  const Case cases[] = {
      {WIDM_GETNUMDEVS, WODM_GETNUMDEVS, 0, 0},
      {WIDM_GETDEVCAPS, WODM_GETDEVCAPS, outPtr, out.size()},
      {WIDM_OPEN, WODM_OPEN, reinterpret_cast<DWORD_PTR>(&desc), CALLBACK_NULL},
      {WIDM_ADDBUFFER, WODM_WRITE, reinterpret_cast<DWORD_PTR>(&header), sizeof header},
      {WIDM_START, WODM_RESET, 0, 0},
      {WIDM_GETPOS, WODM_GETPOS, outPtr, sizeof(MMTIME)},
      {WIDM_GETVORLEVEL, WODM_GETSPEED, outPtr, 0},
      {WIDM_SETVORLEVEL, WODM_SETSPEED, 50, 0},
      {DRV_QUERYDEVICEINTERFACESIZE, DRV_QUERYDEVICEINTERFACESIZE, outPtr, 0},
      {DRV_QUERYDEVICEINTERFACE, DRV_QUERYDEVICEINTERFACE, outPtr, out.size()},
  };
  // Three ids, ten rows and two directions make 60 refused calls. WAVE_MAPPER is the largest UINT,
  // so the far end of the id range is covered too.
  for (UINT device : {1u, 2u, static_cast<UINT>(WAVE_MAPPER)})
    for (const Case& c : cases)
      for (bool in : {true, false}) {
        SCOPED_TRACE(testing::Message() << "device " << device << ", message " << (in ? c.in : c.out));
        EXPECT_EQ(static_cast<DWORD>(MMSYSERR_BADDEVICEID),
                  driver.Wave(in, device, in ? c.in : c.out, reinterpret_cast<DWORD_PTR>(&slot), c.p1, c.p2));
      }
  EXPECT_EQ(std::vector<uint8_t>(128, 0xCD), out);
  EXPECT_EQ(0u, slot);
  EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED), header.dwFlags);

  // The client answers this one: whatever was sent before it has been read.
  EXPECT_EQ(1u, driver.Wid(0, WIDM_GETNUMDEVS));
  std::vector<std::string> sent = SentToClient(client);
  // Without a new entry the loop below would check nothing and pass.
  ASSERT_GT(sent.size(), sentAtLoad);
  for (size_t i = sentAtLoad; i < sent.size(); ++i)
    EXPECT_NE(std::string::npos, sent[i].find("GETNUMDEVS")) << "only the count of device 0: " << sent[i];
}

TEST_F(HostDriver, InterfaceNamesOfTheirOwnPerDirection) {
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(driver.Start());
  std::wstring names[2];
  for (bool in : {true, false}) {
    SCOPED_TRACE(in ? "wave in" : "wave out");
    ULONG size = 0;
    ASSERT_EQ(0u, driver.Wave(in, 0, DRV_QUERYDEVICEINTERFACESIZE, 0, reinterpret_cast<DWORD_PTR>(&size)));
    // More than two bytes means more than a lone terminating zero.
    ASSERT_GT(size, 2u);
    ASSERT_EQ(0u, size % sizeof(wchar_t));
    EXPECT_EQ(static_cast<DWORD>(MMSYSERR_INVALPARAM), driver.Wave(in, 0, DRV_QUERYDEVICEINTERFACESIZE, 0, 0));

    const size_t chars = size / sizeof(wchar_t);
    // Four characters more than the name needs, filled with '#', make an overrun visible. For a
    // size of 100 bytes, chars is 50, the terminator belongs at index 49 and index 50 must still
    // be '#'.
    std::vector<wchar_t> name(chars + 4, L'#');
    const auto namePtr = reinterpret_cast<DWORD_PTR>(name.data());
    // One byte short is already too small: the name is not cut to fit.
    EXPECT_EQ(static_cast<DWORD>(MMSYSERR_INVALPARAM),
              driver.Wave(in, 0, DRV_QUERYDEVICEINTERFACE, 0, namePtr, size - 1));
    EXPECT_EQ(std::vector<wchar_t>(chars + 4, L'#'), name) << "nothing written into a buffer too small";
    EXPECT_EQ(static_cast<DWORD>(MMSYSERR_INVALPARAM), driver.Wave(in, 0, DRV_QUERYDEVICEINTERFACE, 0, 0, size));
    ASSERT_EQ(0u, driver.Wave(in, 0, DRV_QUERYDEVICEINTERFACE, 0, namePtr, size));
    EXPECT_EQ(L'\0', name[chars - 1]) << "the size counts the terminating zero";
    EXPECT_EQ(chars - 1, wcslen(name.data()));
    EXPECT_EQ(L'#', name[chars]) << "nothing written past the size";
    names[in ? 0 : 1] = name.data();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, names[in ? 0 : 1].rfind(L"\\\\?\\", 0)) << "a device-interface path";
  }
  EXPECT_NE(names[0], names[1]);
}

TEST_F(HostDriver, OtherSystemQueriesAreNotSupported) {
  ASSERT_TRUE(client.Started());
  ASSERT_TRUE(driver.Start());
  const UINT queries[] = {DRV_QUERYFUNCTIONINSTANCEID,
                          DRV_QUERYFUNCTIONINSTANCEIDSIZE,
                          DRV_QUERYDEVNODE,
                          DRV_QUERYMAPPABLE,
                          DRV_QUERYSTRINGID,
                          DRVM_MAPPER_PREFERRED_GET,
                          DRVM_MAPPER_CONSOLEVOICECOM_GET};
  std::vector<uint8_t> out(64, 0xCD);
  for (UINT query : queries)
    for (bool in : {true, false}) {
      SCOPED_TRACE(query);
      // A real size beside a real buffer: the refusal can't come from missing arguments.
      DWORD_PTR second = out.size();
      EXPECT_EQ(static_cast<DWORD>(MMSYSERR_NOTSUPPORTED),
                driver.Wave(in, 0, query, 0, reinterpret_cast<DWORD_PTR>(out.data()), second));
    }
  // Checked once after the 14 calls, seven queries in two directions, which share this buffer.
  EXPECT_EQ(std::vector<uint8_t>(64, 0xCD), out);
}

// The plug-in's own count comes from the client; the host driver has one
// device of each direction to offer.
class DeviceCount : public ::testing::TestWithParam<int> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_P(DeviceCount, IsThePluginsCountCutToOne) {
  const int devices = GetParam();
  ClientProcess client("--fast --wave-in-devices " + std::to_string(devices) + " --wave-out-devices " +
                       std::to_string(devices));
  ASSERT_TRUE(client.Started());
  HostDriverModule driver;
  ASSERT_TRUE(driver.Start());
  // Asked directly, after the host driver's Start; the test sends the plug-in no DRV_LOAD of its
  // own.
  DriverModule plugin;
  ASSERT_TRUE(plugin.Loaded());
  EXPECT_EQ(static_cast<DWORD>(devices), plugin.Wid(WIDM_GETNUMDEVS)) << "what the plug-in says";
  // 0 stays 0, 1 stays 1 and 3 becomes 1.
  const DWORD expected = devices > 1 ? 1 : static_cast<DWORD>(devices);
  EXPECT_EQ(expected, driver.Wid(0, WIDM_GETNUMDEVS));
  EXPECT_EQ(expected, driver.Wod(0, WODM_GETNUMDEVS));
}

INSTANTIATE_TEST_SUITE_P(ClientDevices, DeviceCount, ::testing::Values(0, 1, 3));

}  // namespace
