/*
 * Turns a printf-like format with one conversion into a ValueFormat, and later renders one
 * argument through it without calling a library printf. Parsing comes first, because the resulting
 * kind tells the caller which argument to fetch. The parser stores offsets into the caller's
 * string and no copy, so that string has to stay alive until FormatValue has run. FormatValue
 * sends the literal prefix, the converted value and the literal suffix through one Out, which
 * clips each piece to the caller's buffer.
 */
#include "ValueFormat.h"

#include <string.h>

namespace {

enum class Length { None, H, HH, L, LL, I64, I32, Size, W };

// Keeps length <= capacity, so that Room() cannot wrap around. PutWide writes past the Put
// functions directly into p and has to keep this rule itself.
struct Out {
  char* p;
  size_t capacity;
  size_t length = 0;

  size_t Room() const { return capacity - length; }
  void Put(const char* s, size_t n) {
    if (n > Room()) n = Room();
    memcpy(p + length, s, n);
    length += n;
  }
  void Put(char c) { Put(&c, 1); }
  void Fill(char c, size_t n) {
    if (n > Room()) n = Room();
    memset(p + length, c, n);
    length += n;
  }
};

// Starts from a fresh ValueFormat, so kind stays None and any flags or offsets gathered before the
// error are dropped. Only the text survives, for FormatValue to print.
ValueFormat Malformed(const char* format) {
  ValueFormat f;
  f.text = format;
  return f;
}

// Reads decimal digits at format[i]; false when the number exceeds kMaxFormatWidth.
bool ReadNumber(const char* format, size_t& i, int& value) {
  // With no digits the result is 0, so "%.d" gets precision 0 and not the -1 that means none
  // given.
  value = 0;
  while (format[i] >= '0' && format[i] <= '9') {
    value = value * 10 + (format[i] - '0');
    // Tested after each digit: value is at most 4096 before the next multiplication, hence at most
    // 40969 after it, and a long run of digits cannot overflow the int.
    if (value > kMaxFormatWidth) return false;
    ++i;
  }
  return true;
}

// Moves i past the length prefix, or leaves it alone when there is none. Each look ahead happens
// only after the character before it matched, so it stops at the terminating NUL.
Length ReadLength(const char* format, size_t& i) {
  switch (format[i]) {
    case 'h':
      if (format[i + 1] == 'h') {
        i += 2;
        return Length::HH;
      }
      ++i;
      return Length::H;
    case 'l':
      if (format[i + 1] == 'l') {
        i += 2;
        return Length::LL;
      }
      ++i;
      return Length::L;
    case 'I':
      if (format[i + 1] == '6' && format[i + 2] == '4') {
        i += 3;
        return Length::I64;
      }
      if (format[i + 1] == '3' && format[i + 2] == '2') {
        i += 3;
        return Length::I32;
      }
      // A bare I, as in "%Id", is pointer-sized and is treated like z, j and t.
      ++i;
      return Length::Size;
    case 'z':
    case 'j':
    case 't':
      ++i;
      return Length::Size;
    case 'w':
      ++i;
      return Length::W;
    default:
      return Length::None;
  }
}

// The argument a conversion with that length takes; None when the pair is unknown.
ArgKind KindOf(char conversion, Length length, int& shortness) {
  shortness = 0;
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      switch (length) {
        case Length::None:
        // long has 32 bits on Windows, so "%ld" takes the same argument as "%d".
        case Length::L:
        case Length::I32:
          return ArgKind::Int32;
        case Length::H:
          shortness = 1;
          return ArgKind::Int32;
        case Length::HH:
          shortness = 2;
          return ArgKind::Int32;
        case Length::LL:
        case Length::I64:
        case Length::Size:
          return ArgKind::Int64;
        default:
          return ArgKind::None;
      }
    case 'c':
      return length == Length::None ? ArgKind::Int32 : ArgKind::None;
    case 'p':
      return length == Length::None ? ArgKind::Pointer : ArgKind::None;
    case 's':
      if (length == Length::None || length == Length::H) return ArgKind::NarrowString;
      if (length == Length::L || length == Length::W) return ArgKind::WideString;
      return ArgKind::None;
    case 'S':
      if (length == Length::None || length == Length::L || length == Length::W) return ArgKind::WideString;
      if (length == Length::H) return ArgKind::NarrowString;
      return ArgKind::None;
    // Also catches the terminating NUL of a format such as "%5", and the '*' of "%*d", which would
    // need a second argument.
    default:
      return ArgKind::None;
  }
}

// Literal text with %% written as %.
void PutLiteral(Out& out, const char* text, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    out.Put(text[i]);
    // Skips the second percent sign. The parser lets a '%' into the literal parts only as half of
    // a %% pair, so the skipped character is always its partner.
    if (text[i] == '%') ++i;
  }
}

