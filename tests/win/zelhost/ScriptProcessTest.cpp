// zelhost.exe script as a process of its own, with the real plug-in and the
// bridge stand-in, and this test as the client at the far end of the
// channel: each command line gives one JSON line.
#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "HostProcess.h"
#include "JsonLines.h"
#include "RegistrySandbox.h"

namespace {

// The client's side of the wire messages, little-endian.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  // The vector must already reach past at + 1: bytes are overwritten in place, with no growth and
  // no bounds check.
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  // The lowest byte goes first, so 16000 (0x3E80) is stored as 80 3E 00 00.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const std::vector<uint8_t>& in, size_t at) { return static_cast<uint16_t>(in[at] | (in[at + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
  // The top byte is widened to unsigned before its shift; as a promoted int, a value of 0x80 or
  // more would run into the sign bit.
  return static_cast<uint32_t>(in[at] | (in[at + 1] << 8) | (in[at + 2] << 16)) |
         (static_cast<uint32_t>(in[at + 3]) << 24);
}

// The open reply: the request with the client's format and a result.
std::vector<uint8_t> OpenReply(const std::vector<uint8_t>& request, uint32_t rate, uint32_t result) {
  // Starting from a copy keeps the message number, direction and remaining format fields as the
  // host sent them, so only three fields differ.
  std::vector<uint8_t> reply = request;
  Put32(reply, 18, rate);
  // The average byte rate has to follow the new sample rate. The block alignment at offset 26 is
  // reused: 16-bit mono at 16000 gives 16000 * 2 = 32000.
  Put32(reply, 22, rate * Get16(request, 26));
  Put32(reply, 50, result);
  return reply;
}

// One REMOTEWIDM_WIM_DATA chunk of a recorded block.
std::vector<uint8_t> WimDataChunk(const std::vector<uint8_t>& block, uint32_t offset, uint16_t size, uint16_t peak,
                                  uint32_t position) {
  // The message has a fixed length, a 48-byte head and room for 1550 bytes of sound. A shorter
  // piece leaves zeros at the end, and the size at offset 46 tells how much counts.
  std::vector<uint8_t> chunk(1598, 0);
  Put16(chunk, 0, 15);
  Put32(chunk, 10, WHDR_DONE);
  // Offsets 14 and 38 carry the length of the whole block in each chunk; the piece itself is
  // described by the offset at 42 and the size at 46.
  Put32(chunk, 14, static_cast<uint32_t>(block.size()));
  Put16(chunk, 22, peak);
  Put32(chunk, 26, position);
  Put32(chunk, 38, static_cast<uint32_t>(block.size()));
  Put32(chunk, 42, offset);
  Put16(chunk, 46, size);
  // Callers must keep offset + size within the block and size at 1550 or less, or the copy runs
  // over an end.
  std::copy(block.begin() + offset, block.begin() + offset + size, chunk.begin() + 48);
  return chunk;
}

