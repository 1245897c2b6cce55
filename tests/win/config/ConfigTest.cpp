// The configuration dialog driven through window messages, as a user would
// drive it, with the real registry and a taskbar window stand-in.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <string>
#include <vector>

#include "CONFIG.h"
#include "ChildProcess.h"
#include "DriverModule.h"
#include "GLOBALS.h"
#include "REGISTRY.h"
#include "RegistrySandbox.h"
#include "TaskbarWindow.h"
#include "TestLog.h"
#include "WaveFormats.h"

namespace {

// The dialog on a thread of its own, as the host's thread would show it.
class OpenDialog {
 public:
  // Polls for up to 5 seconds (500 times 10 ms) until the dialog exists and is visible. A dialog
  // that never appears is not reported here: dialog_ stays null, which is why tests assert on
  // Window() first.
  explicit OpenDialog(LRESULT (*show)(HWND) = ShowConfigDialog) : show_(show) {
    thread_ = CreateThread(nullptr, 0, Run, this, 0, &threadId_);
    // The dialog manager shows the dialog once WM_INITDIALOG has been handled.
    for (int i = 0; i < 500 && !(dialog_ && IsWindowVisible(dialog_)); ++i) {
      // The window is looked up only until it is found; the remaining rounds just wait for it to
      // become visible.
      if (!dialog_) EnumThreadWindows(threadId_, Found, reinterpret_cast<LPARAM>(this));
      Sleep(10);
    }
  }
  // The thread works on this object through the pointer given to it, so it has to end before the
  // object goes. A wait of zero that times out means the dialog is still open, for example after a
  // failed assertion, and it is then cancelled. After Ok or Cancel the thread has already ended.
  ~OpenDialog() {
    if (WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) Cancel();
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
  }
  HWND Window() const { return dialog_; }
  HWND Control(int id) const { return GetDlgItem(dialog_, id); }
  LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return SendDlgItemMessageA(dialog_, id, message, wParam, lParam);
  }
  // Selects an entry of a list as a user does: the list notifies the dialog.
  void Choose(int id, int index) const {
    // CB_SETCURSEL raises no CBN_SELCHANGE by itself, so the notification is sent by hand. Without
    // it the dialog would not learn of the choice.
    Send(id, CB_SETCURSEL, index);
    SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Control(id)));
  }
  // Only the message is sent; the scroll bar itself is not moved. A changed position afterwards is
  // therefore the dialog's own doing. The position matters for the thumb codes and travels in the
  // high word.
  void Scroll(WORD code, WORD position = 0) const {
    SendMessageA(dialog_, WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(Control(IDC_BUFFERSIZE)));
  }
  std::vector<std::string> Entries(int id) const {
    std::vector<std::string> entries;
    LRESULT count = Send(id, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
      char text[256] = {};
      Send(id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      entries.push_back(text);
    }
    return entries;
  }
  std::string Text(int id) const {
    char text[64] = {};
    GetDlgItemTextA(dialog_, id, text, sizeof text);
    return text;
  }
  int ScrollPosition() const { return GetScrollPos(Control(IDC_BUFFERSIZE), SB_CTL); }
  LRESULT Ok() { return Finish(IDOK); }
  LRESULT Cancel() { return Finish(IDCANCEL); }

 private:
  // The button press is posted, and the end of the thread is awaited rather than the handling of
  // the message. Run stores the result just before the thread ends, so it is there to be returned.
  // If the thread does not end within 5 seconds, the initial -2 comes back.
  LRESULT Finish(WPARAM button) {
    PostMessageA(dialog_, WM_COMMAND, button, 0);
    WaitForSingleObject(thread_, 5000);
    return result_;
  }
  static DWORD WINAPI Run(LPVOID p) {
    auto self = static_cast<OpenDialog*>(p);
    self->result_ = self->show_(nullptr);
    return 0;
  }
  // "#32770" is the system's window class for dialogs. Returning TRUE goes on to the thread's next
  // window, FALSE stops at the dialog. A class name too long for the buffer is cut off and cannot
  // compare equal.
  static BOOL CALLBACK Found(HWND window, LPARAM p) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (std::string(className) != "#32770") return TRUE;
    reinterpret_cast<OpenDialog*>(p)->dialog_ = window;
    return FALSE;
  }
  LRESULT (*show_)(HWND);
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HWND dialog_ = nullptr;
  // Differs from 0 for Cancel, 1 for OK and the -1 with which DialogBox reports failure, so a
  // dialog that never finished cannot pass for one that did.
  LRESULT result_ = -2;
};

class ConfigDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fresh keys with their defaults; the sandbox puts back what was there.
    RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kVolumeControlKey);
    hHeap = GetProcessHeap();
    ASSERT_TRUE(InitPlaybackKeys());
    ASSERT_TRUE(InitRecordKeys());
  }
  // The service defaults to the record keys, where Buffersize and Format live. Taskbar belongs to
  // the playback keys and needs the service named.
  void Store(const char* name, DWORD value, DWORD service = REGSERVICE_RECORD) {
    ASSERT_EQ(0u, WriteRegValue(service, name, REG_DWORD, &value, sizeof value));
  }
  void StoreFormat(const WAVEFORMATEX& format) {
    ASSERT_EQ(0u, WriteRegValue(REGSERVICE_RECORD, "Format", REG_BINARY, &format, sizeof format));
  }
  DWORD Stored(const char* name, DWORD service = REGSERVICE_RECORD) {
    // A value that is absent leaves 0xDEAD, which no test expects, so a missing write cannot look
    // like a stored 0 or 1.
    DWORD value = 0xDEAD, size = sizeof value;
    ReadRegValue(service, name, &value, &size);
    return value;
  }
  WAVEFORMATEX StoredFormat() {
    WAVEFORMATEX format;
    // NoFormat is stored as all zero bytes. Filling with 0xEE first keeps a missing or shorter
    // value from being taken for it.
    memset(&format, 0xEE, sizeof format);
    DWORD size = sizeof format;
    ReadRegValue(REGSERVICE_RECORD, "Format", &format, &size);
    return format;
  }

  TestLog log;
  // Members are constructed before SetUp runs, so the sandbox is in place before the keys are
  // deleted there.
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  TaskbarWindow taskbar;
};

// The three settings differ from the defaults, so the dialog must really have read them. 22050 Hz
// is the last of the six rates, hence selection 5.
TEST_F(ConfigDialog, OpensWithTheStoredSettings) {
  Store("Taskbar", 1, REGSERVICE_PLAYBACK);
  Store("Buffersize", 3);
  StoreFormat(Pcm(22050));
  OpenDialog dialog;
  ASSERT_NE(nullptr, dialog.Window());
  EXPECT_EQ(BST_CHECKED, dialog.Send(IDC_TASKBAR, BM_GETCHECK));
  EXPECT_EQ("3", dialog.Text(IDC_BUFFERSIZE_TEXT));
  EXPECT_EQ(3, dialog.ScrollPosition());
  EXPECT_EQ((std::vector<std::string>{"PCM", "(None)"}), dialog.Entries(IDC_FORMAT_TYPE));
  EXPECT_EQ(0, dialog.Send(IDC_FORMAT_TYPE, CB_GETCURSEL));
  // Rates below 10 kHz have a leading blank, which is part of the entry's text. The order here
  // gives the indexes used by the other tests: 2 is 11025 Hz and 4 is 16000 Hz.
  EXPECT_EQ(
      (std::vector<std::string>{" 8,000 kHz; 16 Bit; Mono", " 9,600 kHz; 16 Bit; Mono", "11,025 kHz; 16 Bit; Mono",
                                "12,000 kHz; 16 Bit; Mono", "16,000 kHz; 16 Bit; Mono", "22,050 kHz; 16 Bit; Mono"}),
      dialog.Entries(IDC_FORMATS));
  EXPECT_EQ(5, dialog.Send(IDC_FORMATS, CB_GETCURSEL));
  EXPECT_EQ(0, dialog.Cancel());
}

