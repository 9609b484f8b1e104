// Type casts of outside bytes: a string of arbitrary bytes cast into a
// destination type generated from the input, the result cast back to a
// string and again into the type (the second round must reproduce the
// first), and into a second generated type.
//
// Input: a flag byte (bit 0 the older boolean layout), the generator's bytes
// for the two types (as many as it takes), then the source bytes.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxrtarrays.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "x87check.h"

namespace {

using Bytes = std::vector<uInt8>;

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "typecast_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

struct Input {
  const uint8_t *p;
  size_t left;
  uInt8 Next() {
    if (!left) return 0;
    --left;
    return *p++;
  }
};

void Put16(Bytes &b, size_t at, int32 v) { kx::TDPut16(b.data() + at, v); }
void Fix(Bytes &b) { Put16(b, 0, int32(b.size())); }

// A descriptor of the kinds a cast meets: numbers, enumerations, booleans,
// strings, paths, refnums, clusters and one-dimensional arrays.
Bytes Generate(Input &in, int depth) {
  const int kinds = depth < 3 ? 10 : 8;
  switch (in.Next() % kinds) {
    case 0: case 1: return {4, 0, uInt8(in.Next() % 14 + 1), 0};
    case 2: {
      Bytes b = {0, 0, uInt8(kTDEnum8 + in.Next() % 3), 0, 0, 0};
      const int32 items = in.Next() % 6 + 1;
      Put16(b, 4, items);
      for (int32 i = 0; i < items; ++i) b.insert(b.end(), {1, uInt8('a' + i)});
      if (b.size() & 1) b.push_back(0);
      Fix(b);
      return b;
    }
    case 3: return {4, 0, kTDBool, 0};
    case 4: return {4, 0, kTDBool16, 0};
    case 5: {
      static const uInt8 codes[] = {kTDString, kTDByteStr, kTDByteStr37};
      return {8, 0, codes[in.Next() % 3], 0, 0xFF, 0xFF, 0xFF, 0xFF};
    }
    case 6: return {8, 0, kTDPath, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    case 7: return {6, 0, kTDRefnum, 0, 0, 0};
    case 8: {
      Bytes b = {0, 0, kTDCluster, 0, 0, 0};
      const int32 n = in.Next() % 4 + 1;
      Put16(b, 4, n);
      for (int32 i = 0; i < n; ++i) {
        Bytes e = Generate(in, depth + 1);
        b.insert(b.end(), e.begin(), e.end());
      }
      Fix(b);
      return b;
    }
    default: {
      Bytes e = Generate(in, depth + 1);
      if (e[2] == kTDArray) return e;  // arrays hold no arrays
      Bytes b = {0, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
      b.insert(b.end(), e.begin(), e.end());
      Fix(b);
      return b;
    }
  }
}

// A datum of a type with its empty default, freed at the end.
struct Datum {
  Bytes td;
  Bytes mem;
  explicit Datum(Bytes t) : td(std::move(t)), mem(DataSize(td.data()) + 8, 0) {
    Check(InflateDefData(td.data(), mem.data()) == mgNoErr);
  }
  ~Datum() { DeflateData(td.data(), mem.data(), mem.data() + DataSize(td.data())); }
  // What a cast takes: the handle of a string or array, else the address.
  void *Arg() {
    const int32 code = TDCode(TDStripNames(td.data()));
    const bool handle = code == kTDString || code == kTDByteStr || code == kTDByteStr37 || code == kTDArray;
    if (!handle) return mem.data();
    void *h;
    std::memcpy(&h, mem.data(), sizeof h);
    return h;
  }
};

MgErr Cast(const Bytes &from, const void *src, const Bytes &to, void *dst, int32 flags) {
  ConstTDPtr a = from.data(), b = to.data();
  return TypeCast(&a, 0, &b, 0, src, dst, flags);
}

// An array of elements whose flattened size depends on their data is read
// back with as many elements as the bytes could hold at the least, so only
// other types come back unchanged from a second round.
bool RoundTrips(ConstTDPtr td) {
  td = TDStripNames(td);
  switch (TDCode(td)) {
    case kTDArray: {
      ConstTDPtr e = TDArrayElem(td);
      return DataIsFixedSize(e) && FlatSizeOpt(e, nullptr, 0) > 0 && RoundTrips(e);
    }
    case kTDCluster: {
      ConstTDPtr e = td + 6;
      for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e))
        if (!RoundTrips(e)) return false;
      return true;
    }
    default:
      return true;
  }
}

Bytes StrBytes(LStrHandle s) { return Bytes((*s)->str, (*s)->str + (*s)->cnt); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing(1);
  if (size < 2 || size > (1 << 16)) return 0;
  kx::ClearRaisedFailures();
  const int32 flags = data[0] & 1;
  Input in{data + 1, size - 1};
  const Bytes dstTD = Generate(in, 0), otherTD = Generate(in, 0);
  if (CheckTDSaneSized(dstTD.data(), int32(dstTD.size())) & ~kTDSaneTolerated) return 0;
  if (CheckTDSaneSized(otherTD.data(), int32(otherTD.size())) & ~kTDSaneTolerated) return 0;
  const Bytes strTD = {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};

  // The source: exactly the remaining bytes, so that a read past them shows.
  LStrHandle src = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + in.left)));
  (*src)->cnt = int32(in.left);
  if (in.left) std::memcpy((*src)->str, in.p, in.left);

  Datum first(dstTD);
  const MgErr err = Cast(strTD, src, dstTD, first.Arg(), flags);
  Check(err == mgNoErr || err == 1 || err == mFullErr);
  if (err != mFullErr && RoundTrips(dstTD.data())) {
    // Back to a string, into the type again and back: the second round
    // gives the bytes of the first.
    LStrHandle once = reinterpret_cast<LStrHandle>(DSNewHClr(4));
    Check(Cast(dstTD, first.Arg(), strTD, once, flags) == mgNoErr);
    Datum second(dstTD);
    const MgErr again = Cast(strTD, once, dstTD, second.Arg(), flags);
    Check(again == mgNoErr);
    LStrHandle twice = reinterpret_cast<LStrHandle>(DSNewHClr(4));
    Check(Cast(dstTD, second.Arg(), strTD, twice, flags) == mgNoErr);
    Check(StrBytes(once) == StrBytes(twice));
    Check(CompareData(dstTD.data(), first.mem.data(), second.mem.data()) == 0);
    DSDisposeHandle(reinterpret_cast<UHandle>(once));
    DSDisposeHandle(reinterpret_cast<UHandle>(twice));
  }
  if (err != mFullErr) {
    // Into another type.
    Datum other(otherTD);
    const MgErr o = Cast(dstTD, first.Arg(), otherTD, other.Arg(), flags);
    Check(o == mgNoErr || o == 1 || o == mFullErr);
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(src));
  CheckX87Clean();
  return 0;
}
