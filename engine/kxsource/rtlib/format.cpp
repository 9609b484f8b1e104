// The formatter: values into text under a format, the bound of what it can
// write, the format check, the default formats, and the format-into-string
// node and the append-one-value routine built on them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fmtgrammar.h"
#include "kxarrays.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "kxtypemgr.h"
#include "kxunits.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgpath.h"

using namespace kxfmt;

namespace {

constexpr int32 kNumberBuffer = 1024;

struct Value {
  ConstTDPtr td = nullptr;  // names stripped; null for a value of no type
  const void *p = nullptr;
  int32 code = -1;
};

Value ValueOf(ConstTDPtr td, const void *p) {
  Value v;
  if (td) {
    // Most values carry no name: no call for them.
    v.td = TDCode(td) == kTDNamedType ? TDStripNames(td) : td;
    v.code = TDCode(v.td);
  }
  v.p = p;
  return v;
}

bool IsTextConversion(uInt8 c) { return c == 's' || c == '['; }
bool IsIntegerConversion(uInt8 c) { return c == 'd' || c == 'u' || c == 'x' || c == 'o' || c == 'b'; }
int32 Precision(const Conversion &c, int32 absent) { return c.precision < 0 ? absent : std::min(c.precision, 63); }

// How a value shows under a conversion. Numbers (booleans and enumerations
// under numeric conversions too) become number texts; texts are the item
// name, TRUE or FALSE, the string or the path. A number under "s" shows as
// under "g", and a string or path under a numeric conversion as under "s".
enum class Shows { kNumber, kEnumName, kBoolWord, kString, kPath, kNothing };
Shows ShowsAs(const Value &v, uInt8 c) {
  const Kind k = v.td ? KindOf(v.code) : Kind::kOther;
  if (!v.p && k != Kind::kString && k != Kind::kPath) return Shows::kNothing;
  const bool text = IsTextConversion(c);
  switch (k) {
    case Kind::kNumber:
      return BaseNum(v.code) ? Shows::kNumber : Shows::kNothing;
    case Kind::kEnum:
      return text ? Shows::kEnumName : Shows::kNumber;
    case Kind::kBool:
      return text ? Shows::kBoolWord : Shows::kNumber;
    case Kind::kString:
      return Shows::kString;
    case Kind::kPath:
      return Shows::kPath;
    default:
      return Shows::kNothing;
  }
}

// The number a value holds, as a numeric type and bytes (booleans as 0 or 1).
struct Number {
  NumType type = 0;
  alignas(16) uInt8 bytes[32] = {};
};
Number NumberOf(const Value &v) {
  Number n;
  if (KindOf(v.code) == Kind::kBool) {
    n.type = kNumU8;
    n.bytes[0] = *static_cast<const uInt8 *>(v.p) ? 1 : 0;
  } else {
    n.type = BaseNum(v.code);
    std::memcpy(n.bytes, v.p, size_t(NumSize(n.type)));
  }
  return n;
}

bool IsComplex(NumType t) { return t >= kNumCF32 && t <= kNumCExt; }
bool IsExtended(NumType t) { return t == kNumExt || t == kNumCExt; }
bool Is64(NumType t) { return t == kNumI64 || t == kNumU64; }

// The real and imaginary parts as extended values (an extended complex
// value holds its parts 10 bytes apart).
void Parts(const Number &n, long double *re, long double *im) {
  uInt8 both[20] = {};
  ConvertNum(n.type, n.bytes, IsComplex(n.type) ? kNumCExt : kNumExt, both);
  *re = 0;
  *im = 0;
  std::memcpy(re, both, 10);
  std::memcpy(im, both + 10, 10);
}

// The unit text after a value: the braces' text (with "?" before it when it
// is no unit of the value's dimension) or the value's own unit; and, for a
// valid braces unit, the value converted into it.
struct UnitView {
  bool appended = false;
  std::string text;
};

UnitView UnitOf(const Conversion &c, const Value &v, Number *n) {
  UnitView u;
  if (!IsUnitCode(v.code)) return u;
  u.appended = true;
  if (!c.hasUnit) {
    char buf[512];
    const int32 len = UnitsToString(v.td + 4, buf);
    u.text.assign(buf, size_t(len));
    return u;
  }
  const std::string written(reinterpret_cast<const char *>(c.unit), size_t(std::min(c.unitLength, 255)));
  float64 offset = 0, factor = 0;
  if (!n || !ParseFormatUnit(written.c_str(), &offset, &factor, v.td)) {
    u.text = (n ? "?" : "") + written;
    return u;
  }
  u.text = written;
  if (IsComplex(n->type)) {
    float64 parts[2];
    ConvertNum(n->type, n->bytes, kNumCF64, parts);
    parts[0] = parts[0] / factor - offset;
    parts[1] = parts[1] / factor;
    n->type = kNumCF64;
    std::memcpy(n->bytes, parts, sizeof parts);
  } else {
    float64 x;
    ConvertNum(n->type, n->bytes, kNumF64, &x);
    x = x / factor - offset;
    n->type = kNumF64;
    std::memcpy(n->bytes, &x, sizeof x);
  }
  return u;
}

// The number format code of a conversion for this number.
int32 NumberCode(const Conversion &c, const Number &n) {
  int32 code;
  switch (c.character) {
    case 'd':
      return kNumFmtDecimal;
    case 'u':
      return kNumFmtUnsigned;
    case 'x':
      return kNumFmtHex;
    case 'o':
      return kNumFmtOctal;
    case 'b':
      return kNumFmtBinary;
    case 'e':
      code = Precision(c, 6) + 1;
      break;
    case 'g': {
      const int32 p = Precision(c, 6);
      long double re, im;
      Parts(n, &re, &im);
      const bool ext = IsExtended(n.type);
      auto wantsE = [&](long double x) {
        const int32 e = DecimalExponent(x, ext);
        return e < -4 || e > p;
      };
      code = wantsE(re) || (IsComplex(n.type) && wantsE(im)) ? p + 1 : -p;
      break;
    }
    default:
      code = -Precision(c, 6);
      break;
  }
  if (c.engineering && code >= 1 && code <= 63) code += 99;
  return code;
}

// 8- and 16-bit values under the unsigned, hexadecimal, octal and binary
// conversions show only their own bits.
void MaskSmall(const Conversion &c, Number *n) {
  if (c.character == 'd' || !IsIntegerConversion(c.character)) return;
  uInt32 mask;
  switch (n->type) {
    case kNumI8:
    case kNumU8:
      mask = 0xFF;
      break;
    case kNumI16:
    case kNumU16:
      mask = 0xFFFF;
      break;
    default:
      return;
  }
  const uInt32 v = NumToULong(n->type, n->bytes) & mask;
  n->type = kNumU32;
  std::memcpy(n->bytes, &v, 4);
}

// ---- The bound ----

// `quick`: the bound of a number that is not extended uses the largest
// decimal exponent of any such number (309) instead of its own, which needs
// no look at the value.
int64 NumberBound(const Conversion &c, const Number &n, bool quick = false) {
  const int32 p = Precision(c, 6);
  const int32 eng = c.engineering ? 2 : 0;
  const bool cplx = IsComplex(n.type);
  const int64 eBound = p + 9 + eng;
  int64 b;
  switch (c.character) {
    case 'b':
      b = 64;
      break;
    case 'd':
    case 'o':
    case 'u':
    case 'x':
      b = Is64(n.type) ? 24 : 16;
      break;
    case 'e':
      b = eBound;
      break;
    default: {
      const bool ext = IsExtended(n.type);
      long double re = 0, im = 0;
      if (!quick || ext) Parts(n, &re, &im);
      auto absExp = [&](long double x) { return quick && !ext ? int64(309) : int64(AbsDecimalExponentBound(x, ext)); };
      b = p + 4 + absExp(re) + eng;
      if (cplx) b += 8 + absExp(im) + p;
      if (c.character == 'g') b = std::max(b, cplx ? 2 * eBound + 5 : eBound);
      return b;
    }
  }
  return cplx ? 2 * b + 5 : b;
}

int64 PathTextLength(Path p) {
  if (!p) return 0;
  LStr probe;
  probe.cnt = -1;
  if (FPathToText(p, &probe) != mgNoErr) return 0;
  return probe.cnt < 0 ? 0 : probe.cnt;
}

LStrHandle StringOf(const Value &v) { return v.p ? *static_cast<const LStrHandle *>(v.p) : nullptr; }
int32 StringLength(LStrHandle h) { return h && *h && (*h)->cnt > 0 ? (*h)->cnt : 0; }

int64 ConversionBound(const Conversion &c, const Value &v, bool quick = false) {
  const Shows s = ShowsAs(v, c.character);
  int64 b = 0;
  int64 unitExtra = 0;
  switch (s) {
    case Shows::kNumber: {
      Number n = NumberOf(v);
      Conversion numeric = c;
      if (IsTextConversion(c.character)) numeric.character = 'g';
      MaskSmall(numeric, &n);
      if (IsUnitCode(v.code)) {
        // The number as written: converted into a valid braces unit.
        const UnitView u = UnitOf(c, v, &n);
        char own[512];
        unitExtra = 3 + std::max<int64>(int64(u.text.size()), UnitsToString(v.td + 4, own));
      }
      b = NumberBound(numeric, n, quick);
      break;
    }
    case Shows::kEnumName:
      b = TDSize(v.td);
      break;
    case Shows::kBoolWord:
      b = Precision(c, 6) + 9;
      break;
    case Shows::kString:
      b = StringLength(StringOf(v));
      break;
    case Shows::kPath:
      b = PathTextLength(v.p ? *static_cast<const Path *>(v.p) : nullptr);
      break;
    case Shows::kNothing:
      break;
  }
  if (c.plus) ++b;
  return std::max<int64>(c.width, b) + unitExtra;
}

// ---- Writing ----

class Writer {
 public:
  explicit Writer(uInt8 *out) : out_(out) {}
  void Put(const void *bytes, int64 n) {
    if (n <= 0) return;
    std::memcpy(out_, bytes, size_t(n));
    out_ += n;
  }
  void Byte(uInt8 c) { *out_++ = c; }
  void Fill(uInt8 c, int64 n) {
    if (n <= 0) return;
    std::memset(out_, c, size_t(n));
    out_ += n;
  }
  uInt8 *End() const { return out_; }

