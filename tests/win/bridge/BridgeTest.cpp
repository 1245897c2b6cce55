// The bridge stand-in seen from both of its ends: the driver's (its exports,
// loaded by name) and the client counterpart's (a loopback peer run here).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BridgeModule.h"
#include "BridgePeer.h"
#include "TestLog.h"

namespace {

const int kFaultWriteFails = 1;
const int kFaultWriteShort = 2;
const int kFaultReadFails = 3;
const int kFaultOpenFails = 4;
const int kFaultWriteWaits = 5;  // the last kind
// The value of WTSSessionId in the Terminal Services API. The tests expect the other classes they
// try to be refused.
const int kInfoClassSessionId = 4;

// The outcome of one read. The error is taken straight after the call, and data stays empty when
// the read failed, whatever bytesRead says.
struct ReadResult {
  BOOL ok;
  DWORD error;
  ULONG bytesRead;
  std::string data;
};

// The outcome of one write. The count can differ from the length asked for even when ok is 1, as
// the short-write test shows.
struct WriteResult {
  BOOL ok;
  DWORD error;
  ULONG bytesWritten;
};

// Runs work on its own thread and waits for it; false when it did not end
// within timeoutMs.
bool RunOnThread(const std::function<void()>& work, DWORD timeoutMs, std::function<void()> whileRunning = {}) {
  // The function object is copied to the heap because the thread can outlive this call when the
  // wait runs out. The thread deletes the copy itself.
  auto* copy = new std::function<void()>(work);
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* param) WINAPI -> DWORD {
        auto* fn = static_cast<std::function<void()>*>(param);
        (*fn)();
        delete fn;
        return 0;
      },
      copy, 0, nullptr);
  if (!thread) return false;
  // Runs on the calling thread while the work goes on, so a test can close or write to the channel
  // under a blocked call. The wait's timeoutMs counts only from its return.
  if (whileRunning) whileRunning();
  bool ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
  // Closing the handle does not stop the thread; work that has not ended goes on running after
  // false is returned.
  CloseHandle(thread);
  return ended;
}

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Covers the values that a text-like transfer would change or stop at, such as 0, 10, 13 and 26.
// Four rounds give 1024 bytes.
std::string AllByteValues(int rounds) {
  std::string bytes;
  for (int round = 0; round < rounds; ++round)
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// GoogleTest builds a new fixture for each test, so each one has its own module object and its own
// listening port. The order in SetUp matters: the endpoint can be published only once the listener
// has its port.
class BridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Environment variables belong to the process and outlast a test that leaves them set, so both
    // settings are removed before anything is opened.
    SetEnvironmentVariableA("ZEL_BRIDGE_READ_CAP", nullptr);
    SetEnvironmentVariableA("ZEL_BRIDGE_SESSION_ID", nullptr);
    ASSERT_TRUE(bridge.Load()) << "vdp_rdpvcbridge.dll or one of its exports is missing";
    // A successful Load does not promise the session query: the build used in the last test loads
    // too and has a null query.
    ASSERT_NE(bridge.query, nullptr);
    ASSERT_TRUE(peer.Start());
    peer.UseAsBridgeEndpoint();
  }

  // Opens a channel, accepts its connection and takes the channel name off it.
  HANDLE Connect(PeerConnection* connection, const std::string& name = "ZelXMvr") {
    // Open and Accept run one after the other on this thread. That works because the listen
    // backlog completes the connection before it is accepted.
    HANDLE channel = bridge.Open(name);
    EXPECT_NE(channel, nullptr) << "open failed with " << GetLastError();
    *connection = peer.Accept();
    EXPECT_TRUE(connection->Connected());
    // The name has to be taken off the stream here, or it would stand in front of the bytes that a
    // test expects. For the default name that is 7 letters and a NUL, 8 bytes.
    EXPECT_EQ(connection->Receive(name.size() + 1), name + std::string(1, '\0'));
    return channel;
  }

  ReadResult Read(HANDLE channel, ULONG bufferSize, ULONG timeoutMs = 5000) {
    std::string buffer(bufferSize, '\0');
    // A value the bridge would not report by itself: a test that finds 0 after a failure knows
    // that the bridge stored it.
    ULONG bytesRead = 0xDEAD;
    // Cleared so that an error left by an earlier call cannot pass for this one's.
    SetLastError(0);
    BOOL ok = bridge.read(channel, timeoutMs, &buffer[0], bufferSize, &bytesRead);
    // Fetched before the buffer is touched, as later calls may change the thread's last error.
    DWORD error = GetLastError();
    buffer.resize(ok ? bytesRead : 0);
    return ReadResult{ok, error, bytesRead, buffer};
  }

  // Reads until count bytes have come, bufferSize at a time, or a read fails.
  std::string ReadExactly(HANDLE channel, size_t count, ULONG bufferSize) {
    std::string bytes;
    while (bytes.size() < count) {
      // Asks for bufferSize each time, not for the remainder, so the result can be longer than
      // count. A comparison with the expected bytes then also catches a surplus. With a count of 0
      // no read is made at all.
      ReadResult result = Read(channel, bufferSize);
      if (!result.ok) break;
      bytes += result.data;
    }
    return bytes;
  }

  WriteResult Write(HANDLE channel, const std::string& bytes) {
    std::string copy = bytes;
    ULONG bytesWritten = 0xDEAD;
    SetLastError(0);
    // An empty string goes down as a null pointer with length 0, which the tests expect to succeed
    // with a count of 0.
    BOOL ok = bridge.write(channel, copy.empty() ? nullptr : &copy[0], static_cast<ULONG>(copy.size()), &bytesWritten);
    return WriteResult{ok, GetLastError(), bytesWritten};
  }

  BridgeModule bridge;
  PeerListener peer;
};