void PutPadded(Out& out, const ValueFormat& f, const char* s, size_t n) {
  // The width is a minimum: text longer than it gets no padding and is not shortened.
  size_t pad = f.width > 0 && static_cast<size_t>(f.width) > n ? f.width - n : 0;
  if (!f.leftAlign) out.Fill(' ', pad);
  out.Put(s, n);
  if (f.leftAlign) out.Fill(' ', pad);
}

void PutInteger(Out& out, const ValueFormat& f, const FormatArg& arg) {
  const bool wide = f.kind == ArgKind::Int64;
  if (f.conversion == 'c') {
    char c = static_cast<char>(arg.integer & 0xFF);
    PutPadded(out, f, &c, 1);
    return;
  }
  const bool isSigned = f.conversion == 'd' || f.conversion == 'i';
  uint64_t magnitude;
  char sign = 0;
  if (isSigned) {
    // For 32-bit kinds only the low half counts and its top bit is the sign: 0xFFFFFFFF prints as
    // -1.
    int64_t v = wide ? static_cast<int64_t>(arg.integer) : static_cast<int32_t>(static_cast<uint32_t>(arg.integer));
    // The argument arrives as a full int, so h narrows it here: 65535 with "%hd" prints as -1.
    if (f.shortness == 1) v = static_cast<int16_t>(v);
    // %hhd: the low byte, sign-extended, as printf prints it.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    if (f.shortness == 2) v = static_cast<int8_t>(v);
    // Negated as unsigned, because the lowest int64_t has no positive counterpart; it gives
    // 9223372036854775808 here without signed overflow.
    magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0)
      sign = '-';
    else if (f.plusSign)
      sign = '+';
    else if (f.spaceSign)
      sign = ' ';
  } else {
    magnitude = wide ? arg.integer : static_cast<uint32_t>(arg.integer);
    if (f.shortness == 1) magnitude = static_cast<uint16_t>(magnitude);
    if (f.shortness == 2) magnitude = static_cast<uint8_t>(magnitude);
  }

  const unsigned base = (f.conversion == 'x' || f.conversion == 'X') ? 16 : f.conversion == 'o' ? 8 : 10;
  const char* digitSet = f.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest case is a 64-bit value in octal, which needs 22 digits.
  char reversed[24];
  size_t digits = 0;
  // Zero with an explicit precision of 0 prints no digits, as in printf; otherwise the do loop
  // gives zero its single digit.
  if (!(magnitude == 0 && f.precision == 0)) {
    do {
      reversed[digits++] = digitSet[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
  }

  char prefix[2];
  size_t prefixLength = 0;
  if (sign) prefix[prefixLength++] = sign;
  // No 0x before a zero value, whether it has its one digit or none.
  if (f.alternate && base == 16 && !(digits == 1 && reversed[0] == '0') && digits > 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = f.conversion;
  }

  size_t zeros = f.precision > 0 && static_cast<size_t>(f.precision) > digits ? f.precision - digits : 0;
  // "%#o" guarantees a leading zero but adds no second one: 8 gives "010", 0 stays "0", and 0 with
  // "%#.0o" gives "0".
  if (f.alternate && base == 8 && zeros == 0 && (digits == 0 || reversed[digits - 1] != '0')) zeros = 1;
  size_t body = prefixLength + zeros + digits;
  // Zero padding goes between the sign or 0x and the digits, so it is added to zeros and not to
  // pad. "%08d" of -42 has a body of 3, gains 5 zeros and prints "-0000042". Left alignment or an
  // explicit precision turns it off.
  if (f.zeroPad && !f.leftAlign && f.precision < 0 && static_cast<size_t>(f.width) > body) {
    zeros += f.width - body;
    body = f.width;
  }
  size_t pad = static_cast<size_t>(f.width) > body ? f.width - body : 0;

  if (!f.leftAlign) out.Fill(' ', pad);
  out.Put(prefix, prefixLength);
  out.Fill('0', zeros);
  while (digits > 0) out.Put(reversed[--digits]);
  if (f.leftAlign) out.Fill(' ', pad);
}

// As the Windows C runtime prints %p: 16 upper-case hexadecimal digits.
void PutPointer(Out& out, const ValueFormat& f, const void* pointer) {
  uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
  char text[16];
  for (int i = 15; i >= 0; --i) {
    text[i] = "0123456789ABCDEF"[v & 0xF];
    v >>= 4;
  }
  PutPadded(out, f, text, sizeof text);
}

void PutNarrow(Out& out, const ValueFormat& f, const char* s) {
  if (!s) {
    PutPadded(out, f, "(null)", 6);
    return;
  }
  size_t n = 0;
  // With a precision, reading stops after that many bytes, so the string needs no terminating NUL
  // within them. Without one, strlen requires it.
  if (f.precision >= 0) {
    while (n < static_cast<size_t>(f.precision) && s[n]) ++n;
  } else {
    n = strlen(s);
  }
  PutPadded(out, f, s, n);
}

// The precision counts UTF-16 units read, while the width counts UTF-8 bytes written: "%4ls" of a
// single U+00E9, two bytes long, gets two spaces.
void PutWide(Out& out, const ValueFormat& f, const char16_t* s) {
  if (!s) {
    PutPadded(out, f, "(null)", 6);
    return;
  }
  size_t maxUnits = f.precision >= 0 ? static_cast<size_t>(f.precision) : SIZE_MAX;
  char* at = out.p + out.length;
  size_t n = Utf16ToUtf8(s, maxUnits, at, out.Room());
  size_t pad = static_cast<size_t>(f.width) > n ? f.width - n : 0;
  size_t room = out.Room();
  if (!f.leftAlign) {
    // Converted in place first, since its length is known only then.
    size_t shift = pad < room ? pad : room;
    // The ranges may overlap, hence memmove, and it has to run before the spaces overwrite the
    // start. With room 10, 8 converted bytes and a pad of 4, the first 6 bytes move up behind 4
    // spaces and the rest is cut.
    memmove(at + shift, at, n < room - shift ? n : room - shift);
    memset(at, ' ', shift);
  } else {
    memset(at + n, ' ', pad < room - n ? pad : room - n);
  }
  out.length += pad + n < room ? pad + n : room;
}

}  // namespace