 private:
  uInt8 *out_;
};

// Pads the text to the width: "-" left-justifies; zeros (where allowed) go
// after a leading minus sign; "+" (where allowed) goes before the zeros or
// directly before the text.
void Pad(Writer &w, const uInt8 *t, int64 n, const Conversion &c, bool zeroAllowed, bool plusAllowed) {
  const bool sign = plusAllowed && c.plus && !(n > 0 && t[0] == '-');
  const int64 len = n + (sign ? 1 : 0);
  const int64 pad = c.width > len ? c.width - len : 0;
  if (c.left) {
    if (sign) w.Byte('+');
    w.Put(t, n);
    w.Fill(' ', pad);
  } else if (c.zero && zeroAllowed) {
    if (n > 0 && t[0] == '-') {
      w.Byte('-');
      w.Fill('0', pad);
      w.Put(t + 1, n - 1);
    } else {
      if (sign) w.Byte('+');
      w.Fill('0', pad);
      w.Put(t, n);
    }
  } else {
    w.Fill(' ', pad);
    if (sign) w.Byte('+');
    w.Put(t, n);
  }
}

// The text of a string or path is cut to the precision when that lies
// between 1 and the length - 1.
int64 Cut(const Conversion &c, int64 n) { return c.precision >= 1 && c.precision < n ? c.precision : n; }

bool WriteConversion(Writer &w, const Conversion &c, const Value &v, uInt8 point) {
  switch (ShowsAs(v, c.character)) {
    case Shows::kNumber: {
      Number n = NumberOf(v);
      Conversion numeric = c;
      if (IsTextConversion(c.character)) numeric.character = 'g';
      MaskSmall(numeric, &n);
      const UnitView u = UnitOf(c, v, &n);
      const int32 code = NumberCode(numeric, n);
      // Fixed texts of large extended values outgrow the usual buffer; no
      // other number's text comes near it (precision at most 63, exponents
      // of float64 at most 308).
      const int32 size =
          IsExtended(n.type) ? int32(std::max<int64>(kNumberBuffer, NumberBound(numeric, n) + 64)) : kNumberBuffer;
      std::vector<char> big;
      char small[kNumberBuffer];
      char *buf = small;
      if (size > kNumberBuffer) {
        big.resize(size_t(size));
        buf = big.data();
      }
      const int32 len = NumToTextEngine(n.bytes, n.type, code, buf, size, point);
      Pad(w, reinterpret_cast<const uInt8 *>(buf), len, c, true, true);
      if (u.appended && (c.character == 'e' || c.character == 'f' || c.character == 'g')) {
        w.Byte(' ');
        w.Put(u.text.data(), int64(u.text.size()));
      }
      return true;
    }
    case Shows::kEnumName: {
      const int32 count = EnumCount(v.td);
      if (count <= 0) {
        Pad(w, nullptr, 0, c, false, true);
        return true;
      }
      const uInt32 value = std::min<uInt32>(EnumValue(v.td, v.p), uInt32(count - 1));
      const uInt8 *item = EnumItem(v.td, int32(value));
      Pad(w, item + 1, item[0], c, false, true);
      return true;
    }
    case Shows::kBoolWord: {
      const bool on = *static_cast<const uInt8 *>(v.p) != 0;
      Pad(w, reinterpret_cast<const uInt8 *>(on ? "TRUE" : "FALSE"), on ? 4 : 5, c, false, true);
      return true;
    }
    case Shows::kString: {
      const LStrHandle h = StringOf(v);
      const int32 n = StringLength(h);
      Pad(w, n ? (*h)->str : nullptr, Cut(c, n), c, false, true);
      return true;
    }
    case Shows::kPath: {
      const Path p = v.p ? *static_cast<const Path *>(v.p) : nullptr;
      LStrHandle text = nullptr;
      if (p && FPathToDSString(p, &text) != mgNoErr) {
        if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
        if (FIsAPathOrNotAPath(p)) return false;
        text = nullptr;
      }
      const int32 n = StringLength(text);
      Pad(w, n ? (*text)->str : nullptr, Cut(c, n), c, true, false);
      if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
      return true;
    }
    case Shows::kNothing:
      Pad(w, nullptr, 0, c, false, true);
      return true;
  }
  return true;
}

// Walks the format, handing each piece to the visitor: literal bytes,
// decimal points, conversions with their value, and conversions without one
// (copied as text).
template <class Visitor>
bool Walk(ConstTDPtr type, const void *value, const FormatArg *values, const uInt8 *format, int32 length, int32 count,
          Visitor &&visit) {
  Reader r(format, length, false);
  int32 next = 0;
  bool singleUsed = false;
  for (;;) {
    switch (r.Next()) {
      case Piece::kEnd:
        return true;
      case Piece::kLiteral:
      case Piece::kSpace:
        visit.Literal(r.literal);
        break;
      case Piece::kPoint:
        visit.Point(r.point ? r.point : GetDecimalSeparator());
        break;
      case Piece::kConversion: {
        Value v;
        bool have;
        if (count <= 0) {
          have = !singleUsed;
          singleUsed = true;
          v = ValueOf(type, value);
        } else {
          have = next < count && values;
          if (have) v = ValueOf(values[next].type, values[next].value);
          ++next;
        }
        if (!(have ? visit.Convert(r.conv, v) : visit.Text(r.conv.start, r.conv.length))) return false;
        break;
      }
    }
  }
}

// A format read once into its pieces, for walks that pass over it twice
// (the bound, then the text).
struct Parsed {
  struct Item {
    Piece kind;
    uInt8 literal, point;
    int32 conv;  // index into convs for a conversion
  };
  std::vector<Item> items;
  std::vector<Conversion> convs;
  void Read(const uInt8 *format, int32 length) {
    items.clear();
    convs.clear();
    Reader r(format, length, false);
    for (Piece k; (k = r.Next()) != Piece::kEnd;) {
      Item it{k, r.literal, r.point, -1};
      if (k == Piece::kConversion) {
        it.conv = int32(convs.size());
        convs.push_back(r.conv);
      }
      items.push_back(it);
    }
  }
};

// Walk over a format read before.
template <class Visitor>
bool WalkParsed(const Parsed &p, ConstTDPtr type, const void *value, const FormatArg *values, int32 count,
                Visitor &&visit) {
  int32 next = 0;
  bool singleUsed = false;
  for (const Parsed::Item &it : p.items) {
    switch (it.kind) {
      case Piece::kEnd:
        return true;
      case Piece::kLiteral:
      case Piece::kSpace:
        visit.Literal(it.literal);
        break;
      case Piece::kPoint:
        visit.Point(it.point ? it.point : GetDecimalSeparator());
        break;
      case Piece::kConversion: {
        const Conversion &c = p.convs[size_t(it.conv)];
        Value v;
        bool have;
        if (count <= 0) {
          have = !singleUsed;
          singleUsed = true;
          v = ValueOf(type, value);
        } else {
          have = next < count && values;
          if (have) v = ValueOf(values[next].type, values[next].value);
          ++next;
        }
        if (!(have ? visit.Convert(c, v) : visit.Text(c.start, c.length))) return false;
        break;
      }
    }
  }
  return true;
}

struct Measure {
  int64 total = 0;
  bool quick = false;  // numbers that are not extended bounded without their value
  void Literal(uInt8) { ++total; }
  void Point(uInt8) {}
  bool Convert(const Conversion &c, const Value &v) {
    total += ConversionBound(c, v, quick);
    return true;
  }
  bool Text(const uInt8 *, int32 n) {
    total += n;
    return true;
  }
};

struct Write {
  Writer w;
  uInt8 point;
  void Literal(uInt8 c) { w.Byte(c); }
  void Point(uInt8 p) { point = p; }
  bool Convert(const Conversion &c, const Value &v) { return WriteConversion(w, c, v, point); }
  bool Text(const uInt8 *t, int32 n) {
    w.Put(t, n);
    return true;
  }
};

// ---- Check ----

// What a conversion needs of its value's type: 0 when it fits, else 81 or 82.
int32 Fits(const Conversion &c, int32 code, bool scan) {
  if (c.modifier == 'h') return kFmtUnknownConv;
  if (scan && c.hasUnit) return kFmtUnknownConv;
  const uInt8 ch = c.character;
  const bool numeric =
      ch == 'b' || ch == 'd' || ch == 'e' || ch == 'f' || ch == 'g' || ch == 'o' || ch == 'u' || ch == 'x';
  if (!numeric && ch != 's' && ch != '[') return kFmtUnknownConv;
  if (c.hasUnit && !IsUnitCode(code)) return kFmtTypeMismatch;
  if (numeric) return (code >= 1 && code <= 30) || code == kTDBool ? 0 : kFmtTypeMismatch;
  if (scan && code == kTDByteStr37) return kFmtTypeMismatch;
  const Kind k = KindOf(code);
  return k == Kind::kEnum || k == Kind::kBool || k == Kind::kString || k == Kind::kPath ? 0 : kFmtTypeMismatch;
}

// The code an edit-time output without a fixed type takes from its conversion.
int32 CodeFor(uInt8 ch) {
  if (ch == 'e' || ch == 'f' || ch == 'g') return kTDF64;
  if (ch == 's' || ch == '[') return kTDString;
  return kTDI32;
}

bool Empty(LStrHandle h) { return !h || !*h || (*h)->cnt <= 0; }

// The run-time check of CheckFormatSpecs over a format read before.
int32 CheckParsed(const Parsed &p, int32 count, FormatArgList *list) {
  if (!list) return kFmtTooFewConvs;
  int32 *errIndex = reinterpret_cast<int32 *>(list);
  *errIndex = 0;
  int32 seen = 0;
  for (const Conversion &c : p.convs) {
    int32 err;
    if (seen >= count) {
      err = kFmtTooManyConvs;
    } else {
      const Value v = ValueOf(list->args[seen].type, list->args[seen].value);
      err = Fits(c, v.td ? v.code : -1, false);
    }
    ++seen;
    if (err) {
      *errIndex = seen;
      return err;
    }
  }
  return seen < count ? kFmtTooFewConvs : 0;
}

}  // namespace

