// Whole-array moves of the array primitives: transpose, reverse, rotate,
// reshape and initialise. Elements move as single loads and stores for
// sizes 1, 2, 4 and 8, otherwise in the widest unit that divides the size.
#include <algorithm>
#include <cstring>
#include <vector>

#include "datawalk.h"
#include "kxdata.h"
#include "kxrtarrays.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"

using namespace kxdata;

namespace {

// An element of a fixed width, moved by one load and one store.
template <int32 kSize>
inline void MoveElem(const uInt8 *from, uInt8 *to) {
  std::memcpy(to, from, kSize);
}

// Tiles keep a transpose's reads and writes within the cache; the result is
// the plain element-by-element one.
constexpr int32 kTile = 32;

// Offsets stay in 32 bits: the array's bytes are below 1 GB.
template <class Move>
void TransposeTiled(const uInt8 *src, uInt8 *dst, int32 rows, int32 cols, int32 esize, Move move) {
  const int32 dstStep = rows * esize;
  for (int32 i0 = 0; i0 < rows; i0 += kTile) {
    const int32 i1 = std::min(rows, i0 + kTile);
    for (int32 j0 = 0; j0 < cols; j0 += kTile) {
      const int32 n = std::min(cols, j0 + kTile) - j0;
      for (int32 i = i0; i < i1; ++i) {
        const uInt8 *from = src + (i * cols + j0) * esize;
        uInt8 *to = dst + (j0 * rows + i) * esize;
        for (int32 j = 0; j < n; ++j, from += esize, to += dstStep) move(from, to);
      }
    }
  }
}

// Other sizes move in units: bytes when odd, 16-bit words when even but not
// a multiple of 4, else 32-bit words.
template <class U>
void MoveUnits(const uInt8 *from, uInt8 *to, int32 units) {
  for (int32 k = 0; k < units; ++k) std::memcpy(to + k * int32(sizeof(U)), from + k * int32(sizeof(U)), sizeof(U));
}

void Transpose(const uInt8 *src, uInt8 *dst, int32 rows, int32 cols, int32 esize) {
  switch (esize) {
    case 1: return TransposeTiled(src, dst, rows, cols, 1, MoveElem<1>);
    case 2: return TransposeTiled(src, dst, rows, cols, 2, MoveElem<2>);
    case 4: return TransposeTiled(src, dst, rows, cols, 4, MoveElem<4>);
    case 8: return TransposeTiled(src, dst, rows, cols, 8, MoveElem<8>);
    default: break;
  }
  if (esize & 1) {
    TransposeTiled(src, dst, rows, cols, esize, [esize](const uInt8 *f, uInt8 *t) { MoveUnits<uInt8>(f, t, esize); });
  } else if (esize & 2) {
    TransposeTiled(src, dst, rows, cols, esize,
                   [esize](const uInt8 *f, uInt8 *t) { MoveUnits<uInt16>(f, t, esize / 2); });
  } else {
    TransposeTiled(src, dst, rows, cols, esize,
                   [esize](const uInt8 *f, uInt8 *t) { MoveUnits<uInt32>(f, t, esize / 4); });
  }
}

// Exchanges two elements of a fixed width, or of `esize` bytes in units.
template <int32 kSize>
inline void SwapElem(uInt8 *a, uInt8 *b) {
  uInt8 x[kSize], y[kSize];
  std::memcpy(x, a, kSize);
  std::memcpy(y, b, kSize);
  std::memcpy(a, y, kSize);
  std::memcpy(b, x, kSize);
}
template <class U>
void SwapUnits(uInt8 *a, uInt8 *b, int32 esize) {
  for (int32 k = 0; k < esize; k += int32(sizeof(U))) SwapElem<int32(sizeof(U))>(a + k, b + k);
}

// A square array is transposed in place, tile by tile across the diagonal,
// without a scratch copy.
template <class Swap>
void TransposeSquareTiled(uInt8 *base, int32 n, int32 esize, Swap swap) {
  const int32 rowBytes = n * esize;
  for (int32 i0 = 0; i0 < n; i0 += kTile) {
    const int32 i1 = std::min(n, i0 + kTile);
    for (int32 j0 = i0; j0 < n; j0 += kTile) {
      const int32 j1 = std::min(n, j0 + kTile);
      for (int32 i = i0; i < i1; ++i) {
        const int32 jStart = j0 == i0 ? i + 1 : j0;
        uInt8 *a = base + i * rowBytes + jStart * esize;
        uInt8 *b = base + jStart * rowBytes + i * esize;
        for (int32 j = jStart; j < j1; ++j, a += esize, b += rowBytes) swap(a, b);
      }
    }
  }
}

void TransposeSquare(uInt8 *base, int32 n, int32 esize) {
  switch (esize) {
    case 1: return TransposeSquareTiled(base, n, 1, SwapElem<1>);
    case 2: return TransposeSquareTiled(base, n, 2, SwapElem<2>);
    case 4: return TransposeSquareTiled(base, n, 4, SwapElem<4>);
    case 8: return TransposeSquareTiled(base, n, 8, SwapElem<8>);
    default: break;
  }
  if (esize & 1) TransposeSquareTiled(base, n, esize, [esize](uInt8 *a, uInt8 *b) { SwapUnits<uInt8>(a, b, esize); });
  else if (esize & 2) TransposeSquareTiled(base, n, esize, [esize](uInt8 *a, uInt8 *b) { SwapUnits<uInt16>(a, b, esize); });
  else TransposeSquareTiled(base, n, esize, [esize](uInt8 *a, uInt8 *b) { SwapUnits<uInt32>(a, b, esize); });
}

template <int32 kSize>
void ReverseFixed(uInt8 *first, int32 count) {
  uInt8 *lo = first, *hi = first + int64_t(count - 1) * kSize;
  while (lo < hi) {
    uInt8 a[kSize], b[kSize];
    std::memcpy(a, lo, kSize);
    std::memcpy(b, hi, kSize);
    std::memcpy(lo, b, kSize);
    std::memcpy(hi, a, kSize);
    lo += kSize;
    hi -= kSize;
  }
}

template <class U>
void ReverseUnits(uInt8 *first, int32 count, int32 esize) {
  uInt8 *lo = first, *hi = first + int64_t(count - 1) * esize;
  while (lo < hi) {
    for (int32 k = 0; k < esize; k += int32(sizeof(U))) {
      U a, b;
      std::memcpy(&a, lo + k, sizeof(U));
      std::memcpy(&b, hi + k, sizeof(U));
      std::memcpy(lo + k, &b, sizeof(U));
      std::memcpy(hi + k, &a, sizeof(U));
    }
    lo += esize;
    hi -= esize;
  }
}

void Reverse(uInt8 *first, int32 count, int32 esize) {
  if (count <= 1 || esize <= 0) return;
  switch (esize) {
    case 1: return ReverseFixed<1>(first, count);
    case 2: return ReverseFixed<2>(first, count);
    case 4: return ReverseFixed<4>(first, count);
    case 8: return ReverseFixed<8>(first, count);
    default: break;
  }
  if (esize & 1) ReverseUnits<uInt8>(first, count, esize);
  else if (esize & 2) ReverseUnits<uInt16>(first, count, esize);
  else ReverseUnits<uInt32>(first, count, esize);
}

// Reports a handle whose data is shorter than its sizes say.
bool Holds(UHandle h, int64_t bytes, const char *what) {
  if (int64_t(DSGetHandleSize(h)) >= bytes) return true;
  DBAssert(__FILE__, __LINE__, what);
  return false;
}

uInt8 *Elem(UHandle h, int32 header, int32 esize, int32 i) { return *h + header + int64_t(i) * esize; }

}  // namespace

