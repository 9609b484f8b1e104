// The unary operators that read texts from outside (the decimal, hex and
// octal readers, the fractional/scientific reader, upper case and reverse)
// generated and run over arbitrary texts that end at an unreadable page,
// with arbitrary offsets (negative, at and past the end), null handles and
// views; the results must equal the C++ reference (the run-time readers
// and routines called on a copy), and nothing may be read past the text.
//
// Input: operation byte, form byte (bit 0-1: handle, null handle, view;
// bits 2-4: result type), offset (int32, little-endian), default (8 bytes),
// point flag byte, then the text.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxdata.h"
#include "kxgensupp.h"
#include "kxgenunary.h"
#include "kxufp.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "rtroutines.h"

namespace {

using TD = std::vector<uint8_t>;
using LD = long double;

constexpr int32 kText = 600, kOffset = 640, kDefault = 648, kPoint = 660, kNumber = 680, kPast = 700;
constexpr int32 kImageWords = 4096, kScratch = 3000, kPage = 4096;
// Operation bytes: %D#, %X#, %O#, EFG#, UPPR, $REV.
constexpr int32 kOps[] = {78, 79, 80, 81, 70, 84};

TD Finish(TD t) {
  if (t.size() & 1) t.push_back(0);
  kx::TDPut16(t.data(), int32(t.size()));
  return t;
}
TD Num(int32 code) { return Finish({0, 0, uint8_t(code), 0}); }
TD Str() { return Finish({0, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF}); }
TD View() { return Finish({0, 0, kTDSubString, 0}); }

// Two pages, the second unreadable: a text placed to end at the first
// page's end faults on any read past it.
uint8_t *GuardedPage() {
  static uint8_t *page = [] {
    void *p = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    if (mprotect(static_cast<uint8_t *>(p) + kPage, kPage, PROT_NONE) != 0) abort();
    return static_cast<uint8_t *>(p);
  }();
  return page;
}

void Fail(const char *what, int32 opByte) {
  fprintf(stderr, "unarytext_fuzz: %s (operation %d)\n", what, int(opByte));
  abort();
}

LD ReadNum(const uint8_t *p, int32 t) {
  switch (t) {
    case 1: return int8_t(p[0]);
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 3: { int32_t v; memcpy(&v, p, 4); return v; }
    case 5: return p[0];
    case 6: { uint16_t v; memcpy(&v, p, 2); return v; }
    case 7: { uint32_t v; memcpy(&v, p, 4); return v; }
    case 9: { float v; memcpy(&v, p, 4); return v; }
    case 10: { double v; memcpy(&v, p, 8); return v; }
    default: { LD v = 0; memcpy(&v, p, 10); return v; }
  }
}
bool SameNum(LD a, LD b) {
  if (isnan(a) && isnan(b)) return true;
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool routines = (InstallRTLibRoutines(), true);
  (void)routines;
  if (size < 15) return 0;
  const int32 opByte = kOps[data[0] % (sizeof kOps / sizeof kOps[0])];
  const int32 form = data[1] & 3;  // 0 handle, 1 null handle, 2 view
  if (form == 3) return 0;
  int32 offset;
  memcpy(&offset, data + 2, 4);
  uint8_t dflt[10] = {};
  memcpy(dflt, data + 6, 8);
  const uint8_t point = data[14] & 1;
  std::string text(reinterpret_cast<const char *>(data + 15), size - 15);
  if (text.size() > 2000) text.resize(2000);
  const bool number = opByte >= 78 && opByte <= 81;
  // A handle's count word must lie on its own word for the run-time copies:
  // texts in handles end at the page with lengths of whole words.
  if (form == 0 && !number) text.resize(text.size() & ~size_t(3));
  if (form == 1) text.clear();
  static const int32 kIntTypes[] = {1, 2, 3, 5, 6, 7, 10, 3};
  static const int32 kFloatTypes[] = {9, 10, 11, 10, 9, 10, 11, 10};
  const int32 rt = !number ? kTDString : opByte == 81 ? kFloatTypes[(data[1] >> 2) & 7] : kIntTypes[(data[1] >> 2) & 7];
  if (rt == 11) {
    double d;
    memcpy(&d, dflt, 8);
    const LD e = d;
    memcpy(dflt, &e, 10);
  }

  // The text: ending at the unreadable page.
  uint8_t *page = GuardedPage();
  const int32 len = int32(text.size());
  uint8_t *bytes = page + kPage - len;
  memcpy(bytes, text.data(), text.size());
  static UPtr master;
  master = bytes - 4;
  if (form == 0) {
    const int32 cnt = len;
    memcpy(bytes - 4, &cnt, 4);
  }

  const TD tText = form == 2 ? View() : Str(), tI32 = Num(3), tRes = number ? Num(rt) : Str();
  UHandle tmap = DSNewHClr(int32(8 + tText.size() + tI32.size() + tRes.size()));
  if (!tmap) return 0;
  const int32 tmText = 8, tmI32 = tmText + int32(tText.size()), tmRes = tmI32 + int32(tI32.size());
  memcpy(*tmap + tmText, tText.data(), tText.size());
  memcpy(*tmap + tmI32, tI32.data(), tI32.size());
  memcpy(*tmap + tmRes, tRes.data(), tRes.size());
  const TypedLocation textLoc{kOpDS, kText, tmText, *tmap + tmText}, offLoc{kOpDS, kOffset, tmI32, *tmap + tmI32},
      dfltLoc{kOpDS, kDefault, tmRes, *tmap + tmRes}, pointLoc{kOpDS, kPoint, tmI32, *tmap + tmI32},
      numLoc{kOpDS, kNumber, tmRes, *tmap + tmRes}, pastLoc{kOpDS, kPast, tmI32, *tmap + tmI32};
  std::vector<TypedLocation> locs = {textLoc};
  int32 results = 1;
  if (number) {
    locs.push_back(offLoc);
    locs.push_back(dfltLoc);
    if (opByte == 81) locs.push_back(pointLoc);
    locs.push_back(numLoc);
    locs.push_back(pastLoc);
    results = 2;
  } else {
    locs.push_back(numLoc);
  }
  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  GenSetPC(kCodeSegHeaderSize);
  const int32 entry = GenState().pc;
  GenSaveAllEnter();
  GenState().scratchNext = kScratch;
  GenState().scratchEnd = 4 * kImageWords;
  UfpBegin();
  const bool callsRoutines = number || opByte == 84;
  GenWalkData(GenUnaryOpElement, UnaryOpCode[opByte], nullptr, 0, int32(locs.size()) - results, results, locs.data(),
              callsRoutines ? 0 : 3);
  UfpEnd();
  GenDefineLabel(kLabelDiagramEnd);
  GenRestoreAllReturn();
  GenCodeTrailer();
  GenCloseLabels();
  const uint32_t errors = GenState().errors;
  UHandle cs = GenEndCallable();
  if (errors || !cs) Fail("the generation failed", opByte);

  std::vector<uint32_t> words(kImageWords, 0);
  uint8_t *image = reinterpret_cast<uint8_t *>(words.data());
  memcpy(image + 104, &tmap, 4);
  if (form == 2) {
    const SubString view{bytes, len, 1};
    memcpy(image + kText, &view, sizeof view);
  } else if (form == 0) {
    UPtr *h = &master;
    memcpy(image + kText, &h, 4);
  }
  memcpy(image + kOffset, &offset, 4);
  memcpy(image + kDefault, dflt, 10);
  const int32 pointWord = point;
  memcpy(image + kPoint, &pointWord, 4);
  CallGeneratedCode(*cs + entry, reinterpret_cast<DataSpace *>(image), 0, 0, 0);

  if (number) {
    // The reference: the reader on a copy from the offset, or nothing read
    // from an offset outside the text.
    std::vector<uint8_t> copy(text.begin(), text.end());
    copy.push_back(0);
    LD want = ReadNum(dflt, rt);
    int32 past = offset;
    if (offset >= 0 && offset <= len) {
      const uint8_t *start = copy.data() + offset, *cursor = start;
      LD value = 0;
      if (opByte == 81) {
        uint8_t out[12] = {};
        RTSciStrToNum(&cursor, len - offset, point, NumType(rt), out);
        value = ReadNum(out, rt);
      } else {
        const bool isFloat = rt >= 9;
        const NumType readType = NumType(isFloat ? 3 : rt);
        const bool isSigned = rt <= 4 || isFloat;
        const int32 v = opByte == 78 ? (isSigned ? DecStrToNum(&cursor, len - offset, readType)
                                                 : UDecStrToNum(&cursor, len - offset, readType))
                        : opByte == 79 ? HexStrToNum(&cursor, len - offset, readType)
                                       : OctStrToNum(&cursor, len - offset, readType);
        uint8_t out[12] = {};
        memcpy(out, &v, 4);
        value = isFloat ? LD(v) : ReadNum(out, rt);
        if (rt == 10) value = LD(double(value));
      }
      if (cursor > start) {
        want = value;
        past = offset + int32(cursor - start);
      }
    }
    if (!SameNum(ReadNum(image + kNumber, rt), want)) Fail("the number differs", opByte);
    int32 gotPast;
    memcpy(&gotPast, image + kPast, 4);
    if (gotPast != past) Fail("the offset past the number differs", opByte);
  } else {
    std::string want = text;
    if (opByte == 70) {
      LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + want.size())));
      (*h)->cnt = int32(want.size());
      if (!want.empty()) memcpy((*h)->str, want.data(), want.size());
      RTToUpper(h);
      want.assign(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt));
      DSDisposeHandle(reinterpret_cast<UHandle>(h));
    } else {
      want.assign(text.rbegin(), text.rend());
    }
    LStrHandle got;
    memcpy(&got, image + kNumber, 4);
    const std::string g = got ? std::string(reinterpret_cast<char *>((*got)->str), size_t((*got)->cnt)) : std::string();
    if (g != want) Fail("the text differs", opByte);
    if (got) DSDisposeHandle(reinterpret_cast<UHandle>(got));
  }
  DisposeCodeSegment(cs);
  DSDisposeHandle(tmap);
  return 0;
}