// Fixture for tests that talk to the host from both sides: commands and JSON lines through host,
// wire messages through the connection that peer accepts. Members are built in the order written
// and destroyed in reverse, so the host object goes before the peer and the registry sandbox.
class ScriptMode : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  LoopbackPeer peer;  // before the process, which inherits where the bridge connects
  HostProcess host{"script"};

  // Loads the plug-in through the script and takes the channel it opens.
  std::unique_ptr<PeerConnection> Load() {
    // Sent without reading an answer, because the channel is accepted and its first message taken
    // before the result line is read.
    host.Send("load");
    std::unique_ptr<PeerConnection> client = peer.Accept();
    // Without a connection, or with a first message other than 99, the result is null, so callers
    // assert on it before using the channel.
    if (!client || client->ReadExact(2) != std::vector<uint8_t>{99, 0}) return nullptr;
    std::string loaded = host.ReadLine();
    // A fatal ASSERT cannot be used in a function that returns a value; a bad result line is
    // recorded as a failure and the connection is still returned.
    EXPECT_TRUE(HasFields(loaded, {{"cmd", "load"}, {"result", 1}})) << loaded;
    return client;
  }
  // Collects output lines until the result line of `cmd` (inclusive).
  std::vector<std::string> LinesUntil(const std::string& cmd) {
    std::vector<std::string> lines;
    // Callback lines may come before the result line and are kept in order. An empty read ends the
    // loop too, so the last element is the result line only if that line arrived; callers check
    // it.
    for (std::string line = host.ReadLine(); !line.empty(); line = host.ReadLine()) {
      lines.push_back(line);
      if (HasFields(line, {{"cmd", cmd}})) break;
    }
    return lines;
  }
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
  EXPECT_TRUE(HasFields(numdevs, {{"what", "numdevs"}}) && HasFields(numdevs, {{"value", 1}})) << numdevs;

  std::string caps = host.Run("get devcaps in 100  # more than the structure");
  EXPECT_TRUE(HasFields(caps, {{"bytes_written", 48}})) << caps;
  EXPECT_TRUE(HasFields(caps, {{"name", "Quendal Extensions Record"}})) << caps;
  // A buffer too small for the structure: the name field keeps the fill
  // bytes (no NUL among them), which come out escaped, the line plain ASCII.
  std::string shortCaps = host.Run("get devcaps in 10");
  EXPECT_TRUE(ParseJsonLine(shortCaps).is_object()) << shortCaps;
  EXPECT_FALSE(Field(shortCaps, "name").empty()) << shortCaps;
  for (char ch : shortCaps) EXPECT_EQ(0, ch & 0x80) << shortCaps;
  std::string zelcaps = host.Run("get zelcaps out 3");
  EXPECT_TRUE(HasFields(zelcaps, {{"result", 11}, {"result_name", "MMSYSERR_INVALPARAM"}})) << zelcaps;
  std::string raw = host.Run("raw in WIDM_STOP 0 0");
  EXPECT_TRUE(HasFields(raw, {{"name", "WIDM_STOP"}}) && HasFields(raw, {{"result", 8}})) << raw;

  std::string bad = host.Run("open sideways");
  EXPECT_TRUE(HasFields(bad, {{"line", 7}, {"cmd", "open"}}) && HasKey(bad, "error")) << bad;
  // Backslashes and quotes of a path come out escaped, and read back as they were.
  std::string missing = host.Run(R"(write file Z:\nosuch\"x".wav)");
  EXPECT_EQ(0u, Field(missing, "error").rfind(R"(Z:\nosuch\"x".wav: cannot open the file: )", 0)) << missing;
  std::string none = host.Run("expect-all-returned 0");
  EXPECT_TRUE(HasFields(none, {{"ok", true}, {"missing", nlohmann::json::array()}})) << none;

  EXPECT_TRUE(HasFields(host.Run("free"), {{"cmd", "free"}}));
  EXPECT_TRUE(client->WaitClosed()) << "DRV_FREE closes the channel";
  EXPECT_TRUE(HasFields(host.Run("quit"), {{"outstanding", 0}}));
  EXPECT_EQ(0, host.ExitCode());
}

