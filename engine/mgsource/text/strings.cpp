// Characters, zero-terminated, length-byte and long strings, and the
// conversions between them.
#include <string.h>

#include "mgstring.h"

namespace {

// The system's single-byte code page (the Western one). Besides the ASCII
// letters it cases the accented capitals 0xC0..0xDE (not the multiplication
// sign 0xD7) and four letters of the 0x80 row; sharp s, the micro sign and the
// ordinal indicators have no other case here.
struct CaseTables {
  uint8 lower[256];
  uint8 upper[256];
  constexpr CaseTables() : lower(), upper() {
    for (int i = 0; i < 256; i++) lower[i] = upper[i] = uint8(i);
    auto pair = [this](int capital, int small) {
      lower[capital] = uint8(small);
      upper[small] = uint8(capital);
    };
    for (int c = 'A'; c <= 'Z'; c++) pair(c, c + 32);
    for (int c = 0xC0; c <= 0xDE; c++)
      if (c != 0xD7) pair(c, c + 32);
    pair(0x8A, 0x9A);
    pair(0x8C, 0x9C);
    pair(0x8E, 0x9E);
    pair(0x9F, 0xFF);
  }
};
constexpr CaseTables kCase;

// The code page's case conversion of one character, as the system's
// character-case calls do it: a value above 0xFFFF is not a character and
// comes back unchanged; otherwise the low byte is converted and the rest kept
// (so a sign-extended byte stays sign-extended).
inline int32 ConvertCase(int32 c, const uint8 *table) {
  if (c > 0xFFFF) return c;
  return int32((uInt32(c) & ~0xFFu) | table[c & 0xFF]);
}

inline int32 Lower(uint8 c) { return kCase.lower[c]; }

// The count of a long string; a negative count holds no bytes.
inline int32 Count(ConstLStrPtr s) { return s->cnt > 0 ? s->cnt : 0; }

// Compares two byte runs: the first differing bytes decide (lower-cased with
// foldCase), else the lengths.
int32 CompareRuns(const uint8 *a, int32 na, const uint8 *b, int32 nb, bool foldCase) {
  int32 n = na < nb ? na : nb;
  for (int32 i = 0; i < n; i++) {
    if (a[i] == b[i]) continue;
    if (!foldCase) return int32(a[i]) - int32(b[i]);
    int32 d = Lower(a[i]) - Lower(b[i]);
    if (d) return d;
  }
  return na - nb;
}

}  // namespace

