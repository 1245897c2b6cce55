// Buffers through an open device: playback chunks, record buffers and the
// delivery of recorded data into them.
#include "SessionFixture.h"

#include <algorithm>
#include <numeric>
#include <thread>

namespace {

class Buffers : public SessionTest {
 protected:
  // Type 1 is used for recording and 2 for playback. Opening is itself called back once; that call
  // is awaited and cleared, so the counts in the tests start with what they cause themselves.
  void OpenDevice(DWORD type) {
    ASSERT_EQ(0u, OpenAccepted(type));
    ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
    CallbackRecorder::Instance().Clear();
  }
  // Queues a buffer and takes its announcement off the channel, so the next read of the client
  // starts at a new message. The driver keeps the address of the header, so header and memory must
  // live until the buffer has been handed back.
  void AddRecordBuffer(WAVEHDR& header, std::vector<char>& memory, DWORD length) {
    // The fill makes visible which bytes a delivery wrote and which it left alone.
    memory.assign(length, '\x5A');
    header = WAVEHDR{};
    header.lpData = memory.data();
    header.dwBufferLength = length;
    header.dwFlags = WHDR_PREPARED;
    ASSERT_EQ(0u, WaveWrite(1, &header, sizeof header));
    auto announced = client->ReadExact(ZELREMOTEWIDMADDBUFFER::kWireSize);
    ZELREMOTEWIDMADDBUFFER message;
    ASSERT_TRUE(Decode(announced.data(), announced.size(), message));
    EXPECT_EQ(REMOTEWIDM_ADDBUFFER, message.wMessageId);
    EXPECT_EQ(length, message.wavHdr.dwBufferLength);
    EXPECT_EQ(static_cast<uint32_t>(sizeof(WAVEHDR)), message.dwWaveHdrSize);
  }
  // bytesRecorded is passed apart from the block, so a test can claim more bytes than it sends.
  // The block is sent in as many messages as BuildRecordedMessages makes of it.
  void SendBlock(const std::vector<uint8_t>& block, uint32_t bytesRecorded, uint32_t position) {
    ZELRECORDEDBLOCKINFO info;
    info.dwFlags = WHDR_DONE | WHDR_PREPARED;
    info.dwBytesRecorded = bytesRecorded;
    info.peakSignal.wPeak = 900;
    info.peakSignal.wSignal = 90;
    info.peakSignal.dwPosition = position;
    for (auto& m : BuildRecordedMessages(info, block.data(), static_cast<uint32_t>(block.size())))
      SendToDriver(std::vector<uint8_t>(m.begin(), m.end()));
  }
  // The calls made before the callback of a VOR notification sent after the
  // messages under test. The receiver thread takes the client's messages in
  // order and the application is called in that order, so whatever those
  // messages caused has been called back by then.
  std::vector<RecordedCallback> CallsBeforeNotification() {
    constexpr uint32_t kMarkerVor = 0x5EB7;
    ZELREMOTEPARAM vor;
    vor.wMessageId = REMOTEWIDM_VOR;
    vor.dwParam1 = kMarkerVor;
    SendToDriver(Bytes(vor));
    // Waits for one call more in each round and looks only at the newest. With one WIM_DATA before
    // the marker, round 1 sees the data, round 2 sees the marker, and the list is cut to 1 call.
    // If the marker does not come, WaitForCalls ends the loop and the test fails.
    for (size_t n = 1; CallbackRecorder::Instance().WaitForCalls(n); ++n) {
      auto calls = CallbackRecorder::Instance().Calls();
      if (calls[n - 1].message == WIM_VOR && calls[n - 1].param1 == kMarkerVor) {
        calls.resize(n - 1);
        return calls;
      }
    }
    ADD_FAILURE() << "the notification was never called back";
    return CallbackRecorder::Instance().Calls();
  }
  // Neighbouring bytes differ, and since 13 is odd the pattern repeats only after 256 bytes, so
  // data copied from a slightly wrong offset does not compare equal.
  static std::vector<uint8_t> Ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 1);
    return v;
  }
};