TEST_F(ScriptMode, ARecordingReportsEachCallbackAndEveryBufferComesBackOnce) {
  ASSERT_TRUE(host.Started());
  std::unique_ptr<PeerConnection> client = Load();
  ASSERT_NE(nullptr, client);

  host.Send("open in 22050 16 1");
  std::vector<uint8_t> request = client->ReadExact(54);
  ASSERT_EQ(54u, request.size());
  EXPECT_EQ(1, Get16(request, 0));
  EXPECT_EQ(1u, Get32(request, 2)) << "wave in";
  EXPECT_EQ(22050u, Get32(request, 18));
  // Only the callback type bits are compared, so other open flags do not matter to this check.
  EXPECT_EQ(static_cast<uint32_t>(CALLBACK_FUNCTION), Get32(request, 46) & CALLBACK_TYPEMASK);
  // The client answers with 16000 instead of the 22050 asked for, which shows below that the
  // result line reports the format from the reply and not the one in the command.
  ASSERT_TRUE(client->Write(OpenReply(request, 16000, 0)));
  std::vector<std::string> opened = LinesUntil("open");
  // Exactly two lines, in this order: the WIM_OPEN callback arrives on the script's own thread
  // before the open command prints its result.
  ASSERT_EQ(2u, opened.size());
  EXPECT_TRUE(HasFields(opened[0], {{"callback", "WIM_OPEN"}}) && HasFields(opened[0], {{"on_script_thread", true}}))
      << opened[0];
  EXPECT_TRUE(HasFields(opened[1], {{"result", 0}}) && HasFields(opened[1], {{"format", {{"rate", 16000}}}}))
      << opened[1];

  // Headers are numbered from 1 in the order they are added, and each one is announced to the
  // client in a message 13 of its own.
  for (int id : {1, 2}) {
    std::string added = host.Run("addbuffer 3200");
    EXPECT_TRUE(HasFields(added, {{"header", id}}) && HasFields(added, {{"result", 0}})) << added;
    std::vector<uint8_t> announced = client->ReadExact(46);
    ASSERT_EQ(46u, announced.size());
    EXPECT_EQ(13, Get16(announced, 0));
    // The wave header begins at offset 6 of the message, and its length field follows the 4-byte
    // data pointer.
    EXPECT_EQ(3200u, Get32(announced, 6 + 4)) << "dwBufferLength";
  }
  EXPECT_TRUE(HasFields(host.Run("start"), {{"result", 0}}));
  EXPECT_EQ(16, Get16(client->ReadExact(6), 0));

  std::vector<uint8_t> block(3000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13);
  // The block of 3000 bytes is split as 1550 + 1450, the second piece starting at offset 1550.
  // Both chunks give the same peak and position, and only the first of the two queued buffers is
  // to come back.
  ASSERT_TRUE(client->Write(WimDataChunk(block, 0, 1550, 1000, 3000)));
  ASSERT_TRUE(client->Write(WimDataChunk(block, 1550, 1450, 1000, 3000)));
  // Sent and then collected, because the callback's own line can come ahead of the line of the
  // wait command.
  host.Send("wait WIM_DATA 5000");
  std::vector<std::string> data = LinesUntil("wait");
  ASSERT_FALSE(data.empty());
  EXPECT_TRUE(HasFields(data.back(), {{"result", "ok"}}) && HasFields(data.back(), {{"header", 1}})) << data.back();

  // Peak and position are the 1000 and 3000 from the chunks. The host asks the client nothing for
  // them: the next message read from the channel is the one for the reset.
  EXPECT_TRUE(HasFields(host.Run("get peak"), {{"value", 1000}}));
  EXPECT_TRUE(HasFields(host.Run("getpos in bytes"), {{"value", 3000}}));

  ASSERT_TRUE(client->Write(std::vector<uint8_t>{25, 0, 7, 0, 0, 0}));
  host.Send("wait WIM_VOR 5000");
  std::vector<std::string> vor = LinesUntil("wait");
  ASSERT_FALSE(vor.empty());
  EXPECT_TRUE(HasFields(vor.back(), {{"result", "ok"}}) && HasFields(vor.back(), {{"param1", 7}})) << vor.back();

  // The reset; the client hands the second buffer back without data.
  EXPECT_TRUE(HasFields(host.Run("reset in"), {{"result", 0}}));
  // The reset's result line and its message 14 are both read before the buffer is handed back, so
  // the late WIM_DATA line falls into the lines collected for expect-all-returned.
  EXPECT_EQ(14, Get16(client->ReadExact(6), 0));
  // Message 54 is the 50-byte form with no sound behind it; the zero fill leaves the recorded
  // length at 0, which the callback line must show.
  std::vector<uint8_t> shortData(50, 0);
  Put16(shortData, 0, 54);
  Put32(shortData, 10, WHDR_DONE);
  ASSERT_TRUE(client->Write(shortData));
  host.Send("expect-all-returned in 5000");
  std::vector<std::string> returned = LinesUntil("expect-all-returned");
  ASSERT_FALSE(returned.empty());
  EXPECT_TRUE(HasFields(returned.back(), {{"ok", true}}) && HasFields(returned.back(), {{"returned_once", 2}}))
      << returned.back();
  std::string firstReturn, secondReturn;
  // If header 2 never came back, secondReturn stays empty and the field check after the loop
  // fails.
  for (const std::string& line : returned) {
    if (HasFields(line, {{"callback", "WIM_DATA"}}) && HasFields(line, {{"header", 2}})) secondReturn = line;
  }
  EXPECT_TRUE(HasFields(secondReturn, {{"verdict", "first"}}) && HasFields(secondReturn, {{"dwBytesRecorded", 0}}))
      << secondReturn;

  host.Send("close in");
  std::vector<uint8_t> close = client->ReadExact(10);
  ASSERT_EQ(10u, close.size());
  EXPECT_EQ(2, Get16(close, 0));
  // The close is answered with just the two bytes of its message number, and the result line is
  // read after that.
  ASSERT_TRUE(client->Write(std::vector<uint8_t>{2, 0}));
  std::vector<std::string> closed = LinesUntil("close");
  ASSERT_FALSE(closed.empty());
  EXPECT_TRUE(HasFields(closed.front(), {{"callback", "WIM_CLOSE"}})) << closed.front();
  host.Run("free");
  EXPECT_TRUE(
      HasFields(host.Run("quit"), {{"duplicates", 0}, {"unknown", 0}, {"out_of_order", 0}, {"outstanding", 0}}));
  EXPECT_EQ(0, host.ExitCode());
}

