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

// Settles the terminal types of the array, cluster, string, menu and variant nodes. PropTypeGroup3
// first has ApplyTermLetters apply the letter rules, then refines the result in a switch on n, and
// a number without a case keeps what the letters gave. A case reads its inputs through the Node,
// tests them with the small helpers, where empty Bytes means that no readable type is wired, and
// stores its answers with nd.Set. A refused input marks its wire and adds 4 to the result, whereas
// a failed store ends the pass with kCmpFailed. Max & Min without its whole-value flag is handed
// on to PropTypeBinaryPrim.
bool IsArr(const Bytes &t) { return Usable(t) && (TDCode(t.data()) == kTDArray || TDCode(t.data()) == kTDArrayView); }
// An array's one dimension's fixed length, -1 when variable or bounded.
int32 FixedLength(const Bytes &arr) {
  // A fixed length has the top bit set, so as a signed number it lies below -1: 0x8000000A gives
  // 10. Only the first dimension word is read, and the callers make sure there is just one.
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
    // The digit stops at '9' instead of running into other characters: four copies of "item8" are
    // named item8, item9, item9, item9.
    if (digit) ni.back() = char(std::min<int32>('9', en.back() + i));
    const Bytes e = en.empty() ? elem : Renamed(elem, ni);
    // Tested before each insert, so the buffer does not grow past what the length word can state.
    if (b.size() + e.size() > 0x7FFF) return {};
    b.insert(b.end(), e.begin(), e.end());
  }
  kx::TDPut16(b.data(), int32(b.size()));
  b = Renamed(b, name);
  // The name adds bytes after the loop's test, so the limit is checked once more.
  return b.size() > 0x7FFF ? Bytes{} : b;
}

// An unreadable type gives -1, which matches no code, so a caller can compare the result, or test
// it before reading the descriptor, without asking Usable first.
int32 CodeOf(const Bytes &t) { return Usable(t) ? TDCode(t.data()) : -1; }
bool IsStringKind(int32 c) { return c == kTDString || c == kTDPath || c == kTDByteStr37 || c == kTDSubString; }
// Narrower than IsStringKind: a path is not text here.
bool IsText(int32 c) { return c == kTDString || c == kTDByteStr37 || c == kTDSubString; }
// Clearing 0x10 folds a unit code onto its plain one, so floats with units are caught as well.
bool IsFloatOrComplex(int32 c) { return TDIsNumericCode(c) && (TypeClassBit(c & 0xEF) & 0xC); }
bool IsEnum(int32 c) { return c >= kTDEnum8 && c <= kTDEnum32; }

// The input's conversion marks afresh: 0x400 when a wired float or
// complex number is taken as an integer.
void RecomputeMarks(const Node &nd, int32 slot) {
  const int32 d = nd.At(slot).dco;
  if (!d) return;
  int16 &w = DSW(nd.heap, d);
  // Cleared on every pass, because a mark set for an earlier wire would otherwise outlive it.
  w = static_cast<int16>(w & ~(kDSWConv2 | kDSWCoerce));
  if (nd.At(slot).wired && IsFloatOrComplex(CodeOf(nd.TypeAt(slot)))) w = static_cast<int16>(w | kDSWConv2);
}
void MarkConverted(const Node &nd, int32 slot, int32 bits = kDSWConv2) {
  if (const int32 d = nd.At(slot).dco) DSW(nd.heap, d) = static_cast<int16>(DSW(nd.heap, d) | bits);
}
void SetIP(const Node &nd, int32 slot, int32 ip) {
  if (const int32 d = nd.At(slot).dco) kx::ObjRec<ParameterRec>(nd.heap, d)->ip = uInt8(ip);
}
void SetLends(const Node &nd, int32 slot, bool on) {
  if (const int32 d = nd.At(slot).dco) {
    int32 &f = kx::ObjRec<ParameterRec>(nd.heap, d)->dco.flags;
    f = on ? f | kDCOLends : f & ~kDCOLends;
  }
}
// The wired type of a slot when the rules can read it; empty otherwise.
Bytes WiredType(const Node &nd, int32 slot) {
  // Empty stands for both unwired and unreadable; a case that treats the two differently has to
  // look at `wired` too.
  const Bytes t = nd.At(slot).wired ? nd.TypeAt(slot) : Bytes{};
  return Usable(t) ? t : Bytes{};
}
// The merge of two types (the merge's difference bits in *diff); empty
// when they do not merge.
Bytes Merged(const Bytes &a, const Bytes &b, int32 *diff) {
  // TDMerge is not told the buffer's size, so the buffer is made to hold the longest descriptor
  // allowed, 0x7FFF bytes.
  std::vector<uInt8> buf(0x8000);
  int32 size = 0;
  *diff = TDMerge(a.data(), b.data(), buf.data(), &size);
  // *diff is already filled when the merge comes back empty, and callers use its kCmpBad bits to
  // say why the wire was refused.
  if (size < 4 || size > 0x7FFF) return {};
  buf.resize(size_t(size));
  return Usable(buf) ? buf : Bytes{};
}

}  // namespace

