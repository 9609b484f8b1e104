// Threshold crossing and linear interpolation over a one-dimensional array
// of numbers, or of points (clusters of an x and a y number). The values
// are read in their own numeric type and taken to float64.
#include <algorithm>
#include <cstring>

#include "datawalk.h"
#include "kxarrays.h"
#include "kxdatatype.h"
#include "kxrtnum.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "rtnum.h"

using namespace rtnum;

namespace {

// The values of an array as the type word describes them: the high half the
// numeric code of the values (y), the low half, when not 0, the code of the
// x of each point.
class Series {
 public:
  Series(int32 typeWord, UHandle h) {
    const int32 yCode = (typeWord >> 16) & 0xFFFF, xCode = typeWord & 0xFFFF;
    points_ = xCode != 0;
    if (!TDIsNumericCode(yCode) || (points_ && !TDIsNumericCode(xCode))) return;
    yType_ = yCode & 0xF;
    xType_ = xCode & 0xF;
    // Laid out as a cluster descriptor of the two numbers would lay them out.
    ConstTDPtr yTD = TDTableEntry(yType_);
    int32 header;
    if (points_) {
      ConstTDPtr xTD = TDTableEntry(xType_);
      uInt8 cluster[14] = {14, 0, kTDCluster, 0, 2, 0};
      std::memcpy(cluster + 6, xTD, 4);
      std::memcpy(cluster + 10, yTD, 4);
      yOffset_ = AlignDatum(yTD, DataSize(xTD));
      stride_ = DataSize(cluster);
      header = AlignDatum(cluster, 4);
    } else {
      stride_ = DataSize(yTD);
      header = AlignDatum(yTD, 4);
    }
    if (!h || stride_ <= 0) return;
    // The first dimension size, never more elements than the handle holds.
    const int32 held = (DSGetHandleSize(h) - header) / stride_;
    const int32 n = kxdata::Ld32(*h);
    count_ = std::clamp(n, 0, std::max(held, 0));
    base_ = *h + header;
  }

  int32 Count() const { return count_; }
  bool Points() const { return points_; }
  R Y(int32 i) const { return Read(yType_, base_ + i * stride_ + yOffset_); }
  R X(int32 i) const { return Read(xType_, base_ + i * stride_); }

 private:
  static R Read(NumType type, const uInt8 *p) {
    float64 v = 0;
    ConvertNum(type, p, kNumF64, &v);
    return v;
  }

  bool points_ = false;
  NumType yType_ = 0, xType_ = 0;
  int32 stride_ = 0, yOffset_ = 0, count_ = 0;
  const uInt8 *base_ = nullptr;
};

// Where the line through (x0, y0) and (x1, y1) is at `at` on the first axis.
R Between(R at, R x0, R y0, R x1, R y1) { return y0 + (at - x0) / (x1 - x0) * (y1 - y0); }

R Threshold(const Series &a, int32 s, R t) {
  if (s < 0) s = 0;
  const int32 n = a.Count();
  if (n - s < 1) return EngineNaND();
  if (!a.Points()) {
    if (FpuLE(t, a.Y(s))) return s;
    for (int32 i = s + 1; i < n; ++i)
      if (FpuLE(t, a.Y(i))) return Between(t, a.Y(i - 1), i - 1, a.Y(i), i);
    return n - 1;
  }
  if (FpuLE(t, a.Y(s))) return a.X(s);
  for (int32 i = s + 1; i < n; ++i)
    if (FpuLE(t, a.Y(i))) return Between(t, a.Y(i - 1), a.X(i - 1), a.Y(i), a.X(i));
  return a.X(n - 1);
}

R Interpolate(const Series &a, R x) {
  const int32 n = a.Count();
  if (n == 0) return EngineNaND();
  if (!a.Points()) {
    if (x > 0 && x < n - 1) {
      const R i = Floor(x);
      const int32 k = int32(i);
      return a.Y(k) + (x - i) * (a.Y(k + 1) - a.Y(k));
    }
    return x >= n - 1 ? a.Y(n - 1) : a.Y(0);
  }
  if (FpuLE(x, a.X(0))) return a.Y(0);
  for (int32 i = 1; i < n; ++i)
    if (FpuLE(x, a.X(i))) return Between(x, a.X(i - 1), a.Y(i - 1), a.X(i), a.Y(i));
  return a.Y(n - 1);
}

}  // namespace

extern "C" void RTThreshold(int32 typeWord, UHandle array, int32 start, const float64 *threshold, float64 *result) {
  PrecD::St(result, Threshold(Series(typeWord, array), start, *threshold));
}

extern "C" void RTInterpolate(int32 typeWord, UHandle array, const float64 *x, float64 *result) {
  PrecD::St(result, Interpolate(Series(typeWord, array), *x));
}
