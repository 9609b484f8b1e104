// Numeric helpers, text escapes, case and line-break conversion of texts in
// place, and the engine's pseudo-random generator.
#include "mgnumhelp.h"

#include <cstdint>

#include "mgdebug.h"
#include "mgerrors.h"
#include "mgstring.h"
#include "mgthread.h"

extern "C" {

int32 HexChar(int32 n) { return "0123456789ABCDEF"[n & 15]; }

}  // extern "C"

namespace {

// The value of a hexadecimal escape digit: decimal digits and upper-case
// A-F only, so that \b, \f and the other letters keep their meaning.
int32 HexDigitValue(uInt8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The control characters with a letter escape, by letter and by byte.
struct LetterEscape {
  uInt8 letter, byte;
};
constexpr LetterEscape kLetterEscapes[] = {
    {'b', 8}, {'f', 12}, {'n', 10}, {'r', 13}, {'s', 32}, {'t', 9}};

}  // namespace

extern "C" {

int32 ScanForBackslash(const uInt8 **cursor, const uInt8 *end) {
  const uInt8 *p = *cursor;
  if (!p || p >= end) return 0;
  const uInt8 c = *p++;
  if (c != '\\' || p >= end) {
    *cursor = p;
    return c;  // a plain byte, or a backslash that ends the text
  }
  const uInt8 e = *p++;
  int32 value = HexDigitValue(e);
  if (value >= 0) {
    if (p < end && HexDigitValue(*p) >= 0) value = 16 * value + HexDigitValue(*p++);
  } else {
    value = e;
    for (const LetterEscape &l : kLetterEscapes)
      if (l.letter == e) value = l.byte;
  }
  *cursor = p;
  return value;
}

int32 ExpandToBackslash(uInt8 **cursor, uInt8 character) {
  uInt8 text[3];
  int32 n = 0;
  for (const LetterEscape &l : kLetterEscapes)
    if (l.byte == character) {
      text[0] = '\\';
      text[1] = l.letter;
      n = 2;
    }
  if (n == 0) {
    if (character == '\\') {
      text[0] = text[1] = '\\';
      n = 2;
    } else if (character >= 33 && character <= 126) {
      text[0] = character;
      n = 1;
    } else {
      text[0] = '\\';
      text[1] = static_cast<uInt8>(HexChar(character >> 4));
      text[2] = static_cast<uInt8>(HexChar(character));
      n = 3;
    }
  }
  if (cursor && *cursor) {
    for (int32 i = 0; i < n; ++i) (*cursor)[i] = text[i];
    *cursor += n;
  }
  return n;
}

// Byte by byte through the code page's case functions, so the texts of any
// length are converted whole.
void UpperCaseBuf(uInt8 *bytes, int32 count) {
  if (!bytes) return;
  for (int32 i = 0; i < count; ++i) bytes[i] = static_cast<uInt8>(ToUpper(bytes[i]));
}

void LowerCaseBuf(uInt8 *bytes, int32 count) {
  if (!bytes) return;
  for (int32 i = 0; i < count; ++i) bytes[i] = static_cast<uInt8>(ToLower(bytes[i]));
}

void RTToUpper(LStrHandle h) {
  if (h && *h) UpperCaseBuf((**h).str, (**h).cnt);
}

void RTToLower(LStrHandle h) {
  if (h && *h) LowerCaseBuf((**h).str, (**h).cnt);
}

}  // extern "C"

namespace {

void FlattenLines(uInt8 *s, int32 n) {
  for (int32 i = 0; i < n; ++i)
    if (s[i] == '\n' || s[i] == '\t') s[i] = ' ';
}

// The generator of Wichmann and Hill: three multiplicative congruential
// generators whose sum modulo 1 has a period near 7e12.
struct RandomState {
  int32 s1, s2, s3;
  MgMutex *mutex;
};

void Seed(RandomState &st, uInt32 milliSecs) {
  st.s1 = static_cast<int32>(milliSecs & 0x3FFF);
  if (st.s1 == 0) st.s1 = 1234;
  st.s2 = (st.s1 * 8191) & 0x3FFF;
  st.s3 = (st.s2 * 8191) & 0x3FFF;
}

// Usable before start-up too: seeded as for a zero millisecond count.
RandomState gRandom{1234, (1234 * 8191) & 0x3FFF, (((1234 * 8191) & 0x3FFF) * 8191) & 0x3FFF,
                    nullptr};

}  // namespace

extern "C" {

void NewlinesToSpacesPStr(PStr s) {
  if (s) FlattenLines(s + 1, s[0]);
}

void NewlinesToSpacesCStr(CStr s) {
  if (!s) return;
  for (; *s; ++s)
    if (*s == '\n' || *s == '\t') *s = ' ';
}

void RandomGen(float64 *out) {
  int32 s1, s2, s3;
  ThMutexAcquire(gRandom.mutex);
  gRandom.s1 = 171 * gRandom.s1 % 30269;
  gRandom.s2 = 172 * gRandom.s2 % 30307;
  gRandom.s3 = 170 * gRandom.s3 % 30323;
  s1 = gRandom.s1;
  s2 = gRandom.s2;
  s3 = gRandom.s3;
  ThMutexRelease(gRandom.mutex);
  const floatExt r = s1 / 30269.0L + s2 / 30307.0L + s3 / 30323.0L;
  const floatExt f = r - __builtin_floorl(r);
  DBASSERT(f >= 0);
  if (out) *out = static_cast<float64>(f);
}

MgErr InitRandomGen(uInt32 milliSecs) {
  Seed(gRandom, milliSecs);
  if (gRandom.mutex) return mgNoErr;
  return ThMutexCreate(&gRandom.mutex, nullptr);
}

void ExitRandomGen(void) {
  ThMutexDestroy(gRandom.mutex);
  gRandom.mutex = nullptr;
}

}  // extern "C"
