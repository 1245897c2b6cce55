/*
 * Checks that a printf-style format holding one conversion is parsed into the kind of argument it
 * takes, and that the value is then written into a buffer of limited size. Most cases run through
 * one helper that parses, formats into a fresh vector and keeps only as many bytes as were
 * reported written, so no terminating NUL is relied on. Arguments pair a kind with either an
 * integer or a pointer, and a kind that does not match the format makes the format print itself.
 * The UTF-16 conversion behind wide strings is also called directly, to pin down where it stops.
 */
#include "ValueFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes 64 bits although the kind is Int32, so that a test can put bits in the upper half and see
// them ignored.
FormatArg Int(uint64_t v) { return {ArgKind::Int32, v, nullptr}; }
FormatArg Int64(uint64_t v) { return {ArgKind::Int64, v, nullptr}; }
// The address is only printed, so it need not point at real memory.
FormatArg Ptr(uintptr_t v) { return {ArgKind::Pointer, 0, reinterpret_cast<const void*>(v)}; }
FormatArg Str(const char* s) { return {ArgKind::NarrowString, 0, s}; }
FormatArg WStr(const char16_t* s) { return {ArgKind::WideString, 0, s}; }

// The default capacity lies above 4096, the largest width and precision accepted here, so output
// is cut only where a test passes a smaller capacity.
std::string Format(const char* format, const FormatArg& arg, size_t capacity = 8192) {
  std::vector<char> out(capacity);
  size_t n = FormatValue(ParseValueFormat(format), arg, out.data(), out.size());
  return std::string(out.data(), n);
}

// An l prefix still means 32 bits, as long does on Windows, while ll, I64 and z take 64. An
// escaped %% consumes no argument, so "%%%u%%" counts as a single conversion.
TEST(ValueFormat, EachFormatTakesTheArgumentOfItsKind) {
  struct Case {
    const char* format;
    ArgKind kind;
  } cases[] = {
      {"%u", ArgKind::Int32},      {"%d", ArgKind::Int32},        {"%ld", ArgKind::Int32},
      {"%x", ArgKind::Int32},      {"%X", ArgKind::Int32},        {"%8X", ArgKind::Int32},
      {"%08X", ArgKind::Int32},    {"%lu", ArgKind::Int32},       {"%i", ArgKind::Int32},
      {"%hd", ArgKind::Int32},     {"%c", ArgKind::Int32},        {"%I32u", ArgKind::Int32},
      {"%p", ArgKind::Pointer},    {"%s", ArgKind::NarrowString}, {"%hs", ArgKind::NarrowString},
      {"%S", ArgKind::WideString}, {"%ls", ArgKind::WideString},  {"%ws", ArgKind::WideString},
      {"%lld", ArgKind::Int64},    {"%llu", ArgKind::Int64},      {"%llx", ArgKind::Int64},
      {"%I64u", ArgKind::Int64},   {"%I64d", ArgKind::Int64},     {"%zu", ArgKind::Int64},
      {"0x%08X", ArgKind::Int32},  {"%%%u%%", ArgKind::Int32},    {"[%-12s]", ArgKind::NarrowString},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseValueFormat(c.format).kind, c.kind) << c.format;
}

// A format is refused as a whole, not in part: two conversions, a * width, %n, floating point, a
// lone trailing % or a width of 4097 all give ArgKind::None. The text then comes back unchanged,
// whatever argument is passed along.
TEST(ValueFormat, UnknownOrMalformedFormatsTakeNoArgumentAndPrintThemselves) {
  const char* formats[] = {"",    "abc", "%",      "%u%u", "%*d", "%.*s", "%n",    "%hn",  "%f",
                           "%lp", "%q",  "%4097d", "%5",   "%l",  "%lc",  "%llsx", "100%", "%s and %d"};
  for (const char* format : formats) {
    EXPECT_EQ(ParseValueFormat(format).kind, ArgKind::None) << format;
    EXPECT_EQ(Format(format, Int(7)), format);
    EXPECT_EQ(Format(format, FormatArg{}), format);
  }
  EXPECT_EQ(ParseValueFormat(nullptr).kind, ArgKind::None);
  EXPECT_EQ(Format(nullptr, FormatArg{}), "(null)");
}

