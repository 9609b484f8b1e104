// The type descriptor sanity check. Descriptors arrive from VI files, datalog
// files and the network, so before any walk uses one, this check proves that
// every nested descriptor, count, item list and name lies inside its parent
// and inside the bytes that hold it. A result with any bit other than
// kTDSaneTolerated means the descriptor must not be used.
#include "kxdatatype.h"
#include "kxtdinternal.h"

namespace {

using kx::TDGet16;
using kx::TDGet32;

struct Checker {
  int32 options;

  // `avail` is the room the parent leaves from p on.
  int32 Check(const uInt8 *p, int32 avail, bool top, int depth) const {
    if (depth > kTDMaxDepth) return kTDSaneCode;
    if (avail < 4) return kTDSaneSize;
    const int32 end = TDGet16(p);
    if (end < 4 || end > avail) return kTDSaneSize;
    const int32 code = p[2];
    int32 pos = 4, result = 0;
    auto need = [&](int32 n) { return n >= 0 && pos + n <= end; };
    // A nested descriptor at pos: checked, then stepped over.
    auto nested = [&](bool nestedTop) -> int32 {
      if (pos >= end) return kTDSaneSize;
      int32 r = Check(p + pos, end - pos, nestedTop, depth + 1);
      if (r & ~kTDSaneTolerated) return r;
      result |= r;
      pos += TDGet16(p + pos);
      return 0;
    };
    auto paddedPStr = [&]() -> bool {
      if (!need(1)) return false;
      int32 bytes = (p[pos] + 2) & ~1;
      if (!need(bytes)) return false;
      pos += bytes;
      return true;
    };
    if ((code >= 0 && code <= 0x0E) || code == kTDBool || code == kTDHandle34 || code == kTDHandle35 ||
        (code == kTDBool16 && (options & kx::kCheckAllowBool16))) {
      // no body
    } else {
      switch (code) {
        case kTDEnum8: case kTDEnum16: case kTDEnum32: {
          if (!need(2)) return kTDSaneSize;
          int32 n = TDGet16(p + pos);
          if (n <= 0) return kTDSaneCode;
          pos += 2;
          int32 start = pos;
          for (int32 i = 0; i < n; ++i) {
            if (!need(1) || !need(1 + p[pos])) return kTDSaneSize;
            pos += 1 + p[pos];
          }
          pos = start + ((pos - start + 1) & ~1);
          if (pos > end) return kTDSaneSize;
          break;
        }
        case kTDF32Unit: case kTDF64Unit: case kTDExtUnit:
        case kTDCF32Unit: case kTDCF64Unit: case kTDCExtUnit: {
          if (!need(2)) return kTDSaneSize;
          int32 n = TDGet16(p + pos);
          if (n < 1) return kTDSaneCode;
          pos += 2;
          if (!need(4 * n)) return kTDSaneSize;
          for (int32 i = 0; i < n; ++i, pos += 4) {
            int32 unit = TDGet16(p + pos), exponent = TDGet16(p + pos + 2);
            // The upper bound is known once the units table has been set up.
            if (unit < -20 || (gUnitCount > 0 && unit > gUnitCount + 1)) return kTDSaneSize;
            if (exponent == 0) result |= kTDSaneTolerated;
          }
          break;
        }
        case kTDString: case kTDPath: case kTDByteStr: case kTDByteStr37: case kTDSubString:
          if (code == kTDSubString && !top) result |= kTDSaneSub;
          if (options & kx::kCheckOldStrings) break;
          if (!need(4)) return kTDSaneSize;
          if (TDGet32(p + pos) != -1) result |= kTDSaneTolerated;
          pos += 4;
          break;
        case kTDHandle:
          if (!need(2)) return kTDSaneSize;
          pos += 2;
          break;
        case kTDArray: case kTDArrayView: {
          if (code == kTDArrayView && !top) result |= kTDSaneSub;
          if (!need(2)) return kTDSaneSize;
          int32 n = TDGet16(p + pos);
          if (n < 1) return kTDSaneCode;
          pos += 2;
          if (!need(4 * n)) return kTDSaneSize;
          int32 first = TDGet32(p + pos);
          for (int32 i = 1; i < n; ++i) {
            int32 d = TDGet32(p + pos + 4 * i);
            bool fits = (first == -1 && d == -1) || (first < -1 && (d < -1 || d == 0x7fffffff)) ||
                        (n == 2 && first < -1 && d == -1);
            if (!fits) result |= kTDSaneTolerated;
          }
          pos += 4 * n;
          if (int32 r = nested(false)) return r;
          break;
        }
        case kTDCluster: case kTDUnion: {
          if (!need(2)) return kTDSaneSize;
          int32 n = TDGet16(p + pos);
          if (n < 0) return kTDSaneCode;
          pos += 2;
          for (int32 i = 0; i < n; ++i)
            if (int32 r = nested(false)) return r;
          break;
        }
        case kTDFixedBlock:
          if (!need(4)) return kTDSaneSize;
          if (TDGet32(p + pos) < 0) return kTDSaneSize;
          pos += 4;
          break;
        case kTDWrapper: case kTDVoidWrapper: case kTDOpaque83:
          if (int32 r = nested(false)) return r;
          break;
        case kTDRefnum: {
          if (!need(2)) return kTDSaneSize;
          int32 kind = TDGet16(p + pos);
          if (kind < 0 || kind > 10) return kTDSaneCode;
          pos += 2;
          if (kind == kRefDatalog) {
            if (int32 r = nested(false)) return r;
          } else if (kind == kRefVisa || kind == kRefIviSession) {
            if (!paddedPStr()) return kTDSaneSize;
          } else if (kind == kRefAutomation) {
            // An empty class record names no class: the name position
            // would be undefined.
            if (!need(1)) return kTDSaneSize;
            if (p[pos] == 0) return kTDSaneCode;
            if (!paddedPStr()) return kTDSaneSize;
          } else if (kind == kRefVIServer) {
            if (!need(2)) return kTDSaneSize;
            int32 sub = TDGet16(p + pos);
            pos += 2;
            if (sub == 2) {
              if (!need(4)) return kTDSaneSize;
              if (p[pos + 2] != kTDVoid && p[pos + 2] != kTDFunction) return kTDSaneCode;
              if (int32 r = nested(false)) return r;
            } else if (sub == 1) {
              if (!need(2)) return kTDSaneSize;
              if (TDGet16(p + pos) != 0) return kTDSaneCode;
              pos += 2;
            } else {
              return kTDSaneCode;
            }
          }
          break;
        }
        case kTDExtKind:
          if (!need(2)) return kTDSaneSize;
          if (TDGet16(p + pos) != 1) return kTDSaneExtKind;
          pos += 2;
          break;
        case kTDFunction: {
          if (!need(4)) return kTDSaneSize;
          int32 n = TDGet16(p + pos);
          if (n < 0) return kTDSaneCode;
          pos += 4;
          if (!need(2 * n)) return kTDSaneSize;
          pos += 2 * n;
          for (int32 i = 0; i < n; ++i)
            if (int32 r = nested(top)) return r;
          break;
        }
        case kTDNamedType:
          if (!need(4)) return kTDSaneSize;
          pos += 4;
          if (!paddedPStr() || pos >= end) return kTDSaneSize;
          if (int32 r = nested(false)) return r;
          break;
        default: return kTDSaneCode;
      }
    }
    if (p[3] & kTDFlagName) {
      if (!paddedPStr()) return result | kTDSaneSize;
    }
    if (pos > end) return result | kTDSaneSize;
    if (pos < end) result |= kTDSaneTolerated;
    return result;
  }
};

}  // namespace

int32 kx::CheckTDOptions(const void *td, int32 available, int32 options) {
  if (!td) return kTDSaneSize;
  return Checker{options}.Check(static_cast<const uInt8 *>(td), available, true, 0);
}

int32 CheckTDSane(ConstTDPtr td) {
  if (!td) return kTDSaneSize;
  int32 size = TDSize(td);
  return kx::CheckTDOptions(td, size < 4 ? 4 : size, 0);
}

int32 CheckTDSaneSized(const void *td, int32 available) { return kx::CheckTDOptions(td, available, 0); }