TEST_F(Buffers, PlaybackBuffersTravelInTheirChunkCounts) {
  OpenDevice(2);
  struct Case {
    DWORD length;
    std::vector<uint16_t> chunks;
  };
  // Each buffer stays queued until the end: each has a header of its own.
  WAVEHDR headers[4] = {};
  WAVEHDR* next = headers;
  for (const Case& c : {Case{0, {36}}, Case{1548, {1584}}, Case{1549, {1584, 1}}, Case{4000, {1584, 1584, 868}}}) {
    std::vector<char> samples(c.length);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(i);
    WAVEHDR& header = *next++;
    header.lpData = samples.data();
    header.dwBufferLength = c.length;
    header.dwFlags = WHDR_PREPARED;
    ASSERT_EQ(0u, WaveWrite(2, &header, sizeof header)) << c.length;
    ZELBLOCKASSEMBLY assembly;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      auto bytes = client->ReadExact(ZELREMOTEWODMWRITE::kWireSize);
      ZELREMOTEWODMWRITE chunk;
      ASSERT_TRUE(Decode(bytes.data(), bytes.size(), chunk));
      EXPECT_EQ(c.chunks[i], chunk.usActualBufferSize) << c.length << " chunk " << i;
      EXPECT_EQ(c.length + 36, chunk.ulTotalSizeOfData);
      AddPlaybackChunk(assembly, chunk);
    }
    ExpectMarkerNext("no chunk more for " + std::to_string(c.length));
    WAVEHDR32 image;
    const uint8_t* received = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(SplitPlaybackBlock(assembly.block.data(), assembly.block.size(), image, received, count));
    EXPECT_EQ(c.length, image.dwBufferLength);
    EXPECT_EQ(static_cast<uint32_t>(WHDR_PREPARED), image.dwFlags);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), reinterpret_cast<const char*>(received)));
  }
  SendToDriver({REMOTE_DISCONNECT, 0});  // hands the four headers back
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(5));
}

TEST_F(Buffers, RecordedBlockFillsTheOldestBufferOnly) {
  OpenDevice(1);
  WAVEHDR first, second;
  std::vector<char> firstMemory, secondMemory;
  AddRecordBuffer(first, firstMemory, 2000);
  AddRecordBuffer(second, secondMemory, 2000);
  auto block = Ramp(1000);
  SendBlock(block, 1000, 1000);
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  // Waiting for one call does not exclude a second. This collects all that the block caused, so
  // the size of 1 shows that the second buffer was not called back.
  auto calls = CallsBeforeNotification();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(static_cast<UINT>(WIM_DATA), calls[0].message);
  EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&first), calls[0].param1);
  EXPECT_EQ(1000u, first.dwBytesRecorded);
  EXPECT_EQ(static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED), first.dwFlags);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), reinterpret_cast<uint8_t*>(first.lpData)));
  EXPECT_EQ('\x5A', firstMemory[1000]) << "nothing written past the recorded bytes";
  // The position comes from the peak information sent with the block, not from counting the bytes.
  EXPECT_EQ(1000u, zelRemoteInstance.dwPosition);
  EXPECT_EQ(900u, zelRemoteInstance.wCurrentPeak);
  EXPECT_EQ(0u, second.dwBytesRecorded);
  // The second header has to remain in the queue as the next one to fill.
  EXPECT_EQ(std::vector<WAVEHDR*>{&second}, QueuedHeaders());
  SendToDriver({REMOTE_DISCONNECT, 0});
}