int32 DefaultFormat(const FormatArg *values, int32 count, char *buf) {
  int32 n = 0;
  for (int32 i = 0; i < count && n < 255; ++i) {
    const Value v = ValueOf(values[i].type, values[i].value);
    const int32 c = v.code;
    const char *piece;
    if ((c >= 1 && c <= 8) || (c >= 16 && c <= 20) || c == 24)
      piece = "%d ";
    else if ((c >= 9 && c <= 15) || (c >= 25 && c <= 30))
      piece = "%f ";
    else if ((c >= kTDEnum8 && c <= kTDEnum32) || c == kTDBool || c == kTDString || c == kTDPath || c == kTDByteStr37)
      piece = "%s ";
    else
      return -1;
    for (const char *p = piece; *p && n < 255; ++p) buf[n++] = *p;
  }
  if (n > 0 && n < 255 && buf[n - 1] == ' ')
    --n;
  else if (n == 255 && buf[n - 1] == ' ')
    --n;
  buf[n] = 0;
  return n;
}

extern "C" int32 CheckFormatSpecs(const void *typeList, LStrHandle format, int32 count, void *args, int32 mode) {
  const bool edit = (mode & 0xFF) == kFmtCheckEditTime, scan = (mode & kFmtCheckScan) != 0;
  if (!args) return kFmtTooFewConvs;
  int32 *errIndex = static_cast<int32 *>(args);
  *errIndex = 0;
  const FormatArg *values = static_cast<FormatArgList *>(args)->args;
  FormatTypeArg *typed = static_cast<FormatTypeArgList *>(args)->args;
  OHeap heap = edit ? reinterpret_cast<OHeap>(const_cast<void *>(typeList)) : nullptr;
  Reader r(Empty(format) ? nullptr : (*format)->str, Empty(format) ? 0 : (*format)->cnt, false);
  int32 seen = 0, result = 0;
  for (Piece p; (p = r.Next()) != Piece::kEnd;) {
    if (p != Piece::kConversion) continue;
    const Conversion &c = r.conv;
    int32 err = 0;
    if (seen >= count) {
      err = kFmtTooManyConvs;
    } else if (!edit) {
      const Value v = ValueOf(values[seen].type, values[seen].value);
      err = Fits(c, v.td ? v.code : -1, scan);
    } else {
      FormatTypeArg &a = typed[seen];
      err = Fits(c, 0x30, scan) == kFmtUnknownConv ? kFmtUnknownConv : 0;
      if (!err && a.state == 1) {
        const int32 code = CodeFor(c.character);
        const MgErr e =
            code == kTDString ? TMSetStringType(heap, a.typeId, code, -1) : TMSetSimpleType(heap, a.typeId, code);
        if (e == mgNoErr) a.state = 2;
      } else if (!err && (a.state == 2 || a.state == 3)) {
        const ConstTDPtr td = heap ? TMGetTypeDesc(heap, a.typeId) : nullptr;
        const Value v = ValueOf(td, nullptr);
        err = Fits(c, v.td ? v.code : -1, scan);
        if (err == kFmtTypeMismatch) a.state = 3;
      }
    }
    ++seen;
    if (err) {
      result = err;
      *errIndex = seen;
      if (!edit) return result;
    }
  }
  if (!result && seen < count) result = kFmtTooFewConvs;
  return result;
}