// --- The connection and the bytes it carries ---

TEST_F(BridgeTest, ConnectionStartsWithTheChannelNameAndItsNul) {
  // With the empty name, the NUL alone must arrive.
  for (const std::string name : {"ZelXMvr", "", "A longer channel name, 0123456789"}) {
    SCOPED_TRACE("name \"" + name + "\"");
    HANDLE channel = bridge.Open(name);
    ASSERT_NE(channel, nullptr);
    PeerConnection connection = peer.Accept();
    ASSERT_TRUE(connection.Connected());
    EXPECT_EQ(connection.Receive(name.size() + 1), name + std::string(1, '\0'));
    // A tenth of a second of silence shows that nothing follows the NUL.
    EXPECT_EQ(connection.ReceiveSome(1, 100), "");
    EXPECT_TRUE(bridge.close(channel));
  }
}

TEST_F(BridgeTest, BytesPassUnchangedBothWays) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  const std::string toPeer = AllByteValues(4);
  WriteResult written = Write(channel, toPeer);
  EXPECT_EQ(written.ok, 1);
  EXPECT_EQ(written.bytesWritten, toPeer.size());
  EXPECT_EQ(connection.Receive(toPeer.size()), toPeer);

  const std::string fromPeer = AllByteValues(3);
  ASSERT_TRUE(connection.Send(fromPeer));
  // The 768 bytes may come in several pieces, so the read is repeated until they are all there.
  EXPECT_EQ(ReadExactly(channel, fromPeer.size(), 4096), fromPeer);

  WriteResult empty = Write(channel, "");
  EXPECT_EQ(empty.ok, 1);
  EXPECT_EQ(empty.bytesWritten, 0u);
}

TEST_F(BridgeTest, ReadTakesWhatFitsRegardlessOfMessageBorders) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  // Ten bytes read four at a time give 0123, 4567 and then 89. The last read succeeds with two
  // bytes and does not wait for a full buffer.
  ASSERT_TRUE(connection.Send("0123456789"));
  EXPECT_EQ(ReadExactly(channel, 4, 4), "0123");
  EXPECT_EQ(ReadExactly(channel, 4, 4), "4567");
  ReadResult rest = Read(channel, 4);
  EXPECT_TRUE(rest.ok);
  EXPECT_EQ(rest.data, "89");

  // Two sends of 2 and 4 bytes are read three at a time, so a read may cross the border between
  // them. Only the order of the bytes counts.
  ASSERT_TRUE(connection.Send("ab"));
  ASSERT_TRUE(connection.Send("cdef"));
  EXPECT_EQ(ReadExactly(channel, 6, 3), "abcdef");
}