TEST_F(Buffers, QueueingLogsTheHeadersAlreadyQueuedOldestFirst) {
  OpenDevice(1);
  WAVEHDR headers[3];
  std::vector<char> memory[3];
  for (int i = 0; i < 3; ++i) AddRecordBuffer(headers[i], memory[i], 100);
  const std::string walking = "***Going throug record wavhdr entries***";
  auto passed = [](const WAVEHDR& header) {
    char text[48];
    snprintf(text, sizeof text, "pOriginalWavHdr %016llX",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&header)));
    return std::string(text);
  };
  std::vector<std::string> walks;
  // Only lines from this source file count, as the same texts logged elsewhere would disturb the
  // expected order.
  for (auto& line : log.Lines())
    if (line.file == "MCI/MavroServerExtensionLib/WAVEWRIT.cpp" &&
        (line.text == walking || line.text.rfind("pOriginalWavHdr ", 0) == 0))
      walks.push_back(line.text);
  // The walk is logged before the new header joins the queue. The first call therefore lists none,
  // the second one and the third two, each after its own heading: six lines in all.
  EXPECT_EQ(
      (std::vector<std::string>{walking, walking, passed(headers[0]), walking, passed(headers[0]), passed(headers[1])}),
      walks);
  EXPECT_EQ((std::vector<WAVEHDR*>{&headers[0], &headers[1], &headers[2]}), QueuedHeaders());
  SendToDriver({REMOTE_DISCONNECT, 0});
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(4));  // the three headers, then WIM_ERR
}

TEST_F(Buffers, BlockInTwoChunksIsOneDelivery) {
  OpenDevice(1);
  WAVEHDR header;
  std::vector<char> memory;
  AddRecordBuffer(header, memory, 4000);
  auto block = Ramp(3000);
  SendBlock(block, 3000, 3000);
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  EXPECT_EQ(3000u, header.dwBytesRecorded);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), reinterpret_cast<uint8_t*>(header.lpData)));
  // Both messages are logged but only one copy and one callback follow, because delivery waits
  // until the block is complete.
  EXPECT_EQ(2u, log.Count("*** REMOTEWIDM_WIM_DATA ***"));
  EXPECT_EQ(1u, log.Count("======= second memcopy ========="));
  CloseAcknowledged(1);
}

TEST_F(Buffers, BlockBeforeAnyBufferWaitsForTheNextDelivery) {
  OpenDevice(1);
  auto older = Ramp(500);
  // Nothing is queued yet, so the driver has to keep these 500 bytes.
  SendBlock(older, 500, 500);
  // The block has been taken in, with no buffer to fill, before the buffer comes.
  EXPECT_TRUE(CallsBeforeNotification().empty());
  // The marker's own callback is still recorded. Without clearing it, the later wait for one call
  // would be satisfied at once.
  CallbackRecorder::Instance().Clear();
  WAVEHDR header;
  std::vector<char> memory;
  AddRecordBuffer(header, memory, 1000);
  EXPECT_TRUE(CallsBeforeNotification().empty()) << "queuing a buffer does not deliver";
  CallbackRecorder::Instance().Clear();
  // An arriving block is what sets off a delivery. This one makes the driver hand out the 500
  // older bytes, while its own 700 find no buffer left.
  SendBlock(Ramp(700), 700, 1200);
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  EXPECT_EQ(500u, header.dwBytesRecorded) << "the older block goes first";
  EXPECT_TRUE(std::equal(older.begin(), older.end(), reinterpret_cast<uint8_t*>(header.lpData)));
  CloseAcknowledged(1);
}

TEST_F(Buffers, ShortCompletionLeavesDataAndPositionAlone) {
  OpenDevice(1);
  WAVEHDR header;
  std::vector<char> memory;
  AddRecordBuffer(header, memory, 800);
  zelRemoteInstance.dwPosition = 1234;
  ZELRECORDEDBLOCKINFO info;
  info.dwFlags = WHDR_DONE;
  info.dwBytesRecorded = 640;
  info.peakSignal.wPeak = 5;
  info.peakSignal.wSignal = 6;
  info.peakSignal.dwPosition = 99999;
  SendToDriver(Bytes(MakeRecordedShort(info)));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  EXPECT_EQ(640u, header.dwBytesRecorded);
  EXPECT_EQ(static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED), header.dwFlags) << "still prepared";
  EXPECT_EQ('\x5A', memory[0]);
  EXPECT_EQ(1234u, zelRemoteInstance.dwPosition);
  EXPECT_EQ(5u, zelRemoteInstance.wCurrentPeak);
  CloseAcknowledged(1);
}