TEST_F(ScriptMode, AQueryIsTheOpenWithTheQueryFlagAndShowsItsOwnFormat) {
  ASSERT_TRUE(host.Started());
  std::unique_ptr<PeerConnection> client = Load();
  ASSERT_NE(nullptr, client);

  host.Send("query out 44100 16 2 mapped 3");
  std::vector<uint8_t> request = client->ReadExact(54);
  ASSERT_EQ(54u, request.size());
  EXPECT_EQ(1, Get16(request, 0)) << "REMOTE_OPEN";
  EXPECT_EQ(2u, Get32(request, 2)) << "wave out";
  EXPECT_EQ(2, Get16(request, 16)) << "channels";
  EXPECT_EQ(44100u, Get32(request, 18));
  EXPECT_EQ(3u, Get32(request, 42)) << "mapped device id";
  // The flags are compared whole here: CALLBACK_FUNCTION (0x30000) plus the query bit (1) is
  // 196609, the number expected in the JSON line.
  EXPECT_EQ(static_cast<uint32_t>(CALLBACK_FUNCTION | WAVE_FORMAT_QUERY), Get32(request, 46));
  // The client would not open in this format.
  std::vector<uint8_t> refused = request;
  // Only the result changes, so the format in the reply is still the one that was asked about.
  Put32(refused, 50, WAVERR_BADFORMAT);
  ASSERT_TRUE(client->Write(refused));
  // A query opens nothing, so no callback line comes first and the next line must be the result.
  std::string queried = host.ReadLine();
  EXPECT_TRUE(HasFields(queried, {{"cmd", "query"}, {"dir", "out"}, {"callback_type", "function"}})) << queried;
  EXPECT_TRUE(HasFields(queried, {{"result", 32}, {"result_name", "WAVERR_BADFORMAT"}, {"flags", 196609}})) << queried;
  // The average byte rate is 44100 frames of 2 channels with 2 bytes each, 176400.
  EXPECT_TRUE(HasFields(queried, {{"format", {{"channels", 2}, {"rate", 44100}, {"avg_bytes", 176400}}}})) << queried;
  EXPECT_TRUE(HasFields(queried, {{"mapped", 3}})) << queried;

  // The open that follows is an open: no query flag, its own format.
  host.Send("open out 44100 16 2");
  std::vector<uint8_t> open = client->ReadExact(54);
  ASSERT_EQ(54u, open.size());
  EXPECT_EQ(static_cast<uint32_t>(CALLBACK_FUNCTION), Get32(open, 46));
  // A rate other than the query's 44100 shows that the open prints its own reply and nothing left
  // over from the query.
  ASSERT_TRUE(client->Write(OpenReply(open, 22050, 0)));
  std::vector<std::string> opened = LinesUntil("open");
  ASSERT_EQ(2u, opened.size());
  EXPECT_TRUE(HasFields(opened[0], {{"callback", "WOM_OPEN"}})) << opened[0];
  EXPECT_TRUE(HasFields(opened[1], {{"flags", 196608}}) && HasFields(opened[1], {{"format", {{"rate", 22050}}}}))
      << opened[1];

  host.Send("close out");
  EXPECT_EQ(2, Get16(client->ReadExact(10), 0));
  ASSERT_TRUE(client->Write(std::vector<uint8_t>{2, 0}));
  LinesUntil("close");
  host.Run("free");
  host.Run("quit");
  EXPECT_EQ(0, host.ExitCode());
}