extern "C" uInt8 *FormatIntoBuf(ConstTDPtr type, const void *value, const FormatArg *values, const uInt8 *format,
                                int32 formatLength, uInt8 *out, int32 count) {
  Write w{Writer(out), GetDecimalSeparator()};
  if (!Walk(type, value, values, format, formatLength, count, w)) return nullptr;
  return w.w.End();
}

extern "C" int64 FormatMaxLen(ConstTDPtr type, const void *value, const FormatArg *values, const uInt8 *format,
                              int32 formatLength, int32 count) {
  Measure m;
  Walk(type, value, values, format, formatLength, count, m);
  return m.total;
}

namespace {

// Sizes *out to the head's bytes and the bound, puts the head at its
// start, formats after it, then sets the count and shrinks the handle. The
// head, the format and the values must not lie in *out.
MgErr FormatAfter(LStrHandle *out, const uInt8 *head, int32 headLength, ConstTDPtr type, const void *value,
                  const FormatArg *values, const uInt8 *format, int32 formatLength, int32 count,
                  const Parsed *read = nullptr) {
  // The format is read once for both passes (or was read by the caller).
  thread_local Parsed own;
  if (!read) own.Read(format, formatLength);
  const Parsed &parsed = read ? *read : own;
  Measure m;
  m.quick = true;
  WalkParsed(parsed, type, value, values, count, m);
  const int64 bound = m.total;
  const int64 total = int64(headLength) + bound;
  if (total >= kFormatLengthLimit) return mFullErr;
  MgErr err = LStrResize(out, int32(total));
  if (err) return err;
  if (headLength > 0) std::memcpy((**out)->str, head, size_t(headLength));
  uInt8 *start = (**out)->str + headLength;
  Write w{Writer(start), GetDecimalSeparator()};
  if (!WalkParsed(parsed, type, value, values, count, w)) return mFullErr;
  uInt8 *end = w.w.End();
  const int64 written = end - start;
  if (written > bound) DBAssert(__FILE__, __LINE__, "formatted text longer than its bound");
  (**out)->cnt = int32(headLength + written);
  DSSetHandleSize(reinterpret_cast<UHandle>(*out), 4 + (**out)->cnt);
  return mgNoErr;
}

std::string BytesOf(LStrHandle h) {
  return Empty(h) ? std::string() : std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt));
}

