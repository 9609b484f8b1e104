// Typed moves and resets generated from two type descriptors read from the
// input (as a VI file would carry them): a mode byte, the first
// descriptor's length (two bytes, little-endian), the first descriptor and
// the second. Descriptors the sanity check refuses are skipped; for every
// other pair, choosing the driving type, generating the move of the first
// into the second and the reset of the second must end in code or in a
// reported failure, never a crash. When the move returns its error (odd
// mode) and both data are small (bounded arrays included), the code also
// runs on zeroed data built for the descriptors between guard zones, which
// must stay untouched.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "enginefuzz.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxgensupp.h"
#include "mgmemory.h"
#include "rtroutines.h"

namespace {

bool Usable(const std::vector<uint8_t> &td) {
  if (td.size() < 4) return false;
  const int32 bad = CheckTDSaneSized(td.data(), int32(td.size()));
  return (bad & ~kTDSaneTolerated) == 0 && TDSize(td.data()) <= int32(td.size());
}

// The largest bound of a bounded array dimension or string anywhere in a
// descriptor: generated code resets an output up to its bound and makes
// bounded strings at their size, so a large one runs long or holds much
// memory (correctly) and is generated but not run.
int64_t LargestBound(ConstTDPtr td, int depth = 0) {
  if (!td || depth > 16) return 0;
  td = TDStripNames(td);
  int64_t most = 0;
  switch (TDCode(td)) {
    case kTDArray: case kTDArrayView: {
      const int32 n = TDCount(td);
      for (int32 d = 0; d < n && d < 64; ++d) {
        int32 w = 0;
        memcpy(&w, td + 6 + 4 * d, 4);
        if (w < -1 && (w & 0x7FFFFFFF) > most) most = w & 0x7FFFFFFF;
      }
      const int64_t inner = LargestBound(TDArrayElem(td), depth + 1);
      return inner > most ? inner : most;
    }
    case kTDCluster: {
      const int32 n = TDCount(td);
      for (int32 i = 0; i < n && i < 256; ++i) {
        const int64_t inner = LargestBound(TDElem(td, i), depth + 1);
        if (inner > most) most = inner;
      }
      return most;
    }
    case kTDString: case kTDByteStr: case kTDByteStr37: {
      // A bounded or fixed string is made at its size.
      int32 w = 0;
      memcpy(&w, td + 4, 4);
      return w == -1 ? 0 : int64_t(w & 0x7FFFFFFF);
    }
    default:
      return 0;
  }
}
constexpr int64_t kMaxBound = 1 << 16;

constexpr int32 kSrc = 0x1000, kDst = 0x5000, kSlot = 700, kGuard = 64, kMaxData = 4096;
constexpr int32 kScratch = 0x9000, kImage = 0x10000;
constexpr uint8_t kGuardByte = 0xA5;

void CheckAt(bool ok, int line, const char *what) {
  if (ok) return;
  fprintf(stderr, "walk_fuzz: check at line %d failed: %s\n", line, what);
  abort();
}

// Runs the generated procedure on a data space with zeroed data between
// guard bytes and checks the guards.
void RunOn(UHandle cs, int32 entry, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int32 sizeA,
           int32 sizeB) {
  std::vector<uint8_t> ds(size_t(kImage), 0);
  UHandle tmap = DSNewHandle(int32(8 + a.size() + b.size()));
  if (!tmap) return;
  memcpy(*tmap + 8, a.data(), a.size());
  memcpy(*tmap + 8 + a.size(), b.data(), b.size());
  memcpy(&ds[104], &tmap, 4);
  const uint32_t dstAddr = uint32_t(reinterpret_cast<uintptr_t>(&ds[kDst]));
  memcpy(&ds[kSlot], &dstAddr, 4);
  for (int32 at : {kSrc - kGuard, kSrc + sizeA, kDst - kGuard, kDst + sizeB}) memset(&ds[size_t(at)], kGuardByte, kGuard);
  CallGeneratedCode(*cs + entry, reinterpret_cast<DataSpace *>(ds.data()), 0, 0, 0);
  for (int32 at : {kSrc - kGuard, kSrc + sizeA, kDst - kGuard, kDst + sizeB})
    for (int32 i = 0; i < kGuard; ++i) CheckAt(ds[size_t(at + i)] == kGuardByte, __LINE__, "a guard byte was written");
  DSDisposeHandle(tmap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool routines = (InstallRTLibRoutines(), true);
  (void)routines;
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const size_t first = size_t(data[1] | data[2] << 8);
  if (first > size - 3) return 0;
  const std::vector<uint8_t> a(data + 3, data + 3 + first), b(data + 3 + first, data + size);
  if (!Usable(a) || !Usable(b)) return 0;
  WalkDriverType(a.data(), b.data());
  const int32 sizeA = DataSize(a.data()), sizeB = DataSize(b.data());
  const bool run = (mode & 1) && sizeA >= 0 && sizeB >= 0 && sizeA <= kMaxData && sizeB <= kMaxData &&
                   LargestBound(a.data()) <= kMaxBound && LargestBound(b.data()) <= kMaxBound;
  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  GenSetPC(kCodeSegHeaderSize);
  const int32 entry = GenState().pc;
  GenSaveAllEnter();
  CodeGenState &g = GenState();
  g.scratchNext = kScratch;
  g.scratchEnd = kImage;
  g.subrErrorLabel = mode & 1 ? -1 : 0;
  const int32 tmA = 8, tmB = 8 + int32(a.size());
  GenMoveData(nullptr, 0, a.data(), tmA, kOpDS, kSrc, b.data(), tmB, mode & 4 ? kOpPtrInd : kOpDS,
              mode & 4 ? kSlot : kDst);
  GenResetData(nullptr, 0, b.data(), tmB, kOpDS, kDst);
  GenRestoreAllReturn();
  GenDefineLabel(kLabelDiagramEnd);
  GenRestoreAllReturn();
  GenCodeTrailer();
  GenCloseLabels();
  UHandle cs = GenEndCallable();
  if (!cs) return 0;
  if (run) RunOn(cs, entry, a, b, sizeA, sizeB);
  DisposeCodeSegment(cs);
  return 0;
}