TEST_F(BridgeTest, ReadsAndWritesOnTwoThreadsCarrySeveralMegabytesUnchanged) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  const std::string payload = RandomBytes(4 * 1024 * 1024, 20261222);

  // The peer echoes in chunks of random size; the bridge writes on one thread
  // and reads the echo on another, both in chunks of random size.
  std::thread echo([&] {
    // Each thread has its own generator, because a shared one would need a lock. The fixed seeds
    // keep the sequence of sizes the same on each run.
    std::mt19937 random(1);
    size_t echoed = 0;
    while (echoed < payload.size()) {
      // Asks for 1 to 65536 bytes. An empty chunk means ten seconds without data or the end of the
      // connection, and stops the echo.
      std::string chunk = connection.ReceiveSome(1 + random() % 65536, 10000);
      if (chunk.empty() || !connection.Send(chunk)) break;
      echoed += chunk.size();
    }
  });
  std::thread writer([&] {
    std::mt19937 random(2);
    size_t offset = 0;
    while (offset < payload.size()) {
      // The last chunk is cut to what remains, so offset ends exactly at the payload's size.
      size_t size = std::min<size_t>(1 + random() % 100000, payload.size() - offset);
      WriteResult written = Write(channel, payload.substr(offset, size));
      if (written.ok != 1 || written.bytesWritten != size) break;
      offset += size;
    }
  });
  std::string received;
  std::mt19937 random(3);
  while (received.size() < payload.size()) {
    // This thread has to keep reading while the writer runs. Otherwise the echo's sends would fill
    // the socket buffers, the echo would stop receiving and the writer would block in turn.
    ReadResult result = Read(channel, 1 + random() % 70000, 10000);
    if (!result.ok) break;
    received += result.data;
  }
  // Both threads are joined before the ASSERT below, which leaves the test when it fails:
  // destroying a std::thread that is still joinable terminates the process.
  writer.join();
  echo.join();
  ASSERT_EQ(received.size(), payload.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
  EXPECT_TRUE(received == payload);
}

TEST_F(BridgeTest, ReadCapLimitsEveryReadOfChannelsOpenedUnderIt) {
  const std::string bytes = RandomBytes(100, 7);
  // Set before Connect, so that the channel is opened under the cap.
  SetEnvironmentVariableA("ZEL_BRIDGE_READ_CAP", "7");
  PeerConnection capped;
  HANDLE cappedChannel = Connect(&capped);
  ASSERT_TRUE(capped.Send(bytes));
  std::string received;
  while (received.size() < bytes.size()) {
    // The buffer of 64 is larger than the cap, so it is the cap that limits each read. At 7 bytes
    // a time, the 100 bytes take at least 15 reads.
    ReadResult result = Read(cappedChannel, 64);
    ASSERT_TRUE(result.ok);
    EXPECT_GE(result.bytesRead, 1u);
    EXPECT_LE(result.bytesRead, 7u);
    received += result.data;
  }
  EXPECT_EQ(received, bytes);

  SetEnvironmentVariableA("ZEL_BRIDGE_READ_CAP", nullptr);
  PeerConnection uncapped;
  HANDLE uncappedChannel = Connect(&uncapped);
  ASSERT_TRUE(uncapped.Send(bytes));
  ReadResult whole = Read(uncappedChannel, 64);
  ASSERT_TRUE(whole.ok);
  // More than 7 bytes in one read proves that the cap is gone. The full 64 are not demanded, as a
  // stream may hand over fewer.
  EXPECT_GT(whole.bytesRead, 7u);
}

// --- Failures ---

