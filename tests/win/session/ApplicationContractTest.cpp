// What applications rely on of a wave driver beyond the bytes: the header
// flags the driver owns, a header handed in twice, and the format read from
// the application and written back to it.
#include "SessionFixture.h"

namespace {

constexpr DWORD kReturnedWithError = 0x80000000u;

class ApplicationContract : public SessionTest {
 public:
  // What the table of returns below does to the device.
  using SessionTest::CloseAcknowledged;
  using SessionTest::SendToDriver;

  void OpenDevice(DWORD type) {
    ASSERT_EQ(0u, OpenAccepted(type));
    ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
    CallbackRecorder::Instance().Clear();
  }
  // Hands the header in as an application that had it back before does:
  // prepared and still marked done. The peer reads what the driver sent.
  void HandIn(DWORD type, WAVEHDR& header, std::vector<char>& memory) {
    memory.assign(64, '\x11');
    header = WAVEHDR{};
    header.lpData = memory.data();
    header.dwBufferLength = static_cast<DWORD>(memory.size());
    header.dwFlags = WHDR_PREPARED | WHDR_DONE;
    ASSERT_EQ(0u, WaveWrite(type, &header, sizeof header));
    EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE), header.dwFlags) << "queued and not done";
    client->ReadExact(type == 2 ? ZELREMOTEWODMWRITE::kWireSize : ZELREMOTEWIDMADDBUFFER::kWireSize);
  }
  void SendRecordedBlock(uint32_t clientFlags, uint32_t bytes) {
    std::vector<uint8_t> block(bytes, 0x42);
    ZELRECORDEDBLOCKINFO info;
    info.dwFlags = clientFlags;
    info.dwBytesRecorded = bytes;
    for (auto& m : BuildRecordedMessages(info, block.data(), bytes)) SendToDriver({m.begin(), m.end()});
  }
  // Closes a device the client gave up: the close asks, and nobody answers.
  void CloseLost(DWORD type) {
    HANDLE closer = CreateThread(
        nullptr, 0,
        [](LPVOID p) WINAPI -> DWORD { return WaveClose(static_cast<DWORD>(reinterpret_cast<uintptr_t>(p))); },
        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(type)), 0, nullptr);
    client->ReadExact(ZELREMOTECLOSE::kWireSize);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closer, 20000));
    CloseHandle(closer);
  }
  // Closes whatever became of the device.
  void CloseAny(DWORD type) {
    if (CurrentDeviceState() == DeviceState::Open) CloseAcknowledged(type);
    if (CurrentDeviceState() == DeviceState::Lost) CloseLost(type);
    EXPECT_EQ(DeviceState::Closed, CurrentDeviceState());
    EXPECT_TRUE(ChannelSemaphoreFree());
  }
};

