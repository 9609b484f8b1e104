// The engine's formatter, SPrintfv: printf's language cut down and extended
// with the engine's own strings, paths, character codes, points, rectangles,
// numbers of any NumType, positional parameters and a decimal-separator
// specifier. The entry points around it are in printfentry.cpp.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "extmath.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "mgpath.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "printfcore.h"
#include "sync.h"

namespace {

constexpr int32 kMaxParams = 10;
constexpr int32 kScratchSize = 256;
// A path text this long or longer prints as the path-too-long text.
constexpr int32 kPathTooLong = 253;
// Widths and precisions saturate here; a field never needs more.
constexpr int32 kMaxFieldNumber = 0x3FFFFFFF;

// The kind of argument a positional parameter holds, as recorded by its
// specifiers. Each takes one 4-byte slot except a double.
enum ArgKind : int32 {
  kKindNone = 0,
  kKindInt = -1,
  kKindLong = 3,
  kKindAddress = -2,
  kKindPoint = -3,
  kKindDouble = 10
};

// ---- The path-too-long text ----

struct TooLongText {
  kxplat::PlainMutex lock;
  uInt8 text[256] KX_GUARDED_BY(lock) = {15, '<', 'p', 'a', 't', 'h', ' ', 't', 'o', 'o', ' ', 'l', 'o', 'n', 'g', '>'};
};

TooLongText &PathTooLong() {
  static TooLongText *t = new TooLongText;  // lives until the process ends
  return *t;
}

// ---- Arguments ----

// Reads the arguments in order from a caller's argument list or from an
// array of slots, and can start again from the first one (the positional
// walk does).
class ArgSource {
 public:
  explicit ArgSource(va_list args) : useList_(true) {
    va_copy(start_, args);
    va_copy(cur_, args);
  }
  ArgSource(const uInt32 *slots, int32 count) : slots_(slots), count_(count) {}
  ~ArgSource() {
    if (useList_) {
      va_end(start_);
      va_end(cur_);
    }
  }
  ArgSource(const ArgSource &) = delete;
  ArgSource &operator=(const ArgSource &) = delete;

  void Rewind() {
    if (useList_) {
      va_end(cur_);
      va_copy(cur_, start_);
    } else {
      next_ = 0;
    }
  }
  uInt32 Slot() {
    if (useList_) return va_arg(cur_, uInt32);
    const uInt32 v = next_ < count_ ? slots_[next_] : 0;
    if (next_ < count_) ++next_;
    return v;
  }
  double Double() {
    if (useList_) return va_arg(cur_, double);
    const uint64 lo = Slot();
    const uint64 hi = Slot();
    const uint64 bits = lo | hi << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  bool useList_ = false;
  va_list start_;
  va_list cur_;
  const uInt32 *slots_ = nullptr;
  int32 count_ = 0;
  int32 next_ = 0;
};

// One argument as fetched: a 4-byte slot or a double.
struct Arg {
  uInt32 slot;
  double d;
};

// ---- Output ----

// The caller's buffer; a null buffer only counts. Nothing is ever written at
// or beyond `size`.
struct Output {
  char *out;
  int32 size;
  int32 n = 0;

