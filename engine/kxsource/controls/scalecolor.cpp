// The colours of a colour scale: a value's colour from the scale's markers.
#include <algorithm>
#include <cstring>

#include "kxscalemap.h"
#include "mgmemory.h"

namespace {
constexpr int32 kMarkerSize = 12;  // float64 value, then the colour
struct Marker {
  float64 value;
  DColor colour;
};
Marker MarkerAt(const uInt8 *table, int32 i) {
  Marker m{};
  std::memcpy(&m.value, table + 4 + i * kMarkerSize, 8);
  std::memcpy(&m.colour, table + 4 + i * kMarkerSize + 8, 4);
  return m;
}
}  // namespace

DColor RampBlendColor(DColor a, DColor b, float64 valueA, float64 valueB, float64 value) {
  float64 g = valueA == valueB ? 0.0 : (value - valueA) / (valueB - valueA);
  // Markers that are no numbers, or infinite ones, give no fraction (the
  // first colour); a fraction is never taken past the second colour.
  g = g >= 0 ? std::min(g, 1.0) : 0.0;
  DColor out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32 x = static_cast<int32>((a >> shift) & 0xFF), y = static_cast<int32>((b >> shift) & 0xFF);
    const int32 byte = x + static_cast<int32>(g * (y - x));
    out |= static_cast<DColor>(byte & 0xFF) << shift;
  }
  return out;
}

DColor ScaleDataColor(const ScaleData &d, Bool32 steps, float64 value) {
  UHandle list = d.List;
  int32 n = 0;
  const int32 size = list && *list ? AZGetHandleSize(list) : 0;
  if (size >= 4) std::memcpy(&n, *list, 4);
  if (n < 0 || 4 + static_cast<int64>(n) * kMarkerSize > size) n = 0;
  if (n == 0) return d.loColor & 0xFFFFFF;
  const uInt8 *table = reinterpret_cast<const uInt8 *>(*list);
  if (value < MarkerAt(table, 0).value) return d.loColor & 0xFFFFFF;
  for (int32 i = 1; i < n; ++i) {
    const Marker hi = MarkerAt(table, i);
    if (hi.value > value) {
      const Marker lo = MarkerAt(table, i - 1);
      return steps ? lo.colour & 0xFFFFFF : RampBlendColor(lo.colour, hi.colour, lo.value, hi.value, value);
    }
  }
  const Marker last = MarkerAt(table, n - 1);
  return value == last.value ? last.colour & 0xFFFFFF : d.hiColor & 0xFFFFFF;
}

DColor ScaleValueToColor(OHeap heap, int32 scale, float64 value) {
  const ScaleData *d = ScaleDataOf(heap, scale);
  if (!d) return 0;
  const ScaleData copy = *d;
  return ScaleDataColor(copy, (kx::PartHdr(heap, scale)->flags & kScaleFlagColorSteps) != 0, value);
}
