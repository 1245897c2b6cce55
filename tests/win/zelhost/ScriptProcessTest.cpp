// zelhost.exe script as a process of its own, with the real plug-in and the
// bridge stand-in, and this test as the client at the far end of the
// channel: each command line gives one JSON line.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "RegistrySandbox.h"

namespace {

class ScriptProcess {
 public:
  ScriptProcess() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    CreatePipe(&childIn, &toChild_, &inherit, 0);
    CreatePipe(&fromChild_, &childOut, &inherit, 0);
    SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string path = exe;
    path = path.substr(0, path.find_last_of("\\/") + 1) + "zelhost.exe";
    std::string commandLine = "\"" + path + "\" script";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn;
    si.hStdOutput = childOut;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    started_ = CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
    CloseHandle(childIn);
    CloseHandle(childOut);
  }
  ~ScriptProcess() {
    if (toChild_) CloseHandle(toChild_);
    if (started_) {
      if (WaitForSingleObject(pi_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 255);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
    CloseHandle(fromChild_);
  }
  bool Started() const { return started_; }
  void Send(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(toChild_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  // The next output line, or empty after the time.
  std::string ReadLine(DWORD timeoutMs = 10000) {
    DWORD start = GetTickCount();
    for (;;) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      DWORD available = 0;
      if (!PeekNamedPipe(fromChild_, nullptr, 0, nullptr, &available, nullptr)) return {};
      if (available) {
        std::string chunk(available, '\0');
        DWORD read = 0;
        ReadFile(fromChild_, &chunk[0], available, &read, nullptr);
        buffered_.append(chunk, 0, read);
      } else if (GetTickCount() - start > timeoutMs) {
        return {};
      } else {
        Sleep(5);
      }
    }
  }
  // Sends the line and returns the result line of that command, after the
  // callback lines before it.
  std::string Run(const std::string& line) {
    Send(line);
    for (std::string out = ReadLine(); !out.empty(); out = ReadLine())
      if (out.find("\"cmd\"") != std::string::npos) return out;
    return {};
  }
  int ExitCode() {
    CloseHandle(toChild_);
    toChild_ = nullptr;
    if (WaitForSingleObject(pi_.hProcess, 10000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  bool started_ = false;
  HANDLE toChild_ = nullptr, fromChild_ = nullptr;
  PROCESS_INFORMATION pi_{};
  std::string buffered_;
};

bool Has(const std::string& line, const std::string& fragment) { return line.find(fragment) != std::string::npos; }

class ScriptMode : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  LoopbackPeer peer;  // before the process, which inherits where the bridge connects
  ScriptProcess host;
};

TEST_F(ScriptMode, CommandsWithoutADeviceGiveOneJsonLineEach) {
  ASSERT_TRUE(host.Started());
  host.Send("load");
  std::unique_ptr<PeerConnection> client = peer.Accept();
  ASSERT_NE(nullptr, client);
  EXPECT_EQ("ZelXMvr", client->ChannelName());
  EXPECT_EQ((std::vector<uint8_t>{99, 0}), client->ReadExact(2)) << "REMOTE_LOAD";
  EXPECT_EQ("{\"line\":1,\"cmd\":\"load\",\"result\":1}", host.ReadLine());

  host.Send("get numdevs in");
  EXPECT_EQ((std::vector<uint8_t>{21, 0}), client->ReadExact(2));
  ASSERT_TRUE(client->Write(std::vector<uint8_t>{21, 0, 1, 0, 0, 0}));
  std::string numdevs = host.ReadLine();
  EXPECT_TRUE(Has(numdevs, "\"what\":\"numdevs\"") && Has(numdevs, "\"value\":1")) << numdevs;

  std::string caps = host.Run("get devcaps in 100  # more than the structure");
  EXPECT_TRUE(Has(caps, "\"bytes_written\":48")) << caps;
  EXPECT_TRUE(Has(caps, "\"name\":\"Quendal Extensions Record\"")) << caps;
  std::string zelcaps = host.Run("get zelcaps out 3");
  EXPECT_TRUE(Has(zelcaps, "\"result\":11,\"result_name\":\"MMSYSERR_INVALPARAM\"")) << zelcaps;
  std::string raw = host.Run("raw in WIDM_STOP 0 0");
  EXPECT_TRUE(Has(raw, "\"name\":\"WIDM_STOP\"") && Has(raw, "\"result\":8")) << raw;

  std::string bad = host.Run("open sideways");
  EXPECT_TRUE(Has(bad, "\"line\":6,\"cmd\":\"open\",\"error\":")) << bad;
  std::string none = host.Run("expect-all-returned 0");
  EXPECT_TRUE(Has(none, "\"ok\":true,\"missing\":[]")) << none;

  EXPECT_TRUE(Has(host.Run("free"), "\"cmd\":\"free\""));
  EXPECT_TRUE(client->WaitClosed()) << "DRV_FREE closes the channel";
  EXPECT_TRUE(Has(host.Run("quit"), "\"outstanding\":0"));
  EXPECT_EQ(0, host.ExitCode());
}

}  // namespace