TEST_F(Buffers, HostileBlocksNeverReachBeyondTheBuffers) {
  OpenDevice(1);
  WAVEHDR small;
  std::vector<char> memory;
  AddRecordBuffer(small, memory, 100);
  // A chunk that continues no block, one larger than its block, one larger
  // than a chunk, then a block claiming more recorded bytes than it has and
  // than the buffer holds.
  ZELREMOTEWIMDATA chunk;
  chunk.ulTotalSizeOfData = 200;
  chunk.ulBytesSent = 150;
  chunk.usActualBufferSize = 100;
  SendToDriver(Bytes(chunk));
  chunk.ulBytesSent = 0;
  chunk.usActualBufferSize = 300;
  SendToDriver(Bytes(chunk));
  chunk.usActualBufferSize = 1551;
  SendToDriver(Bytes(chunk));
  SendBlock(Ramp(300), 5000, 300);
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  EXPECT_EQ(100u, small.dwBytesRecorded) << "cut to the buffer";
  EXPECT_TRUE(log.Contains("REMOTEWIDM_WIM_DATA continues no block, dropped (code 150)"));
  EXPECT_TRUE(log.Contains("REMOTEWIDM_WIM_DATA chunk outside its data block, dropped"));
  EXPECT_TRUE(log.Contains("REMOTEWIDM_WIM_DATA chunk larger than a chunk, dropped"));
  EXPECT_TRUE(log.Contains("dwBytesRecorded beyond the data block, cut to the block (code 5000)"));
  // A huge announced block gets no memory.
  chunk.ulTotalSizeOfData = 0xFFFFFFF0;
  chunk.usActualBufferSize = 10;
  SendToDriver(Bytes(chunk));
  SendToDriver({REMOTEWIDM_RTV, 0});
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(2));
  EXPECT_EQ(nullptr, zelRemoteInstance.pDataBuffer);
  CloseAcknowledged(1);
}

TEST_F(Buffers, StartAndResetReachTheClient) {
  OpenDevice(1);
  // A position other than 0 makes it visible that the reset clears it.
  zelRemoteInstance.dwPosition = 500;
  EXPECT_EQ(0u, WaveRecord(0));
  EXPECT_EQ((std::vector<uint8_t>{16, 0, 0, 0, 0, 0}), client->ReadExact(6));
  EXPECT_EQ(0u, WaveReset(1));
  EXPECT_EQ((std::vector<uint8_t>{14, 0, 0, 0, 0, 0}), client->ReadExact(6));
  EXPECT_EQ(0u, zelRemoteInstance.dwPosition);
  // Resetting type 2 sends its own message, 4, although the device was opened with type 1.
  EXPECT_EQ(0u, WaveReset(2));
  EXPECT_EQ((std::vector<uint8_t>{4, 0, 0, 0, 0, 0}), client->ReadExact(6));
  CloseAcknowledged(1);
}

TEST_F(Buffers, BufferWhoseMessageCannotBeSentIsReturned) {
  OpenDevice(1);
  WAVEHDR header{};
  header.dwBufferLength = 10;
  // Makes the write to the client fail after the device has been opened normally.
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_ERROR), WaveWrite(1, &header, sizeof header));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(2));
  // The caller gets an error and still receives the header back through WIM_DATA, followed by
  // WIM_ERR. The header must also have left the queue, or it could be handed back a second time.
  EXPECT_EQ((std::vector<UINT>{WIM_DATA, WIM_ERR}), CallbackRecorder::Instance().Messages());
  EXPECT_TRUE(QueuedHeaders().empty());
  // The fault has to be gone before closing, since the close needs the channel to be acknowledged.
  InjectBridgeFault(BridgeFault::Clear);
  CloseAcknowledged(1);
}

