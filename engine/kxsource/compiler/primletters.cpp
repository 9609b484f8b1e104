// Typing of the primitives of groups 4 (I/O), 5 (array analysis) and 6
// (GPIB): one letter rule per terminal, then per-primitive rules
// (kxtypeprop.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "kxclasses.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxtypeprop.h"
#include "primdefs.h"
#include "mgdebug.h"
#include "primnode.h"

using namespace kxtp;
using namespace kxprimnode;

namespace {

bool IsArrayCode(int32 c) { return c == kTDArray || c == kTDArrayView; }
bool IsNum(int32 c) { return TDIsNumericCode(c); }

// A type whose values can be ordered: numbers, booleans, strings, paths
// and clusters of those.
bool Sortable(ConstTDPtr td, int32 depth = 0) {
  const int32 c = TDCode(td);
  // Named types and clusters nest, so the depth count bounds the recursion. A type nested deeper
  // than kTDMaxDepth counts as unsortable.
  if (depth > kTDMaxDepth) return false;
  if (c == kTDNamedType) return Sortable(TDNamedInner(td), depth + 1);
  if (c == kTDCluster) {
    // A descriptor starts with a six-byte header (size at byte 0, code at byte 2, count at byte
    // 4). The cluster's members follow end to end, so each one is reached by adding the size of
    // the one before.
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e))
      if (!Sortable(e, depth + 1)) return false;
    // A cluster without members also gets here and counts as sortable.
    return true;
  }
  return IsNum(c) || c == kTDBool || c == kTDString || c == kTDPath;
}

}  // namespace

// Accepts arrays of numbers and arrays of clusters holding exactly two numbers. Returns 1 or 0,
// and 0 for a null type. A named element type is not looked through here, unlike in Sortable.
int32 IsNumericArray(ConstTDPtr td) {
  if (!td || !IsArrayCode(TDCode(td))) return 0;
  ConstTDPtr e = TDArrayElem(td);
  if (IsNum(TDCode(e))) return 1;
  if (TDCode(e) != kTDCluster || TDCount(e) != 2) return 0;
  ConstTDPtr a = e + 6, b = a + TDSize(a);
  return IsNum(TDCode(a)) && IsNum(TDCode(b)) ? 1 : 0;
}

// ---- Letter strings ----

namespace {

// Array analysis, by slot of the primitive table (outputs first).
const char *const kGroup5Letters[13] = {"cb", "cbb", "ccba", "cb", "cbba", "cb", "cb",
                                        "cb", "cb", "cbb", "cbba", "ccccb", "cb"};

}  // namespace

// Builds one letter per slot, so position in the string equals slot number. An index outside the
// table gives an empty string, which makes Letters do nothing and return 0.
std::string PrimTermLetters(int32 index) {
  if (index < 0 || index >= PrimRowCount()) return {};
  const int32 group = PrimGroup(index), n = PrimNumber(index);
  if (group == 5 && n >= 0 && n < 13) return kGroup5Letters[n];
  std::string s;
  for (int32 slot = 0; slot < PrimTermCount(index); ++slot) {
    const int32 f = PrimTermFlags(index, slot);
    // An empty slot still takes a character. Dropping it would shift the rules of the slots after
    // it.
    if (f & kxprim::kSlotEmpty) s += ' ';
    else if (f & kxprim::kSlotOutput) s += group == 3 ? 'c' : 'e';
    else if ((group == 3 || group == 4) && (f & kxprim::kSlotRequired)) s += 'b';
    else s += 'a';
  }
  // Wait: its timer output clears the node's flag 0x200 when unwired.
  if (group == 4 && PrimID(index) == kx::FourCC("WAIT") && !s.empty()) s[0] = 'k';
  return s;
}

