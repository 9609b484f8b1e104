// The scanner: values read out of text under a format, and the
// scan-from-string node and the strip-one-value routine built on it.
#include <algorithm>
#include <cstring>
#include <string>

#include "extmath.h"
#include "fieldscan.h"
#include "fmtgrammar.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "mgerrors.h"
#include "mgmath.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgpath.h"

using namespace kxfmt;

namespace {

bool IsWhite(uInt8 c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n'; }

int32 ToLower(uInt8 c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
bool SameWord(const uInt8 *p, int32 n, const char *word) {
  const int32 m = int32(std::strlen(word));
  if (n != m) return false;
  for (int32 i = 0; i < n; ++i)
    if (ToLower(p[i]) != ToLower(uInt8(word[i]))) return false;
  return true;
}

// A boolean word: 1 true, 0 false, -1 not a boolean.
int32 BoolWord(const uInt8 *p, int32 n) {
  for (const char *w : {"y", "t", "TRUE", "ON", "YES"})
    if (SameWord(p, n, w)) return 1;
  for (const char *w : {"n", "f", "FALSE", "OFF", "NO"})
    if (SameWord(p, n, w)) return 0;
  return -1;
}

struct Output {
  ConstTDPtr td = nullptr;
  int32 code = -1;
  void *p = nullptr;
  const void *def = nullptr;
};

Output OutputOf(ConstTDPtr td, void *p, const void *def) {
  Output o;
  if (td) {
    // Most outputs carry no name: no call for them.
    o.td = TDCode(td) == kTDNamedType ? TDStripNames(td) : td;
    o.code = TDCode(o.td);
  }
  o.p = p;
  o.def = def;
  return o;
}

int32 EnumSize(int32 code) { return code == kTDEnum8 ? 1 : code == kTDEnum16 ? 2 : 4; }

int32 PlainSize(const Output &o) {
  switch (KindOf(o.code)) {
    case Kind::kNumber:
      return BaseNum(o.code) ? NumSize(BaseNum(o.code)) : 0;
    case Kind::kEnum:
      return EnumSize(o.code);
    case Kind::kBool:
      return 1;
    default:
      return 0;
  }
}

MgErr StoreString(const Output &o, const uInt8 *bytes, int32 n) {
  LStrHandle *h = static_cast<LStrHandle *>(o.p);
  if (!n && !*h) return mgNoErr;
  return SetLStrBytes(h, bytes, n);
}

void StorePath(const Output &o, const uInt8 *bytes, int32 n) {
  Path *pp = static_cast<Path *>(o.p);
  if (FTextToPath(bytes, n, pp) != mgNoErr && *pp) *pp = FEmptyPath(*pp);
}

// The output gets its default value, or zero (an empty string or path).
void SetDefault(const Output &o) {
  if (!o.p || !o.td) return;
  switch (KindOf(o.code)) {
    case Kind::kString: {
      const LStrHandle d = o.def ? *static_cast<const LStrHandle *>(o.def) : nullptr;
      if (d && *d && (*d)->cnt > 0) {
        const std::string copy(reinterpret_cast<const char *>((*d)->str), size_t((*d)->cnt));
        StoreString(o, reinterpret_cast<const uInt8 *>(copy.data()), int32(copy.size()));
      } else {
        StoreString(o, nullptr, 0);
      }
      return;
    }
    case Kind::kPath: {
      Path *pp = static_cast<Path *>(o.p);
      const Path d = o.def ? *static_cast<const Path *>(o.def) : nullptr;
      if (d && FIsAPathOrNotAPath(d)) {
        if (*pp && FIsAPathOrNotAPath(*pp) && FPathCpy(*pp, d) == mgNoErr) return;
        if (!*pp) {
          *pp = FEmptyPath(nullptr);
          if (*pp && FPathCpy(*pp, d) == mgNoErr) return;
        }
      }
      *pp = FEmptyPath(*pp);
      return;
    }
    default: {
      const int32 size = PlainSize(o);
      if (size <= 0) return;
      if (o.def)
        std::memmove(o.p, o.def, size_t(size));
      else
        std::memset(o.p, 0, size_t(size));
    }
  }
}

enum class Outcome { kTaken, kFailed, kInputEnds };

class Scanner {
 public:
  Scanner(const uInt8 *in, int32 n, bool single) : in_(in), n_(n), single_(single) {}
  int32 pos = 0;
  // Where the last conversion ended, and where a failed scan leaves the
  // remaining text: after a number or an enumeration name that is the same
  // place, after a string, path, boolean word or set match the start of
  // that field (so that the text the field took is handed back).
  int32 taken = 0;
  int32 recorded = 0;
  uInt8 point = '.';
  bool Exhausted() const { return pos >= n_; }
  bool Literal(uInt8 c) {
    if (pos >= n_ || in_[pos] != c) return false;
    ++pos;
    return true;
  }
  void SkipWhite() {
    while (pos < n_ && IsWhite(in_[pos])) ++pos;
  }
  Outcome Convert(const Conversion &c, const Output &o);

 private:
  const uInt8 *in_;
  int32 n_;
  bool single_;
  int32 Limit(const Conversion &c) const { return c.width > 0 ? std::min(c.width, n_ - pos) : n_ - pos; }
  Outcome Fail(int32 fieldStart) {
    taken = recorded = fieldStart;
    return Outcome::kFailed;
  }
  Outcome Took(int32 end) {
    pos = taken = recorded = end;
    return Outcome::kTaken;
  }
  Outcome TookField(int32 fieldStart, int32 end) {
    pos = taken = end;
    recorded = fieldStart;
    return Outcome::kTaken;
  }
  // The run of set members at the position, within the width.
  int32 SetRun(const Conversion &c) const {
    const int32 limit = Limit(c);
    int32 k = 0;
    while (k < limit && c.InSet(in_[pos + k])) ++k;
    return k;
  }
  // A word (several form: after spaces and TABs, up to white space; single
  // form for strings: the rest), within the width. Its start and length.
  int32 Word(const Conversion &c, bool rest, int32 *start) {
    if (!rest)
      while (pos < n_ && (in_[pos] == ' ' || in_[pos] == '\t')) ++pos;
    *start = pos;
    const int32 limit = Limit(c);
    int32 k = 0;
    if (rest)
      k = limit;
    else
      while (k < limit && !IsWhite(in_[pos + k])) ++k;
    return k;
  }
  bool Integer(uInt8 ch, int32 limit, NumType outType, uInt8 *value, const uInt8 **end);
  bool Real(int32 limit, NumType outType, uInt8 *value, bool complexText, const uInt8 **end);
};

// Integers by conversion: signed decimal read as int32, the others as
// uint32 (64-bit outputs keep all their bits).
bool Scanner::Integer(uInt8 ch, int32 limit, NumType outType, uInt8 *value, const uInt8 **end) {
  const uInt8 *cur = in_ + pos;
  const bool wide = outType == kNumI64 || outType == kNumU64;
  const NumType readType = wide ? outType : ch == 'd' ? kNumI32 : kNumU32;
  int64 v;
  switch (ch) {
    case 'b':
      v = BinStrToNum64(&cur, limit, readType);
      break;
    case 'o':
      v = OctStrToNum64(&cur, limit, readType);
      break;
    case 'u':
      v = UDecStrToNum64(&cur, limit, readType);
      break;
    case 'x':
      v = HexStrToNum64(&cur, limit, readType);
      break;
    default:
      v = DecStrToNum64(&cur, limit, readType);
      break;
  }
  if (cur == in_ + pos) return false;
  *end = cur;
  if (wide) {
    std::memcpy(value, &v, 8);
  } else if (readType == kNumI32) {
    const int32 x = int32(v);
    ConvertNum(kNumI32, &x, outType, value);
  } else {
    const uInt32 x = uInt32(v);
    ConvertNum(kNumU32, &x, outType, value);
  }
  return true;
}

// A real number (or, for complex outputs of the several form, complex
// text: a real part and an imaginary part ending in "i", either alone).
bool Scanner::Real(int32 limit, NumType outType, uInt8 *value, bool complexText, const uInt8 **end) {
  const uInt8 *cur = in_ + pos, *stop = in_ + pos + limit;
  if (!complexText) {
    // Stored from the extended value as ConvertNum would store it.
    if (!SciStrToNum(&cur, limit, outType, value, point)) return false;
    *end = cur;
    return true;
  }
  long double first = 0;
  if (!SciStrToNum(&cur, limit, kNumExt, &first, point)) return false;
  long double parts[2] = {first, 0};
  if (cur < stop && *cur == 'i') {
    parts[0] = 0;
    parts[1] = first;
    ++cur;
  } else {
    const uInt8 *q = cur;
    while (q < stop && *q == ' ') ++q;
    if (q < stop && (*q == '+' || *q == '-')) {
      const bool negative = *q++ == '-';
      while (q < stop && *q == ' ') ++q;
      long double second = 0;
      const uInt8 *r = q;
      if (r < stop && SciStrToNum(&r, int32(stop - r), kNumExt, &second, point) && r < stop && *r == 'i') {
        parts[1] = negative ? -second : second;
        cur = r + 1;
      }
    }
  }
  *end = cur;
  uInt8 both[20];
  std::memcpy(both, &parts[0], 10);
  std::memcpy(both + 10, &parts[1], 10);
  ConvertNum(kNumCExt, both, outType, value);
  return true;
}

Outcome Scanner::Convert(const Conversion &c, const Output &o) {
  const Kind kind = o.td && o.p ? KindOf(o.code) : Kind::kOther;
  const uInt8 ch = c.character;
  const bool integer = ch == 'b' || ch == 'd' || ch == 'o' || ch == 'u' || ch == 'x';
  switch (kind) {
    case Kind::kNumber: {
      const NumType type = BaseNum(o.code);
      if (!type) return Fail(pos);
      SkipWhite();
      if (Exhausted()) return Outcome::kInputEnds;
      const int32 start = pos;
      if (ch == '[') {
        const int32 k = SetRun(c);
        return k ? TookField(start, pos + k) : Fail(start);
      }
      alignas(16) uInt8 value[32] = {};
      const uInt8 *end = nullptr;
      const bool ok = integer ? Integer(ch, Limit(c), type, value, &end)
                              : Real(Limit(c), type, value, !single_ && type >= kNumCF32 && type <= kNumCExt, &end);
      if (!ok) return Fail(start);
      std::memcpy(o.p, value, size_t(NumSize(type)));
      return Took(int32(end - in_));
    }
    case Kind::kEnum: {
      const int32 count = EnumCount(o.td), size = EnumSize(o.code), start = pos;
      uInt32 index = 0;
      int32 end;
      if (ch == 's' || ch == '[') {
        const int32 limit = ch == '[' ? SetRun(c) : Limit(c);
        int32 best = -1, bestLength = -1;
        for (int32 i = 0; i < count; ++i) {
          const uInt8 *item = EnumItem(o.td, i);
          const int32 m = item[0];
          if (m > limit || std::memcmp(in_ + pos, item + 1, size_t(m)) != 0) continue;
          if (ch == '[' ? m == limit : m > bestLength) best = i, bestLength = m;
          if (ch == '[' && best >= 0) break;
        }
        if (best < 0 || (ch == 's' && bestLength == 0) || (ch == '[' && limit == 0)) return Fail(start);
        index = uInt32(best);
        end = pos + bestLength;
      } else {
        alignas(16) uInt8 value[16] = {};
        const uInt8 *stop = nullptr;
        if (integer ? !Integer(ch, Limit(c), kNumI64, value, &stop) : !Real(Limit(c), kNumExt, value, false, &stop))
          return Fail(start);
        long double x;
        if (integer) {
          int64 v;
          std::memcpy(&v, value, 8);
          x = v;
        } else {
          std::memcpy(&x, value, sizeof x);
        }
        index = count <= 0 || !(x > 0) ? 0 : x >= count - 1 ? uInt32(count - 1) : uInt32(x);
        end = int32(stop - in_);
      }
      const uInt8 b1 = uInt8(index);
      const uInt16 b2 = uInt16(index);
      std::memcpy(o.p,
                  size == 1   ? static_cast<const void *>(&b1)
                  : size == 2 ? static_cast<const void *>(&b2)
                              : static_cast<const void *>(&index),
                  size_t(size));
      return Took(end);
    }
    case Kind::kBool: {
      const int32 start = pos;
      int32 on;
      int32 end, fieldStart;
      if (integer || (ch != 's' && ch != '[')) {
        alignas(16) uInt8 value[16] = {};
        const uInt8 *stop = nullptr;
        if (integer ? !Integer(ch == 'd' ? 'u' : ch, Limit(c), kNumU8, value, &stop)
                    : !Real(Limit(c), kNumF64, value, false, &stop))
          return Fail(start);
        float64 x = 0;
        if (integer)
          x = value[0];
        else
          std::memcpy(&x, value, 8);
        on = x != 0;
        end = fieldStart = int32(stop - in_);
      } else {
        int32 from = pos;
        const int32 k = ch == '[' ? SetRun(c) : Word(c, false, &from);
        on = k ? BoolWord(in_ + from, k) : -1;
        if (on < 0) return Fail(from);
        end = from + k;
        fieldStart = from;
      }
      *static_cast<uInt8 *>(o.p) = uInt8(on);
      return TookField(fieldStart, end);
    }
    case Kind::kString:
    case Kind::kPath: {
      int32 from = pos;
      const int32 k = ch == '[' ? SetRun(c) : Word(c, single_, &from);
      if (kind == Kind::kString)
        StoreString(o, in_ + from, k);
      else
        StorePath(o, in_ + from, k);
      if (!k && !(kind == Kind::kPath && ch == '[')) return Fail(from);
      return TookField(from, from + k);
    }
    default:
      return Fail(pos);
  }
}

}  // namespace

// A format read once into its pieces, so that one format scans many fields
// without being read again.
void ScanPlan::Read(const uInt8 *format, int32 length) {
  items.clear();
  convs.clear();
  Reader r(format, length, true);
  for (;;) {
    // Whether the format holds only spaces from here: the input may end
    // there.
    const bool spaces = r.OnlySpacesLeft();
    const Piece k = r.Next();
    if (k == Piece::kEnd) break;
    Item it{k, r.literal, r.point, spaces, -1};
    if (k == Piece::kConversion) {
      it.conv = int32(convs.size());
      convs.push_back(r.conv);
    }
    items.push_back(it);
  }
}

namespace {

int32 ScanWithPlan(const ScanPlan &plan, uInt8 point, ConstTDPtr type, const uInt8 *input, int32 inputLength,
                   const void *defaultValue, const void *const *defaults, void *output, FormatArgList *list,
                   int32 count) {
  const bool single = count <= 0;
  if (!input || inputLength < 0) inputLength = 0;
  Scanner s(input, inputLength, single);
  s.point = point;
  size_t at = 0;
  int32 started = 0, next = 0;
  bool failed = false, inputEnded = false, singleUsed = false;
  auto outputAt = [&](int32 i) {
    return single ? OutputOf(type, output, defaultValue)
                  : OutputOf(list->args[i].type, list->args[i].value, defaults ? defaults[i] : nullptr);
  };
  for (bool walking = true; walking && !failed;) {
    if (s.Exhausted()) {
      // The input is used up: what is left of the format may only be spaces.
      if (at < plan.items.size() && !plan.items[at].onlySpacesBefore) failed = inputEnded = true;
      break;
    }
    if (at >= plan.items.size()) break;
    const ScanPlan::Item &it = plan.items[at++];
    switch (it.kind) {
      case Piece::kEnd:
        walking = false;
        break;
      case Piece::kSpace:
        s.SkipWhite();
        break;
      case Piece::kLiteral:
        if (!s.Literal(it.literal)) failed = true;
        break;
      case Piece::kPoint:
        s.point = it.point ? it.point : GetDecimalSeparator();
        break;
      case Piece::kConversion: {
        if ((single && singleUsed) || (!single && (next >= count || !list))) {
          walking = false;  // a conversion without a value ends the walk
          break;
        }
        singleUsed = true;
        const Output o = outputAt(next);
        switch (s.Convert(plan.convs[size_t(it.conv)], o)) {
          case Outcome::kTaken:
            ++started;
            ++next;
            break;
          case Outcome::kFailed:
            ++started;
            if (single) {
              SetDefault(o);
              ++next;
            } else {
              failed = true;
            }
            break;
          case Outcome::kInputEnds:
            failed = inputEnded = true;
            break;
        }
        break;
      }
    }
  }
  if (single) {
    if (failed || !singleUsed || next == 0) SetDefault(outputAt(0));
    return failed ? inputLength : inputLength - s.taken;
  }
  if (failed && list) {
    list->errIndex = started + (inputEnded || started == 0 ? 1 : 0);
    for (int32 i = next; i < count; ++i) {
      const Output o = outputAt(i);
      if (i == next ? !o.def : defaults && !o.def) SetDefault(o);
    }
  }
  return inputLength - (failed ? s.recorded : s.taken);
}

}  // namespace

extern "C" int32 ScanFromBuf(ConstTDPtr type, const uInt8 *format, int32 formatLength, const uInt8 *input,
                             int32 inputLength, const void *defaultValue, const void *const *defaults, void *output,
                             FormatArgList *list, int32 count) {
  // Nothing the scan calls scans again, so one plan per thread serves.
  thread_local ScanPlan plan;
  plan.Read(format, formatLength);
  return ScanWithPlan(plan, GetDecimalSeparator(), type, input, inputLength, defaultValue, defaults, output, list,
                      count);
}

namespace {

// The plain decimal text [sign] digits [point digits] that the number
// scanner took as [p, end): its value as the number scanner computes it
// (at most 17 significant digits, further integer digits raising the
// exponent and further decimals dropped; the digits as one integer, exact
// in extended, scaled by one power of ten), stored in the output's type.
// False for every other form (an exponent, spaces after the sign, inf,
// nan, far exponents), which the number scanner reads itself.
bool PlainDecimal(const uInt8 *p, const uInt8 *end, uInt8 point, const long double *tens, NumType type,
                  void *out) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64 m = 0;
  int32 digits = 0, used = 0, exponent = 0;
  bool fraction = false;
  for (; p < end; ++p) {
    const uInt8 c = *p;
    if (c >= '0' && c <= '9') {
      ++digits;
      if (used == 0 && c == '0') {
        if (fraction) --exponent;  // a leading zero after the point
      } else if (used < kDecMaxDigits) {
        m = m * 10 + (c - '0');
        ++used;
        if (fraction) --exponent;
      } else if (!fraction) {
        ++exponent;
      }
    } else if (c == point && !fraction) {
      fraction = true;
    } else {
      return false;
    }
  }
  if (!digits || exponent < -FieldScanner::kPlainPowers || exponent > FieldScanner::kPlainPowers) return false;
  long double v = static_cast<long double>(m);
  if (m) v = exponent >= 0 ? v * tens[exponent] : v / tens[-exponent];
  kx::StoreExtendedAsNum(type, out, kx::ExtComplex{negative ? -v : v, 0});
  return true;
}

}  // namespace

FieldScanner::FieldScanner(const uInt8 *format, int32 formatLength) : point_(GetDecimalSeparator()) {
  for (int32 k = 0; k <= kPlainPowers; ++k) tens_[k] = kx::TenToThe(k);
  plan_.Read(format, formatLength);
  // A format of one real conversion without a width (the spreadsheet's
  // usual "%f", "%g", "%e") scans a real number without the walk.
  if (plan_.items.size() == 1 && plan_.items[0].kind == Piece::kConversion) {
    const Conversion &c = plan_.convs[0];
    oneReal_ = c.width <= 0 && (c.character == 'e' || c.character == 'f' || c.character == 'g');
  }
}

int32 FieldScanner::Scan(ConstTDPtr type, const uInt8 *input, int32 inputLength, void *output) const {
  if (oneReal_ && type && output && input && inputLength >= 0) {
    const Output o = OutputOf(type, output, nullptr);
    const NumType num = KindOf(o.code) == Kind::kNumber ? BaseNum(o.code) : 0;
    if (num == kNumF32 || num == kNumF64 || num == kNumExt) {
      // As the walk does it: white space skipped, then the number, or
      // zero when there is none (the input used up: all of it unread).
      int32 pos = 0;
      while (pos < inputLength && IsWhite(input[pos])) ++pos;
      const uInt8 *cur = input + pos;
      if (pos < inputLength) {
        const uInt8 *stop = ScanNumEngine(cur, inputLength - pos, point_);
        if (stop != cur && PlainDecimal(cur, stop, point_, tens_, num, output)) return inputLength - int32(stop - input);
        if (SciStrToNum(&cur, inputLength - pos, num, output, point_)) return inputLength - int32(cur - input);
      }
      SetDefault(o);
      return pos < inputLength ? inputLength - pos : inputLength;
    }
  }
  return ScanWithPlan(plan_, point_, type, input, inputLength, nullptr, nullptr, output, nullptr, 0);
}

namespace {

bool Empty(LStrHandle h) { return !h || !*h || (*h)->cnt <= 0; }
std::string BytesOf(LStrHandle h) {
  return Empty(h) ? std::string() : std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt));
}
const uInt8 *U8(const std::string &s) { return reinterpret_cast<const uInt8 *>(s.data()); }

}  // namespace