ValueFormat ParseValueFormat(const char* format) {
  if (!format) return Malformed(format);
  ValueFormat f;
  f.text = format;
  bool found = false;
  size_t i = 0;
  while (format[i]) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    if (format[i + 1] == '%') {
      i += 2;
      continue;
    }
    // A second conversion would need a second argument, and the caller fetches just one.
    if (found) return Malformed(format);
    // For "n=%5d!" prefixEnd becomes 2, width 5 and suffixBegin 5, the index of the '!'.
    f.prefixEnd = i++;
    // Flags are consumed before the width, so the 0 in "%05d" sets zeroPad and leaves 5 as the
    // width.
    for (;; ++i) {
      char c = format[i];
      if (c == '-')
        f.leftAlign = true;
      else if (c == '+')
        f.plusSign = true;
      else if (c == ' ')
        f.spaceSign = true;
      else if (c == '#')
        f.alternate = true;
      else if (c == '0')
        f.zeroPad = true;
      else
        break;
    }
    if (!ReadNumber(format, i, f.width)) return Malformed(format);
    if (format[i] == '.') {
      ++i;
      if (!ReadNumber(format, i, f.precision)) return Malformed(format);
    }
    Length length = ReadLength(format, i);
    f.conversion = format[i];
    f.kind = KindOf(f.conversion, length, f.shortness);
    if (f.kind == ArgKind::None) return Malformed(format);
    f.suffixBegin = ++i;
    found = true;
  }
  if (!found) return Malformed(format);
  return f;
}

size_t FormatValue(const ValueFormat& f, const FormatArg& arg, char* out, size_t capacity) {
  Out o{out, capacity};
  // Checked before the argument is touched, so a pointer is never read as another kind than the
  // one it was fetched as.
  if (f.kind == ArgKind::None || arg.kind != f.kind) {
    const char* text = f.text ? f.text : "(null)";
    o.Put(text, strlen(text));
    return o.length;
  }
  PutLiteral(o, f.text, 0, f.prefixEnd);
  switch (f.kind) {
    case ArgKind::Int32:
    case ArgKind::Int64:
      PutInteger(o, f, arg);
      break;
    case ArgKind::Pointer:
      PutPointer(o, f, arg.pointer);
      break;
    case ArgKind::NarrowString:
      PutNarrow(o, f, static_cast<const char*>(arg.pointer));
      break;
    case ArgKind::WideString:
      PutWide(o, f, static_cast<const char16_t*>(arg.pointer));
      break;
    case ArgKind::None:
      break;
  }
  PutLiteral(o, f.text, f.suffixBegin, strlen(f.text));
  return o.length;
}

size_t Utf16ToUtf8(const char16_t* text, size_t maxUnits, char* out, size_t capacity) {
  size_t written = 0;
  for (size_t i = 0; i < maxUnits && text[i]; ++i) {
    uint32_t c = text[i];
    // A pair counts only if both halves lie within maxUnits; a high surrogate cut off by the limit
    // becomes U+FFFD. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    char bytes[4];
    size_t n;
    if (c < 0x80) {
      bytes[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    // Stops instead of trying later, shorter characters, so the output is an unbroken beginning of
    // the text and never ends inside a character.
    if (n > capacity - written) break;
    memcpy(out + written, bytes, n);
    written += n;
  }
  return written;
}
