// Typing of the primitives of group 3 (array, cluster and string
// functions): the letter rules, then the rules of the primitives below
// (kxtypeprop.h).
#include <algorithm>
#include <string>

#include "kxtypeprop.h"
#include "primnode.h"

using namespace kxtp;
using namespace kxprimnode;

namespace {

bool IsArr(const Bytes &t) { return Usable(t) && (TDCode(t.data()) == kTDArray || TDCode(t.data()) == kTDArrayView); }
// An array's one dimension's fixed length, -1 when variable or bounded.
int32 FixedLength(const Bytes &arr) {
  const int32 w = kx::TDGet32(arr.data() + 6);
  return w < -1 ? (w & 0x7FFFFFFF) : -1;
}
// Array To Cluster: n copies of the element, a digit at the end of its
// name raised copy by copy (up to '9'). Empty when the cluster would not
// fit a descriptor's 16-bit length.
Bytes ClusterOfCopies(const Bytes &elem, int32 n, const std::string &name) {
  Bytes b = {0, 0, uInt8(kTDCluster), 0, 0, 0};
  kx::TDPut16(b.data() + 4, n);
  const std::string en = NameOf(elem);
  const bool digit = !en.empty() && en.back() >= '0' && en.back() <= '9';
  for (int32 i = 0; i < n; ++i) {
    std::string ni = en;
    if (digit) ni.back() = char(std::min<int32>('9', en.back() + i));
    const Bytes e = en.empty() ? elem : Renamed(elem, ni);
    if (b.size() + e.size() > 0x7FFF) return {};
    b.insert(b.end(), e.begin(), e.end());
  }
  kx::TDPut16(b.data(), int32(b.size()));
  b = Renamed(b, name);
  return b.size() > 0x7FFF ? Bytes{} : b;
}

int32 CodeOf(const Bytes &t) { return Usable(t) ? TDCode(t.data()) : -1; }
bool IsStringKind(int32 c) { return c == kTDString || c == kTDPath || c == kTDByteStr37 || c == kTDSubString; }

}  // namespace

int32 PropTypeGroup3(OHeap heap, int32 node, int32 n) {
  const Node nd(heap, node);
  if (!nd.ok || n < 0) return 4;
  int32 r = ApplyTermLetters(heap, node, PrimTermLetters(nd.index));
  const int32 ext = TDMapNumCode(kTDExt);
  auto refuse = [&](int32 slot, int32 bits = 0x100) {
    nd.Break(slot, bits);
    r |= 4;
  };
  switch (n) {
    case 0: {  // Bytes To Number: a 1-D boolean array
      const Bytes in = nd.TypeAt(1);
      if (!nd.At(1).wired || !IsArr(in) || TDCount(in.data()) != 1 || TDCode(TDArrayElem(in.data())) != kTDBool) {
        if (nd.At(1).wired) refuse(1);
        else r |= 4;
        break;
      }
      const int32 len = FixedLength(in);
      const int32 code = len >= 0 && len <= 8 ? kTDU8 : len >= 9 && len <= 16 ? kTDU16 : kTDU32;
      if (nd.Set(0, Simple(code))) return kCmpFailed;
      break;
    }
    case 1: {  // Number To Bytes
      if (const int32 d = nd.At(0).dco) kx::ObjRec<ParameterRec>(heap, d)->dco.flags |= 0x20000;
      const int32 c = CodeOf(nd.TypeAt(1));
      if (!(c >= kTDI8 && c <= kTDU32 && c != kTDI64)) {
        if (const int32 d = nd.At(1).dco) {
          kx::ObjRec<ParameterRec>(heap, d)->dco.flags |= kDCOLends;
          DSW(heap, d) = static_cast<int16>(DSW(heap, d) | kDSWConv2);
        }
        if (nd.Set(1, Simple(kTDU32))) return kCmpFailed;
      }
      break;
    }
    case 3: {  // Unflatten: the value takes the type input's type
      const Bytes t = nd.TypeAt(1);
      if (nd.At(1).wired && Usable(t) && nd.Set(0, Unnamed(t))) return kCmpFailed;
      break;
    }
    case 4: {  // Array To Cluster
      Bytes in = nd.TypeAt(1);
      if (!nd.At(1).wired || !IsArr(in)) {
        if (nd.At(1).wired) refuse(1);
        else r |= 4;
        if (nd.Set(1, ArrayOf(Simple(kTDVoid), 1))) return kCmpFailed;
        break;
      }
      if (TDCount(in.data()) != 1) {
        refuse(1, 0x200);
        in = ArrayOf(Elem(in), 1);
        if (nd.Set(1, in)) return kCmpFailed;
      }
      int32 count = 0;
      const Bytes cur = nd.TypeAt(0);
      if (CodeOf(cur) == kTDCluster) count = TDCount(cur.data());
      if (nd.Flags() & 0x80000) count = std::clamp(FixedLength(in) < 0 ? 1 : FixedLength(in), 1, 256);
      count = std::clamp(count, 1, 256);
      ConstTDPtr e = TDArrayElem(in.data());
      const Bytes out = ClusterOfCopies(Bytes(e, e + TDSize(e)), count, NameOf(in));
      if (out.empty()) {
        // The copies would pass the largest descriptor: refused.
        refuse(1);
        break;
      }
      if (nd.Set(0, out)) return kCmpFailed;
      break;
    }
    case 5: {  // Cluster To Array
      const Bytes in = nd.TypeAt(1);
      if (!nd.At(1).wired || CodeOf(in) != kTDCluster || TDCount(in.data()) < 1) {
        if (nd.At(1).wired) refuse(1);
        else r |= 4;
        break;
      }
      ConstTDPtr first = in.data() + 6;
      const Bytes firstTD = Unnamed(Bytes(first, first + TDSize(first)));
      int32 diff = TDCode(first) == kTDArray || TDCode(first) == kTDArrayView ? 0x200 : 0;
      ConstTDPtr e = first;
      for (int32 i = 0; i < TDCount(in.data()); ++i, e += TDSize(e)) {
        const int32 d = TDCompare(first, e);
        diff |= (d & 0x11) ? 0x100 : d & kCmpBad;
      }
      if (diff) refuse(1, diff);
      if (nd.Set(0, Renamed(ArrayOf(firstTD, 1), NameOf(in)))) return kCmpFailed;
      break;
    }
    case 9: {  // Array Size
      const Bytes in = nd.TypeAt(1);
      const int32 d = nd.At(0).dco;
      if (!nd.At(1).wired || !IsArr(in)) {
        if (nd.At(1).wired) refuse(1);
        if (nd.Set(1, ArrayOf(Simple(ext), 1)) || nd.Set(0, Simple(kTDI32))) return kCmpFailed;
        break;
      }
      const bool many = TDCount(in.data()) > 1;
      if (nd.Set(0, many ? ArrayOf(Simple(kTDI32), 1) : Simple(kTDI32))) return kCmpFailed;
      if (d) {
        int32 &f = kx::ObjRec<ParameterRec>(heap, d)->dco.flags;
        f = many ? f | 0x20000 : f & ~0x20000;
      }
      break;
    }
    case 20:
    case 21:  // Peek and Poke: never allowed on a diagram
      r |= 4;
      break;
    case 28: {  // Format Into Text: the number input
      const int32 last = PrimTermCount(nd.index) - 1;
      const int32 c = CodeOf(nd.TypeAt(last));
      if (nd.At(last).wired && !(TDIsNumericCode(c) || IsStringKind(c))) refuse(last);
      break;
    }
    default:
      break;
  }
  return r;
}
