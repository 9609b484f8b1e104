// Type descriptors read from files and from the network, as the readers hand
// them over: big-endian bytes, converted to native order and proved by the
// sanity check before anything walks them.
//
// Input: one byte of options (bit 0: older string descriptors without bound
// words; bit 1: global data alignment 4 instead of 1), then the stored
// descriptor. A descriptor the converter or the check refuses is dropped;
// every one they accept must survive every query, comparison and merge, a
// round trip through standard byte order must give the same bytes, and a
// merge with itself must give itself back.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "failurelog.h"
#include "kxdatatype.h"
#include "kxtdinternal.h"
#include "mgmemory.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "typedesc_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

void Queries(TDPtr td) {
  // Unsigned: the answers are summed only to be kept.
  uInt32 sink = 0;
  for (int32 v : {DataSize(td), AlignDatum(td, 3), DataShape(td), DataIsFixedSize(td), TDHasData(td),
                  TDHasDataUnitsKnown(td), TDIsScalar(td), TDFirstArrayDims(td), TDFirstClusterElts(td),
                  TDHasFloat(td), TDHasBool8(td), TDHasExtended(td), TDCheckSimpleKinds(td), TDCountStringTDs(td)})
    sink += static_cast<uInt32>(v);
  if (ConstPStr n = TDName(td)) sink += n[0];
  ConstTDPtr inner = TDStripNames(td);
  int32 c = TDCode(inner);
  if (c == kTDCluster) sink += TDClusterNamesUnique(inner);
  if (c == kTDArray || c == kTDArrayView)
    sink += static_cast<uInt32>(TDArrayFixedElts(inner)) + static_cast<uInt32>(TDFixedArrayCount(inner));
  if (c == kTDCluster || c == kTDUnion || c == kTDFunction) {
    for (int32 i = 0; i <= TDCount(inner); ++i) Check(TDElem(inner, i) != nullptr);
    Check(TDElem(inner, TDCount(inner)) <= inner + TDSize(inner));
  }
  // Keeps the answers from being optimised away.
  static volatile uInt32 keep;
  keep = keep + sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    InitMemoryZones();
    kx::SetContinueAfterFailure(true);
    return true;
  }();
  (void)started;
  if (size < 5 || size > 32768) return 0;
  const uint8_t options = data[0];
  const bool oldStrings = options & 1;
  std::vector<uInt8> td(data + 1, data + size);
  const int32 n = static_cast<int32>(td.size());
  TDStdNeedsStringMutationSized(td.data(), n);
  if (!kx::TDStandardizeChecked(td.data(), n, 0, oldStrings)) return 0;
  if (oldStrings) {
    if (kx::CheckTDOptions(td.data(), n, kx::kCheckOldStrings) & ~kTDSaneTolerated) return 0;
    int32 strings = TDCountStringTDs(td.data());
    std::vector<uInt8> grown(td.begin(), td.begin() + TDSize(td.data()));
    grown.resize(grown.size() + 4 * strings);
    if (TDMutateStringsInPlace(grown.data(), grown.data() + grown.size()) < 0) return 0;
    td = grown;
  }
  if (CheckTDSaneSized(td.data(), static_cast<int32>(td.size())) & ~kTDSaneTolerated) return 0;
  td.resize(TDSize(td.data()));
  kx::ClearRaisedFailures();
  SetDataAlignment((options & 2) ? 4 : 1);
  Queries(td.data());
  // Byte order: out and back is the identity.
  std::vector<uInt8> copy = td;
  TDStandardize(copy.data(), 1);
  TDStandardize(copy.data(), 0);
  Check(copy == td);
  // Comparison and merge with itself and with standard descriptors.
  static std::vector<uInt8> out(kx::kTDMaxSize + 8);
  Check(TDCompareEx(td.data(), copy.data(), 0) == 0);
  Check(TDCompareEx(td.data(), copy.data(), kTDCmpNames | kTDCmpNestedNames) == 0);
  int32 outSize = 0;
  if (TDCode(TDStripNames(td.data())) != kTDFunction) {
    int32 bits = TDMerge(td.data(), copy.data(), out.data(), &outSize);
    if (!(bits & (kTDDiffKind | kTDDiffDims | kTDDiffCount | kTDDiffRefnum))) {
      Check(outSize >= 4 && outSize <= kx::kTDMaxSize);
      Check(!(CheckTDSaneSized(out.data(), outSize) & ~kTDSaneTolerated));
      Queries(out.data());
    }
  }
  for (int32 i : {0, 3, 15, 24, 35, 41, 80, 81, 100, 114, 130}) {
    TDCompareEx(td.data(), TDTable[i], i & 1 ? kTDCmpNames : kTDCmpIgnoreFlags);
    TDCompareEx(TDTable[i], td.data(), kTDCmpNoStrip);
    if (TDCode(TDStripNames(td.data())) == kTDFunction) continue;
    int32 bits = TDMerge(TDTable[i], td.data(), out.data(), &outSize);
    if (outSize) {
      Check(!(bits & (kTDDiffKind | kTDDiffDims | kTDDiffCount | kTDDiffRefnum)));
      Check(!(CheckTDSaneSized(out.data(), outSize) & ~kTDSaneTolerated));
    }
  }
  // Canonical form is idempotent; a plain copy is sound.
  TDCanonicalize(td.data());
  Check(!TDCanonicalize(td.data()));
  int32 plain = TDPlainCopy(td.data(), nullptr);
  std::vector<uInt8> p(plain);
  TDPlainCopy(td.data(), p.data());
  Check(!(CheckTDSaneSized(p.data(), plain) & ~kTDSaneTolerated));
  SetDataAlignment(1);
  return 0;
}