// Two cases worked out: "%hd" keeps the low 16 bits of 0x1234ABCD, 0xABCD = 43981, which as a
// signed value is 43981 - 65536 = -21555. "%5.3d" of -7 first pads the digits to 007, then adds
// the sign, then one space to reach width 5. With "%-08d" the minus flag overrides the zero flag.
TEST(ValueFormat, FormatsIntegersAsPrintfDoes) {
  struct Case {
    const char* format;
    FormatArg arg;
    const char* expected;
  } cases[] = {
      {"%u", Int(1), "1"},
      {"%u", Int(0xFFFFFFFF), "4294967295"},
      {"%d", Int(static_cast<uint32_t>(-5)), "-5"},
      {"%ld", Int(0x80000000), "-2147483648"},
      {"%i", Int(42), "42"},
      {"%lu", Int(3000000000u), "3000000000"},
      {"%x", Int(0xBEEF), "beef"},
      {"%X", Int(0xBEEF), "BEEF"},
      {"%8X", Int(0xA40000), "  A40000"},
      {"%08X", Int(0xA40000), "00A40000"},
      {"0x%08X", Int(0xA40000), "0x00A40000"},
      {"%u%%", Int(50), "50%"},
      {"%-6u|", Int(7), "7     |"},
      {"%+d", Int(5), "+5"},
      {"% d", Int(5), " 5"},
      {"%#x", Int(255), "0xff"},
      {"%#X", Int(0), "0"},
      {"%#o", Int(8), "010"},
      {"%o", Int(8), "10"},
      {"%.3u", Int(7), "007"},
      {"%.0u", Int(0), ""},
      {"%5.3d", Int(static_cast<uint32_t>(-7)), " -007"},
      {"%08d", Int(static_cast<uint32_t>(-7)), "-0000007"},
      {"%-08d", Int(static_cast<uint32_t>(-7)), "-7      "},
      {"%#010x", Int(0xAB), "0x000000ab"},
      {"%hd", Int(0x1234ABCD), "-21555"},
      {"%hhu", Int(0x1FF), "255"},
      {"%c", Int('A'), "A"},
      {"%3c", Int('A'), "  A"},
      {"%lld", Int64(UINT64_MAX), "-1"},
      {"%llu", Int64(UINT64_MAX), "18446744073709551615"},
      {"%llx", Int64(0x123456789ABCDEF0ull), "123456789abcdef0"},
      {"%I64u", Int64(1ull << 40), "1099511627776"},
      {"%I64d", Int64(0x8000000000000000ull), "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.arg), c.expected) << c.format;
}

// On Win64 every variable argument has an 8-byte slot; a 32-bit conversion of
// a handle prints its low half, as printf does.
TEST(ValueFormat, ThirtyTwoBitConversionsOfWideValuesUseTheLowHalf) {
  EXPECT_EQ(Format("%8X", Int(0x0000000100A40000ull)), "  A40000");
  EXPECT_EQ(Format("%u", Int(0xFFFFFFFF00000002ull)), "2");
}

// A pointer prints as 16 upper-case hex digits without a 0x prefix, and a width pads around those
// digits.
TEST(ValueFormat, FormatsPointersAndNarrowStrings) {
  struct Case {
    const char* format;
    FormatArg arg;
    const char* expected;
  } cases[] = {
      {"%p", Ptr(0xA40000), "0000000000A40000"},
      {"%20p", Ptr(0xA40000), "    0000000000A40000"},
      {"%-18p|", Ptr(1), "0000000000000001  |"},
      {"%s", Str("abc"), "abc"},
      {"%5s", Str("ab"), "   ab"},
      {"%-5s|", Str("ab"), "ab   |"},
      {"%.2s", Str("abcdef"), "ab"},
      {"%s", Str(nullptr), "(null)"},
      {"%hs", Str("narrow"), "narrow"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.arg), c.expected) << c.format;
}

// The precision must be applied while reading: a search for the terminator first would run past
// these arrays.
TEST(ValueFormat, PrecisionBoundsHowFarAStringIsRead) {
  const char narrow[3] = {'a', 'b', 'c'};  // no terminating NUL
  const char16_t wide[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(Format("%.3s", Str(narrow)), "abc");
  EXPECT_EQ(Format("%.3S", WStr(wide)), "xyz");
}

// A surrogate pair joins into one four-byte sequence, and a lone surrogate becomes U+FFFD, the
// bytes EF BF BD. The expected text with \x9F is split before the "e" because a hex escape would
// otherwise swallow that letter as another digit.
TEST(ValueFormat, WideStringsBecomeUtf8) {
  struct Case {
    const char* format;
    const char16_t* text;
    const char* expected;
  } cases[] = {
      {"%S", u"Speaker", "Speaker"},
      {"%S", u"Gr\u00FC\u00DFe",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"%S", u"\u20AC", "\xE2\x82\xAC"},
      {"%S", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"%S", u"\xD800x", "\xEF\xBF\xBDx"},
      {"%S", u"x\xDC00", "x\xEF\xBF\xBD"},
      {"%8S", u"ab", "      ab"},
      {"%-4S|", u"ab", "ab  |"},
      {"%.2S", u"abcdef", "ab"},
      {"%ls", u"long", "long"},
      {"%S", nullptr, "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, WStr(c.text)), c.expected) << c.format;
}

// Padding counts as output and is cut like text: "%8S" of "abc" starts with five spaces, which
// already fill a capacity of 5.
TEST(ValueFormat, OutputIsCutAtTheCapacity) {
  std::string longText(10000, 'q');
  EXPECT_EQ(Format("%s", Str(longText.c_str()), 100), std::string(100, 'q'));
  EXPECT_EQ(Format("<%s>", Str(longText.c_str()), 50), "<" + std::string(49, 'q'));
  EXPECT_EQ(Format("%4096d", Int(1), 64), std::string(64, ' '));
  EXPECT_EQ(Format("%-4096d", Int(1), 64), "1" + std::string(63, ' '));
  EXPECT_EQ(Format("%4096d", Int(1)).size(), 4096u);
  EXPECT_EQ(Format("%.4096u", Int(1)).size(), 4096u);
  EXPECT_EQ(Format("%8S", WStr(u"abc"), 5), "     ");
  EXPECT_EQ(Format("%llu", Int64(UINT64_MAX), 4), "1844");
  // A character that does not fit whole is left out.
  std::u16string euros(100, u'\u20AC');
  // Each euro sign takes three bytes, so three of them fill 9 of the 10 bytes and the last byte
  // stays unused.
  EXPECT_EQ(Format("%S", WStr(euros.c_str()), 10).size(), 9u);
}

// Using the value 5 as a string pointer would crash, so the kind is compared before the argument
// is touched.
TEST(ValueFormat, ArgumentOfAnotherKindIsNotUsed) {
  EXPECT_EQ(Format("%s", Int(5)), "%s");
  EXPECT_EQ(Format("%u", Str("five")), "%u");
}

TEST(Utf16ToUtf8, StopsAtNulMaxUnitsAndCapacity) {
  // Passing SIZE_MAX as maxUnits leaves the NUL or the capacity as the only bound.
  char out[16];
  EXPECT_EQ(Utf16ToUtf8(u"abc\0def", SIZE_MAX, out, sizeof out), 3u);
  EXPECT_EQ(Utf16ToUtf8(u"abcdef", 2, out, sizeof out), 2u);
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600", SIZE_MAX, out, 3), 0u);
  // A pair cut by maxUnits is an unpaired surrogate.
  EXPECT_EQ(std::string(out, Utf16ToUtf8(u"\U0001F600", 1, out, sizeof out)), "\xEF\xBF\xBD");
}

}  // namespace
