// Variants from outside into engine data: a VARIANT (a scalar, a text or a
// safe array of any element type, dimension count and lower bounds) built
// from the input, converted into an engine type generated from the input,
// and what arrives converted back. Every BSTR, array and task block made
// is freed again, and conversions answer success or a failed HRESULT.
//
// Input: the generator's bytes for the type, then the variant's.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxolevar.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "x87check.h"

using namespace kxplat;

namespace {

using Bytes = std::vector<uInt8>;

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "olevar_fuzz: check at line %d failed\n", line);
  abort();
}
// A macro, so that __LINE__ names the failing check's own line and not a line in CheckAt.
#define Check(ok) CheckAt((ok), __LINE__)

struct Input {
  const uint8_t *p;
  size_t left;
  // Once the input is used up this yields 0 for ever, so generation still ends: Generate then
  // picks kind 0, a plain number with code 1, and MakeArray makes one dimension of no elements.
  uInt8 Next() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  int32 Next32() {
    int32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Next();
    return v;
  }
};

// Stores the finished length in the descriptor's first 16 bits, so it has to run after the last
// insert.
void Fix(Bytes &b) { kx::TDPut16(b.data(), int32(b.size())); }

// Numbers, enumerations, Booleans, strings, paths, variants, automation
// refnums, clusters and arrays of up to three dimensions.
Bytes Generate(Input &in, int depth) {
  // From depth 3 on the cluster and array cases are out of reach, which bounds the recursion:
  // containers occur at depths 0 to 2, and what they hold at depth 3 is a leaf.
  const int kinds = depth < 3 ? 10 : 8;
  switch (in.Next() % kinds) {
    case 0: case 1: return {4, 0, uInt8(in.Next() % 14 + 1), 0};
    case 2: return {6, 0, uInt8(kTDEnum8 + in.Next() % 3), 0, 1, 0, 1, 'a'};
    case 3: return {4, 0, kTDBool, 0};
    case 4: return {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    case 5: return {6, 0, kTDExtKind, 0, 1, 0};
    case 6: return {6, 0, kTDRefnum, 0, uInt8(kRefAutomation), 0};
    case 7: return {4, 0, kTDVoid, 0};
    case 8: {
      Bytes b = {0, 0, kTDCluster, 0, 0, 0};
      const int32 n = in.Next() % 4 + 1;
      kx::TDPut16(b.data() + 4, n);
      for (int32 i = 0; i < n; ++i) {
        Bytes e = Generate(in, depth + 1);
        b.insert(b.end(), e.begin(), e.end());
      }
      Fix(b);
      return b;
    }
    default: {
      Bytes e = Generate(in, depth + 1);
      // An element that is itself an array is returned unwrapped, so an array never directly holds
      // an array; one inside a cluster element is still possible.
      if (e[2] == kTDArray) return e;
      const uInt8 dims = uInt8(in.Next() % 3 + 1);
      Bytes b = {0, 0, kTDArray, 0, dims, 0};
      // Four bytes for each dimension come before the element's descriptor. Two dimensions over a
      // 4-byte number give 6 + 8 + 4 = 18 bytes, the length Fix stores.
      for (int i = 0; i < dims; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
      b.insert(b.end(), e.begin(), e.end());
      Fix(b);
      return b;
    }
  }
}

const VARTYPE kScalars[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_ERROR, VT_BOOL, VT_I1,
                            VT_UI1, VT_UI2, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_BSTR, VT_DISPATCH};
const VARTYPE kElements[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_R4,
                             VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_BSTR, VT_VARIANT, VT_DISPATCH};

BSTR MakeText(Input &in) {
  const uInt32 n = in.Next() % 24;
  BSTR s = SysAllocStringLen(nullptr, n);
  // Units run from 0 to 0x1FF, so a text can hold embedded zeros and characters that don't fit in
  // one byte.
  for (uInt32 i = 0; i < n; ++i) s[i] = OLECHAR(in.Next() | (in.Next() & 1 ? 0x100 : 0));
  return s;
}

void MakeScalar(Input &in, VARIANT *v, int depth);

SAFEARRAY *MakeArray(Input &in, VARTYPE *elemVt, int depth) {
  *elemVt = kElements[in.Next() % (sizeof kElements / sizeof kElements[0])];
  const uInt32 dims = in.Next() % 3 + 1;
  SAFEARRAYBOUND bounds[3];
  uInt32 total = 1;
  for (uInt32 d = 0; d < dims; ++d) {
    // Any dimension of 0 makes the total 0 and no slot is filled; the largest array has 4 * 4 * 4
    // = 64 elements. Lower bounds run from -128 to 127.
    bounds[d].cElements = in.Next() % 5;
    bounds[d].lLbound = int32(int8_t(in.Next()));
    total *= bounds[d].cElements;
  }
  SAFEARRAY *a = SafeArrayCreate(*elemVt, dims, bounds);
  Check(a != nullptr);
  auto *slot = static_cast<uInt8 *>(a->pvData);
  for (uInt32 i = 0; i < total; ++i, slot += a->cbElements) {
    if (*elemVt == VT_BSTR) {
      // The slot takes over the BSTR itself, so it is freed together with the array.
      BSTR s = MakeText(in);
      std::memcpy(slot, &s, sizeof s);
    } else if (*elemVt == VT_VARIANT) {
      // The slot is built in place, one level deeper, so that the depth limit in MakeScalar ends
      // the nesting.
      MakeScalar(in, reinterpret_cast<VARIANT *>(slot), depth + 1);
    } else if (*elemVt != VT_DISPATCH) {
      // Dispatch slots are passed over, because input bytes there would be taken for an interface
      // pointer.
      for (uInt32 k = 0; k < a->cbElements; ++k) slot[k] = in.Next();
    }
  }
  return a;
}

void MakeScalar(Input &in, VARIANT *v, int depth) {
  VariantInit(v);
  const uInt8 pick = in.Next();
  // Arrays are made at depths 0 and 1 only. At depth 2 a multiple of 5 falls through to the scalar
  // table: 5 gives VT_R8.
  if (pick % 5 == 0 && depth < 2) {
    VARTYPE e;
    v->parray = MakeArray(in, &e, depth);
    v->vt = VT_ARRAY | e;
    return;
  }
  v->vt = kScalars[pick % (sizeof kScalars / sizeof kScalars[0])];
  if (v->vt == VT_BSTR)
    v->bstrVal = MakeText(in);
  else if (v->vt != VT_DISPATCH)
    for (int k = 0; k < 8; ++k) v->raw[k] = in.Next();
}

struct Datum {
  Bytes td;
  Bytes mem;
  // td must stay declared before mem, since mem's size is worked out from the descriptor already
  // moved into td.
  explicit Datum(Bytes t) : td(std::move(t)), mem(DataSize(td.data()) + 8, 0) {
    Check(InflateDefData(td.data(), mem.data()) == mgNoErr);
  }
  ~Datum() {
    // Runs before DeflateData, while the data that leads to the variants is still intact.
    ClearVariantsInData(td.data(), mem.data());
    DeflateData(td.data(), mem.data(), mem.data() + DataSize(td.data()));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing(1);
  if (size < 2 || size > (1 << 14)) return 0;
  kx::ClearRaisedFailures();
  // Taken before the first variant or datum exists, so that the comparison at the end counts only
  // what this run made.
  const int bstrs = LiveBstrCount(), arrays = LiveSafeArrayCount(), blocks = TaskMemLiveBlocks();
  Input in{data, size};
  const Bytes td = Generate(in, 0);
  // Leaves before src is built, so there is nothing to free on this path.
  if (CheckTDSaneSized(td.data(), int32(td.size())) & ~kTDSaneTolerated) return 0;
  VARIANT src;
  MakeScalar(in, &src, 0);
  {
    // The inner block ends d's life before the live counts are compared; in the outer scope its
    // contents would count as leaks.
    Datum d(td);
    const HRESULT hr = ConvertToKXDataTD(&src, d.mem.data(), td.data());
    // Positive success codes such as S_FALSE fail this check too.
    Check(hr == S_OK || hr < 0);
    if (hr == S_OK) {
      VARIANT back;
      VariantInit(&back);
      const HRESULT b = KXDataToVariant(d.mem.data(), td.data(), &back);
      Check(b == S_OK || b < 0);
      uInt8 text[256];
      VariantToDisplayText(&back, text);
      VariantClear(&back);
    }
    // The same variant by reference, as an optional argument.
    VARIANT ref;
    VariantInit(&ref);
    if (MakeByRefVariant(&ref, &src, VT_BYREF | VT_VARIANT) == S_OK) ClearArgVariant(&ref);
  }
  // src is cleared only now because ref pointed at it; this also shows that clearing ref left src
  // fit to be cleared.
  Check(VariantClear(&src) == S_OK);
  Check(LiveBstrCount() == bstrs && LiveSafeArrayCount() == arrays && TaskMemLiveBlocks() == blocks);
  CheckX87Clean();
  return 0;
}
