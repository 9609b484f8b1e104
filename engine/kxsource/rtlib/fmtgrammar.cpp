// The format grammar: literals, escapes, decimal-point specifiers and
// conversions with their flags, width, precision, unit, modifier and
// character set.
#include "fmtgrammar.h"

#include <cmath>
#include <cstring>

#include "mgnumhelp.h"

namespace kxfmt {

namespace {

bool IsDigit(uInt8 c) { return c >= '0' && c <= '9'; }
// ASCII punctuation, as the C locale has it.
bool IsPunct(uInt8 c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}
uInt8 Lower(uInt8 c) { return c >= 'A' && c <= 'Z' ? uInt8(c + 32) : c; }

int32 Digits(const uInt8 *f, int32 n, int32 *at) {
  int32 v = 0;
  while (*at < n && IsDigit(f[*at])) {
    v = v >= kMaxWidth / 10 ? kMaxWidth : v * 10 + (f[*at] - '0');
    ++*at;
  }
  return v > kMaxWidth ? kMaxWidth : v;
}

}  // namespace

uInt8 Reader::Escape(int32 *at) const {
  const uInt8 *p = f_ + *at;
  const int32 c = ScanForBackslash(&p, f_ + n_);
  *at = int32(p - f_);
  return uInt8(c);
}

bool Reader::OnlySpacesLeft() const {
  for (int32 i = pos_; i < n_; ++i)
    if (f_[i] != ' ' && f_[i] != '\t' && f_[i] != '\f') return false;
  return true;
}

void Reader::ReadSet() {
  int32 at = pos_;
  bool negate = false;
  if (at < n_ && f_[at] == '^') negate = true, ++at;
  bool first = true;
  auto add = [this](uInt8 c) { conv.set[c >> 5] |= 1u << (c & 31); };
  while (at < n_) {
    if (f_[at] == ']' && !first) {
      ++at;
      break;
    }
    first = false;
    const uInt8 c = f_[at] == '\\' ? Escape(&at) : f_[at++];
    if (at + 1 < n_ && f_[at] == '-' && f_[at + 1] != ']') {
      ++at;
      const uInt8 d = f_[at] == '\\' ? Escape(&at) : f_[at++];
      for (int32 x = c; x <= d; ++x) add(uInt8(x));
    } else {
      add(c);
    }
  }
  if (negate)
    for (uInt32 &w : conv.set) w = ~w;
  pos_ = at;
}

Piece Reader::Next() {
  if (pos_ >= n_) return Piece::kEnd;
  const uInt8 c = f_[pos_];
  if (c == '\\') {
    literal = Escape(&pos_);
    return Piece::kLiteral;
  }
  if (c == ' ' || c == '\t' || c == '\f') {
    literal = c;
    ++pos_;
    return Piece::kSpace;
  }
  if (c != '%' || pos_ + 1 >= n_) {  // a percent sign at the very end is an ordinary byte
    literal = c;
    ++pos_;
    return Piece::kLiteral;
  }
  const uInt8 d = f_[pos_ + 1];
  if (d == '%') {
    literal = '%';
    pos_ += 2;
    return Piece::kLiteral;
  }
  if (d == ';') {
    point = 0;
    pos_ += 2;
    return Piece::kPoint;
  }
  if (d == '\\') {
    int32 at = pos_ + 1;
    const uInt8 e = Escape(&at);
    if (at < n_ && f_[at] == ';' && IsPunct(e)) {
      point = e;
      pos_ = at + 1;
      return Piece::kPoint;
    }
  } else if (IsPunct(d) && pos_ + 2 < n_ && f_[pos_ + 2] == ';') {
    point = d;
    pos_ += 3;
    return Piece::kPoint;
  }

  conv = Conversion();
  conv.start = f_ + pos_;
  int32 at = pos_ + 1;
  for (; at < n_; ++at) {
    const uInt8 flag = f_[at];
    if (flag == '-')
      conv.left = true;
    else if (!scan_ && flag == '+')
      conv.plus = true;
    else if (!scan_ && flag == '0')
      conv.zero = true;
    else if (!scan_ && flag == '^')
      conv.engineering = true;
    else
      break;
  }
  if (at < n_ && IsDigit(f_[at])) conv.width = Digits(f_, n_, &at);
  if (at < n_ && f_[at] == '.') {
    ++at;
    conv.precision = Digits(f_, n_, &at);
  }
  if (!scan_ && at < n_ && f_[at] == '{') {
    const void *close = std::memchr(f_ + at + 1, '}', size_t(n_ - at - 1));
    if (close) {
      conv.hasUnit = true;
      conv.unit = f_ + at + 1;
      conv.unitLength = int32(static_cast<const uInt8 *>(close) - conv.unit);
      at += conv.unitLength + 2;
    }
  }
  if (at < n_ && (f_[at] == 'l' || f_[at] == 'L' || f_[at] == 'h')) conv.modifier = f_[at++];
  if (at < n_) {
    const uInt8 ch = f_[at++];
    pos_ = at;
    if (ch == '[') {
      conv.character = '[';
      ReadSet();
      at = pos_;
    } else {
      conv.character = Lower(ch);
    }
  }
  pos_ = at;
  conv.length = int32(f_ + pos_ - conv.start);
  return Piece::kConversion;
}

int32 EnumCount(ConstTDPtr td) { return TDCount(td) < 0 ? 0 : TDCount(td); }

const uInt8 *EnumItem(ConstTDPtr td, int32 i) {
  const uInt8 *p = td + 6;
  while (i-- > 0) p += 1 + *p;
  return p;
}

uInt32 EnumValue(ConstTDPtr td, const void *value) {
  switch (TDCode(td)) {
    case kTDEnum8:
      return *static_cast<const uInt8 *>(value);
    case kTDEnum16: {
      uInt16 v;
      std::memcpy(&v, value, 2);
      return v;
    }
    default: {
      uInt32 v;
      std::memcpy(&v, value, 4);
      return v;
    }
  }
}

namespace {

// The integer part (toward zero) of k x log10(2), for the binary exponents
// of extended values: log10(2) x 2^32 in 64-bit integers is exact enough
// there, since k log10(2) never comes within 1e-5 of an integer but at 0.
int32 TruncLog10Of2(int32 k) { return int32(int64(k) * 1292913986LL / 4294967296LL); }

}  // namespace

// ilogbl without the library call for normal values: the unbiased
// exponent field of the extended format; others go to the library.
int32 BinaryExponent(long double x) {
  uInt8 bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof x);
  const int32 field = (bytes[8] | (bytes[9] << 8)) & 0x7FFF;
  const bool normal = field != 0 && field != 0x7FFF && (bytes[7] & 0x80);
  return normal ? field - 16383 : ilogbl(x);
}