namespace {

// Runs the letter rules in two passes: the first checks inputs and works out whether the node's
// result is constant, the second hands that result to the outputs. Returns 4 when a required input
// is unwired, otherwise 0. PrimTermLetters yields only blank, a, b, c, e and k; the other letters
// can come from callers of ApplyTermLetters.
int32 Letters(const Node &nd, const std::string &letters) {
  bool constant = true, broken = false;
  for (size_t slot = 0; slot < letters.size() && slot < nd.slots.size(); ++slot) {
    const Slot &s = nd.slots[slot];
    const char l = letters[slot];
    if (!s.dco) continue;
    // Only a wired input that is not constant spoils the result. An unwired one leaves it
    // constant, so a node with nothing wired can still have constant outputs.
    auto asA = [&] {
      if (s.wired && !nd.Constant(int32(slot))) constant = false;
    };
    switch (l) {
      case 'a':
        asA();
        break;
      case 'b':
        if (!s.wired) broken = true;
        asA();
        break;
      // Required like b, but without a say in whether the result is constant.
      case 'g':
        if (!s.wired) broken = true;
        break;
      case 'h':
        if (!s.wired) nd.Flags() |= 0x200;
        asA();
        break;
      case 'i':
      case 'j': {
        int16 &w = DSW(nd.heap, s.dco);
        // Both bits are cleared first, so that a new run does not keep what an earlier type of the
        // wire had set.
        w = static_cast<int16>(w & ~(kDSWConv2 | kDSWCoerce));
        if (s.wired) {
          const Bytes t = TypeOfDCO(nd.heap, s.dco);
          if (!t.empty() && (TypeClassBit(TDCode(t.data()) & 0xEF) & 0xC)) w = static_cast<int16>(w | kDSWConv2);
        } else if (l == 'j') {
          // This is the one difference between i and j: j must be wired, i need not be.
          broken = true;
        }
        asA();
        break;
      }
      case 'k':
      case 'e': {
        if (l == 'k' && !s.wired) nd.Flags() &= ~0x200;
        // ip is the one-based number of the input slot tied to this output, with 0 for none: ip 2
        // means slot 1. That input can then no longer be held as constant, and neither can the c
        // outputs.
        const int32 ip = kx::ObjRec<ParameterRec>(nd.heap, s.dco)->ip;
        if (ip > 0) {
          nd.SetConstant(ip - 1, false);
          constant = false;
        }
        break;
      }
      default:
        break;
    }
  }
  // A second pass is needed because outputs may come before inputs. In "cbb" slot 0 is the output,
  // and the verdict is known only after slots 1 and 2 have been seen.
  for (size_t slot = 0; slot < letters.size() && slot < nd.slots.size(); ++slot) {
    if (letters[slot] == 'c') nd.SetConstant(int32(slot), constant);
    if (letters[slot] == 'd') nd.SetConstant(int32(slot), true);
  }
  return broken ? 4 : 0;
}

}  // namespace

// Lets a caller apply a letter string of its own to a node. A node that cannot be read gives 4,
// the same result as a missing required input.
int32 ApplyTermLetters(OHeap heap, int32 node, const std::string &letters) {
  const Node nd(heap, node);
  return nd.ok ? Letters(nd, letters) : 4;
}

// Gives the output slot the type of the input slot. If the input is unwired or has no type, the
// primitive's standard type is written to both. In check-only mode no type is touched.
int32 DefaultOrCopyType(OHeap heap, int32 node, int32 from, int32 to) {
  const Node nd(heap, node);
  if (!nd.ok || CheckOnly(heap)) return 0;
  Bytes t = nd.At(from).wired ? nd.TypeAt(from) : Bytes{};
  if (t.empty()) {
    ConstTDPtr def = PrimTermStdType(nd.index, from);
    // Without a standard type there is nothing to fall back on, and both terminals stay as they
    // are.
    if (!def) return 0;
    t = Bytes(def, def + TDSize(def));
    if (nd.Set(from, t)) return kCmpFailed;
  }
  return nd.Set(to, Unnamed(t));
}

// This group has no rules beyond the letters. The table row comes from the node itself, so the
// last argument goes unused.
int32 PropTypeGPIBPrim(OHeap heap, int32 node, int32) {
  const Node nd(heap, node);
  return nd.ok ? Letters(nd, PrimTermLetters(nd.index)) : 4;
}

// ---- Array analysis ----