  bool Full() const { return n >= size; }
  void Put(uInt8 c) {
    if (n < size) {
      if (out) out[n] = static_cast<char>(c);
      ++n;
    }
  }
  void Put(const void *bytes, int32 len) {
    if (len > size - n) len = size - n;
    if (len <= 0) return;
    if (out) std::memmove(out + n, bytes, static_cast<size_t>(len));  // an argument may alias the output
    n += len;
  }
  void Fill(uInt8 c, int32 count) {
    if (count > size - n) count = size - n;
    if (count <= 0) return;
    if (out) std::memset(out + n, c, static_cast<size_t>(count));
    n += count;
  }
};

// ---- Specifiers ----

struct Spec {
  bool left = false;
  uInt8 fill = ' ';
  int32 width = 0;
  int32 precision = -1;  // none
  bool longType = false;
  NumType braced = kNumNone;  // a brace type, when one was set
  int32 param = 0;            // 1..10 for a positional specifier
  uInt8 letter = 0;
};

// The two-letter NumType codes of a brace type.
struct BraceCode {
  char a, b;
  NumType type;
};
constexpr BraceCode kBraceCodes[] = {
    {'i', 'B', kNumI8},   {'i', 'W', kNumI16},  {'i', 'L', kNumI32},  {'i', 'Q', kNumI64},
    {'u', 'B', kNumU8},   {'u', 'W', kNumU16},  {'u', 'L', kNumU32},  {'u', 'Q', kNumU64},
    {'f', 'S', kNumF32},  {'f', 'D', kNumF64},  {'f', 'X', kNumExt},  {'c', 'S', kNumCF32},
    {'c', 'D', kNumCF64}, {'c', 'X', kNumCExt},
};

NumType BraceType(uInt8 a, uInt8 b) {
  for (const BraceCode &c : kBraceCodes)
    if (c.a == a && c.b == b) return c.type;
  return kNumNone;
}

bool IsConversionLetter(uInt8 c) {
  switch (c) {
    case 'E': case 'F': case 'G': case 'H': case 'P': case 'Q': case 'R':
    case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'o':
    case 'p': case 'q': case 'r': case 's': case 'u': case 'x': case 'z':
      return true;
    default:
      return false;
  }
}

bool IsIntegerLetter(uInt8 c) { return c == 'd' || c == 'u' || c == 'x' || c == 'o' || c == 'b'; }
bool IsFloatLetter(uInt8 c) {
  return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G';
}

int32 IntegerCode(uInt8 letter) {
  switch (letter) {
    case 'd': return kNumFmtDecimal;
    case 'u': return kNumFmtUnsigned;
    case 'x': return kNumFmtHex;
    case 'o': return kNumFmtOctal;
    default: return kNumFmtBinary;
  }
}

// The argument kind a positional specifier records for its parameter.
int32 KindOf(const Spec &s) {
  if (IsIntegerLetter(s.letter)) return s.braced ? kKindAddress : s.longType ? kKindLong : kKindInt;
  if (IsFloatLetter(s.letter)) return s.braced ? kKindAddress : kKindDouble;
  if (s.letter == 'c') return kKindInt;
  if (s.letter == 'q' || s.letter == 'Q') return kKindPoint;
  return kKindAddress;
}

// Powers of ten as doubles, 10^k and 10^-k, made once.
struct PowersOfTen {
  double up[309];
  double down[324];
  PowersOfTen() {
    for (int k = 0; k < 309; ++k) up[k] = std::pow(10.0, k);
    for (int k = 0; k < 324; ++k) down[k] = std::pow(10.0, -k);
  }
};

const PowersOfTen &Pow10() {
  static const PowersOfTen table;
  return table;
}

// Whether trunc(|log10 a|) <= room for a finite a > 0, by comparison with
// powers of ten rather than by a logarithm.
bool LogDigitsWithin(double a, int32 room) {
  if (room < 0) return false;
  if (a >= 1) return room >= 308 || a < Pow10().up[room + 1];
  return room >= 323 || a > Pow10().down[room + 1];
}

// The fixed-notation test of one real part, continuing from a count already
// taken by other parts of the text.
bool FixedFits(double v, NumType type, int32 count, int32 maxLength) {
  if (v < 0) ++count;
  if (v == 0) return count + 1 <= maxLength;
  if (std::isinf(v)) return type != kNumExt && type != kNumCExt && maxLength > 2;
  if (std::isnan(v)) return maxLength > 2;
  return LogDigitsWithin(std::fabs(v), maxLength - count);
}

// ---- The formatter ----

class Formatter {
 public:
  Formatter(char *out, int32 size, const uInt8 *format, int32 length, ArgSource &args)
      : o_{out, size < 0 ? 0 : size}, start_(format), end_(format + length), args_(args) {}

  int32 Run() {
    engineSep_ = GetDecimalSeparator();
    sep_ = engineSep_;
    if (!Pass(start_)) return o_.n;
    if (mode_ != kCollecting) return o_.n;
    if (!WalkParameters()) return 0;
    mode_ = kPositionalOutput;
    o_.n = 0;
    sep_ = engineSep_;
    Pass(start_);
    return o_.n;
  }

