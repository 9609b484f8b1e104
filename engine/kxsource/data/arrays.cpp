// Array handles: element counts with the 30-bit test, views of arrays, and
// the sizing of array handles by element descriptor, by numeric type code,
// by fixed element size and for long strings. Every resize of array storage
// goes through here, so the count limits and the rules for clearing and
// freeing elements are decided in one place.
#include <algorithm>
#include <vector>

#include "datawalk.h"
#include "kxarrays.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "memzone.h"
#include "mgmemory.h"

using namespace kxdata;

namespace {

// The product stays exact only while the significant bits of the product so
// far and of the next factor add up to at most 30; counting bits is cheaper
// than 64-bit arithmetic in loops that resize every iteration. A factor 0
// does not end the test: (0, 0x7FFFFFFF) is refused like any product whose
// bits would not fit.
inline bool ProductFits(int32 product, int32 factor) {
  return NumSignificantBits(product) + NumSignificantBits(factor) <= 30;
}

int32 CountOf(int32 n, const uInt8 *first, int32 step) {
  int32 product = 1;
  for (int32 i = 0; i < n; ++i) {
    const int32 s = Ld32(first + step * i);
    if (s < 0 || !ProductFits(product, s)) return -1;
    product *= s;
  }
  return product;
}

// The element count a handle holds now: 0 for none, the first word for one
// dimension, else the product of its n sizes.
int32 HeldCount(UHandle h, int32 n) {
  if (!h) return 0;
  if (n == 1) return Ld32(*h);
  return NArrayElts(n, reinterpret_cast<const int32 *>(*h));
}

// The first int32 of a count source, 0 for a null source.
int32 SourceCount(int32 **src) { return src && *src ? Ld32(*src) : 0; }
const int32 *SourceSizes(int32 **src) { return src && *src ? *src : nullptr; }

// Of two count sources, the one with the smaller count; a null source counts
// 0, and on a tie the second is taken.
int32 **SmallerCount(int32 **a, int32 **b) { return SourceCount(a) < SourceCount(b) ? a : b; }

// Element-wise smaller sizes of two size sources, or the present one.
const int32 *SmallerSizes(int32 n, int32 **a, int32 **b, std::vector<int32> &buf) {
  const int32 *x = SourceSizes(a), *y = SourceSizes(b);
  if (!x || !y) return x ? x : y;
  buf.resize(n > 0 ? n : 0);
  for (int32 i = 0; i < n; ++i) buf[i] = std::min(Ld32(x + i), Ld32(y + i));
  return buf.data();
}

// The place of an array's handle may lie anywhere in packed data (a
// cluster lays a handle right after an int16, at offset 2): the sizing
// routines work on an aligned copy, written back when they return.
class HandleSlot {
 public:
  explicit HandleSlot(void *at) : at_(at), h_(LdH(at)) {}
  ~HandleSlot() { StPtr(at_, h_); }
  HandleSlot(const HandleSlot &) = delete;
  HandleSlot &operator=(const HandleSlot &) = delete;
  UHandle *get() { return &h_; }

 private:
  void *at_;
  UHandle h_;
};

void StoreSizes(UHandle h, int32 n, const int32 *sizes) {
  for (int32 i = 0; i < n; ++i) St32(*h + 4 * i, sizes ? Ld32(sizes + i) : 0);
}

// A handle grown from `old` bytes to `size` by at most half its size is
// being grown step by step (a loop appending to it): it is given room for
// half as much again beneath it, so that the steps that follow grow it in
// place and the copies stay few. Any cut gives the room back. Without the
// room the growth below still happens (and reports a lack of memory).
void RoomToGrow(UHandle h, int32 old, int32 size) {
  if (size > old && size - old <= old / 2) DSReserveHandleRoom(h, size);
}

// A flat handle of `size` bytes: created cleared when absent, resized with
// clearing otherwise.
MgErr SizeFlatHandle(UHandle *hp, int32 size) {
  if (!*hp) {
    *hp = DSNewHClr(size);
    return *hp ? mgNoErr : mFullErr;
  }
  RoomToGrow(*hp, DSGetHandleSize(*hp), size);
  return DSSetHSzClr(*hp, size);
}

// The bytes of a flat handle of `count` elements after `header` bytes; -1
// when the count is negative or past the 1 GB bound.
int32 FlatBytes(int32 esize, int32 header, int32 count) {
  if (count < 0 || esize < 0 || !ArrayBytesInBound(count, esize)) return -1;
  const int64_t size = int64_t(header) + int64_t(esize) * count;
  return size > INT32_MAX ? -1 : int32(size);
}

// The dimension block of a flat handle lies inside its header.
bool HeaderHoldsSizes(int32 header, int32 n) {
  if (header >= 0 && n >= 0 && int64_t(header) >= 4 * int64_t(n)) return true;
  KX_ASSERT("flat array header smaller than its dimension sizes");
  return false;
}

}  // namespace

extern "C" int32 NumSignificantBits(int32 v) {
  uInt32 a = v < 0 ? uInt32(0) - uInt32(v) : uInt32(v);
  int32 bits = 0;
  while (a) {
    ++bits;
    a >>= 1;
  }
  return bits;
}