extern "C" {

// ---- Characters ----

int32 IsDigit(int32 c) {
  c &= 0xFF;
  return c >= '0' && c <= '9';
}

int32 IsAlpha(int32 c) {
  c &= 0xFF;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int32 IsPunct(int32 c) {
  c &= 0xFF;
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

int32 IsLower(int32 c) {
  c &= 0xFF;
  return kCase.upper[c] != c;
}

int32 IsUpper(int32 c) {
  c &= 0xFF;
  return kCase.lower[c] != c;
}

int32 ToLower(int32 c) { return ConvertCase(c, kCase.lower); }

int32 ToUpper(int32 c) { return ConvertCase(c, kCase.upper); }

// ---- Zero-terminated strings ----

int32 StrLen(ConstCStr s) { return int32(strlen(s)); }

CStr StrCpy(CStr dst, ConstCStr src) {
  memmove(dst, src, strlen(src) + 1);
  return dst;
}

CStr StrNCpy(CStr dst, ConstCStr src, int32 n) {
  int32 i = 0;
  for (; i < n && src[i]; i++) dst[i] = src[i];
  for (; i < n; i++) dst[i] = 0;
  return dst;
}

int32 StrCat(CStr dst, ConstCStr src) {
  size_t at = strlen(dst), n = strlen(src);
  memmove(dst + at, src, n + 1);
  return int32(at + n);
}

int32 StrCmp(ConstCStr a, ConstCStr b) { return StrNCmp(a, b, 0x7FFFFFFF); }

int32 StrNCmp(ConstCStr a, ConstCStr b, int32 n) {
  const uint8 *x = reinterpret_cast<const uint8 *>(a);
  const uint8 *y = reinterpret_cast<const uint8 *>(b);
  for (int32 i = 0; i < n; i++) {
    if (!x[i]) return -int32(y[i]);
    if (!y[i]) return 1;
    if (x[i] != y[i]) return int32(x[i]) - int32(y[i]);
  }
  return 0;
}

Bool32 StrEqual(ConstCStr a, ConstCStr b) { return StrCmp(a, b) == 0; }

Bool32 StrNEqual(ConstCStr a, ConstCStr b, int32 n) { return StrNCmp(a, b, n) == 0; }

int32 StrNCaseCmp(ConstCStr a, ConstCStr b, int32 n) {
  const uint8 *x = reinterpret_cast<const uint8 *>(a);
  const uint8 *y = reinterpret_cast<const uint8 *>(b);
  for (int32 i = 0; i < n; i++) {
    if (x[i] != y[i]) {
      int32 d = Lower(x[i]) - Lower(y[i]);
      if (d) return d;
    } else if (!x[i]) {
      return 0;
    }
  }
  return 0;
}

int32 StrCaseCmp(ConstCStr a, ConstCStr b) { return StrNCaseCmp(a, b, 0x7FFFFFFF); }

Bool32 StrNCaseEqual(ConstCStr a, ConstCStr b, int32 n) { return StrNCaseCmp(a, b, n) == 0; }

int32 BlockCmp(const void *a, const void *b, int32 n) {
  const uint8 *x = static_cast<const uint8 *>(a);
  const uint8 *y = static_cast<const uint8 *>(b);
  for (int32 i = 0; i < n; i++)
    if (x[i] != y[i]) return int32(x[i]) - int32(y[i]);
  return 0;
}

// ---- Length-byte strings ----

PStr PStrCpy(PStr dst, ConstPStr src) {
  memmove(dst, src, size_t(src[0]) + 1);
  return dst;
}

PStr PStrNCpy(PStr dst, ConstPStr src, int32 size) {
  if (size <= 0) return dst;  // no room even for the length byte
  int32 n = src[0] + 1;
  if (n > size) n = size;
  memmove(dst + 1, src + 1, size_t(n - 1));
  dst[0] = uint8(n - 1);
  return dst;
}

int32 PStrCat(PStr dst, ConstPStr src) {
  int32 at = dst[0], n = src[0];
  if (at + n > 255) n = 255 - at;
  memmove(dst + 1 + at, src + 1, size_t(n));
  dst[0] = uint8(at + n);
  return at + n;
}

int32 PStrCmp(ConstPStr a, ConstPStr b) {
  if (a == b) return 0;
  return CompareRuns(a + 1, a[0], b + 1, b[0], false);
}

int32 PStrCaseCmp(ConstPStr a, ConstPStr b) {
  if (a == b) return 0;
  return CompareRuns(a + 1, a[0], b + 1, b[0], true);
}

Bool32 PStrEqual(ConstPStr a, ConstPStr b) {
  return a[0] == b[0] && memcmp(a + 1, b + 1, a[0]) == 0;
}

Bool32 PStrCaseEqual(ConstPStr a, ConstPStr b) {
  return a[0] == b[0] && PStrCaseCmp(a, b) == 0;
}

int32 PPStrCmp(const void *a, const void *b) {
  return PStrCmp(*static_cast<const ConstPStr *>(a), *static_cast<const ConstPStr *>(b));
}

int32 PPStrCaseCmp(const void *a, const void *b) {
  return PStrCaseCmp(*static_cast<const ConstPStr *>(a), *static_cast<const ConstPStr *>(b));
}

uInt32 PStrHash(ConstPStr s, Bool32 foldCase) {
  if (!s || !s[0]) return 0;
  uInt32 h = 0;
  for (int32 i = 1; i <= s[0]; i++) {
    uint8 b = foldCase ? kCase.upper[s[i]] : s[i];
    h = h * 16 + b;
    if (h >= 0x10000000u) h = (h ^ ((h >> 28) << 4)) & 0x0FFFFFFFu;
  }
  return h;
}

Bool32 PStrHasSuffix(ConstPStr s, ConstCStr suffix) {
  int32 n = int32(strlen(suffix));
  if (s[0] < n) return 0;
  const uint8 *tail = s + 1 + s[0] - n;
  for (int32 i = 0; i < n; i++)
    if (Lower(tail[i]) != uint8(suffix[i])) return 0;
  return 1;
}

// ---- Conversions ----

int32 PToCStr(ConstPStr src, CStr dst) {
  int32 n = src[0];
  memmove(dst, src + 1, size_t(n));
  dst[n] = 0;
  return n;
}

int32 CToPStr(ConstCStr src, PStr dst) {
  size_t n = strnlen(src, 255);
  memmove(dst + 1, src, n);
  dst[0] = uint8(n);
  return int32(n);
}

int32 LToPStr(ConstLStrPtr src, PStr dst) {
  int32 n = Count(src);
  if (n > 255) n = 255;
  memmove(dst + 1, src->str, size_t(n));
  dst[0] = uint8(n);
  return n;
}

int32 PToLStr(ConstPStr src, LStrPtr dst) {
  int32 n = src[0];
  memmove(dst->str, src + 1, size_t(n));
  dst->cnt = n;
  return n;
}

int32 LToCStr(ConstLStrPtr src, CStr dst) {
  int32 n = Count(src);
  memmove(dst, src->str, size_t(n));
  dst[n] = 0;
  return n;
}

PStr TempCToPStr(ConstCStr src) {
  static uint8 buffer[256];
  CToPStr(src, buffer);
  return buffer;
}

// ---- Long strings ----

int32 LStrCmp(ConstLStrPtr a, ConstLStrPtr b) {
  if (a == b) return 0;
  return CompareRuns(a->str, Count(a), b->str, Count(b), false);
}

int32 LStrCaseCmp(ConstLStrPtr a, ConstLStrPtr b) {
  if (a == b) return 0;
  return CompareRuns(a->str, Count(a), b->str, Count(b), true);
}

Bool32 LStrEqual(ConstLStrPtr a, ConstLStrPtr b) {
  return Count(a) == Count(b) && memcmp(a->str, b->str, size_t(Count(a))) == 0;
}

int32 PStrLStrCmp(ConstPStr a, ConstLStrPtr b) {
  return CompareRuns(a + 1, a[0], b->str, Count(b), false);
}

int32 PStrLStrCaseCmp(ConstPStr a, ConstLStrPtr b) {
  return CompareRuns(a + 1, a[0], b->str, Count(b), true);
}

}  // extern "C"