// A header whose message does not go out comes back exactly once: by
// WaveWrite's result or by a callback, never by a callback after the result
// said it was the application's again.
struct FailedHandInCase {
  const char* name;
  DWORD deviceType;
  // Else the write comes up one byte short and the channel stays.
  bool channelGoesWhileTheWriteWaits;
};

class FailedHandIn : public Buffers, public ::testing::WithParamInterface<FailedHandInCase> {
 protected:
  static constexpr DWORD kFlagsHandedIn = WHDR_PREPARED | 0x40;
  void Prepare(WAVEHDR& header, std::vector<char>& memory) {
    memory.assign(100, '\x11');
    header = WAVEHDR{};
    header.lpData = memory.data();
    header.dwBufferLength = static_cast<DWORD>(memory.size());
    header.dwFlags = kFlagsHandedIn;
  }
  size_t MessageSize() const {
    return GetParam().deviceType == kDeviceWaveOut ? ZELREMOTEWODMWRITE::kWireSize : ZELREMOTEWIDMADDBUFFER::kWireSize;
  }
  UINT BufferMessage() const { return GetParam().deviceType == kDeviceWaveOut ? WOM_DONE : WIM_DATA; }
  UINT ErrorMessage() const { return GetParam().deviceType == kDeviceWaveOut ? WOM_ERR : WIM_ERR; }
  size_t ReturnsOf(const std::vector<RecordedCallback>& calls, const WAVEHDR& header) const {
    return std::count_if(calls.begin(), calls.end(), [&](const RecordedCallback& c) {
      return c.message == BufferMessage() && c.param1 == reinterpret_cast<DWORD_PTR>(&header);
    });
  }
};

TEST_P(FailedHandIn, TheHeaderComesBackOnceAndNeverAfterTheResultGaveItBack) {
  const FailedHandInCase& c = GetParam();
  OpenDevice(c.deviceType);
  std::vector<char> memory[2];
  WAVEHDR sent{}, failing{};
  Prepare(sent, memory[0]);
  ASSERT_EQ(0u, WaveWrite(c.deviceType, &sent, sizeof sent));
  client->ReadExact(MessageSize());
  Prepare(failing, memory[1]);

  MMRESULT result = MMSYSERR_NOERROR;
  std::vector<RecordedCallback> atTheReturn;
  if (!c.channelGoesWhileTheWriteWaits) {
    ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteShort));
    result = WaveWrite(c.deviceType, &failing, sizeof failing);
    atTheReturn = CallbackRecorder::Instance().Calls();
    // The client gives the device up: only what is queued comes back.
    SendToDriver({REMOTE_DISCONNECT, 0});
  } else {
    // The receiver thread meets the end of the connection while the write
    // waits; its flush, which takes the header being written too, is held
    // in its first callback on the delivery thread. The write then fails,
    // and so does every reopen.
    CallbackRecorder::Instance().HoldNext(BufferMessage());
    ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteWaits, 500));
    ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_PIPE_NOT_CONNECTED, -1));
    ASSERT_TRUE(InjectBridgeFault(BridgeFault::OpenFails, ERROR_CONNECTION_REFUSED, -1));
    std::thread writer([&] {
      result = WaveWrite(c.deviceType, &failing, sizeof failing);
      atTheReturn = CallbackRecorder::Instance().Calls();
    });
    Sleep(100);
    client->Close();
    EXPECT_TRUE(CallbackRecorder::Instance().WaitUntilHeld(5000));
    // The write's wait, its failures and the reopens' pauses: about 1.5 s.
    Sleep(3000);
    CallbackRecorder::Instance().ReleaseHeld();
    writer.join();
  }
  // The headers come back before the device's error.
  auto errorCalled = [&] {
    auto messages = CallbackRecorder::Instance().Messages();
    return std::find(messages.begin(), messages.end(), ErrorMessage()) != messages.end();
  };
  for (int i = 0; i < 250 && !errorCalled(); ++i) Sleep(20);
  ASSERT_TRUE(errorCalled());
  auto calls = CallbackRecorder::Instance().Calls();

  EXPECT_EQ(1u, ReturnsOf(calls, sent));
  size_t returns = ReturnsOf(calls, failing);
  if (result == MMSYSERR_NOERROR) {
    EXPECT_EQ(1u, returns) << "taken, so handed back by a callback";
  } else if (returns == 0) {
    EXPECT_EQ(kFlagsHandedIn, failing.dwFlags) << "the application's again, as it handed it in";
  } else {
    EXPECT_EQ(1u, returns);
    EXPECT_EQ(1u, ReturnsOf(atTheReturn, failing)) << "handed back by a callback after the error";
  }
  if (!c.channelGoesWhileTheWriteWaits) {
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_ERROR), result);
    EXPECT_EQ(0u, returns);
  }
  EXPECT_TRUE(QueuedHeaders().empty());
}