int32 PropTypeArrayPrim(OHeap heap, int32 node, int32 n) {
  // n, from 0 to 12, picks both the letter string and the case below; other values return 4 before
  // any terminal is changed.
  const Node nd(heap, node);
  if (!nd.ok || n < 0 || n >= 13) return 4;
  nd.Flags() &= ~0x1000000;
  // r starts with the letters' verdict and is afterwards only set to 4, so a missing required
  // input stays reported whatever the cases do.
  int32 r = Letters(nd, kGroup5Letters[n]);
  // Does nothing on an unwired slot, so the cases may call it without testing first.
  auto refuse = [&](int32 slot) {
    if (nd.At(slot).wired) {
      nd.Break(slot);
      SetTermTypeFlags(heap, nd.At(slot).dco, 0x104);
      r = 4;
    }
  };
  // Returns the slot's type if it is a usable array, otherwise an empty one. Empty therefore
  // covers both an unwired slot and a refused one, and the cases fall back to a default type for
  // either.
  auto arrayIn = [&](int32 slot) -> Bytes {
    Bytes t = nd.At(slot).wired ? nd.TypeAt(slot) : Bytes{};
    if (!Usable(t) || !IsArrayCode(TDCode(t.data()))) {
      if (!t.empty()) refuse(slot);
      return {};
    }
    return t;
  };
  const int32 ext = TDMapNumCode(kTDExt);
  switch (n) {
    case 0:
    case 1:
    case 12: {
      Bytes in = arrayIn(1);
      // Case 12 also needs elements that can be ordered. Clearing the type after the refusal sends
      // it through the default branch below, so the output still gets a type.
      if (!in.empty() && n == 12 && !Sortable(TDArrayElem(in.data()))) {
        refuse(1);
        in.clear();
      }
      if (in.empty()) {
        in = ArrayOf(Simple(ext), 1);
        if (nd.Set(1, in)) return kCmpFailed;
      }
      // The second test matters because an unwired input is not to count as constant here,
      // although Letters lets it pass. The result replaces what Letters stored for slot 0.
      const bool constant = nd.Constant(1) && nd.At(1).wired;
      // The input's buffer may be handed on to the output unless it is constant or, in cases 1 and
      // 12, the input is an array view. A plain non-constant array lends in all three cases; a
      // view lends only in case 0.
      const bool lends = !constant && !((n == 1 || n == 12) && TDCode(in.data()) == kTDArrayView);
      auto *inRec = kx::ObjRec<ParameterRec>(heap, nd.At(1).dco);
      inRec->dco.flags = lends ? inRec->dco.flags | kDCOLends : inRec->dco.flags & ~kDCOLends;
      // The value 2 is slot 1 plus one, the form Letters reads back; 0 breaks the tie left by an
      // earlier run.
      kx::ObjRec<ParameterRec>(heap, nd.At(0).dco)->ip = uInt8(lends ? 2 : 0);
      nd.SetConstant(0, constant);
      if (nd.Set(0, Unnamed(in))) return kCmpFailed;
      break;
    }
    case 2: {
      Bytes in = arrayIn(2);
      // With no array known, the input shows a 1-D default while both outputs become arrays of
      // void.
      if (in.empty()) {
        if (nd.Set(2, ArrayOf(Simple(ext), 1)) || nd.Set(0, ArrayOf(Simple(kTDVoid), 1))) return kCmpFailed;
        if (nd.Set(1, ArrayOf(Simple(kTDVoid), 1))) return kCmpFailed;
      } else if (nd.Set(0, Unnamed(in)) || nd.Set(1, Unnamed(in))) {
        return kCmpFailed;
      }
      break;
    }
    case 3: {
      const Bytes in = arrayIn(1);
      if (nd.Set(0, in.empty() ? ArrayOf(Simple(ext), 2) : Unnamed(in))) return kCmpFailed;
      break;
    }
    case 4: {
      const Bytes arr = arrayIn(1);
      const Bytes el = nd.At(2).wired ? nd.TypeAt(2) : Bytes{};
      // Four situations follow: neither type known, only the array, only the element, or both. The
      // known side supplies the type of the other; when both are known, they are compared.
      if (arr.empty() && (el.empty() || !Usable(el))) {
        if (nd.Set(1, ArrayOf(Simple(ext), 1)) || nd.Set(2, Simple(ext))) return kCmpFailed;
      } else if (!arr.empty() && el.empty()) {
        if (nd.Set(2, Elem(arr))) return kCmpFailed;
      } else if (arr.empty()) {
        // An array cannot be the element of another array, so an array wired here is refused
        // instead of being wrapped.
        if (IsArrayCode(TDCode(el.data()))) refuse(2);
        else if (nd.Set(1, ArrayOf(Unnamed(el), 1))) return kCmpFailed;
      } else {
        const Bytes want = Elem(arr);
        // An unusable element type skips the comparison and counts as a plain mismatch. The flags
        // are stored on the terminal even when the types merely need coercion; the wire breaks
        // only on the kCmpBad bits.
        const int32 d = Usable(el) ? TDCompare(el.data(), want.data()) : 0x100;
        SetTermTypeFlags(heap, nd.At(2).dco, d);
        if (d & kCmpBad) {
          nd.Break(2, d & kCmpBad);
          r = 4;
        }
      }
      break;
    }
    case 5:
    case 6: {
      const Bytes in = arrayIn(1);
      // Elements must be plain numbers here. The two-number clusters that IsNumericArray accepts
      // are refused.
      if (!in.empty() && IsNum(TDCode(TDArrayElem(in.data())))) {
        if (nd.Set(0, Elem(in))) return kCmpFailed;
      } else {
        if (!in.empty()) refuse(1);
        if (nd.Set(0, Ext())) return kCmpFailed;
      }
      break;
    }
    case 7:
    case 8: {
      const Bytes in = arrayIn(1);
      if (!in.empty() && TDCode(TDArrayElem(in.data())) != kTDBool) refuse(1);
      // The output is boolean even after a refusal, so nodes downstream still see a definite type.
      if (nd.Set(0, Simple(kTDBool))) return kCmpFailed;
      break;
    }
    case 9:
    case 10: {
      const Bytes in = arrayIn(1);
      if (!in.empty() && IsNumericArray(in.data())) {
        ConstTDPtr e = TDArrayElem(in.data());
        // For an array of two-number clusters, case 9 takes the second number's type and case 10
        // the first's.
        if (TDCode(e) == kTDCluster) e = n == 9 ? (e + 6) + TDSize(e + 6) : e + 6;
        int32 c = TDCode(e);
        if (n == 10 && c >= kTDF32Unit) c &= 0xEF;
        // Integer and enum elements give an extended-precision result, while floating-point codes
        // pass through.
        if ((c >= kTDI8 && c <= kTDU64) || (c >= kTDEnum8 && c <= kTDEnum32)) c = ext;
        // An unchanged code keeps the whole element descriptor apart from its name. A changed code
        // gets a fresh, simple descriptor, since the old one no longer describes it.
        const Bytes out = c == TDCode(e) ? Unnamed(Bytes(e, e + TDSize(e))) : Simple(c);
        if (nd.Set(0, out)) return kCmpFailed;
      } else {
        if (!in.empty()) refuse(1);
        if (nd.Set(1, ArrayOf(Simple(ext), 1)) || nd.Set(0, Ext())) return kCmpFailed;
      }
      break;
    }
    case 11: {
      Bytes in = nd.At(4).wired ? nd.TypeAt(4) : Bytes{};
      // Sortable accepts booleans, so they are excluded separately. The exclusion covers only a
      // direct boolean element; a cluster that contains one still passes.
      const bool good = Usable(in) && IsArrayCode(TDCode(in.data())) && TDCode(TDArrayElem(in.data())) != kTDBool &&
                        Sortable(TDArrayElem(in.data()));
      int32 dims = 1;
      if (!good) {
        // A refused array keeps its number of dimensions, so the index outputs hold their shape.
        // For example, a 3-D array of booleans is replaced by a 3-D extended array.
        if (Usable(in) && IsArrayCode(TDCode(in.data()))) dims = std::max(1, TDCount(in.data()));
        if (nd.At(4).wired) refuse(4);
        in = ArrayOf(Simple(ext), dims);
        if (nd.Set(4, in)) return kCmpFailed;
      }
      dims = TDCount(in.data());
      const Bytes value = good ? Elem(in) : Ext();
      // One dimension needs a single int32 as index. With more, the index is a 1-D array of int32,
      // one number per dimension.
      const Bytes index = dims > 1 ? ArrayOf(Simple(kTDI32), 1) : Simple(kTDI32);
      for (int32 slot : {0, 2})
        if (nd.Set(slot, value)) return kCmpFailed;
      for (int32 slot : {1, 3}) {
        if (nd.Set(slot, index)) return kCmpFailed;
        if (const int32 d = nd.At(slot).dco) {
          int32 &f = kx::ObjRec<ParameterRec>(heap, d)->dco.flags;
          // The flag is cleared as well as set, because the same node may go from a 2-D array to a
          // 1-D one between runs.
          f = dims > 1 ? f | 0x20000 : f & ~0x20000;
        }
      }
      break;
    }
    default:
      break;
  }
  return r;
}