void EmptyString(LStrHandle h) {
  if (h && *h) {
    (*h)->cnt = 0;
    DSSetHandleSize(reinterpret_cast<UHandle>(h), 4);
  }
}

}  // namespace

extern "C" MgErr DoPrintfNode(const void *typeList, LStrHandle format, LStrHandle initial, LStrHandle out, int32 count,
                              FormatArgList *list) {
  if (!out) return mgArgErr;
  if (count < 0 || !list) count = 0;  // without values only the format's own text
  std::string fmt;
  char defaults[256];
  if (Empty(format)) {
    const int32 n = DefaultFormat(list ? list->args : nullptr, count, defaults);
    if (n < 0) {
      EmptyString(out);
      return -kFmtTypeMismatch;
    }
    fmt.assign(defaults, size_t(n));
  }
  // Out may be the initial string, the format or one of the values: then
  // everything is read from copies and formatted into a new handle, so that
  // nothing moves while it is read.
  bool aliased = out == initial || out == format;
  for (int32 i = 0; i < count && !aliased; ++i) {
    const Value v = ValueOf(list->args[i].type, list->args[i].value);
    aliased = KindOf(v.code) == Kind::kString && v.p && *static_cast<const LStrHandle *>(v.p) == out;
  }
  const FormatArg *values = count ? list->args : nullptr;
  const uInt8 *f = reinterpret_cast<const uInt8 *>(fmt.data());
  int32 fLength = int32(fmt.size());
  if (fmt.empty() && !Empty(format) && !aliased) {
    f = (*format)->str;
    fLength = (*format)->cnt;
  } else if (fmt.empty() && !Empty(format)) {
    fmt = BytesOf(format);
    f = reinterpret_cast<const uInt8 *>(fmt.data());
    fLength = int32(fmt.size());
  }
  // The format is read once: for the check and for both passes.
  thread_local Parsed parsed;
  parsed.Read(f, fLength);
  if (!Empty(format)) {
    const int32 err = CheckParsed(parsed, count, list);
    if (err) {
      EmptyString(out);
      return -err;
    }
  }
  MgErr err;
  if (aliased) {
    const std::string head = BytesOf(initial);
    LStrHandle fresh = nullptr;
    err = FormatAfter(&fresh, reinterpret_cast<const uInt8 *>(head.data()), int32(head.size()), nullptr, nullptr,
                      values, f, fLength, count, &parsed);
    if (!err) err = SetLStrHandleBytes(out, (*fresh)->str, (*fresh)->cnt);
    if (fresh) DSDisposeHandle(reinterpret_cast<UHandle>(fresh));
  } else {
    LStrHandle h = out;
    err = FormatAfter(&h, Empty(initial) ? nullptr : (*initial)->str, Empty(initial) ? 0 : (*initial)->cnt, nullptr,
                      nullptr, values, f, fLength, count, &parsed);
  }
  if (err) {
    EmptyString(out);
    return err;
  }
  return mgNoErr;
}

