// DRV_FREE from winmm's own detach at process exit: forwarded to the plug-in,
// answered, and the process ends with its own exit code.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "ChildProcess.h"
#include "ClientProcess.h"
#include "E2eSupport.h"
#include "HostDriverModule.h"
#include "RegistrySandbox.h"

namespace {

constexpr int kChildExitCode = 7;

TEST(HostDriverExitChild, LoadsAndExitsWithoutFreeing) {
  if (ChildArgument("exit-child").empty()) GTEST_SKIP() << "runs as a child of HostDriverExit.*";
  ASSERT_NE(nullptr, LoadLibraryW(L"hostdriver_exit_free.dll"));
  auto* driver = new HostDriverModule;  // kept: the exit frees the driver, not its destructor
  ASSERT_TRUE(driver->Start());
  ASSERT_EQ(1u, driver->Wid(0, WIDM_GETNUMDEVS));
  ExitProcess(kChildExitCode);
}

// The plug-in answers a DRV_FREE during process exit at once: no wait, no
// log line (the log library had its detach already), no bridge call.
TEST(HostDriverExit, TheFreeAtProcessExitIsForwardedAndTheProcessEnds) {
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  ScratchFile marker("freed.txt");
  SetEnvironmentVariableA("ZEL_EXIT_FREE_MARKER", marker.Windows().c_str());
  EXPECT_EQ(kChildExitCode, RunSelf("--gtest_filter=HostDriverExitChild.* --exit-child=1"))
      << "the child ended with its own code, in time";
  HANDLE file =
      CreateFileA(marker.Windows().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << "DRV_FREE was sent from the detach";
  char text[32] = {};
  DWORD read = 0;
  ReadFile(file, text, sizeof text - 1, &read, nullptr);
  CloseHandle(file);
  EXPECT_STREQ("1", text) << "the plug-in's answer to DRV_FREE";
  EXPECT_TRUE(client.WaitForTranscript({"\"s->c\"", "REMOTE_LOAD"}));
}

}  // namespace
