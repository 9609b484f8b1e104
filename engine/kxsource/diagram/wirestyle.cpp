// Wire appearance codes of data types (kxwirestyle.h).
#include "kxwirestyle.h"

namespace {

// Nested arrays and named wrappers are followed this deep at most: a
// descriptor from a file that nests further gets the plain code.
constexpr int kMaxDepth = 64;

int32 Style(ConstTDPtr td, int depth) {
  // A missing, too short or too deeply nested descriptor gets the plain code instead of an error.
  if (!td || depth > kMaxDepth || TDSize(td) < 4) return 0x100;
  const int32 code = TDCode(td);
  switch (code) {
    case kTDVoid: case kTDBool: case kTDRefnum:
      return 0x100 + code;
    case kTDString: case kTDPath: case kTDByteStr: case kTDByteStr37: case kTDSubString:
      return 0x200 + code;
    case kTDHandle: case kTDUnion:
      return 0x300 + code;
    case kTDArray: case kTDArrayView: {
      if (TDSize(td) < 6) return 0x100;
      const int32 dims = TDCount(td);
      // The dimensions and at least four bytes of element must fit, so two dimensions need 18
      // bytes.
      if (dims < 0 || 6 + 4 * dims + 4 > TDSize(td)) return 0x100;
      // Each dimension adds 0x100 to the element's code: a two-dimensional array of sound clusters
      // gives 0x351 + 0x200 = 0x551.
      return Style(TDArrayElem(td), depth + 1) + 0x100 * dims;
    }
    case kTDCluster: {
      if (TDSize(td) < 6) return 0x350;
      const int32 n = TDCount(td);
      ConstTDPtr e = td + 6;
      // Elements are walked by their own sizes. One that leaves the descriptor or has a code
      // outside 1 to 30 gives 0x350, while a cluster without elements gives 0x351.
      for (int32 i = 0; i < n; ++i) {
        if (e < td + 6 || e + 4 > td + TDSize(td) || TDSize(e) < 4) return 0x350;
        const int32 c = TDCode(e);
        if (c < 1 || c > 30) return 0x350;
        e += TDSize(e);
      }
      return 0x351;
    }
    case kTDFixedBlock: case kTDWrapper: case kTDVoidWrapper:
      return 0x100;
    case kTDExtKind:
      return 0x284;
    case kTDNamedType:
      if (TDSize(td) < 10 || TDNamedInner(td) + 4 > td + TDSize(td)) return 0x100;
      return Style(TDNamedInner(td), depth + 1);
    default:
      if (code >= 1 && code <= 30) return 0x100 + (code & ~0x10);
      return 0x100;
  }
}

}  // namespace

int32 GetTDWireStyle(ConstTDPtr td) { return Style(td, 0); }