TEST_F(ScriptMode, APlaybackBufferTravelsWholeAndComesBackWithWomDone) {
  ASSERT_TRUE(host.Started());
  std::unique_ptr<PeerConnection> client = Load();
  ASSERT_NE(nullptr, client);
  host.Send("open out 11025 16 1 callback function");
  std::vector<uint8_t> request = client->ReadExact(54);
  ASSERT_EQ(54u, request.size());
  EXPECT_EQ(2u, Get32(request, 2)) << "wave out";
  ASSERT_TRUE(client->Write(OpenReply(request, 11025, 0)));
  LinesUntil("open");

  // 1549 bytes and the 36-byte block head: two chunks, 1584 and 1 bytes.
  std::string written = host.Run("write bytes 1549");
  EXPECT_TRUE(HasFields(written, {{"headers", nlohmann::json::array({1})}}) && HasFields(written, {{"result", 0}}))
      << written;
  std::vector<uint8_t> block;
  // Each message is 1602 bytes however little it carries. The total of 1585 is repeated in both,
  // and the size at offset 14 says how many bytes after the 16-byte head belong to the block;
  // taking more would add filler.
  for (int chunk = 0; chunk < 2; ++chunk) {
    std::vector<uint8_t> message = client->ReadExact(1602);
    ASSERT_EQ(1602u, message.size());
    EXPECT_EQ(3, Get16(message, 0));
    EXPECT_EQ(1585u, Get32(message, 6));
    uint16_t size = Get16(message, 14);
    block.insert(block.end(), message.begin() + 16, message.begin() + 16 + size);
  }
  ASSERT_EQ(1585u, block.size());
  // The generated bytes count up and wrap at 256, so byte 300 is 44. They start behind the 36-byte
  // block head.
  for (size_t i = 0; i < 1549; ++i) ASSERT_EQ(static_cast<uint8_t>(i), block[36 + i]) << "byte " << i;

  std::vector<uint8_t> done(30, 0);
  Put16(done, 0, 5);
  Put32(done, 10, 0xFFFFFFFF);
  // The count given back is the 1549 bytes of sound, without the block head.
  Put32(done, 18, 1549);
  ASSERT_TRUE(client->Write(done));
  host.Send("wait WOM_DONE 5000");
  std::vector<std::string> lines = LinesUntil("wait");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(HasFields(lines.back(), {{"result", "ok"}}) && HasFields(lines.back(), {{"header", 1}})) << lines.back();
  // A wait of 0 is enough, since the return of the only buffer was already seen by the command
  // before.
  EXPECT_TRUE(HasFields(host.Run("expect-all-returned out 0"), {{"ok", true}}));

  host.Send("close out");
  EXPECT_EQ(2, Get16(client->ReadExact(10), 0));
  ASSERT_TRUE(client->Write(std::vector<uint8_t>{2, 0}));
  std::vector<std::string> closed = LinesUntil("close");
  ASSERT_FALSE(closed.empty());
  EXPECT_TRUE(HasFields(closed.front(), {{"callback", "WOM_CLOSE"}})) << closed.front();
  host.Run("free");
  host.Run("quit");
  EXPECT_EQ(0, host.ExitCode());
}

TEST(ScriptLoad, AFailedLoadSaysWhyInItsLine) {
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  // Set before the host is created, because a child process gets its copy of the environment when
  // it starts. The fixture is not used here, as its peer would provide a listening end.
  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", "127.0.0.1:1");  // nothing listens there
  HostProcess host("script");
  ASSERT_TRUE(host.Started());
  nlohmann::json loaded = ParseJsonLine(host.Run("load"));
  ASSERT_TRUE(loaded.is_object());
  // The default of -1 makes a missing result fail instead of passing for 0.
  EXPECT_EQ(0, loaded.value("result", -1)) << loaded;
  ASSERT_TRUE(loaded.contains("why") && loaded["why"].is_array() && !loaded["why"].empty()) << loaded;
  // One matching reason is enough. It must begin with the expected text, but more may follow it,
  // and other reasons may stand beside it.
  bool named = false;
  for (const nlohmann::json& reason : loaded["why"])
    named = named || reason.get<std::string>().find("the channel did not open: nothing took it at 127.0.0.1:1 "
                                                    "(ZEL_BRIDGE_ENDPOINT is \"127.0.0.1:1\")") == 0;
  EXPECT_TRUE(named) << loaded;
  // A failed load must leave the script running: the next command is still answered and the exit
  // code is 0.
  nlohmann::json quit = ParseJsonLine(host.Run("quit"));
  EXPECT_EQ("quit", quit.value("cmd", "")) << quit;
  EXPECT_EQ(0, host.ExitCode());
}

}  // namespace
