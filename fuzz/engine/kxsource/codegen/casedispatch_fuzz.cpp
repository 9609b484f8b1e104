// The dispatch of a case structure compiled from case values read from the
// input (as a VI file carries them): a selector type byte, the case count,
// the default case, an enumeration's item count, then 12-byte ranges. The
// generation must end in code or in a reported failure, never a huge table
// or a hang; when it ends in code, the code run for every bound +-1 and the
// type's notable values reaches the case the table's own lookup gives.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxgenstruct.h"

namespace {

constexpr int32 kSelWord = 600, kCaseWord = 604;
constexpr int32 kTypes[] = {kTDI8, kTDI16, kTDI32, kTDU8, kTDU16, kTDU32, kTDEnum8, kTDEnum16, kTDEnum32, kTDBool};

void CheckAt(bool ok, int line, const char *what) {
  if (ok) return;
  fprintf(stderr, "casedispatch_fuzz: check at line %d failed: %s\n", line, what);
  abort();
}

int32 Width(int32 code) {
  switch (code) {
    case kTDI8: case kTDU8: case kTDEnum8: case kTDBool: return 1;
    case kTDI16: case kTDU16: case kTDEnum16: return 2;
    default: return 4;
  }
}

void Bounds(const CaseTable &t, int64_t *lo, int64_t *hi) {
  switch (t.selectorType) {
    case kTDI8: *lo = -128, *hi = 127; return;
    case kTDI16: *lo = -32768, *hi = 32767; return;
    case kTDI32: *lo = INT32_MIN, *hi = INT32_MAX; return;
    case kTDU8: *lo = 0, *hi = 255; return;
    case kTDU16: *lo = 0, *hi = 65535; return;
    case kTDBool: *lo = 0, *hi = 1; return;
    case kTDU32: *lo = 0, *hi = 0xFFFFFFFFll; return;
    default: *lo = 0, *hi = t.enumItems - 1; return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 4) return 0;
  CaseTable t;
  t.selectorType = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  t.caseCount = 1 + data[1] % 16;
  t.defaultCase = int32(int8_t(data[2]));
  t.enumItems = data[3];
  for (size_t at = 4; at + sizeof(CaseRange) <= size; at += sizeof(CaseRange)) {
    CaseRange r;
    memcpy(&r, data + at, sizeof r);
    t.ranges.push_back(r);
  }
  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  GenSetPC(kCodeSegHeaderSize);
  const int32 entry = GenState().pc;
  GenSaveAllEnter();
  CaseDispatchSite site;
  for (int32 k = 0; k < t.caseCount; ++k) site.caseLabel.push_back(GenNewLabel());
  site.loadSelector = [&](int32 type) {
    genDRLoad(type == 1 ? 3 : type, t.selectorType == kTDBool ? kTDU8 : t.selectorType, kOpDS, kSelWord, kEAX);
  };
  const bool ok = GenCaseTableDispatch(t, site);
  const int32 end = GenNewLabel();
  for (int32 k = 0; k < t.caseCount; ++k) {
    GenDefineLabel(site.caseLabel[size_t(k)]);
    EncMov(3, kOpImm, k, kOpDS, kCaseWord);
    GenJump(2, kOpLabel, end);
  }
  GenDefineLabel(end);
  GenRestoreAllReturn();
  GenCodeTrailer();
  GenCloseLabels();
  // Bounded code: a few compares per range, tables of at most 256 entries.
  CheckAt(!ok || GenState().pc < 4096 + 1200 * int32(t.ranges.size()), __LINE__, "the dispatch grew too large");
  UHandle cs = GenEndCallable();
  kx::ClearRaisedFailures();
  CheckAt(!ok || cs, __LINE__, "a dispatch reported as made did not end in code");
  if (!cs) return 0;
  int64_t lo = 0, hi = 0;
  Bounds(t, &lo, &hi);
  std::set<int64_t> values = {lo, hi, 0, 1, -1, INT32_MIN, INT32_MAX, 0x80000000ll};
  const bool sgn = t.selectorType == kTDI8 || t.selectorType == kTDI16 || t.selectorType == kTDI32;
  for (const CaseRange &r : t.ranges) {
    if (values.size() > 400) break;
    for (int32 w : {r.lo, r.hi})
      for (int64_t d = -1; d <= 1; ++d) values.insert((sgn ? int64_t(w) : int64_t(uint32_t(w))) + d);
  }
  std::vector<uint32_t> ds(1024, 0);
  for (int64_t x : values) {
    if (x < lo || x > hi) continue;
    const int32 want = CaseTableLookup(t, x);
    CheckAt(want >= 0 && want < t.caseCount, __LINE__, "a table accepted with a value that selects no case");
    const uint32_t v = uint32_t(x);
    memcpy(reinterpret_cast<uint8_t *>(ds.data()) + kSelWord, &v, size_t(Width(t.selectorType)));
    ds[kCaseWord / 4] = 0xFFFFFFFFu;
    CallGeneratedCode(*cs + entry, reinterpret_cast<DataSpace *>(ds.data()), 0, 0, 0);
    CheckAt(int32(ds[kCaseWord / 4]) == want, __LINE__, "the dispatch reached another case than the lookup");
  }
  DisposeCodeSegment(cs);
  return 0;
}
