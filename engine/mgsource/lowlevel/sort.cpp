// In-place sort and binary search of arrays of fixed-size elements.
//
// The sort is a quicksort with median-of-three pivots and an explicit stack of
// ranges: it allocates nothing, and sorted or reverse-sorted input splits
// evenly. The smaller side of every partition is worked on next and the larger
// one is stacked, so the stack never holds more than log2(count) ranges.

#include <cstring>

#include "mgdebug.h"
#include "mgsort.h"
#include "sortunit.h"

namespace {

using Byte = uint8;

// Exchanges two elements in units of U. The elements may sit at any address,
// so the units go through memcpy (which compiles to plain moves).
template <class U>
void ExchangeUnits(Byte *a, Byte *b, int32 size) {
  for (int32 n = size / (int32)sizeof(U); n > 0; --n) {
    U x, y;
    std::memcpy(&x, a, sizeof(U));
    std::memcpy(&y, b, sizeof(U));
    std::memcpy(a, &y, sizeof(U));
    std::memcpy(b, &x, sizeof(U));
    a += sizeof(U);
    b += sizeof(U);
  }
}

constexpr int kStackRanges = 64;

template <class U, class Cmp>
void SortIn(Byte *base, int32 count, int32 size, Cmp cmp) {
  auto swap = [size](Byte *a, Byte *b) { ExchangeUnits<U>(a, b, size); };
  auto order = [&](Byte *a, Byte *b) {
    if (cmp(a, b) > 0) swap(a, b);
  };

  Byte *stack[kStackRanges][2];
  int depth = 0;
  Byte *lo = base;
  Byte *hi = base + (int64)(count - 1) * size;
  for (;;) {
    int32 n = (int32)((hi - lo) / size) + 1;
    if (n >= 4) {
      Byte *mid = lo + size * (((hi - lo) / size) / 2);
      order(lo, mid);
      order(lo, hi);
      order(mid, hi);
      // The median goes before the last element, which is known to be no
      // smaller; the first is known to be no greater, so both scans stop
      // inside the range.
      Byte *pivot = hi - size;
      swap(mid, pivot);
      Byte *i = lo, *j = pivot;
      for (;;) {
        do i += size;
        while (i < pivot && cmp(i, pivot) < 0);
        do j -= size;
        while (j > lo && cmp(j, pivot) > 0);
        if (i >= j) break;
        swap(i, j);
      }
      if (i != pivot) swap(i, pivot);
      Byte *p = i;

      // Work on the smaller side next (the pivot goes with it) and stack the
      // larger one when it still needs sorting.
      Byte *pushLo, *pushHi;
      if (hi - p < p - lo) {
        pushLo = lo, pushHi = p - size;
        lo = p;
      } else {
        pushLo = p + size, pushHi = hi;
        hi = p;
      }
      if (pushHi > pushLo) {
        if (depth < kStackRanges - 1) {
          stack[depth][0] = pushLo;
          stack[depth][1] = pushHi;
          ++depth;
        } else {
          DBAssert(__FILE__, __LINE__, "QSort range stack full");  // depth stays below log2(count)
        }
      }
      continue;
    }
    if (n == 3) {
      Byte *mid = lo + size;
      order(lo, mid);
      order(lo, hi);
      order(mid, hi);
    } else if (n == 2) {
      order(lo, hi);
    }
    if (depth == 0) break;
    --depth;
    lo = stack[depth][0];
    hi = stack[depth][1];
  }
}

// The exchange unit is chosen once, from the element size.
template <class Cmp>
void Sort(Byte *base, int32 count, int32 size, Cmp cmp) {
  switch (kx::QSortExchangeUnit(size)) {
    case 4: return SortIn<uint32>(base, count, size, cmp);
    case 2: return SortIn<uint16>(base, count, size, cmp);
    default: return SortIn<uint8>(base, count, size, cmp);
  }
}

}  // namespace

namespace kx {

int32 QSortExchangeUnit(int32 size) {
  if (size & 1) return 1;
  if (size & 2) return 2;
  return 4;
}

}  // namespace kx

extern "C" {

void QSort(void *base, int32 count, int32 size, CompareProcPtr compare) {
  if (count < 2 || size <= 0) return;
  if (!base || !compare) {
    DBASSERT(base && compare);
    return;
  }
  Sort(static_cast<Byte *>(base), count, size,
       [compare](const Byte *a, const Byte *b) { return compare(a, b); });
}

void QSortWithArg(void *base, int32 count, int32 size, CompareWithArgProcPtr compare, void *arg) {
  if (count < 2 || size <= 0) return;
  if (!base || !compare) {
    DBASSERT(base && compare);
    return;
  }
  Sort(static_cast<Byte *>(base), count, size,
       [compare, arg](const Byte *a, const Byte *b) { return compare(a, b, arg); });
}

int32 BinSearch(const void *base, int32 count, int32 size, const void *key, CompareProcPtr compare) {
  if (count <= 0 || size < 0) return -1;
  if (!base || !compare) {
    DBASSERT(base && compare);
    return -1;
  }
  const Byte *b = static_cast<const Byte *>(base);
  int32 low = 0, high = count - 1, mid = 0, c = 0;
  while (low <= high) {
    mid = low + ((high - low) >> 1);  // (low + high) / 2 without overflow
    c = compare(key, b + (int64)mid * size);
    if (c == 0) return mid;
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return -(mid + 1) - (c > 0 ? 1 : 0);
}

}  // extern "C"