// The second round changes nothing, yet a second notification must arrive: OK posts each time, not
// just on a change. As no control is touched, the defaults are written back: Taskbar 1, Buffersize
// 1 and an all-zero format.
TEST_F(ConfigDialog, OkWritesEveryValueAndNotifiesTheTaskbarEachTime) {
  for (int round = 0; round < 2; ++round) {
    OpenDialog dialog;
    ASSERT_NE(nullptr, dialog.Window());
    EXPECT_EQ(1, dialog.Ok());
  }
  ASSERT_TRUE(taskbar.WaitFor(2));
  EXPECT_EQ((std::vector<WPARAM>{1, 1}), taskbar.Received());
  EXPECT_EQ(1u, Stored("Taskbar", REGSERVICE_PLAYBACK));
  EXPECT_EQ(1u, Stored("Buffersize"));
  WAVEFORMATEX none{};
  WAVEFORMATEX stored = StoredFormat();
  EXPECT_EQ(0, memcmp(&none, &stored, sizeof none)) << "the default stays NoFormat";
  EXPECT_EQ(2u, log.Count("IDOKDialogProc()"));
}

// All three settings are changed before Cancel, so each of them would show up if it were written.
// Format is removed beforehand, which makes even a write of the default value visible.
TEST_F(ConfigDialog, CancelWritesNothingAndPostsNothing) {
  RegDeleteKeyValueA(HKEY_CURRENT_USER, RegKeyPath(REGSERVICE_RECORD), "Format");
  Store("Buffersize", 2);
  OpenDialog dialog;
  dialog.Scroll(SB_LINERIGHT);
  dialog.Send(IDC_TASKBAR, BM_CLICK);
  dialog.Choose(IDC_FORMAT_TYPE, 0);
  EXPECT_EQ(0, dialog.Cancel());
  // Waiting for a message that should not come would need a timeout. Posting a known value instead
  // settles it at once: anything the dialog had posted would stand before the 77.
  taskbar.Post(77);
  ASSERT_TRUE(taskbar.WaitFor(1));
  EXPECT_EQ((std::vector<WPARAM>{77}), taskbar.Received()) << "the dialog posted nothing before";
  EXPECT_EQ(2u, Stored("Buffersize"));
  EXPECT_EQ(1u, Stored("Taskbar", REGSERVICE_PLAYBACK));
  DWORD size = 0;
  EXPECT_NE(0u, ReadRegValue(REGSERVICE_RECORD, "Format", nullptr, &size)) << "no Format written";
}

// Follows each control to its stored value: list index 2 becomes 11025 Hz, thumb position 4
// becomes Buffersize 4, and the click clears the box that is checked by default, so Taskbar
// becomes 0. The taskbar window receives the same 0.
TEST_F(ConfigDialog, ChosenFormatBufferSizeAndTaskbarAreStored) {
  OpenDialog dialog;
  dialog.Choose(IDC_FORMAT_TYPE, 0);
  EXPECT_EQ(6, dialog.Send(IDC_FORMATS, CB_GETCOUNT));
  EXPECT_EQ(0, dialog.Send(IDC_FORMATS, CB_GETCURSEL)) << "switching to PCM selects the 8 kHz entry";
  dialog.Choose(IDC_FORMATS, 2);
  dialog.Scroll(SB_THUMBPOSITION, 4);
  dialog.Send(IDC_TASKBAR, BM_CLICK);
  EXPECT_EQ(1, dialog.Ok());
  WAVEFORMATEX expected = Pcm(11025);
  WAVEFORMATEX stored = StoredFormat();
  // WAVEFORMATEX is packed to 18 bytes, so comparing it as memory involves no padding.
  EXPECT_EQ(0, memcmp(&expected, &stored, sizeof expected));
  EXPECT_EQ(4u, Stored("Buffersize"));
  EXPECT_EQ(0u, Stored("Taskbar", REGSERVICE_PLAYBACK));
  ASSERT_TRUE(taskbar.WaitFor(1));
  EXPECT_EQ(0u, taskbar.Received()[0]);
  EXPECT_TRUE(log.Contains("Set format with index: 2"));
}