 private:
  // Sequential and positional specifiers do not mix; a positional call
  // collects its parameters' kinds first and then formats again.
  enum Mode { kUnknown, kSequential, kCollecting, kPositionalOutput };

  // Cleared only when a call turns out to be positional.
  struct Param {
    int32 kind;
    Arg arg;
  };

  bool Fail(const char *what) {
    DBAssert(__FILE__, __LINE__, what);
    return false;
  }

  // Formats from p to the end of the format, stopping when the output is
  // full; false after a format error. The system's code page is single-byte
  // (as in the string and name matching routines), so no character of the
  // format is longer than one byte and every byte may start an escape or a
  // conversion.
  bool Pass(const uInt8 *p) {
    // The collecting pass reads the whole format even when its literal text
    // already fills the output: a parameter named only beyond that point
    // must still be known, or a call into a smaller buffer would find a gap
    // that a larger one does not.
    while (p < end_ && (mode_ == kCollecting || !o_.Full())) {
      const uInt8 *run = p;
      while (p < end_ && *p != '\\' && *p != '%') ++p;
      if (p > run) {
        o_.Put(run, static_cast<int32>(p - run));
        continue;
      }
      if (*p == '\\') {
        // An escape that decodes to a line feed writes the platform's line
        // break; a line feed typed into the format stays one byte.
        const int32 c = ScanForBackslash(&p, end_);
        if (c == '\n') o_.Put('\r');
        o_.Put(static_cast<uInt8>(c));
        continue;
      }
      ++p;
      if (p == end_) {
        o_.Put('%');
        break;
      }
      if (*p == '%') {
        o_.Put('%');
        ++p;
        continue;
      }
      // Only a ";" here or one character on, or an escape, can begin a
      // separator specifier.
      uInt8 sep;
      if ((*p == ';' || *p == '\\' || (end_ - p > 1 && p[1] == ';')) && ScanForDecPtSpec(&p, end_, &sep)) {
        sep_ = sep ? sep : engineSep_;
        continue;
      }
      if (!Specifier(&p)) return false;
    }
    return true;
  }

  // Flags and width: an optional "-", then digits; a leading "0" digit makes
  // the fill character "0". Returns the number of digits read.
  int32 ReadFlagsAndWidth(const uInt8 **pp, Spec *s) {
    const uInt8 *p = *pp;
    s->left = false;
    s->fill = ' ';
    s->width = 0;
    if (p < end_ && *p == '-') {
      s->left = true;
      ++p;
    }
    if (p < end_ && *p == '0') s->fill = '0';
    int32 digits = 0;
    for (; p < end_ && *p >= '0' && *p <= '9'; ++p, ++digits)
      s->width = s->width > kMaxFieldNumber / 10 ? kMaxFieldNumber : s->width * 10 + (*p - '0');
    *pp = p;
    return digits;
  }