extern "C" MgErr FormatConcat(int32 prefixLength, const uInt8 *prefix, ConstTDPtr type, const void *value,
                              int32 formatLength, const uInt8 *format, LStrHandle *out) {
  if (!out) return mgArgErr;
  std::string head;
  if (prefix && prefixLength > 0) head.assign(reinterpret_cast<const char *>(prefix), size_t(prefixLength));
  std::string fmt;
  if (format && formatLength > 0) {
    fmt.assign(reinterpret_cast<const char *>(format), size_t(formatLength));
  } else {
    const int32 code = type ? TDCode(TDStripNames(type)) : -1;
    fmt = code == kTDString || code == kTDByteStr37 ? "%s" : "%g";
  }
  const bool aliased = *out && value && type && KindOf(TDCode(TDStripNames(type))) == Kind::kString &&
                       *static_cast<const LStrHandle *>(value) == *out;
  const uInt8 *f = reinterpret_cast<const uInt8 *>(fmt.data());
  const uInt8 *h = reinterpret_cast<const uInt8 *>(head.data());
  if (!aliased) return FormatAfter(out, h, int32(head.size()), type, value, nullptr, f, int32(fmt.size()), 0);
  LStrHandle fresh = nullptr;
  MgErr err = FormatAfter(&fresh, h, int32(head.size()), type, value, nullptr, f, int32(fmt.size()), 0);
  if (!err) err = SetLStrBytes(out, (*fresh)->str, (*fresh)->cnt);
  if (fresh) DSDisposeHandle(reinterpret_cast<UHandle>(fresh));
  return err;
}