extern "C" int32 NArrayElts(int32 n, const int32 *sizes) {
  return CountOf(n, reinterpret_cast<const uInt8 *>(sizes), 4);
}

extern "C" int32 NSubArrayElts(int32 n, const int32 *firstSize) {
  return CountOf(n, reinterpret_cast<const uInt8 *>(firstSize), kSubArrayDimBytes);
}

// The last size is the one at n - 1, and the first when n is 0 or below:
// the exported routine has always read one size. Without sizes there is
// nothing to read and no word.
extern "C" int32 NBoolArrayWords(int32 n, const int32 *sizes) {
  if (!sizes) return 0;
  int32 product = 1;
  for (int32 i = 0; i < n - 1; ++i) {
    const int32 s = Ld32(sizes + i);
    if (s < 0 || !ProductFits(product, s)) return -1;
    product *= s;
  }
  const int32 last = Ld32(sizes + (n > 0 ? n - 1 : 0));
  if (last < 0 || last > INT32_MAX - 15) return -1;
  const int32 words = (last + 15) >> 4;
  if (!ProductFits(product, words)) return -1;
  return product * words;
}

extern "C" void MakeSubArray(UHandle h, void *desc, int32 n, int32 offset, int32 esize) {
  uInt8 *d = static_cast<uInt8 *>(desc);
  StPtr(d, h ? *h + offset : nullptr);
  int32 stride = esize;
  for (int32 i = n - 1; i >= 0; --i) {
    uInt8 *dim = d + kSubArrayHeader + kSubArrayDimBytes * i;
    const int32 size = h ? Ld32(*h + 4 * i) : 0;
    St32(dim, size);
    St32(dim + 4, h ? stride : 0);
    stride = int32(uInt32(stride) * uInt32(size));
  }
}

extern "C" MgErr SetArraySzByTD(ConstTDPtr elem, int32 n, UHandle *hp, int32 count) {
  HandleSlot slot(hp);
  hp = slot.get();
  elem = Strip(elem);
  const int32 code = TDCode(elem);
  if (code == kTDArray || code == kTDArrayView) {
    KX_ASSERT("SetArraySzByTD: array elements are never arrays");
    return mgArgErr;
  }
  const int32 old = HeldCount(*hp, n);
  if (old < 0) {
    KX_ASSERT("SetArraySzByTD: the handle's sizes give no element count");
    return mgArgErr;
  }
  if (count == -1) count = 0;
  if (count < 0) return mFullErr;
  const int32 esize = DataSize(elem);
  if (!ArrayBytesInBound(count, esize)) return mFullErr;
  const int32 header = ArrHeader(elem, n);
  const int32 size = header + esize * count;
  if (!*hp) {
    *hp = DSNewHClr(size);
    return *hp ? mgNoErr : mFullErr;
  }
  if (old < count) {
    RoomToGrow(*hp, DSGetHandleSize(*hp), size);
    return DSSetHSzClr(*hp, size);
  }
  if (old == count) return mgNoErr;
  if (esize > 0 && HasHandles(elem)) {
    // The cut elements give up their handles first; a handle shorter than
    // its sizes claim is trusted only as far as it reaches.
    const int32 held = (DSGetHandleSize(*hp) - header) / esize;
    for (int32 i = count; i < std::min(old, held); ++i) {
      uInt8 *e = **hp + header + i * esize;
      DeflateData(elem, e, e + esize);
    }
  }
  return DSSetHandleSize(*hp, size);
}

extern "C" MgErr SetArraySize(const ConstTDPtr *block, int32 offset, int32 n, UHandle *hp, int32 count) {
  return SetArraySzByTD(TDInBlock(block, offset), n, hp, count);
}

extern "C" MgErr NumericArrayResize(int32 code, int32 n, UHandle *hp, int32 count) {
  const int32 c = code & 0xFF;
  if (c == 0 || c > 30) {
    KX_ASSERT("NumericArrayResize: not a numeric type code");
    return mgArgErr;
  }
  return SetArraySzByTD(TDTableEntry(c), n, hp, count);
}

extern "C" MgErr SetArraySzAndInflateNewElt(const ConstTDPtr *block, int32 offset, int32 n, UHandle *hp,
                                            int32 count) {
  HandleSlot slot(hp);
  hp = slot.get();
  ConstTDPtr elem = TDInBlock(block, offset);
  const int32 old = std::max(HeldCount(*hp, n), 0);
  MgErr err = SetArraySzByTD(elem, n, hp, count);
  if (err) return err;
  const int32 esize = DataSize(elem);
  const int32 header = ArrHeader(elem, n);
  for (int32 i = old; i < count; ++i) {
    err = InflateDefData(elem, **hp + header + i * esize);
    if (err) return err;
  }
  return mgNoErr;
}

MgErr ArrayResizeTo(ConstTDPtr elem, int32 n, UHandle *hp, const int32 *sizes) {
  HandleSlot slot(hp);
  hp = slot.get();
  const int32 count = sizes ? NArrayElts(n, sizes) : 0;
  if (count < 0) return mFullErr;
  MgErr err = SetArraySzByTD(elem, n, hp, count);
  if (err) return err;
  StoreSizes(*hp, n, sizes);
  return mgNoErr;
}