// Index 1 of the type list is "(None)". Choosing it must clear the formats that the stored 16000
// Hz had filled in, and OK then replaces that format with zeros.
TEST_F(ConfigDialog, SwitchingToNoneEmptiesTheFormats) {
  StoreFormat(Pcm(16000));
  OpenDialog dialog;
  EXPECT_EQ(4, dialog.Send(IDC_FORMATS, CB_GETCURSEL));
  dialog.Choose(IDC_FORMAT_TYPE, 1);
  EXPECT_EQ(0, dialog.Send(IDC_FORMATS, CB_GETCOUNT));
  EXPECT_EQ(1, dialog.Ok());
  WAVEFORMATEX none{};
  WAVEFORMATEX stored = StoredFormat();
  EXPECT_EQ(0, memcmp(&none, &stored, sizeof none));
}

// Tag 2 is not PCM, so the type falls back to "(None)" although 22050 Hz is in the table. OK
// without any choice overwrites the stored format with zeros.
TEST_F(ConfigDialog, UnknownFormatTagShowsNoneAndOkStoresNoFormat) {
  WAVEFORMATEX adpcm = Pcm(22050);
  adpcm.wFormatTag = 2;
  StoreFormat(adpcm);
  OpenDialog dialog;
  EXPECT_EQ(1, dialog.Send(IDC_FORMAT_TYPE, CB_GETCURSEL));
  EXPECT_EQ(0, dialog.Send(IDC_FORMATS, CB_GETCOUNT));
  EXPECT_EQ(1, dialog.Ok());
  WAVEFORMATEX none{};
  WAVEFORMATEX stored = StoredFormat();
  EXPECT_EQ(0, memcmp(&none, &stored, sizeof none));
}

// Unlike an unknown tag, an unknown rate keeps the type at PCM and fills the list, but nothing is
// selected. OK still succeeds and replaces the 44100 Hz format with NoFormat.
TEST_F(ConfigDialog, PcmRateOutsideTheTableShowsNoSelection) {
  StoreFormat(Pcm(44100));
  OpenDialog dialog;
  EXPECT_EQ(0, dialog.Send(IDC_FORMAT_TYPE, CB_GETCURSEL));
  EXPECT_EQ(6, dialog.Send(IDC_FORMATS, CB_GETCOUNT));
  EXPECT_EQ(CB_ERR, dialog.Send(IDC_FORMATS, CB_GETCURSEL));
  EXPECT_EQ(1u, log.Count("Registry format is not in list box"));
  EXPECT_EQ(1, dialog.Ok());
  EXPECT_TRUE(log.Contains("Cannot get selected format attributes"));
  // Had nothing been stored, the tag would read 0xEEEE from the fill in StoredFormat.
  EXPECT_EQ(0u, StoredFormat().wFormatTag) << "nothing chosen stores NoFormat";
}

// 0 and 6 are the nearest values outside the range. The log collects lines from both rounds, so
// the rejected value is part of the text looked for.
TEST_F(ConfigDialog, BufferSizeOutsideOneToFiveOpensAtOne) {
  for (DWORD stored : {0u, 6u}) {
    Store("Buffersize", stored);
    OpenDialog dialog;
    EXPECT_EQ(1, dialog.ScrollPosition()) << stored;
    EXPECT_EQ("1", dialog.Text(IDC_BUFFERSIZE_TEXT)) << stored;
    EXPECT_TRUE(log.Contains("Buffersize value out of range (code " + std::to_string(stored) + ")"));
    dialog.Cancel();
  }
}

TEST_F(ConfigDialog, ScrollCodesMoveOneStepWithinOneToFive) {
  OpenDialog dialog;
  struct Step {
    WORD code;
    WORD thumb;
    int expected;
  };
  // The steps build on each other, starting from the default 1. Page codes move by one just as
  // line codes do, and moves past 1 or 5 stay there. Thumb codes jump to the given position,
  // SB_ENDSCROLL keeps it, and the last step goes from 5 to 4, which OK then stores.
  for (Step s :
       {Step{SB_LINELEFT, 0, 1}, Step{SB_PAGELEFT, 0, 1}, Step{SB_PAGERIGHT, 0, 2}, Step{SB_LINERIGHT, 0, 3},
        Step{SB_LINERIGHT, 0, 4}, Step{SB_PAGERIGHT, 0, 5}, Step{SB_LINERIGHT, 0, 5}, Step{SB_THUMBTRACK, 2, 2},
        Step{SB_ENDSCROLL, 0, 2}, Step{SB_THUMBPOSITION, 5, 5}, Step{SB_PAGELEFT, 0, 4}}) {
    dialog.Scroll(s.code, s.thumb);
    EXPECT_EQ(s.expected, dialog.ScrollPosition()) << s.code;
    // The text beside the bar has to follow the position at every step, including those that do
    // not move it.
    EXPECT_EQ(std::to_string(s.expected), dialog.Text(IDC_BUFFERSIZE_TEXT)) << s.code;
  }
  EXPECT_EQ(1, dialog.Ok());
  EXPECT_EQ(4u, Stored("Buffersize"));
}