INSTANTIATE_TEST_SUITE_P(Writes, FailedHandIn,
                         ::testing::Values(FailedHandInCase{"playback_short_write", kDeviceWaveOut, false},
                                           FailedHandInCase{"record_short_write", kDeviceWaveIn, false},
                                           FailedHandInCase{"playback_channel_gone", kDeviceWaveOut, true},
                                           FailedHandInCase{"record_channel_gone", kDeviceWaveIn, true}),
                         [](const ::testing::TestParamInfo<FailedHandInCase>& info) { return info.param.name; });

}  // namespace

namespace {

TEST_F(Buffers, PlaybackBlocksFromTwoThreadsDoNotMixOnTheChannel) {
  OpenDevice(2);
  constexpr int kPerThread = 40;
  struct Writer {
    // Sized before the threads start and not changed afterwards, so the header addresses given to
    // the driver stay valid.
    std::vector<WAVEHDR> headers;
    std::vector<std::vector<char>> samples;
    DWORD length;
  };
  Writer writers[2];
  for (int w = 0; w < 2; ++w) {
    // The lengths differ on purpose: 4036 bytes travel in three chunks and 3036 in two. A chunk
    // that slipped into the other thread's block would not fit its total.
    writers[w].length = w ? 3000 : 4000;
    writers[w].headers.resize(kPerThread);
    writers[w].samples.assign(kPerThread, std::vector<char>(writers[w].length, static_cast<char>('a' + w)));
  }
  // Without captures the lambda converts to a thread procedure, so the writer comes in through the
  // parameter.
  auto write = [](LPVOID p) WINAPI -> DWORD {
    auto writer = static_cast<Writer*>(p);
    for (int i = 0; i < kPerThread; ++i) {
      WAVEHDR& h = writer->headers[i];
      h.lpData = writer->samples[i].data();
      h.dwBufferLength = writer->length;
      WaveWrite(2, &h, sizeof h);
    }
    return 0;
  };
  HANDLE threads[2] = {CreateThread(nullptr, 0, write, &writers[0], 0, nullptr),
                       CreateThread(nullptr, 0, write, &writers[1], 0, nullptr)};
  // Every block arrives whole: its chunks one after another, nothing between.
  int blocks = 0;
  while (blocks < 2 * kPerThread) {
    // A new assembly for each block, so its first chunk must be the start of a block. Which thread
    // it comes from does not matter, as the two may alternate between blocks.
    ZELBLOCKASSEMBLY assembly;
    ChunkResult result = ChunkResult::Pending;
    while (result == ChunkResult::Pending) {
      auto bytes = client->ReadExact(ZELREMOTEWODMWRITE::kWireSize);
      ASSERT_EQ(ZELREMOTEWODMWRITE::kWireSize, bytes.size());
      ZELREMOTEWODMWRITE chunk;
      ASSERT_TRUE(Decode(bytes.data(), bytes.size(), chunk));
      result = AddPlaybackChunk(assembly, chunk);
      ASSERT_NE(ChunkResult::Rejected, result) << "chunks of two blocks mixed, block " << blocks;
    }
    ++blocks;
  }
  // Both threads should have finished their 40 writes before the disconnect hands the headers
  // back. They work on writers, which lives on this function's stack.
  WaitForMultipleObjects(2, threads, TRUE, 10000);
  CloseHandle(threads[0]);
  CloseHandle(threads[1]);
  SendToDriver({REMOTE_DISCONNECT, 0});
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(2 * kPerThread + 2));
}

}  // namespace