extern "C" MgErr ArrayResize(ConstTDPtr elem, int32 n, UHandle *hp, int32 **sizes) {
  return ArrayResizeTo(elem, n, hp, SourceSizes(sizes));
}

extern "C" MgErr ArrayResize2(ConstTDPtr elem, int32 n, UHandle *hp, int32 **a, int32 **b) {
  std::vector<int32> buf;
  return ArrayResizeTo(elem, n, hp, SmallerSizes(n, a, b, buf));
}

extern "C" MgErr VectorResize(ConstTDPtr elem, UHandle *hp, int32 **count) {
  HandleSlot slot(hp);
  hp = slot.get();
  const int32 c = SourceCount(count);
  MgErr err = SetArraySzByTD(elem, 1, hp, c);
  if (err) return err;
  // -1 is sized as 0 and must not be left as a size no count can be had of.
  St32(**hp, std::max(c, 0));
  return mgNoErr;
}

extern "C" MgErr VectorResize2(ConstTDPtr elem, UHandle *hp, int32 **a, int32 **b) {
  return VectorResize(elem, hp, SmallerCount(a, b));
}

extern "C" MgErr ArrayResize_Old(const ConstTDPtr *block, int32 offset, int32 n, UHandle *hp, int32 **sizes) {
  return ArrayResize(TDInBlock(block, offset), n, hp, sizes);
}
extern "C" MgErr ArrayResize2_Old(const ConstTDPtr *block, int32 offset, int32 n, UHandle *hp, int32 **a,
                                  int32 **b) {
  return ArrayResize2(TDInBlock(block, offset), n, hp, a, b);
}
extern "C" MgErr VectorResize_Old(const ConstTDPtr *block, int32 offset, UHandle *hp, int32 **count) {
  return VectorResize(TDInBlock(block, offset), hp, count);
}
extern "C" MgErr VectorResize2_Old(const ConstTDPtr *block, int32 offset, UHandle *hp, int32 **a, int32 **b) {
  return VectorResize2(TDInBlock(block, offset), hp, a, b);
}

extern "C" MgErr FlatHandleResize(int32 esize, int32 header, UHandle *hp, int32 count) {
  HandleSlot slot(hp);
  hp = slot.get();
  if (count == -1) count = 0;
  if (header < 0) return mgArgErr;
  const int32 size = FlatBytes(esize, header, count);
  if (size < 0) return mFullErr;
  return SizeFlatHandle(hp, size);
}

namespace {
MgErr FlatVectorResizeTo(int32 esize, int32 header, UHandle *hp, int32 count) {
  HandleSlot slot(hp);
  hp = slot.get();
  if (!HeaderHoldsSizes(header, 1)) return mgArgErr;
  const int32 size = FlatBytes(esize, header, count);
  if (size < 0) return mFullErr;
  if (!*hp || Ld32(**hp) != count) {
    MgErr err = SizeFlatHandle(hp, size);
    if (err) return err;
  }
  St32(**hp, count);
  return mgNoErr;
}
}  // namespace

extern "C" MgErr FlatVectorResize(int32 esize, int32 header, UHandle *hp, int32 **count) {
  return FlatVectorResizeTo(esize, header, hp, SourceCount(count));
}

extern "C" MgErr FlatVectorResize2(int32 esize, int32 header, UHandle *hp, int32 **a, int32 **b) {
  return FlatVectorResize(esize, header, hp, SmallerCount(a, b));
}

namespace {
MgErr FlatArrayResizeTo(int32 esize, int32 header, int32 n, UHandle *hp, const int32 *sizes) {
  HandleSlot slot(hp);
  hp = slot.get();
  if (!HeaderHoldsSizes(header, n)) return mgArgErr;
  const int32 count = sizes ? NArrayElts(n, sizes) : 0;
  const int32 size = FlatBytes(esize, header, count);
  if (size < 0) return mFullErr;
  if (!*hp || NArrayElts(n, reinterpret_cast<const int32 *>(**hp)) != count) {
    MgErr err = SizeFlatHandle(hp, size);
    if (err) return err;
  }
  StoreSizes(*hp, n, sizes);
  return mgNoErr;
}
}  // namespace

extern "C" MgErr FlatArrayResize(int32 esize, int32 header, int32 n, UHandle *hp, int32 **sizes) {
  return FlatArrayResizeTo(esize, header, n, hp, SourceSizes(sizes));
}

extern "C" MgErr FlatArrayResize2(int32 esize, int32 header, int32 n, UHandle *hp, int32 **a, int32 **b) {
  std::vector<int32> buf;
  return FlatArrayResizeTo(esize, header, n, hp, SmallerSizes(n, a, b, buf));
}

extern "C" MgErr LStrResize(LStrHandle *hp, int32 count) {
  return FlatVectorResizeTo(1, 4, reinterpret_cast<UHandle *>(hp), count);
}