extern "C" MgErr TransposeArray(UHandle h, UHandle *scratch, int32 esize, int32 header) {
  if (!h) return mgNoErr;
  const int32 rows = Ld32(*h), cols = Ld32(*h + 4);
  if (rows <= 1 || cols <= 1 || esize == 0) {
    St32(*h, cols);
    St32(*h + 4, rows);
    return mgNoErr;
  }
  const int32 count = NArrayElts(2, reinterpret_cast<const int32 *>(*h));
  if (count < 0 || esize < 0 || header < 8 || !ArrayBytesInBound(count, esize)) {
    KX_ASSERT("TransposeArray: not a two-dimensional array");
    return mgArgErr;
  }
  const int32 bytes = count * esize;
  const int32 need = header + bytes;
  if (!Holds(h, need, "TransposeArray: array shorter than its sizes")) return mgArgErr;
  if (rows == cols) {
    TransposeSquare(*h + header, rows, esize);
    return mgNoErr;
  }
  // The scratch handle belongs to one call site and element type, so its
  // size changes only with the element count.
  UHandle s = *scratch;
  if (!s) {
    s = DSNewHandle(need);
    if (!s) return mFullErr;
    *scratch = s;
  } else if (DSGetHandleSize(s) != need) {
    if (MgErr err = DSSetHandleSize(s, need)) return err;
  }
  MoveBlock(*h, *s, header);
  St32(*s, cols);
  St32(*s + 4, rows);
  Transpose(*h + header, *s + header, rows, cols, esize);
  // The array keeps its handle: the result is copied back over it.
  MoveBlock(*s, *h, need);
  if (bytes > 0x4000) {
    // Large scratches are not kept between calls.
    if (DSSetHandleSize(s, 8) == mgNoErr) ClearMem(*s, 8);
  }
  return mgNoErr;
}

