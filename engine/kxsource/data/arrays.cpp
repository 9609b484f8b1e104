// Array helpers of the execution engine: element counts with overflow
// checks, and sizing array handles by their element descriptor.
#include <cstdlib>

#include "datawalk.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "mgmemory.h"

using namespace kxdata;

extern "C" int32 NumSignificantBits(int32 v) {
  uInt32 a = v < 0 ? uInt32(0) - uInt32(v) : uInt32(v);
  int32 bits = 0;
  while (a) {
    ++bits;
    a >>= 1;
  }
  return bits;
}

// A product is kept only while the significant bits of the running product
// and the next factor add up to at most 30, so it always fits an int32.
extern "C" int32 NArrayElts(int32 n, const int32 *sizes) {
  int32 product = 1;
  for (int32 i = 0; i < n; ++i) {
    int32 s = Ld32(sizes + i);
    if (s < 0) return -1;
    if (NumSignificantBits(product) + NumSignificantBits(s) > 30) return -1;
    product *= s;
  }
  return product;
}

extern "C" int32 NBoolArrayWords(int32 n, const int32 *sizes) {
  if (n <= 0) return 0;
  int32 product = 1;
  for (int32 i = 0; i < n; ++i) {
    int32 s = Ld32(sizes + i);
    if (s < 0) return -1;
    if (i == n - 1) s = (s + 15) / 16;
    if (NumSignificantBits(product) + NumSignificantBits(s) > 30) return -1;
    product *= s;
  }
  return product;
}

extern "C" int32 NSubArrayElts(int32 n, const void *view) {
  const uInt8 *p = static_cast<const uInt8 *>(view) + sizeof(void *);
  int32 product = 1;
  for (int32 i = 0; i < n; ++i) {
    int32 s = Ld32(p + 8 * i);
    if (s < 0) return -1;
    if (NumSignificantBits(product) + NumSignificantBits(s) > 30) return -1;
    product *= s;
  }
  return product;
}

extern "C" MgErr SetArraySzByTD(ConstTDPtr elem, int32 n, UHandle *hp, int32 count) {
  elem = Strip(elem);
  if (TDCode(elem) == kTDArray) {
    KX_ASSERT("SetArraySzByTD: element is an array");
    return mgArgErr;
  }
  if (count == -1) count = 0;
  if (count < 0) return mFullErr;
  const int32 esize = DataSize(elem);
  if (esize > 0 && count >= 0x40000000 / esize) return mFullErr;
  const int32 header = ArrHeader(elem, n);
  const int32 size = header + count * esize;
  if (!*hp) {
    *hp = DSNewHClr(size);
    return *hp ? mgNoErr : mFullErr;
  }
  if (esize > 0 && HasHandles(elem)) {
    // Elements that fall off the end give up their handles first.
    const int32 have = (DSGetHandleSize(*hp) - header) / esize;
    for (int32 i = count; i < have; ++i) {
      uInt8 *e = **hp + header + i * esize;
      DeflateData(elem, e, e + esize);
    }
  }
  return DSSetHSzClr(*hp, size) ? mFullErr : mgNoErr;
}

extern "C" MgErr ArrayResize(ConstTDPtr elem, int32 n, UHandle *hp, const int32 *sizes) {
  int32 count = 0;
  if (sizes) {
    count = NArrayElts(n, sizes);
    // An overflowing product is refused rather than sized as empty.
    if (count < 0) return mFullErr;
    if (count == 0 && n > 0 && Ld32(sizes + n - 1) != 0) count = -1;
  }
  MgErr err = SetArraySzByTD(elem, n, hp, count);
  if (err) return err;
  for (int32 i = 0; i < n; ++i) St32(**hp + 4 * i, sizes ? Ld32(sizes + i) : 0);
  return mgNoErr;
}