TEST_F(BridgeTest, ReadWithNothingArrivingTimesOut) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  // A timeout of 0 only polls, while 300 really waits; both must report the same error and store a
  // count of 0.
  for (ULONG timeoutMs : {0ul, 300ul}) {
    SCOPED_TRACE(timeoutMs);
    ReadResult result = Read(channel, 16, timeoutMs);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(result.bytesRead, 0u);
  }
  // A read that timed out must leave the channel usable.
  ASSERT_TRUE(connection.Send("x"));
  EXPECT_EQ(Read(channel, 16).data, "x");
}

TEST_F(BridgeTest, ReadThatGaveUpNeverWritesItsBufferLater) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  for (ULONG timeoutMs : {0ul, 100ul}) {
    SCOPED_TRACE(timeoutMs);
    // Filled with a character that the sent text does not contain, so that a stray write into the
    // buffer shows.
    std::string stale(64, '#');
    ULONG bytesRead = 0xDEAD;
    EXPECT_FALSE(bridge.read(channel, timeoutMs, &stale[0], 64, &bytesRead));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    // Data arriving after the read gave up goes to the next read, not into
    // the buffer of the one that returned.
    // Once the next read has the data, a read still pending in the
    // background would have filled the stale buffer first.
    ASSERT_TRUE(connection.Send("late"));
    EXPECT_EQ(Read(channel, 64).data, "late");
    EXPECT_EQ(stale, std::string(64, '#'));
  }
}

TEST_F(BridgeTest, WaitingReadSeesThePeerCloseAndLaterWritesFail) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  // Written by the reading thread and looked at here only after RunOnThread has reported that
  // thread's end.
  ReadResult result{};
  // The 8000 ms wait is shorter than the read's own 10000, so a read that ends only through its
  // timeout counts as a failure.
  bool ended = RunOnThread([&] { result = Read(channel, 64, 10000); }, 8000,
                           [&] {
                             // Gives the other thread time to enter its read before the channel is
                             // used from this side.
                             Sleep(200);
                             // The write meets the read waiting on the socket.
                             EXPECT_TRUE(Write(channel, "before").ok);
                             EXPECT_EQ(connection.Receive(6), "before");
                             connection.Close();
                           });
  ASSERT_TRUE(ended);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  // On a plain TCP socket the first send after the peer's close can still succeed. Here the read
  // has already met the close, and the very next write must fail.
  WriteResult written = Write(channel, "after");
  EXPECT_FALSE(written.ok);
  EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  EXPECT_TRUE(bridge.close(channel));
}

TEST_F(BridgeTest, PeerClosedConnectionFailsReadsAndWrites) {
  struct Case {
    const char* what;
    std::string lastWords;
    bool writeFirst;
  };
  // The cases differ in what meets the close first: a read with data still to deliver, a read with
  // none, or a write. Empty last words send nothing and skip the reading loop below.
  for (const Case& c :
       {Case{"read first, data left", "tail", false}, Case{"read first", "", false}, Case{"write first", "", true}}) {
    SCOPED_TRACE(c.what);
    PeerConnection connection;
    HANDLE channel = Connect(&connection);
    ASSERT_TRUE(connection.Send(c.lastWords));
    connection.Close();
    EXPECT_EQ(ReadExactly(channel, c.lastWords.size(), 64), c.lastWords);
    // The second round checks that the failure lasts and is not reported just once.
    for (int round = 0; round < 2; ++round) {
      if (c.writeFirst) {
        // In the first round no read has met the end of the stream yet, so the write itself has to
        // find out that the peer is gone.
        WriteResult written = Write(channel, "hello");
        EXPECT_FALSE(written.ok);
        EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
        EXPECT_EQ(written.bytesWritten, 0u);
      }
      ReadResult result = Read(channel, 64);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
      EXPECT_EQ(result.bytesRead, 0u);
      WriteResult written = Write(channel, "hello");
      EXPECT_FALSE(written.ok);
      EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    }
    EXPECT_TRUE(bridge.close(channel));
  }
}