extern "C" void ReverseArray(int32 count, void *first, int32 esize) {
  Reverse(static_cast<uInt8 *>(first), count, esize);
}

// Rotations move the elements in place, without a buffer the size of the
// moved part: a large rotation swaps blocks of the two parts (each block
// swap a few copies through a small buffer on the stack) until the shorter
// part fits that buffer, which then takes it while the rest moves once.
// Allocating and freeing a buffer of millions of elements would cost more
// than the rotation itself.
namespace {

constexpr int64_t kRotateBuffer = 8192;

// Exchanges two disjoint runs of `bytes` bytes.
void SwapBytes(uInt8 *a, uInt8 *b, int64_t bytes) {
  alignas(8) uInt8 tmp[kRotateBuffer];
  while (bytes > 0) {
    const size_t n = size_t(std::min(bytes, kRotateBuffer));
    std::memcpy(tmp, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, tmp, n);
    a += n;
    b += n;
    bytes -= int64_t(n);
  }
}

// Turns the run at `base` of `left` + `right` bytes (A then B) into B then A.
void RotateBytes(uInt8 *base, int64_t left, int64_t right) {
  // Each block swap puts one part's end in its final place and leaves a
  // shorter rotation behind (as Euclid's algorithm shortens its pair).
  while (left > kRotateBuffer && right > kRotateBuffer) {
    if (left <= right) {
      // A B1 B2, |B2| = |A|: swapping A and B2 ends A; B2 B1 remains.
      SwapBytes(base, base + right, left);
      right -= left;
    } else {
      // A1 A2 B, |A1| = |B|: swapping A1 and B ends B; A2 A1 remains.
      SwapBytes(base, base + left, right);
      base += right;
      left -= right;
    }
  }
  if (left == 0 || right == 0) return;
  alignas(8) uInt8 tmp[kRotateBuffer];
  if (left <= right) {
    std::memcpy(tmp, base, size_t(left));
    std::memmove(base, base + left, size_t(right));
    std::memcpy(base + right, tmp, size_t(left));
  } else {
    std::memcpy(tmp, base + left, size_t(right));
    std::memmove(base + right, base, size_t(left));
    std::memcpy(base, tmp, size_t(right));
  }
}

}  // namespace

extern "C" void RotateArray(int32 shift, int32 count, void *first, int32 esize) {
  if (count <= 1 || shift % count == 0) return;
  if (esize <= 0) {
    if (esize == 0) KX_ASSERT("RotateArray: element size 0");
    return;
  }
  // A shift towards higher indices by k is the part of the last k elements
  // moved to the front.
  const int32 k = shift % count;
  const int32 front = k > 0 ? count - k : -k;
  RotateBytes(static_cast<uInt8 *>(first), int64_t(front) * esize, int64_t(count - front) * esize);
}

