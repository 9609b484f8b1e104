// The scale mapping over arbitrary mapping records: NaN, infinities,
// denormals, huge spans and reversed ends, any format word, flags and
// label count.
//
// Input: the 96-byte mapping record, then a format word (2 bytes), the
// scale's flags (4), a `which` (1, signed), a value (8), a label count (1),
// and up to 16 float64 values to map. Updating the scale must answer one of
// its reply flags and stop; increments and ratios must return; the mappers
// write only the pixels and values asked for, every pixel within
// -15000..15000 or 15005. Format words decode and encode back.
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "scalefuzz.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxctrlrecs.h"
#include "kxdataspace.h"
#include "kxformatcode.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxscalemap.h"
#include "mgerrors.h"
#include "mgnumbers.h"
#include "mgobjheap.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

constexpr size_t kHead = sizeof(ScaleData) + 2 + 4 + 1 + 8 + 1;
int32 gTicks = 2;

void Pixels(const int16 *px, int32 n) {
  for (int32 i = 0; i < n; ++i) Check((px[i] >= -kScalePixelMax && px[i] <= kScalePixelMax) || px[i] == kScalePixelNaN);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < kHead || size > kHead + 16 * 8) return 0;
  ScaleData record;
  std::memcpy(&record, data, sizeof record);
  record.List = nullptr;  // a handle is never taken from outside bytes
  size_t at = sizeof record;
  int16 format;
  int32 flags;
  int8 which;
  double value;
  std::memcpy(&format, data + at, 2), at += 2;
  std::memcpy(&flags, data + at, 4), at += 4;
  std::memcpy(&which, data + at, 1), at += 1;
  std::memcpy(&value, data + at, 8), at += 8;
  gTicks = data[at] % 64, at += 1;
  const int32 nValues = static_cast<int32>((size - at) / 8);
  std::vector<double> values(static_cast<size_t>(nValues));
  if (nValues) std::memcpy(values.data(), data + at, static_cast<size_t>(nValues) * 8);

  // Increments and ratios straight from the record.
  ChooseIncrement(record.dMin, record.dMax, gTicks, FormatPrecision(format), format);
  ChooseLogIncrement(record.dMin, record.dMax, gTicks, format);
  ScaleMinorIncrement(record, format, flags);
  int32 kind = 0, number = 0;
  if (FormatCodeDecode(format, &kind, &number)) {
    int16 again = format;
    Check(FormatCodeEncode(&again, kind, number) == 1);
  }

  // A scale with that record in a data space its heap shows.
  FuzzScale fs(record, flags & ~kScaleFlagMarkers, format);
  OHeap heap = fs.heap;
  const int32 scale = fs.scale;
  constexpr int32 kAt = FuzzScale::kAt;
  CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return gTicks; };

  std::vector<int16> px(static_cast<size_t>(nValues) * 2 + 2, 0x5A5A);
  if (ScaleValuesToPixels(heap, kAt, kNumF64, values.data(), 8, nValues, px.data(), 4) == mgNoErr) {
    for (int32 i = 0; i < nValues; ++i) Check(px[size_t(2 * i + 1)] == 0x5A5A);
    for (int32 i = 0; i < nValues; ++i) Pixels(&px[size_t(2 * i)], 1);
    std::vector<int16> one(static_cast<size_t>(nValues) + 1, 0);
    for (int32 i = 0; i < nValues; ++i) one[size_t(i)] = px[size_t(2 * i)];
    std::vector<double> back(static_cast<size_t>(nValues) + 1, 0);
    Check(ScalePixelsToValues(heap, kAt, kNumI32, one.data(), 1, nValues, back.data(), 8) == mgNoErr);
    Point pt{0, 0};
    double angle = 0;
    if (nValues) {
      RotScaleValueToPoint(heap, kAt, kNumF64, 40, &values[0], &pt);
      RotScalePointToAngle(heap, kAt, pt, &angle);
      RotScaleAngleToValue(heap, kAt, kNumF64, angle, &back[0]);
    }
  }
  const int32 reply = ScaleRecalcMapping(heap, scale, which, value, nullptr);
  Check(reply == 0 || reply == kScaleTicksChanged || reply == kScaleRangeChanged || reply == kScaleBackupFailed);
  ScaleRecalcMapping(heap, scale, kScaleRecompute, 0, nullptr);
  ScaleSetRange(heap, scale, value, record.dMax, 0, 1, nullptr);
  ScaleRecalcBounds(heap, scale);

  CtrlHooks() = CtrlNeighbours{};
  kx::ClearRaisedFailures();
  return 0;
}
