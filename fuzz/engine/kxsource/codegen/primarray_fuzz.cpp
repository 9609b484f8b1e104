// The array operations' generated code against C++: Search 1D Array (from
// any start), the sums, products, OR and AND of elements, and Sort 1D
// Array, over arrays of random length and element bits of the integer,
// floating, Boolean and text types; every result must equal the C++
// reference.
//
// Input: operation byte (0 search, 1 sum, 2 product, 3 OR, 4 AND, 5 sort),
// type byte, length byte (at most 64), the start index (int32), the
// searched value (8 bytes), then 8 bytes per element (texts: a length byte
// and up to 7 bytes).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxgenmisc.h"
#include "kxgensupp.h"
#include "kxufp.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "rtroutines.h"

namespace {

using TD = std::vector<uint8_t>;
using LD = long double;

// Byte offsets into the data space image. The image has 4 * 4096 = 16384 bytes, and the
// generator's scratch cells take those from 3000 on, clear of the operands.
constexpr int32 kArr = 600, kKey = 640, kStart = 656, kOut = 680, kScratch = 3000, kImageWords = 4096;
// i8 i16 i32 u8 u16 u32 f32 f64 bool text.
constexpr int32 kTypes[] = {1, 2, 3, 5, 6, 7, 9, 10, kTDBool, kTDString};

// Pads a descriptor to an even length and writes that length into its first two bytes, which the
// builders leave as zeros.
TD Finish(TD t) {
  if (t.size() & 1) t.push_back(0);
  kx::TDPut16(t.data(), int32(t.size()));
  return t;
}
TD Elem(int32 code) {
  if (code == kTDString) return Finish({0, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  return Finish({0, 0, uint8_t(code), 0});
}
// The element's descriptor follows the array's own ten bytes, so an array of i32 takes 10 + 4 = 14
// bytes.
TD Array(const TD &e) {
  TD t{0, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  t.insert(t.end(), e.begin(), e.end());
  return Finish(t);
}
// Bytes per element in the array; a text counts as 4, the size of its handle.
int32 Size(int32 t) { return t == 1 || t == 5 || t == kTDBool ? 1 : t == 2 || t == 6 ? 2 : t == 10 ? 8 : 4; }
bool IsFloat(int32 t) { return t == 9 || t == 10; }

// An element as a number (integers extended by their type) or a text.
struct Val {
  // The x87 long double holds each 32-bit integer and each double exactly, so one field serves all
  // numeric types.
  LD n = 0;
  std::string s;
};
Val ReadNum(const uint8_t *p, int32 t) {
  Val v;
  switch (t) {
    case 1: v.n = int8_t(p[0]); break;
    case 2: { int16_t x; memcpy(&x, p, 2); v.n = x; break; }
    case 3: { int32_t x; memcpy(&x, p, 4); v.n = x; break; }
    case 5: case kTDBool: v.n = p[0]; break;
    case 6: { uint16_t x; memcpy(&x, p, 2); v.n = x; break; }
    case 7: { uint32_t x; memcpy(&x, p, 4); v.n = x; break; }
    case 9: { float x; memcpy(&x, p, 4); v.n = x; break; }
    default: { double x; memcpy(&x, p, 8); v.n = x; break; }
  }
  return v;
}
// The handle holds a 4-byte count and then the characters. The caller owns it, unless it is stored
// in the array, whose cleanup disposes of it.
LStrHandle NewText(const std::string &s) {
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  if (!s.empty()) memcpy((*h)->str, s.data(), s.size());
  return h;
}
// A null handle reads as an empty text.
std::string TextOf(LStrHandle h) {
  return h ? std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt)) : std::string();
}
// The value in the type's own width, as the generated code stores it.
LD Wrap(int32 t, LD v) {
  if (t == 9) return LD(float(v));
  if (t == 10) return LD(double(v));
  // Integers pass through 64 bits and are then cut to their type: 300 becomes 44 as u8, and 200
  // becomes -56 as i8.
  const int64_t i = int64_t(v);
  switch (t) {
    case 1: return int8_t(i);
    case 2: return int16_t(i);
    case 3: return int32_t(i);
    case 5: return uint8_t(i);
    case 6: return uint16_t(i);
    case 7: return uint32_t(i);
    default: return v;
  }
}

void Fail(const char *what, int32 op, int32 t) {
  fprintf(stderr, "primarray_fuzz: %s (operation %d, type %d)\n", what, int(op), int(t));
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  // The comma expression installs the runtime routines once per process, on the first input.
  static const bool routines = (InstallRTLibRoutines(), true);
  (void)routines;
  // The fixed part is 3 selector bytes, 4 of start index and 8 of key. Elements may be missing,
  // and then read as zeros.
  if (size < 15) return 0;
  const int32 op = data[0] % 6;
  const int32 t = kTypes[data[1] % (sizeof kTypes / sizeof kTypes[0])];
  const bool text = t == kTDString, boolean = t == kTDBool;
  // Sums and products take numbers only, OR and AND Booleans only; other pairs are skipped, so a
  // later generation failure is a real finding.
  if ((op >= 1 && op <= 2 && (text || boolean)) || (op >= 3 && op <= 4 && !boolean)) return 0;
  const int32 n = data[2] % 65;
  int32 start;
  memcpy(&start, data + 3, 4);
  const uint8_t *keyBytes = data + 7;
  size_t at = 15;
  std::vector<Val> elems;
  std::vector<uint8_t> raw;
  // The length byte is reduced modulo 8 and limited to the bytes present: 10 asks for 2
  // characters, but with only 2 bytes available 1 is returned.
  auto textAt = [&](const uint8_t *p, size_t avail) {
    const size_t len = avail ? p[0] % 8 : 0;
    return std::string(reinterpret_cast<const char *>(p + 1), std::min(len, avail ? avail - 1 : 0));
  };
  for (int32 i = 0; i < n; ++i) {
    uint8_t b[8] = {};
    const size_t avail = at < size ? std::min<size_t>(8, size - at) : 0;
    memcpy(b, data + at, avail);
    at += avail;
    // The sort's order of NaN is not defined: they sort as zeros here.
    if (op == 5 && IsFloat(t)) {
      Val v = ReadNum(b, t);
      // Clearing the bytes before they are read below keeps the reference and the array image in
      // step.
      if (isnan(v.n)) memset(b, 0, 8);
    }
    Val v = text ? Val{0, textAt(b, avail)} : ReadNum(b, t);
    // The search compares Booleans by value, so elements and key are reduced to 0 or 1. OR and AND
    // keep the raw bytes, which also tries other nonzero values as true.
    if (boolean && op == 0) b[0] &= 1, v.n = b[0];
    elems.push_back(v);
    raw.insert(raw.end(), b, b + Size(t));
  }
  Val key = text ? Val{0, textAt(keyBytes, 8)} : ReadNum(keyBytes, t);
  if (boolean) key.n = keyBytes[0] & 1;

  // The descriptors: the array, its element, the result.
  const TD arrTD = Array(Elem(t)), elemTD = Elem(t), i32 = Elem(kTDI32);
  // A sort works in place and has no result; its code 0 is replaced by i32 below so that the map
  // keeps the same layout.
  const int32 outCode = op == 0 ? kTDI32 : op == 5 ? 0 : t;
  const TD outTD = Elem(outCode ? outCode : kTDI32);
  UHandle tmap = DSNewHClr(int32(8 + arrTD.size() + elemTD.size() + i32.size() + outTD.size()));
  if (!tmap) return 0;
  // The descriptors lie one after another behind 8 zero bytes, each offset being the previous one
  // plus that descriptor's length.
  const int32 tmArr = 8, tmElem = tmArr + int32(arrTD.size()), tmI32 = tmElem + int32(elemTD.size()),
              tmOut = tmI32 + int32(i32.size());
  memcpy(*tmap + tmArr, arrTD.data(), arrTD.size());
  memcpy(*tmap + tmElem, elemTD.data(), elemTD.size());
  memcpy(*tmap + tmI32, i32.data(), i32.size());
  memcpy(*tmap + tmOut, outTD.data(), outTD.size());
  // Each location pairs a data offset with a descriptor, given as an offset and as a direct
  // pointer. The pointers go into tmap's block, so it must not be resized while they are in use.
  const TypedLocation arr{kOpDS, kArr, tmArr, *tmap + tmArr}, keyLoc{kOpDS, kKey, tmElem, *tmap + tmElem},
      startLoc{kOpDS, kStart, tmI32, *tmap + tmI32}, out{kOpDS, kOut, tmOut, *tmap + tmOut};
  // The top bit of the type byte decides whether a start index is wired to the search.
  const bool useStart = data[1] & 0x80;

  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  GenSetPC(kCodeSegHeaderSize);
  const int32 entry = GenState().pc;
  GenSaveAllEnter();
  // The generator takes its temporaries from this range, which must end within the image.
  GenState().scratchNext = kScratch;
  GenState().scratchEnd = 4 * kImageWords;
  UfpBegin();
  switch (op) {
    case 0: GenSearchCode(nullptr, 0, out, arr, tmElem, keyLoc, useStart ? &startLoc : nullptr); break;
    case 1: GenReduceCode(kReduceSum, out, arr); break;
    case 2: GenReduceCode(kReduceProduct, out, arr); break;
    case 3: GenReduceCode(kReduceOr, out, arr); break;
    case 4: GenReduceCode(kReduceAnd, out, arr); break;
    default: GenSortCode(nullptr, arr); break;
  }
  UfpEnd();
  // Defined ahead of the register restore, so that a jump to the diagram's end still returns
  // properly.
  GenDefineLabel(kLabelDiagramEnd);
  GenRestoreAllReturn();
  GenCodeTrailer();
  GenCloseLabels();
  const uint32_t errors = GenState().errors;
  UHandle cs = GenEndCallable();
  if (errors || !cs) Fail("the generation failed", op, t);

  // The array (a null handle for some empty ones), the key, the start.
  std::vector<uint32_t> words(kImageWords, 0);
  uint8_t *image = reinterpret_cast<uint8_t *>(words.data());
  memcpy(image + 104, &tmap, 4);
  UHandle h = nullptr;
  // An empty array comes in two forms: a length byte of 0 gives a handle with count 0, while 130
  // (130 % 65 = 0, top bit set) gives a null handle.
  if (n || !(data[2] & 0x80)) {
    // The elements start after the 4-byte count, at the offset that the element's alignment asks
    // for.
    const int32 first = AlignDatum(elemTD.data(), 4), es = text ? 4 : Size(t);
    h = DSNewHClr(first + es * n);
    *reinterpret_cast<int32 *>(*h) = n;
    for (int32 i = 0; i < n; ++i) {
      if (text) {
        LStrHandle s = NewText(elems[size_t(i)].s);
        memcpy(*h + first + 4 * i, &s, 4);
      } else {
        memcpy(*h + first + es * i, raw.data() + size_t(es * i), size_t(es));
      }
    }
  }
  memcpy(image + kArr, &h, 4);
  LStrHandle keyText = nullptr;
  if (text) {
    keyText = NewText(key.s);
    memcpy(image + kKey, &keyText, 4);
  } else {
    // All 8 bytes are stored for each type; a narrower one uses the first of them, as ReadNum
    // does.
    memcpy(image + kKey, keyBytes, 8);
    if (boolean) image[kKey] &= 1;
  }
  memcpy(image + kStart, &start, 4);
  CallGeneratedCode(*cs + entry, reinterpret_cast<DataSpace *>(image), 0, 0, 0);

  // A NaN equals nothing, itself included, so a search for one must give -1.
  auto equal = [&](const Val &a, const Val &b) { return text ? a.s == b.s : a.n == b.n; };
  switch (op) {
    case 0: {
      int32 want = -1;
      // A negative start counts as 0, and one at or past the end finds nothing: with 3 elements, a
      // start of 3 gives -1.
      for (int32 i = useStart ? std::max(start, 0) : 0; i < n; ++i)
        if (equal(elems[size_t(i)], key)) {
          want = i;
          break;
        }
      int32 got;
      memcpy(&got, image + kOut, 4);
      if (got != want) Fail("the search differs", op, t);
      break;
    }
    case 1: case 2: {
      LD acc = op == 1 ? 0 : 1;
      // Floating elements accumulate in extended precision and are rounded to the type once, in
      // Wrap; rounding at each step could give another result.
      for (const Val &v : elems) acc = op == 1 ? acc + v.n : acc * v.n;
      if (!IsFloat(t)) {
        // Integers wrap in 32 bits, then in the type.
        uint32_t a = op == 1 ? 0 : 1;
        // Unsigned arithmetic makes the wrap defined: u8 elements 200 and 100 add to 300, which
        // Wrap turns into 44.
        for (const Val &v : elems) {
          const uint32_t e = uint32_t(int64_t(v.n));
          a = op == 1 ? a + e : a * e;
        }
        acc = a;
      }
      const LD want = Wrap(t, acc), got = ReadNum(image + kOut, t).n;
      // NaN differs from itself, so two NaN results have to be accepted explicitly.
      if (!(got == want || (isnan(got) && isnan(want)))) Fail("the reduction differs", op, t);
      break;
    }
    case 3: case 4: {
      bool any = false, all = true;
      // With no elements OR gives false and AND gives true; the result byte must be exactly 0 or
      // 1.
      for (const Val &v : elems) any |= v.n != 0, all &= v.n != 0;
      if (image[kOut] != uint8_t(op == 3 ? any : all)) Fail("the Boolean reduction differs", op, t);
      break;
    }
    default: {
      std::vector<Val> want = elems;
      if (text)
        std::sort(want.begin(), want.end(), [](const Val &a, const Val &b) {
          // The reference order of texts comes from the engine's own LStrCmp, which needs handles,
          // so each comparison builds two and disposes of them.
          LStrHandle x = NewText(a.s), y = NewText(b.s);
          const bool less = LStrCmp(*x, *y) < 0;
          DSDisposeHandle(reinterpret_cast<UHandle>(x)), DSDisposeHandle(reinterpret_cast<UHandle>(y));
          return less;
        });
      else
        std::sort(want.begin(), want.end(), [](const Val &a, const Val &b) { return a.n < b.n; });
      // The handle is read again from the image, since that cell is what the generated code worked
      // on.
      UHandle sorted;
      memcpy(&sorted, image + kArr, 4);
      const int32 first = AlignDatum(elemTD.data(), 4), es = text ? 4 : Size(t);
      for (int32 i = 0; i < n; ++i) {
        Val got;
        if (text) {
          LStrHandle s;
          memcpy(&s, *sorted + first + 4 * i, 4);
          got.s = TextOf(s);
        } else {
          got = ReadNum(*sorted + first + es * i, t);
        }
        if (!equal(got, want[size_t(i)])) Fail("the sort differs", op, t);
      }
      break;
    }
  }
  if (h) {
    if (text)
      for (int32 i = 0; i < n; ++i) {
        // The text handles are taken from the array itself, because a sort may have changed their
        // places.
        UHandle s;
        memcpy(&s, *h + AlignDatum(elemTD.data(), 4) + 4 * i, 4);
        if (s) DSDisposeHandle(s);
      }
    DSDisposeHandle(h);
  }
  if (keyText) DSDisposeHandle(reinterpret_cast<UHandle>(keyText));
  DisposeCodeSegment(cs);
  DSDisposeHandle(tmap);
  return 0;
}
