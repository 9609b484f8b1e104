// Typed moves and resets generated from two type descriptors read from the
// input (as a VI file would carry them): a mode byte, the first
// descriptor's length (two bytes, little-endian), the first descriptor and
// the second. Descriptors the sanity check refuses are skipped; for every
// other pair, choosing the driving type, generating the move of the first
// into the second and the reset of the second must end in code or in a
// reported failure, never a crash.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "enginefuzz.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxgensupp.h"

namespace {

bool Usable(const std::vector<uint8_t> &td) {
  if (td.size() < 4) return false;
  const int32 bad = CheckTDSaneSized(td.data(), int32(td.size()));
  return (bad & ~kTDSaneTolerated) == 0 && TDSize(td.data()) <= int32(td.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const size_t first = size_t(data[1] | data[2] << 8);
  if (first > size - 3) return 0;
  const std::vector<uint8_t> a(data + 3, data + 3 + first), b(data + 3 + first, data + size);
  if (!Usable(a) || !Usable(b)) return 0;
  WalkDriverType(a.data(), b.data());
  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  CodeGenState &g = GenState();
  g.scratchNext = 1024;
  g.scratchEnd = 1 << 20;
  g.subrErrorLabel = mode & 1 ? -1 : 0;
  const int32 tmA = mode & 2 ? 8 : 0, tmB = mode & 2 ? 8 + int32(a.size()) : 0;
  GenMoveData(nullptr, 0, a.data(), tmA, kOpDS, 600, b.data(), tmB, mode & 4 ? kOpPtrInd : kOpDS, 700);
  GenResetData(nullptr, 0, b.data(), tmB, kOpDS, 700);
  GenDefineLabel(kLabelDiagramEnd);
  GenCloseLabels();
  if (UHandle cs = GenEndCode(nullptr)) DisposeCodeSegment(cs);
  return 0;
}