extern "C" MgErr ReshapeArray(const ConstTDPtr *block, int32 offset, UHandle *src, UHandle *dst, int32 srcDims,
                              int32 dstDims, const int32 *sizes) {
  if (!*src || !*dst) {
    KX_ASSERT("ReshapeArray: missing array handle");
    return mgArgErr;
  }
  const bool same = *src == *dst;
  if ((same && srcDims != dstDims) || srcDims < 0 || dstDims < 0) {
    KX_ASSERT("ReshapeArray: one handle with two shapes");
    return mgArgErr;
  }
  ConstTDPtr elem = TDInBlock(block, offset);
  const int32 esize = DataSize(elem);
  // The new sizes may lie in one of the handles, which may move.
  std::vector<int32> newSizes(dstDims);
  for (int32 i = 0; i < dstDims; ++i) newSizes[i] = Ld32(sizes + i);
  if (!Holds(*src, 4 * int64_t(srcDims), "ReshapeArray: source shorter than its dimension sizes") ||
      !Holds(*dst, 4 * int64_t(dstDims), "ReshapeArray: destination shorter than its dimension sizes"))
    return mgArgErr;
  const int32 srcCount = NArrayElts(srcDims, reinterpret_cast<const int32 *>(**src));
  const int32 oldCount = NArrayElts(dstDims, reinterpret_cast<const int32 *>(**dst));
  const int32 newCount = NArrayElts(dstDims, newSizes.data());
  if (srcCount < 0 || oldCount < 0 || newCount < 0 || !ArrayBytesInBound(newCount, esize)) return mFullErr;
  const int32 srcOff = ArrHeader(elem, srcDims), dstOff = ArrHeader(elem, dstDims);
  if (!Holds(*src, srcOff + int64_t(srcCount) * esize, "ReshapeArray: source shorter than its sizes") ||
      !Holds(*dst, dstOff + int64_t(oldCount) * esize, "ReshapeArray: destination shorter than its sizes"))
    return mgArgErr;
  const int32 oldBytes = DSGetHandleSize(*dst);
  const int32 newBytes = dstOff + newCount * esize;
  if (newBytes > oldBytes) {
    if (MgErr err = DSSetHSzClr(*dst, newBytes)) return err;
  }
  for (int32 i = 0; i < dstDims; ++i) St32(**dst + 4 * i, newSizes[i]);
  const int32 kept = std::min(srcCount, newCount);
  if (!HasHandles(elem)) {
    const int32 keptBytes = kept * esize;
    if (!same) MoveBlock(**src + srcOff, **dst + dstOff, keptBytes);
    ClearMem(**dst + dstOff + keptBytes, newCount * esize - keptBytes);
  } else {
    if (!same) {
      for (int32 i = 0; i < kept; ++i)
        if (MgErr err = CopyData(elem, Elem(*src, srcOff, esize, i), Elem(*dst, dstOff, esize, i))) return err;
    }
    // Elements past the kept ones give up their handles (also when the
    // array is reshaped in its own handle), and new ones get their empty
    // values.
    for (int32 i = kept; i < oldCount; ++i) {
      uInt8 *e = Elem(*dst, dstOff, esize, i);
      DeflateData(elem, e, e + esize);
    }
    for (int32 i = kept; i < newCount; ++i)
      if (MgErr err = InflateDefData(elem, Elem(*dst, dstOff, esize, i))) return err;
  }
  if (newBytes < oldBytes) return DSSetHSzClr(*dst, newBytes);
  return mgNoErr;
}

extern "C" MgErr InitArray(const ConstTDPtr *block, int32 offset, const void *value, UHandle *h, int32 n,
                           const int32 *sizes) {
  ConstTDPtr elem = TDInBlock(block, offset);
  std::vector<int32> dims(n > 0 ? n : 0);
  int32 count = 1;
  for (int32 i = 0; i < n; ++i) {
    dims[i] = std::max(Ld32(sizes + i), 0);
    if (NumSignificantBits(count) + NumSignificantBits(dims[i]) > 30) return mFullErr;
    count *= dims[i];
  }
  if (MgErr err = SetArraySzByTD(elem, n, h, count)) return err;
  for (int32 i = 0; i < n; ++i) St32(**h + 4 * i, dims[i]);
  const int32 esize = DataSize(elem);
  if (count == 0 || esize == 0) return mgNoErr;
  const int32 header = ArrHeader(elem, n);
  if (HasHandles(elem)) {
    for (int32 i = 0; i < count; ++i)
      if (MgErr err = CopyData(elem, value, Elem(*h, header, esize, i))) return err;
    return mgNoErr;
  }
  // One copy of the value, then the filled part doubled until the rest is
  // smaller than it.
  uInt8 *base = **h + header;
  MoveBlock(value, base, esize);
  int32 filled = 1;
  while (filled <= count - filled) {
    MoveBlock(base, base + filled * esize, filled * esize);
    filled *= 2;
  }
  MoveBlock(base, base + filled * esize, (count - filled) * esize);
  return mgNoErr;
}