int32 DecimalExponent(long double x, bool extended) {
  if (x == 0) return 1;
  if (std::isnan(x) || std::isinf(x)) return extended ? 7 : 3;
  // log2|x| lies in [e - 1, e) for |x| = m 2^e with m in [0.5, 1): when both
  // ends give the same integer part, so does log2|x|, and no logarithm is
  // needed.
  const int32 e = BinaryExponent(x) + 1;
  int32 whole = TruncLog10Of2(e - 1);
  if (whole != TruncLog10Of2(e)) {
    const long double scaled = log2l(fabsl(x)) * 0.30102999566398119523L;
    whole = scaled > 1e9L ? 1000000000 : scaled < -1e9L ? -1000000000 : int32(scaled);
  }
  return whole <= 0 ? whole - 1 : whole;
}

int32 AbsDecimalExponentBound(long double x, bool extended) {
  if (x == 0 || std::isnan(x) || std::isinf(x)) return DecimalExponent(x, extended);
  // |log2|x|| < |e| + 1, so |the scaled integer part| <= trunc((|e| + 1) log10(2)),
  // and the decimal exponent is at most one further from zero.
  const int32 e = BinaryExponent(x) + 1;
  return TruncLog10Of2(std::abs(e) + 1) + 1;
}

}  // namespace kxfmt