  // Parses the specifier after its "%" and produces its conversion.
  bool Specifier(const uInt8 **pp) {
    const uInt8 *p = *pp;
    Spec s;
    const int32 digits = ReadFlagsAndWidth(&p, &s);
    if (p < end_ && *p == '$' && digits > 0 && !s.left) {
      if (s.width < 1 || s.width > kMaxParams) return Fail("SPrintfv: parameter number outside 1 to 10");
      s.param = s.width;
      ++p;
      ReadFlagsAndWidth(&p, &s);
    }
    if (s.param) {
      if (mode_ == kSequential) return MixFailure();
      if (mode_ == kUnknown) {
        mode_ = kCollecting;
        for (Param &e : params_) e = Param{kKindNone, Arg{0, 0}};
      }
    } else {
      if (mode_ == kCollecting || mode_ == kPositionalOutput) return MixFailure();
      mode_ = kSequential;
    }
    if (p < end_ && *p == '.') {
      s.precision = 0;
      for (++p; p < end_ && *p >= '0' && *p <= '9'; ++p)
        s.precision = s.precision > kMaxFieldNumber / 10 ? kMaxFieldNumber : s.precision * 10 + (*p - '0');
    }
    bool star = false;
    if (p < end_ && *p == '{') {
      ++p;
      if (p < end_ && *p == '*') {
        star = true;
        ++p;
      } else {
        if (end_ - p < 2) return Fail("SPrintfv: format ends inside a specifier");
        s.braced = BraceType(p[0], p[1]);  // unknown letters leave the type unset
        p += 2;
      }
      if (p < end_ && *p == '}') ++p;
    } else if (p < end_ && *p == 'l') {
      s.longType = true;
      ++p;
    }
    if (p >= end_) return Fail("SPrintfv: format ends inside a specifier");
    s.letter = *p++;
    if (!IsConversionLetter(s.letter)) return Fail("SPrintfv: unknown conversion letter");
    if (star) {
      if (s.param) return Fail("SPrintfv: {*} in a positional format");
      const NumType t = static_cast<NumType>(args_.Slot() & 0xFFFF);
      if (t < kNumI8 || t > kNumCExt) return Fail("SPrintfv: {*} names no numeric type");
      s.braced = t;
    }
    *pp = p;
    if (mode_ == kCollecting) return Record(s);
    Arg a{0, 0};
    if (s.param) {
      a = params_[s.param - 1].arg;
    } else if (KindOf(s) == kKindDouble) {
      a.d = args_.Double();
    } else {
      a.slot = args_.Slot();
    }
    Convert(s, a);
    return true;
  }

  bool MixFailure() {
    DBPrintf("Can't mix ANSI and %%n$ specifiers");
    return Fail("SPrintfv: positional and sequential specifiers mixed");
  }

  // Collecting pass: notes the kind of the parameter, produces nothing.
  bool Record(const Spec &s) {
    Param &e = params_[s.param - 1];
    const int32 kind = KindOf(s);
    if (e.kind != kKindNone && e.kind != kind) {
      DBPrintf("Parameter %ld type info [%ld] redefined (was [%ld])", s.param, kind, e.kind);
      return Fail("SPrintfv: parameter used with two kinds");
    }
    e.kind = kind;
    return true;
  }

  // Reads the arguments in parameter order, up to the first parameter that
  // no specifier named; false when a later one was named.
  bool WalkParameters() {
    args_.Rewind();
    int32 i = 0;
    for (; i < kMaxParams && params_[i].kind != kKindNone; ++i) {
      if (params_[i].kind == kKindDouble)
        params_[i].arg.d = args_.Double();
      else
        params_[i].arg.slot = args_.Slot();
    }
    for (int32 j = i; j < kMaxParams; ++j) {
      if (params_[j].kind != kKindNone) {
        DBPrintf("Not all parameters between 1 and %ld specified", j);
        return false;
      }
    }
    return true;
  }

  void Convert(const Spec &s, const Arg &a) {
    const uInt32 v = a.slot;
    switch (s.letter) {
      case 'd': case 'u': case 'x': case 'o': case 'b':
        return IntegerConversion(s, a);
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
        return FloatConversion(s, a);
      case 'c': {
        uInt8 bytes[4];
        std::memcpy(bytes, &v, sizeof bytes);
        if (s.width == 2 || s.width == 4) return StringField(s, bytes, s.width);
        return o_.Put(bytes[0]);
      }
      case 's': {
        const char *str = reinterpret_cast<const char *>(v);
        int32 len = str ? StrLen(str) : 0;
        if (s.precision > 0 && s.precision < len) len = s.precision;
        return StringField(s, str, len);
      }
      case 'p':
        if (s.longType || s.braced) return LongStringField(s, reinterpret_cast<ConstLStrPtr>(v));
        if (const uInt8 *ps = reinterpret_cast<const uInt8 *>(v)) return StringField(s, ps + 1, ps[0]);
        return StringField(s, nullptr, 0);
      case 'P':
        return LongStringField(s, reinterpret_cast<ConstLStrPtr>(v));
      case 'H': {
        LStrHandle h = reinterpret_cast<LStrHandle>(v);
        return LongStringField(s, h ? *h : nullptr);
      }
      case 'z':
        return PathText(reinterpret_cast<Path>(v));
      case 'q': case 'Q': {
        if (s.letter == 'Q') o_.Put("hv", 2);
        char text[32];
        const int32 len = SPrintf(text, "(%d,%d)", static_cast<int16>(v >> 16), static_cast<int16>(v & 0xFFFF));
        return o_.Put(text, len);
      }
      case 'r': case 'R': {
        const Rect *r = reinterpret_cast<const Rect *>(v);
        if (!r) return;
        if (s.letter == 'R') o_.Put("tlbr", 4);
        char text[64];
        const int32 len = SPrintf(text, "(%d, %d, %d, %d)", r->top, r->left, r->bottom, r->right);
        return o_.Put(text, len);
      }
      default:
        return;
    }
  }