// Every way a header comes back: the flags at the time of the callback say
// done, not queued, still prepared; the client's other bits and bit 31 are
// applied as each way says.
TEST_F(ApplicationContract, EveryReturnMarksTheHeaderDoneBeforeTheCallback) {
  struct Case {
    const char* name;
    DWORD type;
    void (*giveBack)(ApplicationContract& test);
    UINT message;
    DWORD expectedFlags;
  };
  const Case cases[] = {
      {"played, the client's flags ANDed in", 2,
       [](ApplicationContract& t) {
         ZELREMOTEWOMDONE done;
         done.dwFlags = WHDR_BEGINLOOP;  // neither done nor prepared
         t.SendToDriver(Bytes(done));
       },
       WOM_DONE, WHDR_DONE | WHDR_PREPARED},
      {"recorded, the client's flags taken", 1, [](ApplicationContract& t) { t.SendRecordedBlock(WHDR_ENDLOOP, 64); },
       WIM_DATA, WHDR_DONE | WHDR_PREPARED | WHDR_ENDLOOP},
      {"recorded short completion", 1,
       [](ApplicationContract& t) {
         ZELREMOTEWIMDATASHORT completion;
         completion.dwFlags = 0;
         completion.dwBytesRecorded = 8;
         t.SendToDriver(Bytes(completion));
       },
       WIM_DATA, WHDR_DONE | WHDR_PREPARED},
      {"disconnect on wave out", 2,
       [](ApplicationContract& t) {
         t.SendToDriver({REMOTE_DISCONNECT, 0});
       },
       WOM_DONE, WHDR_DONE | WHDR_PREPARED | kReturnedWithError},
      {"disconnect on wave in", 1,
       [](ApplicationContract& t) {
         t.SendToDriver({REMOTE_DISCONNECT, 0});
       },
       WIM_DATA, WHDR_DONE | WHDR_PREPARED | kReturnedWithError},
      {"failed send", 1,
       [](ApplicationContract& /*t*/) {
         WAVEHDR another{};
         another.dwBufferLength = 4;
         ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
         EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_ERROR), WaveWrite(1, &another, sizeof another));
         InjectBridgeFault(BridgeFault::Clear);
       },
       WIM_DATA, WHDR_DONE | WHDR_PREPARED | kReturnedWithError},
      {"close with the buffer unfinished", 2, [](ApplicationContract& t) { t.CloseAcknowledged(2); }, WOM_DONE,
       WHDR_DONE | WHDR_PREPARED | kReturnedWithError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallbackRecorder::Instance().Clear();
    OpenDevice(c.type);
    WAVEHDR header;
    std::vector<char> memory;
    HandIn(c.type, header, memory);
    c.giveBack(*this);
    ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
    auto call = CallbackRecorder::Instance().Calls()[0];
    EXPECT_EQ(c.message, call.message);
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&header), call.param1);
    EXPECT_EQ(c.expectedFlags, call.headerFlags) << std::hex << call.headerFlags;
    EXPECT_TRUE(QueuedHeaders().empty());
    CloseAny(c.type);
  }
}

// A header queued twice would come back twice: the second hand-in is
// refused, nothing reaches the client, and the header comes back once.
TEST_F(ApplicationContract, HeaderStillQueuedIsRefusedAndComesBackOnce) {
  for (DWORD type : {1u, 2u}) {
    SCOPED_TRACE(type);
    CallbackRecorder::Instance().Clear();
    OpenDevice(type);
    WAVEHDR header;
    std::vector<char> memory;
    HandIn(type, header, memory);
    EXPECT_EQ(static_cast<MMRESULT>(WAVERR_STILLPLAYING), WaveWrite(type, &header, sizeof header));
    EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE), header.dwFlags) << "the refusal changes nothing";
    ExpectMarkerNext("nothing sent for the refused header");
    EXPECT_EQ(std::vector<WAVEHDR*>{&header}, QueuedHeaders());
    // Every call is made before the close callback, and none after it.
    CloseAcknowledged(type);
    size_t returns = 0;
    for (const RecordedCallback& call : CallbackRecorder::Instance().Calls())
      if (call.param1 == reinterpret_cast<DWORD_PTR>(&header)) ++returns;
    EXPECT_EQ(1u, returns);
  }
}