TEST_F(BridgeTest, UnknownOrClosedHandleIsRefused) {
  PeerConnection first;
  HANDLE closed = Connect(&first);
  ASSERT_TRUE(bridge.close(closed));
  // The closed handle's slot is taken by the next channel; the old handle must
  // still not reach it.
  PeerConnection second;
  HANDLE live = Connect(&second);

  // The values range from null and arbitrary numbers to a neighbour of the live handle, which
  // would catch a lookup that rounds or masks, and end with the handle closed above.
  for (HANDLE handle : {HANDLE(nullptr), HANDLE(1), INVALID_HANDLE_VALUE, HANDLE(GetCurrentProcess()),
                        HANDLE(reinterpret_cast<uintptr_t>(live) + 1), closed}) {
    SCOPED_TRACE(handle);
    // With a timeout of 0, a handle accepted by mistake shows as a timeout error at once instead
    // of holding up the test.
    ReadResult read = Read(handle, 16, 0);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(read.bytesRead, 0u);
    WriteResult written = Write(handle, "data");
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(written.bytesWritten, 0u);
    SetLastError(0);
    EXPECT_FALSE(bridge.close(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }

  // The refused calls, closes among them, must not have touched the channel that is still open.
  EXPECT_EQ(Write(live, "still here").ok, 1);
  EXPECT_EQ(second.Receive(10), "still here");
}

TEST_F(BridgeTest, OpenFailsWhenNothingListensOrTheEndpointIsMalformed) {
  PeerListener deaf;
  // Bound without listening, the port stays taken, so nothing else can answer there while the
  // connect is refused.
  ASSERT_TRUE(deaf.Start(false));
  deaf.UseAsBridgeEndpoint();
  SetLastError(0);
  EXPECT_EQ(bridge.Open(), nullptr);
  EXPECT_NE(GetLastError(), 0u);

  // In order: no colon, no port, no host, port 0, one more than the largest port, and a port with
  // a letter in it.
  for (const char* endpoint :
       {"127.0.0.1", "127.0.0.1:", ":47470", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:47x"}) {
    SCOPED_TRACE(endpoint);
    SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", endpoint);
    SetLastError(0);
    EXPECT_EQ(bridge.Open(), nullptr);
    EXPECT_NE(GetLastError(), 0u);
  }

  // The endpoint is valid again, so only the read cap can make this open fail. The check on the
  // listener shows that the setting was refused without a connection being made.
  peer.UseAsBridgeEndpoint();
  SetEnvironmentVariableA("ZEL_BRIDGE_READ_CAP", "seven");
  SetLastError(0);
  EXPECT_EQ(bridge.Open(), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(peer.HasPendingConnection(100));
}

// A failed open or session query says in the process's log what it tried
// and why it failed: the variable, the endpoint or value, the system's error.
TEST_F(BridgeTest, FailedOpenOrQueryLogsTheEndpointOrSettingAndTheError) {
  TestLog log;
  HMODULE library = LoadLibraryA("XZELLOG.dll");
  ASSERT_NE(library, nullptr);
  PeerListener deaf;
  ASSERT_TRUE(deaf.Start(false));
  const std::string deafEndpoint = "127.0.0.1:" + std::to_string(deaf.Port());
  struct Case {
    const char* what;
    const char* variable;
    std::string value;
    bool query;        // the session query, not an open
    std::string text;  // what the line begins with
    DWORD code;
  } cases[] = {
      {"nothing listens", "ZEL_BRIDGE_ENDPOINT", deafEndpoint, false,
       "Cannot connect to ZEL_BRIDGE_ENDPOINT " + deafEndpoint + ": ", ERROR_CONNECTION_REFUSED},
      {"no port", "ZEL_BRIDGE_ENDPOINT", "127.0.0.1", false,
       "ZEL_BRIDGE_ENDPOINT=\"127.0.0.1\" is not host:port with a port from 1 to 65535", ERROR_INVALID_PARAMETER},
      {"port 0", "ZEL_BRIDGE_ENDPOINT", "127.0.0.1:0", false,
       "ZEL_BRIDGE_ENDPOINT=\"127.0.0.1:0\" is not host:port with a port from 1 to 65535", ERROR_INVALID_PARAMETER},
      {"read cap", "ZEL_BRIDGE_READ_CAP", "seven", false, "ZEL_BRIDGE_READ_CAP=\"seven\" is not a number of bytes",
       ERROR_INVALID_PARAMETER},
      {"session id", "ZEL_BRIDGE_SESSION_ID", "12a", true,
       "ZEL_BRIDGE_SESSION_ID=\"12a\" is not a decimal session id up to 4294967295", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer.UseAsBridgeEndpoint();
    SetEnvironmentVariableA(c.variable, c.value.c_str());
    size_t before = log.Lines().size();
    if (c.query) {
      LPWSTR buffer = nullptr;
      DWORD bytes = 0;
      EXPECT_FALSE(bridge.query(nullptr, 0xFFFFFFFF, kInfoClassSessionId, &buffer, &bytes));
    } else {
      EXPECT_EQ(bridge.Open(), nullptr);
    }
    SetEnvironmentVariableA(c.variable, nullptr);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), before + 1);
    const LogLine& line = lines.back();
    EXPECT_EQ(line.level, "ERROR");
    EXPECT_EQ(line.module, "vdp_rdpvcbridge.dll");
    EXPECT_EQ(line.text.substr(0, c.text.size()), c.text) << line.text;
    std::string code = " (code " + std::to_string(c.code) + ")";
    if (c.text.back() == ' ') {  // the system's reason between the endpoint and the code
      EXPECT_GT(line.text.size(), c.text.size() + code.size()) << line.text;
    }
    EXPECT_EQ(line.text.substr(line.text.size() - code.size()), code) << line.text;
  }
  EXPECT_FALSE(peer.HasPendingConnection(100));
}

// --- The session query ---

TEST_F(BridgeTest, SessionIdIsTheProcessSessionUnlessOverridden) {
  DWORD ownSession = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &ownSession));
  struct Case {
    const char* setting;
    DWORD expected;
  };
  // A null setting removes the variable. The list ends as it began, which shows that the setting
  // is looked up at each query and not kept from an earlier one.
  for (const Case& c : {Case{nullptr, ownSession}, Case{"7", 7}, Case{"0", 0}, Case{"4294967295", 0xFFFFFFFF},
                        Case{nullptr, ownSession}}) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    SetEnvironmentVariableA("ZEL_BRIDGE_SESSION_ID", c.setting);
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(bridge.query(nullptr, 0xFFFFFFFF, kInfoClassSessionId, &buffer, &bytes), 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(bytes, 4u);
    // The buffer is typed as text, but for this class it holds the id as a 4-byte number.
    EXPECT_EQ(*reinterpret_cast<DWORD*>(buffer), c.expected);
    // The bridge allocated the buffer, so it goes back through the bridge's own export. After the
    // loop, a null pointer has to be accepted as well.
    bridge.freeMemory(buffer);
  }
  bridge.freeMemory(nullptr);
}

TEST_F(BridgeTest, SessionQueryRefusesOtherClassesAndBadSettings) {
  for (int infoClass : {0, 1, 3, 5, 24, -1}) {
    SCOPED_TRACE(infoClass);
    // Both outputs start with junk, so the null and the 0 expected below must have been stored by
    // the failing query.
    LPWSTR buffer = reinterpret_cast<LPWSTR>(1);
    DWORD bytes = 99;
    SetLastError(0);
    EXPECT_FALSE(bridge.query(nullptr, 0xFFFFFFFF, infoClass, &buffer, &bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(bytes, 0u);
  }
  // A negative number, one more than a DWORD holds, which would wrap to 0 in 32 bits, and digits
  // followed by a letter.
  for (const char* setting : {"-1", "4294967296", "12a"}) {
    SCOPED_TRACE(setting);
    SetEnvironmentVariableA("ZEL_BRIDGE_SESSION_ID", setting);
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    SetLastError(0);
    EXPECT_FALSE(bridge.query(nullptr, 0xFFFFFFFF, kInfoClassSessionId, &buffer, &bytes));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(buffer, nullptr);
  }
}

// --- Injected faults ---

TEST_F(BridgeTest, InjectedWriteFailuresSendNothing) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  // The arguments are the kind, the error to report and how many calls it strikes. The first two
  // writes fail and the third goes through.
  ASSERT_TRUE(bridge.injectFault(kFaultWriteFails, ERROR_NO_DATA, 2));
  for (const char* message : {"first", "second"}) {
    WriteResult written = Write(channel, message);
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.error, static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_EQ(written.bytesWritten, 0u);
  }
  EXPECT_EQ(Write(channel, "third").ok, 1);
  // Anything sent by the failed writes would arrive ahead of this text, and the silence after it
  // rules out late bytes.
  EXPECT_EQ(connection.Receive(5), "third");
  EXPECT_EQ(connection.ReceiveSome(1, 100), "");
}

TEST_F(BridgeTest, InjectedShortWritesSendAndReportOneByteFewer) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  // The error is 0 because a short write still reports success; only its count tells the caller.
  ASSERT_TRUE(bridge.injectFault(kFaultWriteShort, 0, 2));
  WriteResult first = Write(channel, "abcdef");
  EXPECT_EQ(first.ok, 1);
  EXPECT_EQ(first.bytesWritten, 5u);
  WriteResult second = Write(channel, "ghij");
  EXPECT_EQ(second.ok, 1);
  EXPECT_EQ(second.bytesWritten, 3u);
  WriteResult whole = Write(channel, "XYZ");
  EXPECT_EQ(whole.bytesWritten, 3u);
  // 5 + 3 + 3 = 11 bytes: abcde, ghi and XYZ. The withheld f and j are not sent later either.
  EXPECT_EQ(connection.Receive(11), "abcdeghiXYZ");
  EXPECT_EQ(connection.ReceiveSome(1, 100), "");
}

TEST_F(BridgeTest, InjectedReadFailuresLeaveTheDataInPlace) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  // Sent before the fault is set, so that a failing read which consumed data would be noticed by
  // the read after it.
  ASSERT_TRUE(connection.Send("data"));
  ASSERT_TRUE(bridge.injectFault(kFaultReadFails, ERROR_PIPE_NOT_CONNECTED, 1));
  ReadResult failed = Read(channel, 16);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  EXPECT_EQ(failed.bytesRead, 0u);
  EXPECT_EQ(ReadExactly(channel, 4, 16), "data");
}