namespace {

// A reset from another thread while a playback block is on its way goes out
// after the block's last chunk, never between two of them. The block is far
// larger than the loopback connection holds, and the peer reads nothing until
// the reset has reached the driver: the write is stuck in the middle of its
// chunks when the reset comes.
TEST_F(Buffers, ResetDuringAPlaybackBlockWaitsForItsLastChunk) {
  OpenDevice(2);
  constexpr DWORD kLength = 32u * 1024u * 1024u;
  std::vector<char> samples(kLength);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(i * 3);
  WAVEHDR header{};
  header.lpData = samples.data();
  header.dwBufferLength = kLength;
  header.dwFlags = WHDR_PREPARED;
  HANDLE writer = CreateThread(
      nullptr, 0, [](LPVOID p) WINAPI -> DWORD { return WaveWrite(2, static_cast<WAVEHDR*>(p), sizeof(WAVEHDR)); },
      &header, 0, nullptr);
  auto first = client->ReadExact(ZELREMOTEWODMWRITE::kWireSize);
  ZELBLOCKASSEMBLY assembly;
  ZELREMOTEWODMWRITE chunk;
  ASSERT_TRUE(Decode(first.data(), first.size(), chunk));
  ASSERT_EQ(ChunkResult::Pending, AddPlaybackChunk(assembly, chunk));

  HANDLE resetter = CreateThread(
      nullptr, 0, [](LPVOID) WINAPI -> DWORD { return WaveReset(2); }, nullptr, 0, nullptr);
  ASSERT_TRUE(log.WaitForCount("WaveReset() - enter", 1));
  ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(writer, 0)) << "the block went out at once";

  ChunkResult result = ChunkResult::Pending;
  size_t chunks = 1;
  while (result == ChunkResult::Pending) {
    auto bytes = client->ReadExact(ZELREMOTEWODMWRITE::kWireSize);
    ASSERT_EQ(ZELREMOTEWODMWRITE::kWireSize, bytes.size()) << "chunk " << chunks;
    ASSERT_TRUE(Decode(bytes.data(), bytes.size(), chunk)) << "chunk " << chunks;
    result = AddPlaybackChunk(assembly, chunk);
    ASSERT_NE(ChunkResult::Rejected, result) << "something came between chunks, at chunk " << chunks;
    ++chunks;
  }
  EXPECT_EQ((kLength + PLAYBACK_BLOCK_HEAD_SIZE + REMOTEWODM_WRITE_CHUNK_SIZE - 1) / REMOTEWODM_WRITE_CHUNK_SIZE,
            chunks);
  EXPECT_EQ((std::vector<uint8_t>{REMOTEWODM_RESET, 0, 0, 0, 0, 0}), client->ReadExact(6));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writer, 15000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(resetter, 15000));
  DWORD written = 0xFFFFFFFF, reset = 0xFFFFFFFF;
  GetExitCodeThread(writer, &written);
  GetExitCodeThread(resetter, &reset);
  EXPECT_EQ(0u, written);
  EXPECT_EQ(0u, reset);
  CloseHandle(writer);
  CloseHandle(resetter);
  ExpectMarkerNext("nothing behind the reset");
  SendToDriver({REMOTE_DISCONNECT, 0});  // hands the header back
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(2));
}

}  // namespace