  void IntegerConversion(const Spec &s, const Arg &a) {
    char text[kScratchSize];
    const int32 code = IntegerCode(s.letter);
    int32 len;
    if (!s.braced) {
      // A plain int32: the number engine's integer texts, without the
      // by-type dispatch of NumToText (same text).
      switch (code) {
        case kNumFmtDecimal: len = NumToDecStr(static_cast<int32>(a.slot), text); break;
        case kNumFmtUnsigned: len = NumToUDecStr(a.slot, text); break;
        case kNumFmtHex: len = NumToHexStr(a.slot, text); break;
        case kNumFmtOctal: len = NumToOctStr(a.slot, text); break;
        default: len = NumToBinStr(a.slot, text); break;
      }
    } else {
      // Any braced type, 64-bit integers with all their bits.
      len = NumToTextEngine(reinterpret_cast<const void *>(a.slot), s.braced, code, text, kScratchSize, sep_);
    }
    NumericField(s, text, len);
  }

  void FloatConversion(const Spec &s, const Arg &a) {
    const NumType type = s.braced ? s.braced : kNumF64;
    const void *address = s.braced ? reinterpret_cast<const void *>(a.slot) : &a.d;
    int32 code = 0;
    bool fixed = false;
    if (s.letter == 'f' || s.letter == 'F') {
      code = s.precision < 0 ? -6 : s.precision >= 63 ? -63 : -s.precision;
      fixed = FFmtOK(type, address, s.width > 0 ? s.width - 1 : 18) != 0;
    }
    if (!fixed) {
      // Exponent notation with this many significant digits.
      int32 digits = s.precision >= 0 ? s.precision + 1 : s.width < 7 ? 7 : s.width - 5;
      code = digits > 17 ? 17 : digits;
    }
    char text[kScratchSize];
    const int32 len = NumToTextEngine(address, type, code, text, kScratchSize, sep_);
    NumericField(s, text, len);
  }

  // A numeric text in its field: a "0" fill goes after a leading minus sign
  // so that the sign precedes the zeros.
  void NumericField(const Spec &s, const char *text, int32 len) {
    const int32 fill = s.width - len;
    if (s.left) {
      o_.Put(text, len);
      o_.Fill(' ', fill);
    } else if (s.fill == '0' && len > 0 && text[0] == '-') {
      o_.Put('-');
      o_.Fill('0', fill);
      o_.Put(text + 1, len - 1);
    } else {
      o_.Fill(s.fill, fill);
      o_.Put(text, len);
    }
  }

  // A string in its field. A precision caps the whole field, fill included,
  // so a right-justified field wider than the precision shows only fill.
  void StringField(const Spec &s, const void *bytes, int32 len) {
    int32 cap = s.precision >= 0 ? s.precision : kMaxFieldNumber;
    const int32 fill = s.width - len;
    auto fillCapped = [&](uInt8 c) {
      const int32 k = fill < cap ? fill : cap;
      if (k > 0) {
        o_.Fill(c, k);
        cap -= k;
      }
    };
    auto textCapped = [&] {
      const int32 k = len < cap ? len : cap;
      if (k > 0) {
        o_.Put(bytes, k);
        cap -= k;
      }
    };
    if (s.left) {
      textCapped();
      fillCapped(' ');
    } else {
      fillCapped(s.fill);
      textCapped();
    }
  }

