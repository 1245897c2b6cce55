// The PCM WAV reader and writer: round trips, chunks the reader must skip,
// files it must refuse, and files cut short.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "WavFile.h"

namespace {

// The process id keeps test runs at the same time from sharing a file. GetTempPathA ends its
// result with a backslash, so none is added.
std::string TempPath(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + "zelhost_wav_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  // An int, because fgetc returns EOF outside the byte range; in a char, a 0xFF byte could pass
  // for the end of the file.
  int c;
  while ((c = fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  fclose(file);
  return bytes;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Exactly four characters of the tag are taken, so shorter names need their trailing space, as in
// "fmt ".
void PutChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body) {
  out.insert(out.end(), tag, tag + 4);
  Put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  // The pad byte is not counted in the size field: a body of 5 bytes is written with size 5 but
  // takes up 6.
  if (body.size() & 1) out.push_back(0);
}

std::vector<uint8_t> FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::vector<uint8_t> body = WavHeader(PcmFormat{channels, rate, bits}, 0);
  // Cuts the 16-byte format body out of a complete header, behind the 12 bytes of RIFF form and
  // the 8-byte chunk head. The rate and alignment fields thus come from WavHeader, and only the
  // format tag is replaced.
  body = std::vector<uint8_t>(body.begin() + 20, body.begin() + 36);
  body[0] = static_cast<uint8_t>(tag);
  body[1] = static_cast<uint8_t>(tag >> 8);
  return body;
}

std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  // The size counts the four bytes of "WAVE" and the chunks, but not the eight bytes up to and
  // including itself; with no chunks it is 4.
  Put32(out, static_cast<uint32_t>(4 + chunks.size()));
  out.insert(out.end(), {'W', 'A', 'V', 'E'});
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> data(n);
  // The values run 3, 10, 17 and so on, and repeat only after 256 bytes, so lost or shifted data
  // shows in a comparison.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

TEST(WavFile, WrittenFilesReadBackWithTheirFormatAndData) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    size_t bytes;
  };
  // The 801-byte case needs a pad byte, and the last one has no data at all, so its file is
  // finished without a single Append.
  for (const Case& c :
       {Case{1, 22050, 16, 44100}, Case{2, 44100, 16, 4000}, Case{1, 8000, 8, 801}, Case{2, 11025, 8, 0}}) {
    SCOPED_TRACE(std::to_string(c.channels) + "ch " + std::to_string(c.bits) + " bits " + std::to_string(c.bytes));
    std::string path = TempPath("roundtrip.wav");
    std::vector<uint8_t> data = Pattern(c.bytes);
    WavWriter writer;
    ASSERT_TRUE(writer.Open(path, PcmFormat{c.channels, c.rate, c.bits}));
    // In uneven pieces, as buffers come back from a recording.
    size_t at = 0;
    // Pieces grow as 1, 4, 13, 40, 121, 364 and the last is cut to what is left: 258 for 801
    // bytes. The odd sizes split 16-bit samples between calls.
    for (size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
      size_t n = std::min(piece, data.size() - at);
      ASSERT_TRUE(writer.Append(data.data() + at, static_cast<uint32_t>(n)));
      at += n;
    }
    ASSERT_TRUE(writer.Finish());

    WavContents read;
    std::string error;
    ASSERT_TRUE(ReadWavFile(path, &read, &error)) << error;
    EXPECT_EQ(c.channels, read.format.channels);
    EXPECT_EQ(c.rate, read.format.samplesPerSec);
    EXPECT_EQ(c.bits, read.format.bitsPerSample);
    EXPECT_EQ(data, read.data);
    std::vector<uint8_t> image = ReadAll(path);
    EXPECT_EQ(0u, image.size() % 2) << "RIFF chunks are padded to even sizes";
    // The RIFF size leaves out its own first eight bytes but includes the pad byte, unlike the
    // size of the data chunk.
    EXPECT_EQ(image.size() - 8, image[4] | (image[5] << 8) | (image[6] << 16) | (image[7] << 24));
    DeleteFileA(path.c_str());
  }
}

TEST(WavFile, AFileNeverFinishedHasCorrectSizesUpToItsLastAppend) {
  std::string path = TempPath("unfinished.wav");
  // On the heap so that it outlives the read below; nothing its destructor does can complete the
  // file before it is checked.
  auto* writer = new WavWriter;  // never finished, as after a crash
  ASSERT_TRUE(writer->Open(path, PcmFormat{1, 16000, 16}));
  std::vector<uint8_t> data = Pattern(3200);
  ASSERT_TRUE(writer->Append(data.data(), 3200));
  // Flushes all open output streams, so bytes still buffered by the C runtime reach the file
  // without Finish.
  fflush(nullptr);
  WavContents read;
  std::string error;
  ASSERT_TRUE(ReadWavFile(path, &read, &error)) << error;
  EXPECT_EQ(data, read.data);
  delete writer;
  DeleteFileA(path.c_str());
}

