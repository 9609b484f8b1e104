// Type cast: the bytes of a datum, in standard (big-endian) order, read as
// data of another type. The source is first written into an intermediate
// long string, which is then read as the destination. The intermediate is
// the destination string itself when the destination is a string, and the
// source string itself when the source is one; otherwise it is made here and
// disposed on every exit.
//
// The intermediate is sized from the datum it holds (a string inside a
// cluster takes its own length), so that no source can write past it.
#include <algorithm>
#include <vector>

#include "datawalk.h"
#include "kxdata.h"
#include "kxrtarrays.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgnumbers.h"

using namespace kxdata;

namespace {

constexpr int32 kCastOldBool = 1;
// The result when the bytes ran out while reading an element.
constexpr MgErr kCastShort = 1;

// Kinds whose bytes are copied as they stand and then reversed to
// big-endian order; every other kind goes through its flattened form.
bool IsSimple(int32 code) {
  switch (code) {
    case kTDI8: case kTDI16: case kTDI32: case kTDU8: case kTDU16: case kTDU32: case kTDF32:
    case kTDEnum8: case kTDEnum16: case kTDEnum32: case kTDF32Unit: case kTDBool: case kTDRefnum:
      return true;
    default:
      return false;
  }
}

// Types a cast can write and read: nothing without a flattened form
// (sub-strings, views, functions) and no arrays of arrays. A view is taken
// only as the source itself.
bool Castable(ConstTDPtr td, bool top, bool source, int depth = 0) {
  if (depth > kTDMaxDepth) return false;
  td = Strip(td);
  switch (TDCode(td)) {
    case kTDSubString: case kTDFunction:
      return false;
    case kTDArrayView:
      if (!(top && source) || Dims(td) < 1) return false;
      [[fallthrough]];
    case kTDArray: {
      ConstTDPtr e = Strip(TDArrayElem(td));
      if (TDCode(e) == kTDArray || TDCode(e) == kTDArrayView) return false;
      return Castable(e, false, source, depth + 1);
    }
    case kTDCluster: case kTDUnion: {
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e))
        if (!Castable(e, false, source, depth + 1)) return false;
      return true;
    }
    default:
      return true;
  }
}

// The elements of a source: an array's (all of its dimensions), a view's
// first dimension, or the datum itself.
struct Elements {
  ConstTDPtr elem = nullptr;
  const uInt8 *first = nullptr;
  int32 count = 0, stride = 0;
  bool array = false;
  const uInt8 *At(int32 i) const { return first + int64_t(i) * stride; }
};

MgErr SourceElements(ConstTDPtr st, const void *src, Elements *out) {
  const int32 code = TDCode(st);
  if (code == kTDArray) {
    UHandle h = static_cast<UHandle>(const_cast<void *>(src));
    out->array = true;
    out->elem = Strip(TDArrayElem(st));
    out->stride = DataSize(out->elem);
    if (!h) return mgNoErr;
    const int32 n = Dims(st);
    out->count = NArrayElts(n, reinterpret_cast<const int32 *>(*h));
    if (out->count < 0) return mFullErr;
    const int32 header = ArrHeader(out->elem, n);
    if (DSGetHandleSize(h) < header + int64_t(out->count) * out->stride) {
      KX_ASSERT("TypeCast: source array shorter than its sizes");
      return mgArgErr;
    }
    out->first = *h + header;
    return mgNoErr;
  }
  if (code == kTDArrayView) {
    out->array = true;
    out->elem = Strip(TDArrayElem(st));
    out->first = static_cast<const uInt8 *>(LdPtr(src));
    out->count = out->first ? std::max(Ld32(static_cast<const uInt8 *>(src) + kSubArrayHeader), 0) : 0;
    out->stride = Ld32(static_cast<const uInt8 *>(src) + kSubArrayHeader + 4);
    return mgNoErr;
  }
  out->elem = st;
  out->first = static_cast<const uInt8 *>(src);
  out->count = 1;
  out->stride = DataSize(st);
  return mgNoErr;
}

// Makes the intermediate hold `bytes` bytes after its length word.
MgErr SizeIntermediate(LStrHandle *s, int64_t bytes) {
  if (bytes < 0 || bytes >= 0x40000000) return mFullErr;
  const int32 size = int32(bytes) + 4;
  if (*s) return DSSetHSzClr(reinterpret_cast<UHandle>(*s), size);
  *s = reinterpret_cast<LStrHandle>(DSNewHandle(size));
  return *s ? mgNoErr : mFullErr;
}

