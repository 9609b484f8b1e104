// The terminal type adapters of the control terminals: what a destination
// takes of a source type, as one decision per table entry.
#include "kxctrlop.h"
#include "kxdatatype.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgnumbers.h"

namespace {

// Codes 1 to 30 pass. The code 0 that TypeAdaptDecide uses for a missing source fails, so each
// numeric entry refuses a null source.
bool IsNumeric(int32 code) { return code >= 1 && code <= 30; }
bool IsComplex(int32 code) { return IsNumeric(code) && NumClass(static_cast<NumType>(code)) == kNumClassComplex; }

}  // namespace

TypeAdaptDecision TypeAdaptDecide(int32 entry, const uInt8 *source) {
  ConstTDPtr td = source ? TDStripNames(source) : nullptr;
  const int32 code = td ? TDCode(td) : 0;
  // The count is read only from a descriptor of at least 6 bytes; a shorter one counts 0 and so
  // fails the tests on dimensions and on refnums.
  const int32 n = td && TDSize(td) >= 6 ? TDCount(td) : 0;
  switch (entry) {
    case kAdaptCopy:
      return {true, 0, 0};
    case kAdaptNumeric:
      return {IsNumeric(code), 0, 0};
    case kAdaptReal:
      return {IsNumeric(code) && !IsComplex(code), 0, 0};
    case kAdaptRealNot64:
      if (IsNumeric(code) && !IsComplex(code) && code <= 24) return {true, 0, 0};
      return {false, 0, code >= 25 && code <= 30 ? 0x800 : 0};
    case kAdapt1DArray:
    case kAdapt2DArray: {
      const int32 dims = entry == kAdapt1DArray ? 1 : 2;
      if (code == kTDArray && n == dims) return {true, 0, 0};
      // A 2D array offered to kAdapt1DArray gives {false, 1, 0x200}, and a cluster offered there
      // gives {false, 1, 0x100}.
      return {false, dims, code == kTDArray ? 0x200 : 0x100};
    }
    case kAdaptCluster:
      if (code == kTDCluster) return {true, 0, 0};
      return {false, -1, 0x100};
    case kAdaptRefnum:
      if (code == kTDRefnum && n == 2) return {true, 0, 0};
      return {false, 0, code == kTDRefnum && n == 0 ? 1 : 0x100};
    default:
      return {false, 0, 0};
  }
}

int32 CompareObjTypes(OHeap heapA, TypeID a, OHeap heapB, TypeID b) {
  ConstTDPtr ta = heapA ? TMGetTypeDesc(heapA, a) : nullptr;
  ConstTDPtr tb = heapB ? TMGetTypeDesc(heapB, b) : nullptr;
  if (!ta || !tb) return 0;
  // The test goes one way: a complex b against an a that is not complex answers 0x100 before
  // TDCompare is asked.
  if (IsComplex(TDCode(TDStripNames(tb))) && !IsComplex(TDCode(TDStripNames(ta)))) return 0x100;
  return TDCompare(ta, tb);
}

void NumSetTypeCode(uInt8 *td, int32 code) {
  if (!td || !IsNumeric(TDCode(td)) || !IsNumeric(code)) {
    DBAssert("typeadapt.cpp", __LINE__, "a numeric type code for a type that is no number");
    return;
  }
  // Bit 0x10 of the old code (and the flag byte) stay.
  td[2] = static_cast<uInt8>((code & ~0x10) | (TDCode(td) & 0x10));
}