TEST(WavFile, UnknownChunksAreSkippedWhereverTheyAre) {
  std::vector<uint8_t> data = Pattern(64);
  std::vector<uint8_t> chunks;
  PutChunk(chunks, "JUNK", Pattern(5));  // odd size: padded
  PutChunk(chunks, "fmt ", FmtBody(1, 1, 22050, 16));
  PutChunk(chunks, "LIST", Pattern(30));
  PutChunk(chunks, "data", data);
  // A chunk behind the data must not be added to it or cause a refusal.
  PutChunk(chunks, "id3 ", Pattern(9));
  WavContents read;
  std::string error;
  ASSERT_TRUE(ParseWav(Riff(chunks), &read, &error)) << error;
  EXPECT_EQ(data, read.data);
  EXPECT_EQ(22050u, read.format.samplesPerSec);
}

TEST(WavFile, ExtensibleFormatWithPcmSubFormatIsRead) {
  std::vector<uint8_t> fmt = FmtBody(0xFFFE, 2, 48000, 16);
  // The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format.
  // With the 16 basic bytes and the count itself, the chunk body is 40 bytes.
  fmt.insert(fmt.end(), {22, 0, 16, 0, 3, 0, 0, 0});  // cbSize, valid bits, channel mask
  fmt.insert(fmt.end(), {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
  std::vector<uint8_t> chunks;
  PutChunk(chunks, "fmt ", fmt);
  PutChunk(chunks, "data", Pattern(16));
  WavContents read;
  std::string error;
  ASSERT_TRUE(ParseWav(Riff(chunks), &read, &error)) << error;
  EXPECT_EQ(2, read.format.channels);
  EXPECT_EQ(48000u, read.format.samplesPerSec);
}

TEST(WavFile, DataChunkLongerThanTheFileGivesTheWholeFramesThatAreThere) {
  std::vector<uint8_t> chunks;
  PutChunk(chunks, "fmt ", FmtBody(1, 2, 8000, 16));
  // Written by hand, since PutChunk would store the true size.
  chunks.insert(chunks.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
  std::vector<uint8_t> data = Pattern(10);  // two and a half frames of 4 bytes
  chunks.insert(chunks.end(), data.begin(), data.end());
  WavContents read;
  std::string error;
  ASSERT_TRUE(ParseWav(Riff(chunks), &read, &error)) << error;
  // Of the 10 bytes present, 8 make two whole frames; the half frame at the end is dropped.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8), read.data);
  // Taken, but not without a word.
  EXPECT_EQ("the data chunk claims 4294967295 bytes but the file holds 10; only the 8 bytes there are taken",
            read.warning);
  // A file that is what it says has none.
  WavContents whole;
  ASSERT_TRUE(ParseWav(Riff([] {
                         std::vector<uint8_t> c;
                         PutChunk(c, "fmt ", FmtBody(1, 1, 8000, 16));
                         PutChunk(c, "data", Pattern(8));
                         return c;
                       }()),
                       &whole, &error))
      << error;
  EXPECT_TRUE(whole.warning.empty()) << whole.warning;
}

TEST(WavFile, FilesThatAreNotPcmOf8Or16BitsAreRefusedWithAReason) {
  // Puts a valid data chunk behind the format under test, so that the refusal can only come from
  // the format.
  auto withFmt = [](const std::vector<uint8_t>& fmt) {
    std::vector<uint8_t> chunks;
    PutChunk(chunks, "fmt ", fmt);
    PutChunk(chunks, "data", Pattern(8));
    return Riff(chunks);
  };
  std::vector<uint8_t> dataFirst;
  PutChunk(dataFirst, "data", Pattern(8));
  PutChunk(dataFirst, "fmt ", FmtBody(1, 1, 8000, 16));
  std::vector<uint8_t> noData;
  PutChunk(noData, "fmt ", FmtBody(1, 1, 8000, 16));
  std::vector<uint8_t> shortFmt;
  // The body is filler, and the expected reason is its length, so the length has to be judged
  // before the fields.
  PutChunk(shortFmt, "fmt ", Pattern(14));
  std::vector<uint8_t> fmtPastEnd = Riff({});
  // The chunk claims 100 bytes and only 2 follow, so a reader that trusted the size would run past
  // the end.
  fmtPastEnd.insert(fmtPastEnd.end(), {'f', 'm', 't', ' ', 100, 0, 0, 0, 1, 0});

  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    // A fragment that the error text must contain, which ties each refusal to its own cause and
    // leaves the rest of the wording free.
    const char* reason;
  };
  std::vector<Case> cases = {
      {"empty", {}, "RIFF"},
      {"RIFF of another form", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "RIFF"},
      {"IEEE float", withFmt(FmtBody(3, 1, 8000, 32)), "PCM"},
      {"24-bit PCM", withFmt(FmtBody(1, 1, 8000, 24)), "bits"},
      {"no channels", withFmt(FmtBody(1, 0, 8000, 16)), "channels"},
      {"sample rate 0", withFmt(FmtBody(1, 1, 0, 16)), "rate"},
      {"data before fmt", Riff(dataFirst), "before"},
      {"no data chunk", Riff(noData), "no data"},
      {"fmt shorter than 16", Riff(shortFmt), "shorter"},
      {"fmt past the end", fmtPastEnd, "past the end"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a reason left by an earlier one cannot satisfy the check.
    WavContents read;
    std::string error;
    EXPECT_FALSE(ParseWav(c.image, &read, &error)) << c.what;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.what << ": " << error;
  }
}

TEST(WavFile, AMissingFileIsAnErrorNotACrash) {
  WavContents read;
  std::string error;
  EXPECT_FALSE(ReadWavFile(TempPath("does-not-exist.wav"), &read, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