extern "C" MgErr DoScanfNode(const void *typeList, LStrHandle format, LStrHandle input, LStrHandle remaining,
                             int32 offset, int32 *offsetPast, int32 count, const void *const *defaults,
                             FormatArgList *list) {
  // The input is read from a copy: outputs and the remaining string may be
  // the input's own handle.
  const std::string in = BytesOf(input);
  if (offset < 0 || offset > int32(in.size()) || count < 1 || !list) return -1;
  std::string fmt;
  if (!Empty(format)) {
    const int32 err = CheckFormatSpecs(typeList, format, count, list, kFmtCheckRunTime | kFmtCheckScan);
    if (err) return -err;
    fmt = BytesOf(format);
  } else {
    char buf[256];
    const int32 n = DefaultFormat(list->args, count, buf);
    if (n < 0) return -kFmtTypeMismatch;
    fmt.assign(buf, size_t(n));
  }
  list->errIndex = 0;
  const int32 left = ScanFromBuf(nullptr, U8(fmt), int32(fmt.size()), U8(in) + offset, int32(in.size()) - offset,
                                 nullptr, defaults, nullptr, list, count);
  if (remaining) {
    const MgErr err = SetLStrHandleBytes(remaining, U8(in) + in.size() - left, left);
    if (err) return err;
  }
  if (offsetPast) *offsetPast = int32(in.size()) - left;
  return list->errIndex ? -kFmtScanFailed : mgNoErr;
}

extern "C" MgErr FormatStrip(int32 inputLength, const uInt8 *input, ConstTDPtr type, const void *defaultValue,
                             void *output, int32 formatLength, const uInt8 *format, LStrHandle *rest) {
  const std::string in = input && inputLength > 0
                             ? std::string(reinterpret_cast<const char *>(input), size_t(inputLength))
                             : std::string();
  std::string fmt;
  if (format && formatLength > 0)
    fmt.assign(reinterpret_cast<const char *>(format), size_t(formatLength));
  else
    fmt = type && TDCode(TDStripNames(type)) == kTDString ? "%s" : "%g";
  const int32 left = ScanFromBuf(type, U8(fmt), int32(fmt.size()), U8(in), int32(in.size()), defaultValue, nullptr,
                                 output, nullptr, 0);
  return rest ? SetLStrBytes(rest, U8(in) + in.size() - left, left) : mgNoErr;
}