// Refusing an input does not end the work: the case usually still sets fallback types, so the node
// keeps usable terminals while bit 4 reports it as broken.
int32 PropTypeGroup3(OHeap heap, int32 node, int32 n) {
  const Node nd(heap, node);
  if (!nd.ok || n < 0) return 4;
  // The letter rules come first because the cases below override some of the types they set.
  int32 r = ApplyTermLetters(heap, node, PrimTermLetters(nd.index));
  // An input the terminal check refused keeps its default type: the node
  // cannot run.
  for (const Slot &s : nd.slots)
    if (s.wired && (WireState(heap, s.wire) & kSigTypeBits)) r |= 4;
  const int32 ext = TDMapNumCode(kTDExt);
  auto refuse = [&](int32 slot, int32 bits = 0x100) {
    // Break by itself only marks the wire; the added 4 is what makes the fault count. The menu
    // cases call Break alone for a mere conversion.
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
      // The smallest integer that holds the bits: up to 8 fixed elements give U8, 12 give U16. An
      // unknown length arrives as -1 and gives U32, like longer arrays.
      const int32 code = len >= 0 && len <= 8 ? kTDU8 : len >= 9 && len <= 16 ? kTDU16 : kTDU32;
      if (nd.Set(0, Simple(code))) return kCmpFailed;
      break;
    }
    case 1: {  // Number To Bytes
      if (const int32 d = nd.At(0).dco) kx::ObjRec<ParameterRec>(heap, d)->dco.flags |= 0x20000;
      const int32 c = CodeOf(nd.TypeAt(1));
      // I64 is excluded by name because its code lies inside the tested range. Anything outside
      // the accepted set is taken as U32 and marked as converted.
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
      // Without a readable type wired, slot 0 keeps what the letter rules gave it.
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
        // The extra dimensions are refused, but typing continues with a one-dimensional array of
        // the same element so that a cluster can still be built.
        refuse(1, 0x200);
        in = ArrayOf(Elem(in), 1);
        if (nd.Set(1, in)) return kCmpFailed;
      }
      int32 count = 0;
      const Bytes cur = nd.TypeAt(0);
      // Keeps the element count the cluster already has, so typing the node again does not change
      // its size.
      if (CodeOf(cur) == kTDCluster) count = TDCount(cur.data());
      // With this flag the count follows the array: a fixed length of 5 gives 5 elements, 300 is
      // cut to 256, and an unknown length gives 1.
      if (nd.Flags() & 0x80000) count = std::clamp(FixedLength(in) < 0 ? 1 : FixedLength(in), 1, 256);
      // Needed for the count taken from the current cluster as well: no cluster yet, or an empty
      // one, becomes 1.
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
      // An empty cluster is refused too, as the element type is read from its first element.
      if (!nd.At(1).wired || CodeOf(in) != kTDCluster || TDCount(in.data()) < 1) {
        if (nd.At(1).wired) refuse(1);
        else r |= 4;
        break;
      }
      ConstTDPtr first = in.data() + 6;
      const Bytes firstTD = Unnamed(Bytes(first, first + TDSize(first)));
      // A first element that is itself an array is refused with 0x200, since the result would be
      // an array of arrays.
      int32 diff = TDCode(first) == kTDArray || TDCode(first) == kTDArrayView ? 0x200 : 0;
      ConstTDPtr e = first;
      for (int32 i = 0; i < TDCount(in.data()); ++i, e += TDSize(e)) {
        const int32 d = TDCompare(first, e);
        // Each element is held against the first. Bits 0x1 and 0x10 both count as a wrong kind,
        // and other differences are reported as far as kCmpBad covers them.
        diff |= (d & 0x11) ? 0x100 : d & kCmpBad;
      }
      if (diff) refuse(1, diff);
      // The output is set even after a refusal, built on the first element and carrying the
      // cluster's name.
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
      // One dimension gives a single I32, three give an array of I32 with a size for each. Flag
      // 0x20000 on the output must follow the same choice, so it is cleared as well as set.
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
      // The number is the last terminal in the table, so its slot is counted instead of fixed.
      const int32 last = PrimTermCount(nd.index) - 1;
      const int32 c = CodeOf(nd.TypeAt(last));
      if (nd.At(last).wired && !(TDIsNumericCode(c) || IsStringKind(c))) refuse(last);
      break;
    }
    case 8: {  // Type Cast: x at 1, the type at 2
      Bytes type = WiredType(nd, 2);
      const int32 tc = CodeOf(type);
      // A byte stream refnum is turned down as a cast target even if the flat-data test would let
      // it through.
      const bool fileRef = tc == kTDRefnum && TDCount(type.data()) == kRefByteStream;
      if (!nd.At(2).wired) {
        // Leaving the type unwired is no fault here: the cast then gives a string.
        type = Simple(kTDString);
      } else if (type.empty() || fileRef || !(IsText(tc) || TDIsFlatOrFlatArray(type.data()))) {
        refuse(2);
        type = Simple(kTDString);
      }
      if (nd.Set(0, Unnamed(type))) return kCmpFailed;
      const Bytes x = WiredType(nd, 1);
      // x is checked after the output is set, so a bad x does not cost the output its type.
      if (nd.At(1).wired && (x.empty() || !(IsText(CodeOf(x)) || TDIsFlatOrFlatArray(x.data())))) refuse(1);
      break;
    }
    case 13: {  // Select: s at 1, t at 2, f at 3
      const Bytes t = WiredType(nd, 2), f = WiredType(nd, 3);
      for (int32 slot : {2, 3}) {
        if (const int32 d = nd.At(slot).dco) DSW(heap, d) = static_cast<int16>(DSW(heap, d) & ~kDSWConv2);
        if (nd.At(slot).wired && WiredType(nd, slot).empty()) refuse(slot);
      }
      // With neither choice readable there is nothing to merge, so the output is void and both
      // inputs return to extended float.
      if (t.empty() && f.empty()) {
        if (nd.Set(0, Simple(kTDVoid)) || nd.Set(2, Simple(ext)) || nd.Set(3, Simple(ext))) return kCmpFailed;
        break;
      }
      // A single readable side decides the output alone.
      if (t.empty() || f.empty()) {
        if (nd.Set(0, Unnamed(t.empty() ? f : t))) return kCmpFailed;
        break;
      }
      int32 diff = 0;
      const Bytes out = Merged(t, f, &diff);
      if (out.empty() || (diff & kCmpBad)) {
        // Slot 3 takes the blame and the output keeps t's type. When the merge failed without a
        // kCmpBad bit, 0x100 stands in so that the wire still shows a fault.
        refuse(3, diff & kCmpBad ? diff & kCmpBad : 0x100);
        SetTermTypeFlags(heap, nd.At(3).dco, 0x100);
        if (nd.Set(0, Unnamed(t))) return kCmpFailed;
        break;
      }
      // Each side is compared with the merge by itself, so both get the mark when the merged type
      // is neither of theirs.
      for (int32 slot : {2, 3})
        if (TDCompare(WiredType(nd, slot).data(), out.data()) & 0x11) MarkConverted(nd, slot);
      if (nd.Set(0, Unnamed(out))) return kCmpFailed;
      break;
    }
    case 22:
    case 23: {  // Rotate with carry: value at 2, carry in at 3
      // An unwired value counts as I32 and passes the tests below without a mark.
      int32 m = nd.At(2).wired ? CodeOf(nd.TypeAt(2)) : kTDI32;
      if (m < 0 || !TDIsNumericCode(m)) {
        if (nd.At(2).wired) refuse(2);
        m = kTDI32;
      } else if (IsFloatOrComplex(m)) {
        m = kTDU32;
        MarkConverted(nd, 2);
      } else if (IsEnum(m)) {
        // Clearing 0x10 gives the integer code beneath the enum, so the output is a plain number.
        m = TDMapNumCode(m & ~0x10);
        MarkConverted(nd, 2);
      }
      if (nd.Set(0, Simple(m))) return kCmpFailed;
      // Each output reuses its input unless that input is constant.
      for (int32 slot : {2, 3}) {
        const bool variable = nd.At(slot).wired && !nd.Constant(slot);
        SetLends(nd, slot, variable);
        // Slot 2 serves output 0 and slot 3 output 1. The stored value is the slot plus one, so 3
        // or 4, and 0 means no reuse.
        SetIP(nd, slot - 2, variable ? slot + 1 : 0);
      }
      break;
    }
    case 24: {  // String Subset: string 1, offset 2, length 3
      RecomputeMarks(nd, 2);
      RecomputeMarks(nd, 3);
      Bytes in = WiredType(nd, 1);
      if (in.empty() || !IsText(CodeOf(in))) {
        // Only a readable type that is not text is refused here; an empty one just falls back to a
        // string.
        if (nd.At(1).wired && !in.empty()) refuse(1);
        in = Simple(kTDString);
        if (nd.Set(1, in)) return kCmpFailed;
      }
      if (nd.Set(0, Unnamed(in))) return kCmpFailed;
      break;
    }
    case 25: {  // Split String: string 3, search string 4, offset 5
      // Either a search string or an offset is enough to split at; with neither the node is
      // broken.
      if (!nd.At(4).wired && !nd.At(5).wired) r |= 4;
      RecomputeMarks(nd, 5);
      Bytes in = WiredType(nd, 3);
      if (in.empty() || !IsText(CodeOf(in))) {
        if (nd.At(3).wired && !in.empty()) refuse(3);
        in = Simple(kTDString);
        if (nd.Set(3, in)) return kCmpFailed;
      }
      // Both parts take the input's own kind of text.
      if (nd.Set(0, Unnamed(in)) || nd.Set(1, Unnamed(in))) return kCmpFailed;
      break;
    }
    case 30:
    case 31: {  // Index String Array (array 1) and Select String (true 2)
      const int32 from = n == 30 ? 1 : 2;
      Bytes in = WiredType(nd, from);
      // For case 30 the array's element plays the part of the text. An input that is not a
      // one-dimensional array leaves it empty and so lands in the fallback below.
      Bytes text = n == 30 ? (IsArr(in) && TDCount(in.data()) == 1 ? Elem(in) : Bytes{}) : in;
      if (text.empty() || !IsText(CodeOf(text))) {
        if (nd.At(from).wired) refuse(from);
        text = Simple(kTDString);
        if (nd.Set(from, n == 30 ? ArrayOf(text, 1) : text)) return kCmpFailed;
      }
      if (nd.Set(0, Unnamed(text))) return kCmpFailed;
      SetIP(nd, 0, 0);
      break;
    }
    case 32: {  // Format Into String: format 1, initial string 2, number 3
      const int32 c = CodeOf(nd.TypeAt(3));
      // Accepts what IsStringKind does except kTDByteStr37.
      if (nd.At(3).wired && !(TDIsNumericCode(c) || c == kTDString || c == kTDPath || c == kTDSubString)) {
        refuse(3);
        if (nd.Set(3, Simple(ext))) return kCmpFailed;
      }
      Bytes text = WiredType(nd, 2);
      // The initial string only decides which kind of text comes out; one that is not text is not
      // refused here but replaced by a string type.
      if (text.empty() || !IsText(CodeOf(text))) text = Simple(kTDString);
      if (nd.Set(0, Unnamed(text))) return kCmpFailed;
      SetIP(nd, 0, 0);
      break;
    }
    case 33:
    case 34: {  // Spreadsheet String To Array (type 4) and back (array 2)
      const int32 slot = n == 33 ? 4 : 2;
      const Bytes in = WiredType(nd, slot);
      int32 diff = 0;
      // An unwired input leaves diff at 0, so it is not refused, and case 33 then uses its
      // two-dimensional default.
      if (nd.At(slot).wired) {
        if (!IsArr(in)) diff = 0x100;
        else if (TDCount(in.data()) > 2) diff = 0x200;
        else if (const int32 ec = TDCode(TDArrayElem(in.data())); !(TDIsNumericCode(ec) || IsText(ec))) diff = 0x100;
      }
      if (diff) {
        refuse(slot, diff);
        if (const int32 d = nd.At(slot).dco) kx::ObjRec<ParameterRec>(heap, d)->dco.flags |= kDCOTypeError;
      }
      // The default also replaces a refused type, so the output stays an array. Case 34 leaves its
      // output to the letter rules.
      if (n == 33 && nd.Set(0, !diff && !in.empty() ? Unnamed(in) : ArrayOf(Simple(ext), 2))) return kCmpFailed;
      break;
    }
    case 35: {  // Match Pattern: string 4, expression 5, offset 6
      RecomputeMarks(nd, 6);
      Bytes in = WiredType(nd, 4);
      if (in.empty() || !IsText(CodeOf(in))) {
        if (nd.At(4).wired && !in.empty()) refuse(4);
        in = Simple(kTDString);
        if (nd.Set(4, in)) return kCmpFailed;
      }
      for (int32 slot : {0, 1, 2})
        if (nd.Set(slot, Unnamed(in))) return kCmpFailed;
      break;
    }
    case 36: {  // In Range And Coerce: upper 2, x 3, lower 4
      bool unsupported = false;
      for (int32 slot : {2, 3, 4}) {
        const Bytes t = nd.At(slot).wired ? nd.TypeAt(slot) : Bytes{};
        if (nd.At(slot).wired && (!Usable(t) || TDHasUnsupportedData(t.data(), 0))) refuse(slot), unsupported = true;
      }
      // Waits until the loop has looked at each input, so every bad wire is marked. The outputs
      // then keep what the letter rules gave them.
      if (unsupported) break;
      Bytes x = WiredType(nd, 3);
      if (x.empty()) x = Simple(ext);
      // With this flag x is compared as one value, so an unwired limit takes x's full type.
      // Without it an unwired limit takes the element type when x is an array: an array of I32
      // gives a limit of I32.
      if (nd.Flags() & 0x80000) {
        for (int32 slot : {2, 4}) {
          const Bytes lim = WiredType(nd, slot);
          if (lim.empty()) {
            if (nd.Set(slot, Unnamed(x))) return kCmpFailed;
          } else if (const int32 d = TDCompare(lim.data(), x.data()) & kCmpBad) {
            refuse(slot, d);
          }
        }
      } else {
        for (int32 slot : {2, 4}) {
          const Bytes lim = WiredType(nd, slot);
          int32 kind = 0;
          Bool32 isArray = 0;
          // PolyMatchKind only has to accept the pair; the kind and array flag it reports are not
          // used.
          if (!lim.empty() && !PolyMatchKind(x.data(), lim.data(), 0, &kind, &isArray)) refuse(slot);
          if (lim.empty() && nd.Set(slot, IsArr(x) ? Elem(x) : Unnamed(x))) return kCmpFailed;
        }
      }
      if (nd.Set(0, Unnamed(x)) || nd.Set(1, Simple(kTDBool))) return kCmpFailed;
      break;
    }
    case 37: {  // Max & Min: y 2, x 3
      // Without the flag the pair is typed by the binary rules, where 28 stands for this terminal
      // layout. With it, the inputs are taken whole and both outputs get their merge.
      if (!(nd.Flags() & 0x80000)) return r | PropTypeBinaryPrim(heap, node, 28);
      const Bytes y = WiredType(nd, 2), x = WiredType(nd, 3);
      Bytes out;
      if (x.empty() && y.empty()) {
        if (nd.Set(2, Simple(ext)) || nd.Set(3, Simple(ext))) return kCmpFailed;
        out = Simple(kTDVoid);
      } else if (x.empty() || y.empty()) {
        out = Unnamed(x.empty() ? y : x);
      } else {
        int32 diff = 0;
        out = Merged(x, y, &diff);
        if (out.empty() || (diff & kCmpBad)) {
          // y's wire takes the blame, and x's type carries on to both outputs.
          refuse(2, diff & kCmpBad ? diff & kCmpBad : 0x100);
          out = Unnamed(x);
        }
      }
      if (nd.Set(0, Unnamed(out)) || nd.Set(1, Unnamed(out))) return kCmpFailed;
      break;
    }
    case 45: {  // To Variant: anything at 1
      const Bytes in = WiredType(nd, 1);
      const int32 c = CodeOf(in);
      // The code is tested first, so the count is not read from an empty descriptor.
      const bool variant = c == kTDExtKind && TDCount(in.data()) == 1;
      // Plain numbers and enums pass too, but leave the output to the letter rules; only a variant
      // hands on its own type.
      if (nd.At(1).wired && !(variant || (c >= kTDI8 && c <= kTDCExt) || IsEnum(c))) {
        refuse(1);
        SetTermTypeFlags(heap, nd.At(1).dco, 0x100);
      } else if (variant && nd.Set(0, Unnamed(in))) {
        return kCmpFailed;
      }
      break;
    }
    case 46: {  // Variant To Data: variant 1, type 2
      const Bytes v = WiredType(nd, 1);
      if (nd.At(1).wired && !(CodeOf(v) == kTDExtKind && TDCount(v.data()) == 1)) refuse(1);
      const Bytes t = WiredType(nd, 2);
      // A missing type counts as 0x100 and so takes the refusal path, where the output falls back
      // to I32.
      const int32 kinds = t.empty() ? 0x100 : TDCheckSimpleKinds(t.data());
      if (kinds != 0 && kinds != 0x10) {
        if (nd.At(2).wired) refuse(2);
        else r |= 4;
        if (nd.Set(0, Simple(kTDI32))) return kCmpFailed;
      } else if (nd.Set(0, Unnamed(t))) {
        return kCmpFailed;
      }
      break;
    }
    case 50: {  // Get Menu Selection: the time-out at 4
      if (!nd.At(4).wired) break;
      const int32 c = CodeOf(nd.TypeAt(4));
      if (c == kTDI32) break;
      // The mask turns an enum into a plain integer and a unit code into its plain float, so
      // integers of other sizes pass as conversions while floats are refused.
      if (TDIsNumericCode(c) && !IsFloatOrComplex(c & 0xEF)) {
        // Calls Break directly, so the wire shows a conversion while the result keeps bit 4 clear.
        nd.Break(4, kSigCoerced);
      } else {
        refuse(4);
        if (nd.Set(4, Simple(kTDI32))) return kCmpFailed;
      }
      break;
    }
    case 52: {  // Insert Menu Items: items 5, item after 6; tags out 1
      const Bytes items = WiredType(nd, 5);
      // Either one text or a one-dimensional array of texts will do.
      const bool textual =
          IsText(CodeOf(items)) || (IsArr(items) && TDCount(items.data()) == 1 && IsText(TDCode(TDArrayElem(items.data()))));
      if (nd.At(5).wired && !textual) refuse(5);
      if (nd.At(6).wired) {
        const int32 c = CodeOf(nd.TypeAt(6));
        // The position may be a number or an item's text, and these two forms need no change.
        // Other numbers, floats included, are marked as converted, unlike the time-out in case 50.
        if (c == kTDI32 || IsText(c)) {
        } else if (TDIsNumericCode(c)) {
          nd.Break(6, kSigCoerced);
          MarkConverted(nd, 6);
        } else {
          refuse(6);
          if (nd.Set(6, Simple(kTDI32))) return kCmpFailed;
        }
      }
      break;
    }
    case 53: {  // Delete Menu Items: items at 8
      if (!nd.At(8).wired) break;
      const Bytes items = WiredType(nd, 8);
      const int32 c = CodeOf(items);
      if (c == kTDI32 || IsText(c)) break;
      if (IsArr(items) && TDCount(items.data()) == 1 && TDIsNumericCode(TDCode(TDArrayElem(items.data())))) {
        // An array that already holds I32 is left alone; any other numeric element makes the input
        // an I32 array, not just a marked wire as in case 52.
        if (TDCode(TDArrayElem(items.data())) != kTDI32) {
          nd.Break(8, kSigCoerced);
          if (nd.Set(8, ArrayOf(Simple(kTDI32), 1))) return kCmpFailed;
        }
      } else if (TDIsNumericCode(c)) {
        nd.Break(8, kSigCoerced);
        if (nd.Set(8, Simple(kTDI32))) return kCmpFailed;
      } else {
        // Arrays of text and arrays of more than one dimension end here too.
        refuse(8);
      }
      break;
    }
    default:
      break;
  }
  return r;
}