// The fixture is not used because its member would create a taskbar window; its setup is repeated
// here instead. One step right makes the size 2, which tells a real write from the default 1.
TEST(ConfigDialogWithoutTaskbar, OkStillWritesWhenNoTaskbarWindowExists) {
  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kVolumeControlKey);
  hHeap = GetProcessHeap();
  ASSERT_TRUE(InitPlaybackKeys());
  ASSERT_TRUE(InitRecordKeys());
  OpenDialog dialog;
  dialog.Scroll(SB_LINERIGHT);
  EXPECT_EQ(1, dialog.Ok());
  EXPECT_TRUE(log.Contains("Cannot find taskbar window (code "));
  DWORD value = 0, size = sizeof value;
  ReadRegValue(REGSERVICE_RECORD, "Buffersize", &value, &size);
  EXPECT_EQ(2u, value);
}

TEST(ConfigDialogThroughTheModule, DriverConfigureReturnsTheDialogsResult) {
  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  // A lambda passed as a plain function pointer cannot capture anything, and a static variable
  // needs no capture. The dialogs are declared after the module, so their threads are ended before
  // the module is destroyed.
  static DriverModule* driver = nullptr;
  DriverModule module;
  driver = &module;
  ASSERT_TRUE(module.Loaded());
  OpenDialog cancelled([](HWND parent) { return driver->DriverProc(DRV_CONFIGURE, reinterpret_cast<LPARAM>(parent)); });
  ASSERT_NE(nullptr, cancelled.Window());
  EXPECT_EQ(0, cancelled.Cancel());
  OpenDialog confirmed([](HWND parent) { return driver->DriverProc(DRV_CONFIGURE, reinterpret_cast<LPARAM>(parent)); });
  EXPECT_EQ(1, confirmed.Ok());
  EXPECT_EQ(1u, log.Count("Return Code of Dialog Box : 0"));
  EXPECT_EQ(1u, log.Count("Return Code of Dialog Box : 1"));
}

}  // namespace

namespace {

// A loopback port that the test holds without listening on it, with the
// bridge pointed at it: a host started by the test finds no client there,
// whatever else on the machine listens on the bridge's default endpoint.
class RefusingEndpoint {
 public:
  RefusingEndpoint() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, which lets the system choose a free one; getsockname then tells
    // which. Connecting to a bound port on which nothing listens is refused.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // A child process inherits the environment at its start, so this object must exist before the
    // host is run and for as long as further hosts are started.
    SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", endpoint.c_str());
  }
  ~RefusingEndpoint() {
    // Passing null removes the variable, so tests run later in this process do not inherit the
    // refusing port.
    SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", nullptr);
    closesocket(socket_);
    WSACleanup();
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// zelhost's config command shows the dialog from its own resources.
std::string RunHost(const std::string& arguments) {
  bool started = false;
  std::string text = RunCapturingOutput("zelhost.exe " + arguments, 30000, &started);
  // The fixed text contains none of the expected results, so a host that could not be started
  // fails the check and names the reason in its message.
  return started ? text : "not started";
}

// Each answer runs in a host process of its own. The result is read from the printed DRV_CONFIGURE
// line: 0 for cancel, 1 for ok.
TEST(HostConfigCommand, ShowsTheDialogThroughDriverConfigure) {
  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  RefusingEndpoint noClient;
  std::string cancelled = RunHost("config --answer cancel");
  EXPECT_NE(std::string::npos, cancelled.find("DRV_CONFIGURE -> 0")) << cancelled;
  std::string confirmed = RunHost("config --answer ok");
  EXPECT_NE(std::string::npos, confirmed.find("DRV_CONFIGURE -> 1")) << confirmed;
}

}  // namespace