TEST_F(BridgeTest, InjectedOpenFailuresMakeNoConnection) {
  ASSERT_TRUE(bridge.injectFault(kFaultOpenFails, ERROR_ACCESS_DENIED, 1));
  SetLastError(0);
  EXPECT_EQ(bridge.Open(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The injected failure must come before any connect, so the listener sees nothing.
  EXPECT_FALSE(peer.HasPendingConnection(100));
  PeerConnection connection;
  // The count of 1 is used up, so the next open works without the fault being cleared.
  EXPECT_NE(Connect(&connection), nullptr);
}

TEST_F(BridgeTest, FaultsWithoutCountLastUntilCleared) {
  ASSERT_TRUE(bridge.injectFault(kFaultOpenFails, ERROR_NOT_READY, -1));
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(bridge.Open(), nullptr);
  ASSERT_TRUE(bridge.injectFault(kFaultOpenFails, 0, 0));
  PeerConnection connection;
  HANDLE channel = Connect(&connection);

  ASSERT_TRUE(bridge.injectFault(kFaultWriteFails, ERROR_NO_DATA, -1));
  ASSERT_TRUE(bridge.injectFault(kFaultReadFails, ERROR_NO_DATA, -1));
  ASSERT_TRUE(bridge.injectFault(kFaultOpenFails, ERROR_NO_DATA, -1));
  EXPECT_FALSE(Write(channel, "w").ok);
  EXPECT_FALSE(Read(channel, 4, 0).ok);
  ASSERT_TRUE(bridge.injectFault(0, 0, 0));
  EXPECT_EQ(Write(channel, "w").ok, 1);
  EXPECT_EQ(connection.Receive(1), "w");
  ASSERT_TRUE(connection.Send("r"));
  EXPECT_EQ(Read(channel, 4).data, "r");
  PeerConnection another;
  EXPECT_NE(Connect(&another), nullptr);

  EXPECT_FALSE(bridge.injectFault(kFaultWriteWaits + 1, 0, 1));
  EXPECT_FALSE(bridge.injectFault(-1, 0, 1));
}

// --- Threads ---

TEST_F(BridgeTest, CloseDuringABlockedReadFailsThatRead) {
  struct Case {
    ULONG timeoutMs;
    DWORD closeAfterMs;
  };
  // INFINITE leaves the close as the only thing that can end the read. A delay of 0 lets the close
  // race with the start of the read, so it may come before the read has begun to wait.
  for (const Case& c : {Case{10000, 200}, Case{INFINITE, 200}, Case{INFINITE, 0}, Case{10000, 0}}) {
    SCOPED_TRACE(testing::Message() << "timeout " << c.timeoutMs << ", close after " << c.closeAfterMs);
    PeerConnection connection;
    HANDLE channel = Connect(&connection);
    ReadResult result{};
    bool ended = RunOnThread([&] { result = Read(channel, 64, c.timeoutMs); }, 8000,
                             [&] {
                               Sleep(c.closeAfterMs);
                               EXPECT_TRUE(bridge.close(channel));
                             });
    ASSERT_TRUE(ended) << "the read did not end after its channel was closed";
    EXPECT_FALSE(result.ok);
    // Either error is right, since it depends on how far the read had come when the channel was
    // closed.
    EXPECT_TRUE(result.error == ERROR_INVALID_HANDLE || result.error == ERROR_PIPE_NOT_CONNECTED) << result.error;
    EXPECT_EQ(result.bytesRead, 0u);
    // Once the close has returned there is no race left, and the handle must be unknown.
    EXPECT_EQ(Read(channel, 64, 0).error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST_F(BridgeTest, CloseDuringABlockedWriteFailsThatWrite) {
  PeerConnection connection;
  HANDLE channel = Connect(&connection);
  // More than the socket buffers hold while the peer reads nothing.
  const std::string flood(64 * 1024 * 1024, 'x');
  WriteResult result{};
  bool ended = RunOnThread([&] { result = Write(channel, flood); }, 8000,
                           [&] {
                             // Time for the write to fill the buffers and block before its channel
                             // is closed.
                             Sleep(300);
                             EXPECT_TRUE(bridge.close(channel));
                           });
  ASSERT_TRUE(ended) << "the write did not end after its channel was closed";
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.error == ERROR_INVALID_HANDLE || result.error == ERROR_PIPE_NOT_CONNECTED) << result.error;
  // Part of the flood may already have left, yet a failed write must report 0.
  EXPECT_EQ(result.bytesWritten, 0u);
}

// --- The build without the session query ---

TEST(BridgeWithoutQuery, LacksOnlyTheSessionQuery) {
  BridgeModule bridge;
  // The file name is the same as that of the full build, so the full path is needed to pick this
  // one.
  std::wstring path = ExeFolder() + L"bridge-noquery\\vdp_rdpvcbridge.dll";
  ASSERT_TRUE(bridge.Load(path.c_str()));
  EXPECT_EQ(bridge.query, nullptr);

  PeerListener peer;
  ASSERT_TRUE(peer.Start());
  peer.UseAsBridgeEndpoint();
  HANDLE channel = bridge.Open();
  ASSERT_NE(channel, nullptr);
  PeerConnection connection = peer.Accept();
  // The explicit length of 8 takes in the literal's closing NUL after its seven letters.
  EXPECT_EQ(connection.Receive(8), std::string("ZelXMvr", 8));
  EXPECT_TRUE(bridge.close(channel));
}

}  // namespace
