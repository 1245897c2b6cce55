// Every structure at its wire offsets: hand-built images, decoding back,
// short inputs refused.
#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "RemoteProtocol.h"
#include "WireBytes.h"

namespace {

// Turns the fixed-size array that Encode returns into a Bytes vector, so that a length mismatch
// with the hand-built image is an ordinary test failure and not a compile error.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// The derived fields follow from the others: the block align is 1 channel * 16 bits / 8 = 2 bytes,
// and the average rate is 22050 * 2 = 44100 bytes per second.
ZELWAVEFORMAT Pcm22050Mono16() {
  ZELWAVEFORMAT f;
  f.wFormatTag = 1;
  f.nChannels = 1;
  f.nSamplesPerSec = 22050;
  f.nAvgBytesPerSec = 44100;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  f.cbSize = 0;
  return f;
}

// The message id is not set here, yet the image expects 1 at offset 0: a default-constructed
// structure already carries its own id.
TEST(WireImage, OpenRequestFor22050HzMono16BitFormat) {
  ZELREMOTEOPEN open;
  open.uDeviceType = REMOTE_DEVICE_WAVE_IN;
  open.wavFormat = Pcm22050Mono16();
  open.uMappedDeviceID = 7;
  open.dwFlags = 0x00030000;

  // Multi-byte fields are little-endian: 22050 is 0x5622 and goes out as 22 56, 44100 is 0xAC44
  // and goes out as 44 AC. The structure is packed, so the first 32-bit field starts at offset 2
  // without padding.
  Bytes expected = {
      0x01, 0x00,                                // id
      0x01, 0x00, 0x00, 0x00,                    // device type
      0,    0,    0,    0,    0, 0, 0, 0,        // reserved
      0x01, 0x00,                                // wFormatTag
      0x01, 0x00,                                // nChannels
      0x22, 0x56, 0x00, 0x00,                    // 22050
      0x44, 0xAC, 0x00, 0x00,                    // 44100
      0x02, 0x00,                                // nBlockAlign
      0x10, 0x00,                                // wBitsPerSample
      0x00, 0x00,                                // cbSize
      0,    0,    0,    0,    0, 0, 0, 0, 0, 0,  // reserved
      0x07, 0x00, 0x00, 0x00,                    // mapped device id
      0x00, 0x00, 0x03, 0x00,                    // dwFlags
      0x00, 0x00, 0x00, 0x00,                    // mmResult
  };
  // Guards the hand-written table itself: a byte too many or too few in a row would shift each
  // later field.
  ASSERT_EQ(expected.size(), 54u);
  EXPECT_EQ(ToBytes(Encode(open)), expected);
}

TEST(WireImage, OpenReplyIsReadFromItsOffsetsAndReservedBytesAreIgnored) {
  // Bytes 6 to 13 and 32 to 41 are not set below and stay 0xEE. A field decoded from a wrong
  // offset would pick up that filler and fail its comparison.
  Bytes reply(54, 0xEE);
  Set16(reply, 0, REMOTE_OPEN);
  // No device constant: the decoder has to hand the field over as it stands, without judging its
  // value.
  Set32(reply, 2, 0xDDDDDDDD);
  Set16(reply, 14, 1);
  Set16(reply, 16, 2);
  Set32(reply, 18, 44100);
  Set32(reply, 22, 176400);
  Set16(reply, 26, 4);
  Set16(reply, 28, 16);
  Set16(reply, 30, 0);
  Set32(reply, 42, 3);
  Set32(reply, 46, 0x00030000);
  Set32(reply, 50, 32);

  ZELREMOTEOPEN m;
  ASSERT_TRUE(Decode(reply.data(), reply.size(), m));
  EXPECT_EQ(m.wMessageId, REMOTE_OPEN);
  EXPECT_EQ(m.uDeviceType, 0xDDDDDDDDu);
  EXPECT_EQ(m.wavFormat.wFormatTag, 1);
  EXPECT_EQ(m.wavFormat.nChannels, 2);
  EXPECT_EQ(m.wavFormat.nSamplesPerSec, 44100u);
  EXPECT_EQ(m.wavFormat.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(m.wavFormat.nBlockAlign, 4);
  EXPECT_EQ(m.wavFormat.wBitsPerSample, 16);
  EXPECT_EQ(m.wavFormat.cbSize, 0);
  EXPECT_EQ(m.uMappedDeviceID, 3u);
  EXPECT_EQ(m.dwFlags, 0x00030000u);
  EXPECT_EQ(m.mmResult, 32u);
}

TEST(WireImage, SmallMessages) {
  struct Case {
    const char* what;
    Bytes encoded;
    Bytes expected;
  };
  // Builds an image of n zero bytes and then stores the listed offset and value pairs, first the
  // 16-bit ones, then the 32-bit ones. Whatever a case does not list is therefore required to be
  // zero on the wire.
  auto image = [](size_t n, std::initializer_list<std::pair<size_t, uint32_t>> u16,
                  std::initializer_list<std::pair<size_t, uint32_t>> u32) {
    Bytes b(n, 0);
    for (auto& f : u16) Set16(b, f.first, (uint16_t)f.second);
    for (auto& f : u32) Set32(b, f.first, f.second);
    return b;
  };
  // The position of the 32-bit field differs by structure. Set speed has its value at offset 6,
  // behind four zero bytes, while the device count and the VOR parameter follow the id directly at
  // offset 2. Mixing up the two layouts changes the length as well, 10 bytes against 6.
  const Case cases[] = {
      {"set speed 50", ToBytes(Encode(ZELREMOTEVALUE{REMOTEWODM_SETSPEED, 50})), image(10, {{0, 7}}, {{6, 50}})},
      {"get eos time request", ToBytes(Encode(ZELREMOTEVALUE{REMOTEWIDM_GETEOSTIME, 0})), image(10, {{0, 24}}, {})},
      {"close wave out", ToBytes(Encode(ZELREMOTECLOSE{REMOTE_CLOSE, REMOTE_DEVICE_WAVE_OUT})),
       image(10, {{0, 2}}, {{6, 2}})},
      {"start", ToBytes(Encode(ZELREMOTECOMMAND{REMOTEWIDM_START})), image(6, {{0, 16}}, {})},
      {"wave-out reset", ToBytes(Encode(ZELREMOTECOMMAND{REMOTEWODM_RESET})), image(6, {{0, 4}}, {})},
      {"wave-in count request", ToBytes(Encode(ZELREMOTEHEADSHORT{REMOTEWIDM_GETNUMDEVS})), image(2, {{0, 21}}, {})},
      {"wave-out count reply", ToBytes(Encode(ZELREMOTENUMDEVS{REMOTEWODM_GETNUMDEVS, 1})),
       image(6, {{0, 12}}, {{2, 1}})},
      {"vor event", ToBytes(Encode(ZELREMOTEPARAM{REMOTEWIDM_VOR, 0x12345678})), {0x19, 0x00, 0x78, 0x56, 0x34, 0x12}},
      {"load", ToBytes(Encode(ZELREMOTEHEADSHORT{REMOTE_LOAD})), {0x63, 0x00}},
  };
  // EXPECT and not ASSERT, so that one wrong message does not hide the others; the name tells
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.what;
}

TEST(WireImage, AddBufferCarriesTheHeaderImageAndTheHeaderSize) {
  ZELREMOTEWIDMADDBUFFER m;
  m.wavHdr.dwBufferLength = 8820;
  m.wavHdr.dwBytesRecorded = 0;
  m.wavHdr.dwFlags = 0x12;
  m.wavHdr.dwLoops = 1;
  m.dwWaveHdrSize = 48;

  Bytes expected(46, 0);
  Set16(expected, 0, 13);
  // The header image starts at offset 6 of the message and the second number is the offset inside
  // it, so dwFlags lands at 6 + 16 = 22. The header size follows behind the image at 42.
  Set32(expected, 6 + 4, 8820);
  Set32(expected, 6 + 16, 0x12);
  Set32(expected, 6 + 20, 1);
  Set32(expected, 42, 48);
  EXPECT_EQ(ToBytes(Encode(m)), expected);
}

TEST(WireImage, WomDoneFieldsAndPeakSignal) {
  Bytes wire(30, 0);
  Set16(wire, 0, 5);
  Set32(wire, 2, 0x11111111);
  Set32(wire, 6, 0x22222222);
  // The top bit is set, so a decoder that narrowed or sign-changed the flags would be noticed.
  Set32(wire, 10, 0xFFFFFFFE);
  Set16(wire, 14, 300);
  Set16(wire, 16, 77);
  Set32(wire, 18, 123456);
  ZELREMOTEWOMDONE m;
  ASSERT_TRUE(Decode(wire.data(), wire.size(), m));
  EXPECT_EQ(m.wMessageId, REMOTEWODM_WOM_DONE);
  EXPECT_EQ(m.dwInstance, 0x11111111u);
  EXPECT_EQ(m.dwwavHdr, 0x22222222u);
  EXPECT_EQ(m.dwFlags, 0xFFFFFFFEu);
  EXPECT_EQ(m.peakSignal.wPeak, 300);
  EXPECT_EQ(m.peakSignal.wSignal, 77);
  EXPECT_EQ(m.peakSignal.dwPosition, 123456u);
  // Encoding gives the same bytes back only because the bytes from 22 on were left zero in the
  // input; Encode writes reserved bytes as zero.
  EXPECT_EQ(ToBytes(Encode(m)), wire);
}

// The values describe the second and last chunk of a 3000-byte recording: 1550 bytes were sent
// before it and 1450 are in it, 1550 + 1450 = 3000.
TEST(WireImage, RecordedDataAndShortCompletionShareTheirFirst48Bytes) {
  ZELREMOTEWIMDATA data;
  data.dwInstance = 1;
  data.dwwavHdr = 2;
  data.dwFlags = 3;
  data.dwBytesRecorded = 3000;
  data.peakSignal = {400, 50, 99000};
  data.ulTotalSizeOfData = 3000;
  data.ulBytesSent = 1550;
  data.usActualBufferSize = 1450;
  // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so data copied
  // with a small shift does not match.
  for (size_t i = 0; i < 1450; ++i) data.data[i] = (uint8_t)(i * 7 + 1);

  // The data area starts at 48 and holds 1550 bytes. The chunk fills it up to 1498, and the last
  // 100 bytes are sent as zero: the message keeps its full length whatever the chunk's size.
  Bytes expected(1598, 0);
  Set16(expected, 0, 15);
  Set32(expected, 2, 1);
  Set32(expected, 6, 2);
  Set32(expected, 10, 3);
  Set32(expected, 14, 3000);
  Set16(expected, 22, 400);
  Set16(expected, 24, 50);
  Set32(expected, 26, 99000);
  Set32(expected, 38, 3000);
  Set32(expected, 42, 1550);
  Set16(expected, 46, 1450);
  for (size_t i = 0; i < 1450; ++i) expected[48 + i] = (uint8_t)(i * 7 + 1);
  EXPECT_EQ(ToBytes(Encode(data)), expected);

  ZELREMOTEWIMDATASHORT shortDone;
  shortDone.dwInstance = 1;
  shortDone.dwwavHdr = 2;
  shortDone.dwFlags = 3;
  shortDone.dwBytesRecorded = 3000;
  shortDone.peakSignal = {400, 50, 99000};
  shortDone.ulTotalSizeOfData = 3000;
  shortDone.ulBytesSent = 1550;
  shortDone.usActualBufferSize = 1450;
  // The short completion has the same fields at the same offsets, so its image is derived from the
  // long one: the first 48 bytes with the id replaced by 54, then two zero bytes, 50 in all.
  Bytes expectedShort(expected.begin(), expected.begin() + 48);
  Set16(expectedShort, 0, 54);
  expectedShort.push_back(0);
  expectedShort.push_back(0);
  EXPECT_EQ(ToBytes(Encode(shortDone)), expectedShort);

  ZELREMOTEWIMDATASHORT back;
  ASSERT_TRUE(Decode(expectedShort.data(), expectedShort.size(), back));
  EXPECT_EQ(back.wMessageId, REMOTEWIDM_WIM_DATA_SHORT);
  EXPECT_EQ(back.dwFlags, 3u);
  EXPECT_EQ(back.dwBytesRecorded, 3000u);
  EXPECT_EQ(back.peakSignal.wPeak, 400);
  EXPECT_EQ(back.peakSignal.wSignal, 50);
}

TEST(WireImage, PlaybackChunkZeroesTheBytesBehindItsData) {
  ZELREMOTEWODMWRITE m;
  m.ulTotalSizeOfData = 37;
  m.ulBytesSent = 36;
  m.usActualBufferSize = 1;
  m.data.fill(0xAB);  // only the first byte belongs to the chunk
  // The array is full of 0xAB, but with a size of 1 only offset 16 may carry it. Offsets 17 to
  // 1601 must be zero, so that leftovers of an earlier chunk do not go out with a short last one.
  Bytes expected(1602, 0);
  Set16(expected, 0, 3);
  Set32(expected, 6, 37);
  Set32(expected, 10, 36);
  Set16(expected, 14, 1);
  expected[16] = 0xAB;
  EXPECT_EQ(ToBytes(Encode(m)), expected);
}

// Every structure, filled with random values, decodes to what it encoded
// from, also from an odd address, and refuses every shorter input.
template <typename T>
class EveryStructure : public ::testing::Test {};

using Structures =
    ::testing::Types<ZELREMOTEHEADSHORT, ZELWAVEFORMAT, ZELREMOTEOPEN, ZELREMOTEVALUE, ZELREMOTENUMDEVS, ZELREMOTECLOSE,
                     ZELREMOTECOMMAND, WAVEHDR32, ZELREMOTEWODMWRITE, ZELREMOTEWIDMADDBUFFER, zelremotePeakSignal,
                     ZELREMOTEWOMDONE, ZELREMOTEWIMDATA, ZELREMOTEWIMDATASHORT, ZELREMOTEPARAM>;
// Runs each TYPED_TEST below once for each type in the list. A new structure is covered by adding
// it there, provided it has kWireSize and the Encode and Decode overloads.
TYPED_TEST_SUITE(EveryStructure, Structures);

// A wire image whose fields hold random values: random bytes, decoded and
// encoded once, so reserved bytes are zero and chunk data lies within its size.
template <typename T>
Bytes RandomImage(std::mt19937& rng) {
  Bytes raw(T::kWireSize);
  for (auto& b : raw) b = (uint8_t)rng();
  T m;
  // EXPECT because ASSERT returns without a value and cannot be used in a function that returns
  // Bytes.
  EXPECT_TRUE(Decode(raw.data(), raw.size(), m));
  return ToBytes(Encode(m));
}

TYPED_TEST(EveryStructure, DecodesBackToTheSameImage) {
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 50; ++round) {
    Bytes image = RandomImage<TypeParam>(rng);
    // The extra byte in front moves the image to an odd address, where a decoder that read whole
    // integers through a cast pointer would be misaligned.
    Bytes shifted(image.size() + 1);
    memcpy(shifted.data() + 1, image.data(), image.size());
    TypeParam m;
    ASSERT_TRUE(Decode(shifted.data() + 1, image.size(), m));
    EXPECT_EQ(ToBytes(Encode(m)), image);
  }
}

TYPED_TEST(EveryStructure, RefusesShortInputAndLeavesTheResultAlone) {
  std::mt19937 rng(99);
  Bytes image = RandomImage<TypeParam>(rng);
  TypeParam before;
  ASSERT_TRUE(Decode(image.data(), image.size(), before));
  // Tries each length from 0 to one byte below the full size. Each prefix gets its own block,
  // because within the full image a read past the given length would still hit valid memory.
  for (size_t length = 0; length < TypeParam::kWireSize; ++length) {
    ExactBlock exact(image.data(), length);
    TypeParam m = before;
    EXPECT_FALSE(Decode(exact.bytes, length, m)) << length;
    // The refused result is compared by encoding it again, which needs no operator== and leaves
    // padding out of the comparison. A decoder that filled in fields before checking the length
    // would fail here.
    EXPECT_EQ(ToBytes(Encode(m)), image);
  }
  TypeParam m;
  // The stated length is sufficient, so it is the null pointer alone that must cause the refusal.
  EXPECT_FALSE(Decode(nullptr, TypeParam::kWireSize, m));
  ExactBlock exact(image.data(), image.size());
  EXPECT_TRUE(Decode(exact.bytes, exact.size, m));
}

TYPED_TEST(EveryStructure, EncodeIntoRefusesASmallBuffer) {
  TypeParam m;
  Bytes out(TypeParam::kWireSize + 1, 0xCC);
  EXPECT_FALSE(EncodeInto(m, out.data(), TypeParam::kWireSize - 1));
  // A refusal must come before the first write: the whole buffer still has its 0xCC filler.
  EXPECT_EQ(out, Bytes(TypeParam::kWireSize + 1, 0xCC));
  EXPECT_TRUE(EncodeInto(m, out.data(), TypeParam::kWireSize));
  // The buffer is one byte longer than the structure, and that last byte shows that a successful
  // encode stops at kWireSize.
  EXPECT_EQ(out.back(), 0xCC);
}

}  // namespace