// A WAVE_FORMAT_PCM format may be a 16-byte PCMWAVEFORMAT that ends where the
// readable memory ends: the driver reads and writes its 16 bytes only, and
// tells the client its cbSize is 0.
TEST_F(ApplicationContract, PcmFormatOfSixteenBytesAtTheEndOfReadableMemory) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * system.dwPageSize, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, pages);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages + system.dwPageSize, system.dwPageSize, PAGE_NOACCESS, &old));
  auto* pcm = reinterpret_cast<PCMWAVEFORMAT*>(pages + system.dwPageSize - sizeof(PCMWAVEFORMAT));
  WAVEFORMATEX asked = Pcm(44100, 16, 2);
  memcpy(pcm, &asked, sizeof(PCMWAVEFORMAT));
  desc.lpFormat = reinterpret_cast<LPWAVEFORMAT>(pcm);

  ZELWAVEFORMAT offered{};
  offered.wFormatTag = WAVE_FORMAT_PCM;
  offered.nChannels = 1;
  offered.nSamplesPerSec = 16000;
  offered.nAvgBytesPerSec = 32000;
  offered.nBlockAlign = 2;
  offered.wBitsPerSample = 16;
  offered.cbSize = 0x7777;  // a client's cbSize never reaches a PCM format
  ZELREMOTEOPEN request;
  ASSERT_EQ(0u, OpenAccepted(1, CALLBACK_FUNCTION, 0, &offered, &request));
  EXPECT_EQ(0u, request.wavFormat.cbSize);
  EXPECT_EQ(44100u, request.wavFormat.nSamplesPerSec);
  EXPECT_EQ(16u, request.wavFormat.wBitsPerSample);
  EXPECT_EQ(16000u, pcm->wf.nSamplesPerSec);
  EXPECT_EQ(1u, pcm->wf.nChannels);
  EXPECT_EQ(16u, pcm->wBitsPerSample);
  CloseAcknowledged(1);

  // A format query reads no more of it either.
  HANDLE asker = StartOpen(1, CALLBACK_FUNCTION | WAVE_FORMAT_QUERY);
  ZELREMOTEOPEN query = AnswerOpen(0);
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_NOERROR), FinishOpen(asker));
  EXPECT_EQ(0u, query.wavFormat.cbSize);
  VirtualFree(pages, 0, MEM_RELEASE);
}

// A tag other than PCM has the whole WAVEFORMATEX: its cbSize is sent.
TEST_F(ApplicationContract, OtherTagsSendTheirCbSize) {
  format.wFormatTag = 0x0011;  // IMA ADPCM
  format.cbSize = 2;
  ZELREMOTEOPEN request;
  ASSERT_EQ(0u, OpenAccepted(1, CALLBACK_FUNCTION, 0, nullptr, &request));
  EXPECT_EQ(2u, request.wavFormat.cbSize);
  CloseAcknowledged(1);
}

// The format written back is the client's whole PCM header: an application
// that sizes its buffers from bits and block alignment finds them agree.
TEST_F(ApplicationContract, FormatWrittenBackIsWholeAndConsistent) {
  format = Pcm(44100, 32, 2);
  ZELWAVEFORMAT offered{};
  offered.wFormatTag = WAVE_FORMAT_PCM;
  offered.nChannels = 2;
  offered.nSamplesPerSec = 44100;
  offered.nAvgBytesPerSec = 176400;
  offered.nBlockAlign = 4;
  offered.wBitsPerSample = 16;
  ASSERT_EQ(0u, OpenAccepted(2, CALLBACK_FUNCTION, 0, &offered));
  EXPECT_EQ(16u, format.wBitsPerSample);
  EXPECT_EQ(4u, format.nBlockAlign);
  EXPECT_EQ(format.nChannels * format.wBitsPerSample / 8, format.nBlockAlign);
  EXPECT_EQ(format.nSamplesPerSec * format.nBlockAlign, format.nAvgBytesPerSec);
  CloseAcknowledged(2);
}

// A query asks for the format exactly. A client that says yes for another
// layout of the samples is answered no, so that the wave mapper converts.
TEST_F(ApplicationContract, FormatQueryAnsweredWithAnotherLayoutIsBadFormat) {
  format = Pcm(44100, 32, 2);
  ZELWAVEFORMAT offered = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  HANDLE asker = StartOpen(2, CALLBACK_FUNCTION | WAVE_FORMAT_QUERY);
  AnswerOpen(0, &offered);
  EXPECT_EQ(static_cast<MMRESULT>(WAVERR_BADFORMAT), FinishOpen(asker));
  EXPECT_EQ(32u, format.wBitsPerSample) << "a query leaves the caller's format alone";
  EXPECT_FALSE(DeviceIsOpen());
}

}  // namespace