  void LongStringField(const Spec &s, ConstLStrPtr l) {
    if (!l || l->cnt <= 0) return StringField(s, nullptr, 0);
    StringField(s, l->str, l->cnt);
  }

  void PathText(Path p) {
    struct {
      int32 cnt;
      uInt8 str[kPathTooLong + 3];
    } buf;
    buf.cnt = -1;  // measures only
    if (!p || FPathToText(p, reinterpret_cast<LStrPtr>(&buf)) != 0) return;
    if (buf.cnt >= kPathTooLong) {
      uInt8 text[256];
      {
        TooLongText &t = PathTooLong();
        kxplat::PlainLock g(t.lock);
        std::memcpy(text, t.text, sizeof text);
      }
      return o_.Put(text + 1, text[0]);
    }
    buf.cnt = 0;
    if (FPathToText(p, reinterpret_cast<LStrPtr>(&buf)) != 0) return;
    o_.Put(buf.str, buf.cnt);
  }

  Output o_;
  const uInt8 *start_;
  const uInt8 *end_;
  ArgSource &args_;
  uInt8 engineSep_ = '.';
  uInt8 sep_ = '.';
  Mode mode_ = kUnknown;
  Param params_[kMaxParams];
};

}  // namespace

namespace kx {

int32 SPrintSlots(CStr out, int32 size, const uInt8 *format, int32 formatLength,
                  const uInt32 *slots, int32 count) {
  if (!format || formatLength < 0) formatLength = 0;
  ArgSource args(slots, count);
  return Formatter(out, size, format, formatLength, args).Run();
}

}  // namespace kx

extern "C" {

int32 SPrintfv(CStr out, int32 size, ConstCStr format, int32 formatLength, va_list args) {
  if (!format || formatLength < 0) formatLength = 0;
  ArgSource source(args);
  return Formatter(out, size, reinterpret_cast<const uInt8 *>(format), formatLength, source).Run();
}

Bool32 FFmtOK(NumType numType, const void *address, int32 maxLength) {
  if (!address) return 1;
  const bool complex = NumClass(numType) == kNumClassComplex;
  double parts[2] = {0, 0};
  if (numType == kNumF64) {
    std::memcpy(parts, address, sizeof(double));
  } else if (numType == kNumF32) {
    float f;
    std::memcpy(&f, address, sizeof f);
    parts[0] = f;
  } else {
    ConvertNum(numType, address, complex ? kNumCF64 : kNumF64, parts);
  }
  int32 count = 0;
  if (complex) {
    // The imaginary part is judged first: its digits, its sign and the
    // separating " +" and " i" take room before the real part is judged.
    const double im = parts[1];
    count = im < 0 ? 5 : 4;
    if (std::isinf(im)) return numType != kNumCExt && maxLength > 2;
    if (std::isnan(im)) return maxLength > 2;
    count += im == 0 ? 1 : static_cast<int32>(std::trunc(std::fabs(std::log10(std::fabs(im)))));
  }
  return FixedFits(parts[0], numType, count, maxLength) ? 1 : 0;
}

Bool32 ScanForDecPtSpec(const uInt8 **cursor, const uInt8 *end, uInt8 *out) {
  if (!cursor || !*cursor || *cursor >= end) return 0;
  const uInt8 *p = *cursor;
  if (*p == ';') {
    if (out) *out = 0;
    *cursor = p + 1;
    return 1;
  }
  if (*p == '[' || *p == '%') return 0;
  const int32 c = ScanForBackslash(&p, end);
  if (p >= end || *p != ';' || !IsPunct(c)) return 0;
  if (out) *out = static_cast<uInt8>(c);
  *cursor = p + 1;
  return 1;
}

void SetPathTooLongText(ConstPStr text) {
  static constexpr uInt8 kDefault[] = "\x0f<path too long>";
  TooLongText &t = PathTooLong();
  kxplat::PlainLock g(t.lock);
  const uInt8 *src = text ? text : kDefault;
  std::memcpy(t.text, src, static_cast<size_t>(src[0]) + 1);
}

}  // extern "C"