// Stage 1: the source in big-endian order into s.
MgErr WriteSource(const Elements &src, bool oldBool, int32 opt, LStrHandle *s) {
  const int32 code = TDCode(src.elem);
  if (IsSimple(code)) {
    const bool packed = code == kTDBool && oldBool;
    const int32 size = packed ? 2 : DataSize(src.elem);
    if (src.count < 0 || !ArrayBytesInBound(src.count, size)) return mFullErr;
    if (MgErr err = SizeIntermediate(s, int64_t(size) * src.count)) return err;
    uInt8 *out = (**s)->str;
    int32 bytes = size * src.count;
    if (packed && !src.array) {
      St16(out, *src.first ? int16(0x8000) : 0);
    } else if (packed) {
      // Sixteen booleans to a word, the first in bit 15.
      const int32 words = (src.count + 15) >> 4;
      for (int32 w = 0; w < words; ++w) {
        uInt16 v = 0;
        for (int32 b = 0; b < 16 && 16 * w + b < src.count; ++b)
          if (*src.At(16 * w + b)) v |= uInt16(0x8000u >> b);
        std::memcpy(out + 2 * w, &v, 2);
      }
      bytes = 2 * words;
    } else if (src.stride == size) {
      MoveBlock(src.first, out, bytes);
    } else {
      for (int32 i = 0; i < src.count; ++i) MoveBlock(src.At(i), out + i * size, size);
    }
    (**s)->cnt = bytes;
    if (size == 4)
      for (int32 i = 0; i < bytes; i += 4) RevBL(out + i);
    else if (size == 2)
      for (int32 i = 0; i + 1 < bytes; i += 2) SwapBW(out + i);
    return mgNoErr;
  }
  int64_t total = 0;
  for (int32 i = 0; i < src.count && total < 0x40000000; ++i) total += FlatSizeOpt(src.elem, src.At(i), opt);
  if (MgErr err = SizeIntermediate(s, total)) return err;
  uInt8 *out = (**s)->str;
  for (int32 i = 0; i < src.count; ++i) {
    UPtr end = FlattenDataOpt(out, src.elem, src.At(i), opt);
    // A union whose selector names no alternative writes nothing for itself.
    out = end ? end : out + FlatSizeOpt(src.elem, src.At(i), opt);
  }
  (**s)->cnt = int32(total);
  return mgNoErr;
}

// An enumeration holds no value at or above its item count.
void ClampEnum(ConstTDPtr e, uInt8 *value) {
  const int32 size = NumSize(TDCode(e));
  const uInt32 items = uInt32(std::max<int32>(TDCount(e), 1));
  uInt32 v = 0;
  std::memcpy(&v, value, size);
  if (v >= items) {
    v = items - 1;
    std::memcpy(value, &v, size);
  }
}

// The datum's empty value, its handles freed.
MgErr Empty(ConstTDPtr td, void *d) {
  if (!HasHandles(td)) {
    ClearMem(d, DataSize(td));
    return mgNoErr;
  }
  DeflateData(td, d, static_cast<uInt8 *>(d) + DataSize(td));
  return InflateDefData(td, d);
}

// Stage 2 for the simple kinds.
MgErr ReadSimple(ConstTDPtr de, bool array, void *dst, const uInt8 *bytes, int32 n, bool oldBool) {
  const int32 code = TDCode(de);
  const bool packed = code == kTDBool && oldBool;
  // Packed booleans come in whole words: the byte after an odd count is
  // read as 0.
  const int32 avail = n;
  if (packed) n = (n + 1) & ~1;
  auto byteAt = [&](int32 i) -> uInt8 { return bytes && i < avail ? bytes[i] : 0; };
  if (!array) {
    if (packed) {
      *static_cast<uInt8 *>(dst) = (byteAt(0) & 0x80) ? 1 : 0;
      return mgNoErr;
    }
    const int32 size = DataSize(de);
    uInt8 *d = static_cast<uInt8 *>(dst);
    if (n < size) ClearMem(d, size);
    MoveBlock(bytes, d, std::min(n, size));
    if (size == 4) RevBL(d);
    else if (size == 2) SwapBW(d);
    if (IsEnumCode(code)) ClampEnum(de, d);
    return mgNoErr;
  }
  UHandle h = static_cast<UHandle>(dst);
  if (packed) {
    // Each byte holds eight booleans, the first in its top bit.
    if (n >= 0x40000000 / 8) return mFullErr;
    const int32 count = n * 8;
    if (MgErr err = SetArraySzByTD(de, 1, &h, count)) return err;
    St32(*h, count);
    uInt8 *e = *h + ArrHeader(de, 1);
    for (int32 i = 0; i < count; ++i) e[i] = (byteAt(i >> 3) & (0x80u >> (i & 7))) ? 1 : 0;
    return mgNoErr;
  }
  const int32 size = DataSize(de);
  const int32 header = ArrHeader(de, 1);
  // Whole elements only: trailing bytes are ignored.
  if (MgErr err = DSSetHandleSize(h, header + n)) return err;
  const int32 count = n / size;
  MoveBlock(bytes, *h + header, n);
  St32(*h, count);
  for (int32 i = 0; i < count; ++i) {
    uInt8 *e = *h + header + i * size;
    if (size == 4) RevBL(e);
    else if (size == 2) SwapBW(e);
    if (IsEnumCode(code)) ClampEnum(de, e);
  }
  return mgNoErr;
}

