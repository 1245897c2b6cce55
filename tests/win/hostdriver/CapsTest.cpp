// The Unicode capabilities winmm asks for: the plug-in's 8-bit ones with the
// name widened, at most as many bytes as the caller's size.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <cstring>
#include <vector>

#include "ClientProcess.h"
#include "DriverModule.h"
#include "HostDriverModule.h"
#include "RegistrySandbox.h"

namespace {

// The name as the plug-in gives it is ASCII: each character widens to itself.
template <typename Narrow, typename Wide>
Wide Widened(const Narrow& narrow) {
  Wide wide{};
  wide.wMid = narrow.wMid;
  wide.wPid = narrow.wPid;
  wide.vDriverVersion = narrow.vDriverVersion;
  for (size_t i = 0; i < MAXPNAMELEN && narrow.szPname[i]; ++i) {
    EXPECT_LT(static_cast<unsigned char>(narrow.szPname[i]), 0x80u);
    wide.szPname[i] = static_cast<wchar_t>(narrow.szPname[i]);
  }
  wide.dwFormats = narrow.dwFormats;
  wide.wChannels = narrow.wChannels;
  wide.wReserved1 = narrow.wReserved1;
  return wide;
}

template <typename Narrow>
Narrow PluginCaps(const DriverModule& plugin, bool in) {
  Narrow narrow;
  memset(&narrow, 0, sizeof narrow);
  const auto p1 = reinterpret_cast<DWORD_PTR>(&narrow);
  EXPECT_EQ(0u,
            in ? plugin.Wid(WIDM_GETDEVCAPS, 0, p1, sizeof narrow) : plugin.Wod(WODM_GETDEVCAPS, 0, p1, sizeof narrow));
  EXPECT_NE('\0', narrow.szPname[0]);
  return narrow;
}

std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

class UnicodeCaps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(driver.Start());
    ASSERT_TRUE(plugin.Loaded());
    WAVEINCAPSW in = Widened<WAVEINCAPSA, WAVEINCAPSW>(PluginCaps<WAVEINCAPSA>(plugin, true));
    WAVEOUTCAPSA narrowOut = PluginCaps<WAVEOUTCAPSA>(plugin, false);
    WAVEOUTCAPSW out = Widened<WAVEOUTCAPSA, WAVEOUTCAPSW>(narrowOut);
    out.dwSupport = narrowOut.dwSupport;
    expected[0] = Bytes(&in, sizeof in);
    expected[1] = Bytes(&out, sizeof out);
  }

  RegistrySandbox registry = RegistrySandbox::ForDriver();
  ClientProcess client{"--fast"};
  HostDriverModule driver;
  DriverModule plugin;  // the same module as the host driver's, called directly
  std::vector<uint8_t> expected[2];
};

TEST_F(UnicodeCaps, AreThePluginsConvertedAndCutToTheCallersSize) {
  const uint8_t fill = 0xCD;
  for (bool in : {true, false}) {
    const std::vector<uint8_t>& full = expected[in ? 0 : 1];
    const size_t nameOffset = offsetof(WAVEINCAPSW, szPname);
    // Nothing, the identifiers only, half the name, one byte short, whole, more than whole.
    for (size_t size : {size_t{0}, size_t{4}, nameOffset + 11, full.size() - 1, full.size(), full.size() + 16}) {
      SCOPED_TRACE(testing::Message() << (in ? "wave in" : "wave out") << ", size " << size);
      std::vector<uint8_t> caller(full.size() + 16, fill);
      ASSERT_EQ(0u, driver.Wave(in, 0, in ? WIDM_GETDEVCAPS : WODM_GETDEVCAPS, 0,
                                reinterpret_cast<DWORD_PTR>(caller.data()), size));
      const size_t written = size < full.size() ? size : full.size();
      EXPECT_EQ(std::vector<uint8_t>(full.begin(), full.begin() + written),
                std::vector<uint8_t>(caller.begin(), caller.begin() + written));
      EXPECT_EQ(std::vector<uint8_t>(caller.size() - written, fill),
                std::vector<uint8_t>(caller.begin() + written, caller.end()))
          << "nothing beyond the size or the structure";
    }
  }
}

TEST_F(UnicodeCaps, ANullStructureIsAnInvalidParameter) {
  for (bool in : {true, false})
    for (DWORD_PTR size : {DWORD_PTR{0}, DWORD_PTR{sizeof(WAVEOUTCAPSW)}})
      EXPECT_EQ(static_cast<DWORD>(MMSYSERR_INVALPARAM),
                driver.Wave(in, 0, in ? WIDM_GETDEVCAPS : WODM_GETDEVCAPS, 0, 0, size));
}

}  // namespace