// ---- I/O ----

namespace {

bool IsRefnumStd(int32 std) {
  using namespace kxprim;
  return std == kFileRef || std == kInstrRef || std == kIviRef || std == kAutoRef || std == kNetRef ||
         std == kMenuRef;
}
// The refnum the primitive passes through: its first refnum input and the
// first output of the same standard type (-1 when none).
void RefnumSlots(int32 index, int32 *in, int32 *out) {
  *in = *out = -1;
  for (int32 slot = 0; slot < PrimTermCount(index); ++slot) {
    const PrimTermDesc *d = PrimTermDescOf(index, slot);
    const int32 f = PrimTermFlags(index, slot);
    if (!d || (f & kxprim::kSlotEmpty) || !IsRefnumStd(d->stdType) || (f & kxprim::kSlotOutput)) continue;
    *in = slot;
    break;
  }
  // Without a refnum input no output is looked for, so both results stay -1.
  if (*in < 0) return;
  const int32 std = PrimTermDescOf(index, *in)->stdType;
  for (int32 slot = 0; slot < PrimTermCount(index); ++slot) {
    const PrimTermDesc *d = PrimTermDescOf(index, slot);
    if (d && (PrimTermFlags(index, slot) & kxprim::kSlotOutput) && d->stdType == std) {
      *out = slot;
      return;
    }
  }
}

// The record type of a datalog file refnum wired to the slot (a kind-1
// file refnum whose record type holds data); empty for any other.
Bytes RecordType(const Node &nd, int32 slot) {
  const Bytes ref = nd.At(slot).wired ? nd.TypeAt(slot) : Bytes{};
  // For a refnum, the count field holds its kind. Ten bytes is the least that can hold the
  // six-byte header and a four-byte record descriptor.
  if (!Usable(ref) || TDCode(ref.data()) != kTDRefnum || ref.size() < 10 || TDCount(ref.data()) != kRefDatalog)
    return {};
  ConstTDPtr inner = ref.data() + 6;
  const int32 size = TDSize(inner);
  // The record's own size field is checked against the bytes present before anything is copied.
  if (size < 4 || size_t(6 + size) > ref.size() || !TDHasData(inner)) return {};
  return Unnamed(Bytes(inner, inner + size));
}
// A refnum of a kind (and, for VI-server refnums, a sub-kind mask: bit n
// for sub-kind n; 0 any).
bool RefnumOf(const Bytes &t, int32 kind, int32 subKinds = 0) {
  if (!Usable(t) || TDCode(t.data()) != kTDRefnum || TDCount(t.data()) != kind) return false;
  if (!subKinds) return true;
  if (t.size() < 8) return false;
  // The sub-kind is the 16-bit value right after the header, hence the eight bytes required above.
  // A mask of 0x6 accepts sub-kinds 1 and 2.
  const int32 sub = kx::TDGet16(t.data() + 6);
  return sub >= 0 && sub < 31 && (subKinds & (1 << sub));
}
// A datalog refnum of this record type (its default form without one).
Bytes DatalogRefnum(const Bytes &rec) {
  Bytes b = {0, 0, uInt8(kTDRefnum), 0, 0, 0};
  kx::TDPut16(b.data() + 4, kRefDatalog);
  b.insert(b.end(), rec.begin(), rec.end());
  // The size is filled in last, when the record has been appended. A four-byte record gives 10,
  // the smallest size RecordType accepts.
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// Open File and New File: the refnum records the datalog type wired.
int32 OpenFileType(const Node &nd, int32 typeSlot, int32 refSlot) {
  const Bytes t = nd.At(typeSlot).wired ? nd.TypeAt(typeSlot) : Bytes{};
  if (!nd.At(typeSlot).wired || !Usable(t)) {
    if (nd.At(typeSlot).wired) {
      nd.Break(typeSlot);
      return 4;
    }
    // Unwired: int32 records; the refnum in its default form.
    if (nd.Set(typeSlot, Simple(kTDI32))) return kCmpFailed;
    ConstTDPtr def = PrimTermStdType(nd.index, refSlot);
    return def && nd.Set(refSlot, Bytes(def, def + TDSize(def))) ? kCmpFailed : 0;
  }
  const Bytes ref = DatalogRefnum(Unnamed(t));
  // The descriptor's size lives in a 16-bit field, so a record type too large for it is refused
  // before the refnum is set.
  if (ref.size() > 0x7FFF) {
    nd.Break(typeSlot);
    return 4;
  }
  return nd.Set(refSlot, ref) ? kCmpFailed : 0;
}

// Write File (data 3, header 4, convert eol 5, refnum 7, pos mode 8, pos
// offset 9).
int32 WriteFileType(const Node &nd) {
  int32 r = 0;
  auto refuse = [&](int32 slot) {
    nd.Break(slot);
    r = 4;
  };
  const Bytes data = nd.At(3).wired ? nd.TypeAt(3) : Bytes{};
  const Bytes rec = RecordType(nd, 7);
  // With a datalog refnum the data must match the file's record type, and the header, eol and
  // position inputs have no use. Any of them that is wired is refused.
  if (!rec.empty()) {
    for (int32 slot : {4, 5, 8, 9})
      if (nd.At(slot).wired) refuse(slot);
    if (!nd.At(3).wired) return r;
    if (!Usable(data)) {
      refuse(3);
      return r;
    }
    const bool array = IsArrayCode(TDCode(data.data()));
    // An array writes several records at once, so the record type is wrapped in as many dimensions
    // as the data has. A 2-D array is compared with a 2-D array of records.
    const Bytes want = array ? ArrayOf(rec, TDCount(data.data())) : rec;
    int32 d = TDCompare(data.data(), want.data());
    // A result with the top bit set is turned into an ordinary mismatch, so that the test below
    // refuses the wire.
    if (d & int32(0x80000000u)) d = 0x100;
    if (d & kCmpBad) {
      refuse(3);
      return r;
    }
    // Coercible data is accepted: the terminal is marked for conversion and takes the record type
    // in place of the wire's.
    if (d & kCmpCoerce) {
      const int32 dco = nd.At(3).dco;
      DSW(nd.heap, dco) = static_cast<int16>(DSW(nd.heap, dco) | kDSWCoerce);
      if (d & 0x10) kx::ObjRec<ParameterRec>(nd.heap, dco)->dco.flags |= kDCOLends;
      if (nd.Set(3, want)) return kCmpFailed;
    }
    return r;
  }
  // For other files, end-of-line conversion makes sense only for strings. Data without a usable
  // type leaves the wire alone.
  if (nd.At(5).wired && Usable(data)) {
    const int32 c = TDCode(data.data());
    if (!(c == kTDString || c == kTDSubString)) refuse(5);
  }
  return r;
}

// Read File (slots: data 2, type 4, header 5, count 6, convert eol 7,
// refnum 11): the count's form, then the data by the file's kind.
int32 ReadFileType(const Node &nd) {
  int32 r = 0;
  auto refuse = [&](int32 slot) {
    nd.Break(slot);
    r = 4;
  };
  int32 dims = 0;
  if (nd.At(6).wired) {
    const Bytes count = nd.TypeAt(6);
    auto numberOK = [](ConstTDPtr e) { return IsNum(TDCode(e)) && !(TypeClassBit(TDCode(e) & 0xEF) & 0x8); };
    Bytes converted;
    // A single number asks for a 1-D result, a cluster of n numbers for an n-D one. Either way the
    // count terminal becomes int32 throughout.
    if (Usable(count) && numberOK(count.data())) {
      dims = 1;
      converted = Simple(kTDI32);
    } else if (Usable(count) && TDCode(count.data()) == kTDCluster && TDCount(count.data()) > 0) {
      dims = TDCount(count.data());
      ConstTDPtr e = count.data() + 6;
      Bytes b = {0, 0, uInt8(kTDCluster), 0, 0, 0};
      kx::TDPut16(b.data() + 4, dims);
      for (int32 i = 0; i < dims; ++i, e += TDSize(e)) {
        // Setting dims to -1 also ends the loop, since dims is its bound.
        if (!numberOK(e)) dims = -1;
        const Bytes i32 = Simple(kTDI32);
        b.insert(b.end(), i32.begin(), i32.end());
      }
      kx::TDPut16(b.data(), int32(b.size()));
      converted = b;
    } else {
      dims = -1;
    }
    if (dims < 0) {
      DBPrintf("### read type prop CompareTD's for cluster");
      refuse(6);
      // After a refused count the data is typed as if no count were wired.
      dims = 0;
    } else if (nd.Set(6, converted)) {
      return kCmpFailed;
    }
  }
  const Bytes rec = RecordType(nd, 11);
  if (!rec.empty()) {
    // A datalog file: its records, one per count element's dimension.
    for (int32 slot : {4, 5, 7})
      if (nd.At(slot).wired) refuse(slot);
    // With a count cluster of three numbers the output is a 3-D array of records; without a count
    // it is one record.
    if (nd.Set(2, dims > 0 ? ArrayOf(rec, dims) : rec)) return kCmpFailed;
    return r;
  }
  const Bytes t = nd.At(4).wired ? nd.TypeAt(4) : Bytes{};
  // The type input decides what is read. Unwired or unusable, it leaves the default, a string.
  Bytes data = Usable(t) ? Unnamed(t) : Simple(kTDString);
  if (nd.At(4).wired)
    for (int32 slot : {5, 7})
      if (nd.At(slot).wired) refuse(slot);
  if (dims > 0) data = ArrayOf(data, dims);
  if (nd.Set(2, data)) return kCmpFailed;
  return r;
}

}  // namespace

// Applies the letters first, then the rule for the primitive's four-letter code, then passes the
// refnum type through, and last types the data of reads and writes. Refusals add up in r while the
// work goes on; a kCmpFailed ends it at once.
int32 PropTypeIOPrim(OHeap heap, int32 node, int32 n) {
  const Node nd(heap, node);
  if (!nd.ok || n < 0) return 4;
  int32 r = Letters(nd, PrimTermLetters(nd.index));
  // An input the terminal check refused keeps its default type: the node
  // cannot run.
  for (const Slot &s : nd.slots)
    if (s.wired && (WireState(heap, s.wire) & kSigTypeBits)) r |= 4;
  const int32 code = PrimID(nd.index);
  // The array of five is four letters and the terminator, so shorter codes are padded with a
  // blank, as in "NEW ".
  auto is = [&](const char (&c)[5]) { return code == kx::FourCC(c); };
  // The terminal gets 0x100 in each case, while the bits put on the wire may differ.
  auto refuse = [&](int32 slot, int32 wireBits = 0x100) {
    SetTermTypeFlags(heap, nd.At(slot).dco, 0x100);
    nd.Break(slot, wireBits);
    r |= 4;
  };
  auto textOrPath = [&](int32 slot) {
    const Bytes t = nd.At(slot).wired ? nd.TypeAt(slot) : Bytes{};
    const int32 c = Usable(t) ? TDCode(t.data()) : -1;
    if (nd.At(slot).wired && !(c == kTDString || c == kTDSubString || c == kTDPath)) refuse(slot);
  };
  if (is("OPEN") || is("NEW ")) {
    const int32 rr = is("OPEN") ? OpenFileType(nd, 4, 5) : OpenFileType(nd, 7, 1);
    // A failure is returned as it is, because merging it into r would hide it among the refusal
    // bits.
    if (rr == kCmpFailed) return rr;
    r |= rr;
  } else if (is("LIST")) {
    if (!nd.At(6).wired && nd.Set(6, Simple(kTDI32))) return kCmpFailed;
  } else if (is("BPTH")) {
    textOrPath(2);
  } else if (is("TCWT") && nd.At(4).wired) {
    const Bytes t = nd.TypeAt(4);
    const int32 c = Usable(t) ? TDCode(t.data()) : -1;
    // A 1-D array of 8-bit integers is taken in place of a string. The code is -1 for an unusable
    // type, so the array test fails before the descriptor is read.
    const bool bytes = IsArrayCode(c) && TDCount(t.data()) == 1 &&
                       (TDCode(TDArrayElem(t.data())) == kTDI8 || TDCode(TDArrayElem(t.data())) == kTDU8);
    if (!(c == kTDString || c == kTDSubString || bytes)) refuse(4);
  } else if (is("COPN") || is("CCLS")) {
    const int32 slot = is("COPN") ? 3 : 1;
    if (is("COPN")) textOrPath(2);
    // A VI-server connection of the wrong sub-kind (as its wire's source
    // holds it); refnums of other kinds are the terminal check's.
    OHeap srcHeap = nullptr;
    int32 src = 0;
    const bool fromSource = nd.At(slot).wired && WireSource(heap, nd.At(slot).term, &srcHeap, &src) && srcHeap;
    const Bytes t = fromSource ? TypeOfDCO(srcHeap, src) : Bytes{};
    // COPN takes only sub-kind 2 (mask 0x4); CCLS takes 1 or 2 (mask 0x6).
    if (RefnumOf(t, kRefVIServer) && !RefnumOf(t, kRefVIServer, is("COPN") ? 0x4 : 0x6)) refuse(slot, 0x40);
    // The table takes any type here: only automation and VI-server
    // connections are.
    else if (fromSource && !RefnumOf(t, kRefVIServer) && !RefnumOf(t, kRefAutomation)) refuse(slot);
  } else if (is("AOPN") && nd.At(2).wired) {
    const Bytes t = nd.TypeAt(2);
    // The refnum must hold more than its six-byte header; a bare one is refused.
    if (!RefnumOf(t, kRefAutomation) || t.size() <= 6) refuse(2, 0x40);
  } else if ((is("EOF ") || is("LOCK")) && !RecordType(nd, is("EOF ") ? 4 : 5).empty()) {
    // A datalog file has no byte positions.
    for (int32 slot : is("EOF ") ? std::vector<int32>{5, 6} : std::vector<int32>{2, 3, 6})
      if (nd.At(slot).wired) refuse(slot);
  }
  int32 in = -1, out = -1;
  RefnumSlots(nd.index, &in, &out);
  if (in < 0) return r;
  const PrimTermDesc *d = PrimTermDescOf(nd.index, in);
  if (d->stdType == kxprim::kInstrRef && nd.At(in).wired) {
    const Bytes t = nd.TypeAt(in);
    const auto check = TypePropHooks().visaRefnumClassOK;
    // The class check comes from a hook. With no hook installed, a wired instrument refnum is
    // refused.
    const bool ok = Usable(t) && TDCode(t.data()) == kTDRefnum && check && check(nd.index, t.data());
    if (!ok) {
      SetTermTypeFlags(heap, nd.At(in).dco, 0x100);
      nd.Break(in, 0x40);
      r = 4;
    }
  } else if (nd.At(in).wired && !Usable(nd.TypeAt(in))) {
    nd.Break(in);
    r = 4;
  }
  // This runs even when the refnum was refused above, so the output still gets a type.
  if (out >= 0 && DefaultOrCopyType(heap, node, in, out) == kCmpFailed) return kCmpFailed;
  if (is("READ") || is("WRIT")) {
    const int32 rr = is("READ") ? ReadFileType(nd) : WriteFileType(nd);
    if (rr == kCmpFailed) return rr;
    r |= rr;
    // The editor's backup mark of the node goes once a refnum other than a
    // byte-stream file's is wired.
    const Bytes ref = nd.At(in).wired ? nd.TypeAt(in) : Bytes{};
    if (Usable(ref) && !RefnumOf(ref, kRefByteStream)) nd.Flags() &= ~0x400000;
  }
  return r;
}