// Stage 2 for the other kinds: the elements are read from their flattened
// form while elements and bytes remain. A read that runs out of bytes gives
// 1, and what it could not fill is left empty.
MgErr ReadFlat(ConstTDPtr de, bool array, void *dst, LStrHandle s, int32 n, int32 opt) {
  UHandle sh = reinterpret_cast<UHandle>(s);
  const int32 flatMin = FlatSizeOpt(de, nullptr, opt);
  if (!array) {
    if (flatMin > n)
      if (MgErr err = Empty(de, dst)) return err;
    const int32 used = UnFlattenData(sh, 4, de, dst, n, opt);
    if (used <= n) return mgNoErr;
    if (MgErr err = Empty(de, dst)) return err;
    return kCastShort;
  }
  UHandle h = static_cast<UHandle>(dst);
  const int32 count = flatMin > 0 ? n / flatMin : 0;
  if (MgErr err = SetArraySzByTD(de, 1, &h, count)) return err;
  St32(*h, count);
  const int32 esize = DataSize(de), header = ArrHeader(de, 1);
  int32 offset = 0, i = 0;
  MgErr result = mgNoErr;
  for (; i < count && offset < n; ++i) {
    const int32 used = UnFlattenData(sh, 4 + offset, de, *h + header + i * esize, n - offset, opt);
    if (used > n - offset) {
      result = kCastShort;
      break;
    }
    offset += used;
  }
  for (; i < count; ++i)
    if (MgErr err = Empty(de, *h + header + i * esize)) return err;
  return result;
}

MgErr Cast(ConstTDPtr st, ConstTDPtr dt, const void *src, void *dst, int32 flags) {
  st = Strip(st);
  dt = Strip(dt);
  if (!Castable(st, true, true) || !Castable(dt, true, false)) return mgArgErr;
  const bool oldBool = (flags & kCastOldBool) != 0;
  const int32 opt = oldBool ? kDataOldForm : 0;
  const int32 dcode = TDCode(dt);
  const bool dstArray = dcode == kTDArray;
  if ((IsStringCode(dcode) || dstArray) && !dst) {
    KX_ASSERT("TypeCast: no destination handle");
    return mgArgErr;
  }
  if (dstArray && Dims(dt) != 1) return mgArgErr;
  // Stage 1.
  LStrHandle s = nullptr;
  bool made = false;
  if (IsStringCode(TDCode(st))) {
    s = static_cast<LStrHandle>(const_cast<void *>(src));
  } else {
    Elements elems;
    if (MgErr err = SourceElements(st, src, &elems)) return err;
    if (IsStringCode(dcode)) s = static_cast<LStrHandle>(dst);
    made = !s;
    if (MgErr err = WriteSource(elems, oldBool, opt, &s)) {
      if (made && s) DSDisposeHandle(reinterpret_cast<UHandle>(s));
      return err;
    }
  }
  // Stage 2: the count is trusted only as far as the handle reaches.
  int32 n = 0;
  if (s) n = std::clamp((*s)->cnt, 0, std::max(DSGetHandleSize(reinterpret_cast<UHandle>(s)) - 4, 0));
  MgErr err = mgNoErr;
  if (IsStringCode(dcode)) {
    LStrHandle d = static_cast<LStrHandle>(dst);
    if (s != d) err = CopyString(s, &d);
  } else {
    ConstTDPtr de = dstArray ? Strip(TDArrayElem(dt)) : dt;
    if (IsSimple(TDCode(de)))
      err = ReadSimple(de, dstArray, dst, s ? (*s)->str : nullptr, n, oldBool);
    else
      err = ReadFlat(de, dstArray, dst, s, n, opt);
  }
  if (made) DSDisposeHandle(reinterpret_cast<UHandle>(s));
  return err;
}

}  // namespace

extern "C" MgErr TypeCast(const ConstTDPtr *srcBlock, int32 srcOffset, const ConstTDPtr *dstBlock, int32 dstOffset,
                          const void *src, void *dst, int32 flags) {
  return Cast(TDInBlock(srcBlock, srcOffset), TDInBlock(dstBlock, dstOffset), src, dst, flags);
}

extern "C" MgErr TypeCastConvert(const ConstTDPtr *srcBlock, int32 srcOffset, const ConstTDPtr *dstBlock,
                                 int32 dstOffset, const void *src, void *dst, int32 flags) {
  return Cast(TDInBlock(srcBlock, srcOffset), TDInBlock(dstBlock, dstOffset), src, dst,
              (flags & 0x400000) ? kCastOldBool : 0);
}
