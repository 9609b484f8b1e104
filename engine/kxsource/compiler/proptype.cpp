// The slot-45 rules of the diagram's node and controller classes, and the
// type helpers they share (kxtypeprop.h).
#include <algorithm>
#include <cstring>

#include "kxclasses.h"
#include "kxformula.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "kxobjslots.h"
#include "kxunitlabels.h"
#include "kxunits.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypeprop.h"
#include "mgerrors.h"

using namespace kxtp;

// ---- Type helpers ----

namespace {
// A view counts as an array here, so the dimension and element logic below treats both codes
// alike. Code that rebuilds a descriptor, such as TDAddDims, writes kTDArray for either.
bool IsArrayCode(int32 c) { return c == kTDArray || c == kTDArrayView; }
bool IsClusterCode(int32 c) { return c == kTDCluster || c == kTDUnion; }
}  // namespace

// Ranks types by structure: scalars below refnums, refnums below arrays and clusters. Two scalars,
// two refnums or a null argument give 0, so 0 means "not simpler" and not "more complex". Names
// are stripped first and do not affect the answer. An int32 against an array of int32 gives 1, and
// the reverse gives 0.
int32 TDSimplerThan(ConstTDPtr a, ConstTDPtr b) {
  if (!a || !b) return 0;
  a = TDStripNames(a);
  b = TDStripNames(b);
  const int32 ca = TDCode(a), cb = TDCode(b);
  if (IsArrayCode(ca)) {
    if (IsArrayCode(cb)) {
      // Fewer dimensions make an array simpler. Only with equal dimensions does the element type
      // decide, so a 1D array of clusters is simpler than a 2D array of int32.
      if (TDCount(a) != TDCount(b)) return TDCount(a) < TDCount(b);
      return TDSimplerThan(TDArrayElem(a), TDArrayElem(b));
    }
    // An array and a cluster have no common structure to walk, so the descriptor sizes in bytes
    // decide. With equal sizes neither is simpler than the other.
    return IsClusterCode(cb) && TDSize(a) < TDSize(b);
  }
  if (IsClusterCode(ca)) {
    // A cluster against a union falls through to the 0 below, because only equal codes are
    // compared by element count and then by element.
    if (ca == cb) {
      if (TDCount(a) != TDCount(b)) return TDCount(a) < TDCount(b);
      // Elements start at byte 6, after the size, code, flag and count fields. Each one is stepped
      // over by its own size because elements differ in length.
      ConstTDPtr ea = a + 6, eb = b + 6;
      // One simpler pair is enough, whatever the other pairs say. For {int32, array} and {array,
      // int32} each is therefore simpler than the other, so this relation cannot serve as a sort
      // order.
      for (int32 i = 0; i < TDCount(a); ++i, ea += TDSize(ea), eb += TDSize(eb))
        if (TDSimplerThan(ea, eb)) return 1;
      return 0;
    }
    if (IsArrayCode(cb)) return TDSize(a) < TDSize(b);
    return 0;
  }
  if (ca == kTDRefnum) return IsArrayCode(cb) || IsClusterCode(cb);
  return IsArrayCode(cb) || IsClusterCode(cb) || cb == kTDRefnum;
}

Bytes TDAddDims(ConstTDPtr td, int32 n) {
  if (!td) return {};
  // With n of 0 the copy is exact, name and fixed dimension sizes included. The other paths
  // rebuild an array's header and lose both.
  const Bytes whole(td, td + TDSize(td));
  if (n == 0) return whole;
  // Only the array test looks under the name. For a type that is not an array, elem stays the full
  // td, so the element of the new array keeps its name.
  ConstTDPtr arr = TDStripNames(td);
  const bool isArray = IsArrayCode(TDCode(arr));
  if (n > 0) {
    // The first two bytes are the size, left 0 until the descriptor is complete and its length is
    // known. The array code sits at byte 2 and the dimension count at byte 4.
    Bytes b = {0, 0, uInt8(kTDArray), 0, 0, 0};
    ConstTDPtr elem = td;
    int32 had = 0;
    if (isArray) {
      had = TDCount(arr);
      elem = TDArrayElem(arr);
    }
    // A type may have at most 64 dimensions. Beyond that the result is empty, which callers must
    // treat as a failure.
    if (had + n > 64) return {};
    kx::TDPut16(b.data() + 4, had + n);
    // Each dimension is a 32-bit -1, meaning variable size. This covers the dimensions the source
    // already had, so a fixed size there is dropped. Adding 1 to a 2D array writes three entries,
    // 12 bytes between header and element.
    for (int32 i = 0; i < had + n; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    b.insert(b.end(), elem, elem + TDSize(elem));
    kx::TDPut16(b.data(), int32(b.size()));
    return b;
  }
  // Dimensions can only be taken from an array; for another type the result is empty.
  if (!isArray) return {};
  // n is negative here, so the sum shrinks: 3 dimensions with n of -1 keeps 2.
  const int32 had = TDCount(arr), keep = had + n;
  ConstTDPtr elem = TDArrayElem(arr);
  // Taking off all the dimensions, or more than there are, ends at the bare element. A 2D array
  // gives the same result for n of -2 and -5.
  if (keep <= 0) return Bytes(elem, elem + TDSize(elem));
  Bytes b = {0, 0, uInt8(kTDArray), 0, 0, 0};
  kx::TDPut16(b.data() + 4, keep);
  for (int32 i = 0; i < keep; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  b.insert(b.end(), elem, elem + TDSize(elem));
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// ---- Rules ----

namespace {

int32 NodeFlags(OHeap heap, int32 node) { return W(heap, node, kNodeFlags); }
// The clear mask is applied before the set mask, so a bit named in both ends up set. Callers use
// this to write a bit either way in one call: set is the bit or 0, clear is the bit in both cases.
void SetNodeFlags(OHeap heap, int32 node, int32 set, int32 clear) {
  SetW(heap, node, kNodeFlags, (NodeFlags(heap, node) & ~clear) | set);
}
int32 DFlags(OHeap heap, int32 dco) { return W(heap, dco, 0); }
void SetDFlags(OHeap heap, int32 dco, int32 set, int32 clear) { SetW(heap, dco, 0, (DFlags(heap, dco) & ~clear) | set); }
std::vector<int32> Terms(OHeap heap, int32 dco) { return List(heap, W(heap, dco, offsetof(DataControllerRec, termList))); }
int32 Owner(OHeap heap, int32 term) { return W(heap, term, offsetof(TerminalRec, owner)); }
OHeap SrcHeap(ObjArg a) { return a.Ptr<std::remove_pointer_t<OHeap>>(); }
// The node a controller belongs to (its owner, or its owner terminal's).
int32 OwnerNode(OHeap heap, int32 dco) {
  const int32 o = W(heap, dco, offsetof(DataControllerRec, owner));
  return Is(heap, o, kClassTerminal) ? W(heap, o, offsetof(TerminalRec, owner)) : o;
}
// Controller 0 counts as not constant, so callers may pass a missing controller without testing it
// first.
bool Constant(OHeap heap, int32 dco) { return dco && (DSW(heap, dco) & kDSWConstant); }
void SetConstant(OHeap heap, int32 dco, bool on) {
  int16 &w = DSW(heap, dco);
  w = static_cast<int16>(on ? w | kDSWConstant : w & ~kDSWConstant);
}

// The terminal of a structure's controller on the structure itself (its
// outer side), and those inside its diagrams.
int32 OuterTerm(OHeap heap, int32 dco, int32 structure) {
  // The first match wins, and 0 means the controller has no terminal on the structure. Callers
  // test for 0 before they look for a wire.
  for (int32 t : Terms(heap, dco))
    if (Owner(heap, t) == structure) return t;
  return 0;
}
std::vector<int32> InnerTerms(OHeap heap, int32 dco, int32 structure) {
  // The terminals keep the order of the controller's list. LoopPropType relies on the first one
  // when it looks for the wire into a shift register.
  std::vector<int32> out;
  for (int32 t : Terms(heap, dco))
    if (Owner(heap, t) != structure) out.push_back(t);
  return out;
}

// Compares a wired terminal's source with its controller's type: the
// comparison recorded on the controller (constant mark kept) and its wire.
int32 CompareWithSource(OHeap heap, int32 term, int32 dco, bool single = false) {
  OHeap sh = nullptr;
  int32 src = 0;
  // Without a source nothing is recorded, so the flags already on the controller and wire stay and
  // the caller sees no difference.
  if (!WireSource(heap, term, &sh, &src)) return 0;
  const Bytes a = TypeOfDCO(heap, dco), b = TypeOfDCO(sh, src);
  // A missing type on either side counts as a mismatch, recorded as 0x100.
  int32 r = a.empty() || b.empty() ? 0x100 : TDCompare(a.data(), b.data());
  // A result with the top bit set is a failure code and not a set of difference bits. It is folded
  // into 0x100 so that its other bits do not end up in the wire state.
  if (r & int32(0x80000000u)) r = 0x100;
  // kCmpCoerce is tested as a whole mask, so it must be fully present. With single set, the
  // coercion is recorded as kCmpSecond instead.
  if (single && (r & kCmpCoerce) == kCmpCoerce) r = (r & ~kCmpCoerce) | kCmpSecond;
  // Wire state is only added to here, never cleared, and only the comparison's result bits are let
  // through. The controller gets the full result.
  OrWireState(heap, WireOf(heap, term), r & kSigResultBits);
  SetTermTypeFlags(heap, dco, r | kCmpKeepConst);
  return r;
}

// A structure whose own rule is not built: its diagrams are typed and its
// outputs forwarded.
int32 StructurePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  // The broken mark is cleared before the diagrams are walked, so a mark found afterwards comes
  // from this run. An error from the walk stops the rule before any output is forwarded.
  SetNodeFlags(heap, node, 0, kNodeBroken);
  if (int32 r = PropTypeSubDiagrams(heap, node)) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// ---- Loops ----

// Whether `a` is `b` or a lower-dimensional form of it (an element of it,
// or an array with fewer dimensions and the same element type).
bool LowerForm(const Bytes &a, const Bytes &b) {
  // For a 2D array of float64 in b, these are lower forms: the same 2D array, a float64, and a 1D
  // array of float64. A 3D array or an element of another type is not.
  if (a.empty() || b.empty()) return false;
  if (!TDCompare(a.data(), b.data())) return true;
  ConstTDPtr bb = TDStripNames(b.data());
  if (!IsArrayCode(TDCode(bb))) return false;
  ConstTDPtr be = TDArrayElem(bb), aa = TDStripNames(a.data());
  if (!TDCompare(aa, be)) return true;
  return IsArrayCode(TDCode(aa)) && TDCount(aa) < TDCount(bb) && !TDCompare(TDArrayElem(aa), be);
}

// Merges in two passes: TDMerge is first called with no buffer to learn the size, then again to
// write the result. `into` is replaced only when a size came back; on failure it keeps its old
// bytes and kCmpFailed is returned. Both types must be present.
int32 MergeInto(Bytes *into, const Bytes &with, bool variable) {
  if (into->empty() || with.empty()) return kCmpFailed;
  // The merge mode is state shared outside this function. It is set after the early return above
  // and reset to 0 at the end, so no path leaves it on for the next merge.
  SetTDMergeToVariable(variable);
  int32 size = 0;
  int32 bits = TDMerge(into->data(), with.data(), nullptr, &size);
  if (size > 0) {
    Bytes out(static_cast<size_t>(size));
    TDMerge(into->data(), with.data(), out.data(), &size);
    *into = out;
  } else {
    bits = kCmpFailed;
  }
  SetTDMergeToVariable(0);
  return bits;
}

// Types a loop in stages: the registers from their wired initial values, then the body, repeated
// while the register types still move, then a comparison of each register with its sources, and
// last the loop's count or its indexing outputs. A check-only run makes the same comparisons but
// stores no types.
int32 LoopPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  const bool check = CheckOnly(heap);
  // 0x20000 will mark a register with only some elements initialised, and 0x40000 a register with
  // none. Both are found anew below.
  SetNodeFlags(heap, node, 0, kNodeBroken | 0x20000 | 0x40000);
  const std::vector<int32> regs = List(heap, W(heap, node, kLoopSRList));
  // Counts the registers whose type has to come from the body. It bounds the walks: with two such
  // registers the body is typed at most 3 times, with none exactly once.
  int32 needing = 0;
  for (int32 sr : regs) {
    SetDFlags(heap, sr, 0, 0x200000);
    const std::vector<int32> left = List(heap, W(heap, sr, kSRLinks));
    Bytes type;
    int32 init = 0;
    for (int32 l : left) {
      const int32 outer = OuterTerm(heap, l, node);
      OHeap sh = nullptr;
      int32 src = 0;
      if (outer && WireSource(heap, outer, &sh, &src)) {
        const Bytes t = TypeOfDCO(heap, l);
        // init counts the wired initial values. The first one gives the type and later ones are
        // merged into it, so all elements of a stacked register share one type.
        if (init++ == 0) type = t;
        else if (MergeInto(&type, t, false) == kCmpFailed) return 2;
      }
      // A left element takes a new value at each iteration, so it must not be treated as a
      // constant inside the body even when its initial value is one.
      SetConstant(heap, l, false);
    }
    // With 3 left elements and 2 initial values, init is 2 and both the node and the register are
    // marked. With 3 values the register's mark is removed.
    if (init > 0 && init < int32(left.size())) {
      SetNodeFlags(heap, node, 0x20000, 0);
      SetDFlags(heap, sr, 0x20000, 0);
    } else if (init > 0) {
      SetDFlags(heap, sr, 0, 0x20000);
    }
    SetDFlags(heap, sr, 0, 0x40000);
    if (!check && !type.empty() && SetDCOType(heap, sr, type) == kCmpFailed) return 2;
    // 0x40000 tells ShiftRegisterPropType that the register has no real type yet, so it copies the
    // body's type and does not merge with a placeholder.
    if (init == 0 || type.empty() || !TDHasData(type.data())) {
      SetDFlags(heap, sr, 0x40000, 0);
      ++needing;
      if (init == 0) {
        SetDFlags(heap, sr, 0x200000, 0);
        SetNodeFlags(heap, node, 0x40000, 0);
        // Void replaces whatever type an earlier typing left, so an uninitialised register follows
        // what the body now produces.
        if (!check && SetDCOType(heap, sr, Simple(kTDVoid)) == kCmpFailed) return 2;
      }
    }
  }
  // The body, walked again while a register's left side lags behind it.
  for (int32 round = 0; round < 1 + needing; ++round) {
    for (int32 sr : regs) {
      // The conversion mark is dropped at the start of each round, so that what remains at the end
      // belongs to the last walk.
      DSW(heap, sr) = static_cast<int16>(DSW(heap, sr) & ~kDSWCoerce);
      const std::vector<int32> left = List(heap, W(heap, sr, kSRLinks));
      const Bytes t = TypeOfDCO(heap, sr);
      // Each left element that is not a lower form of the register takes
      // its type (an uninitialised element of a stack too).
      if (!check && !t.empty())
        for (int32 l : left)
          if (!LowerForm(TypeOfDCO(heap, l), t) && SetDCOType(heap, l, t) == kCmpFailed) return 2;
    }
    // Typing the body lets the wires into the registers change their right-side types, which is
    // why the left sides are compared again afterwards. Take an uninitialised register: both sides
    // start as void, the body gives float64, the sides differ, the next round hands float64 to the
    // left, and the sides then agree.
    if (int32 r = PropTypeSubDiagrams(heap, node)) return r;
    int32 differ = 0;
    for (int32 sr : regs) {
      const std::vector<int32> left = List(heap, W(heap, sr, kSRLinks));
      // Only the first left element stands for the whole stack in this test. A register without
      // left elements, or with a missing type, does not ask for another round.
      const Bytes a = left.empty() ? Bytes{} : TypeOfDCO(heap, left[0]), b = TypeOfDCO(heap, sr);
      if (!a.empty() && !b.empty() && TDCompare(a.data(), b.data())) ++differ;
    }
    if (!differ) break;
  }
  for (int32 sr : regs) {
    const std::vector<int32> left = List(heap, W(heap, sr, kSRLinks));
    // The right side finally takes the type of the first left element. This has to come before the
    // comparisons below, which measure the body's wire against the register's settled type.
    if (!check && !left.empty()) {
      const Bytes t = TypeOfDCO(heap, left[0]);
      if (!t.empty() && SetDCOType(heap, sr, t) == kCmpFailed) return 2;
    }
    const std::vector<int32> inner = InnerTerms(heap, sr, node);
    const int32 in = inner.empty() ? 0 : inner[0];
    SetDFlags(heap, sr, 0, 0x100000);
    if (in && WireOf(heap, in)) {
      if (CompareWithSource(heap, in, sr, left.size() == 1) & kCmpBad) SetNodeFlags(heap, node, kNodeBroken, 0);
    } else {
      // An unwired right side gets its own mark and also breaks the loop, because there is no
      // value to carry to the next iteration.
      SetDFlags(heap, sr, 0x100000, 0);
      SetNodeFlags(heap, node, kNodeBroken, 0);
    }
    for (int32 l : left) {
      const int32 outer = OuterTerm(heap, l, node);
      // The initial values are compared only now, since the left types may have changed while the
      // body was typed.
      if (outer && WireOf(heap, outer) && (CompareWithSource(heap, outer, l) & kCmpBad))
        SetNodeFlags(heap, node, kNodeBroken, 0);
    }
  }
  if (OHeapObjClass(heap, node) == kClassForLoop) {
    const int32 count = W(heap, node, kLoopEndDCO);
    const int32 countOuter = count ? OuterTerm(heap, count, node) : 0;
    // A For Loop needs a number of iterations from a usable count terminal or from at least one
    // input tunnel that indexes an array. 0x80000 is set on the node when neither is there.
    bool fed = countOuter && Usable(heap, countOuter, count);
    for (int32 t : List(heap, W(heap, node, kStructTunnelList))) {
      // Outputs and tunnels that do not index say nothing about the count.
      if ((DFlags(heap, t) & kDCOOutput) || !(DFlags(heap, t) & 0x400000)) continue;
      const Bytes tt = TypeOfDCO(heap, t);
      if (!tt.empty() && IsArrayCode(TDCode(TDStripNames(tt.data())))) fed = true;
    }
    SetNodeFlags(heap, node, fed ? 0 : 0x80000, 0x80000);
  } else if (!check) {
    // A While Loop's indexing output collects an unknown number of
    // elements: its array dimensions cannot keep a fixed size.
    for (int32 t : List(heap, W(heap, node, kStructTunnelList))) {
      if (!(DFlags(heap, t) & kDCOOutput) || !(DFlags(heap, t) & 0x400000)) continue;
      Bytes tt = TypeOfDCO(heap, t);
      if (tt.empty() || !IsArrayCode(TDCode(TDStripNames(tt.data())))) continue;
      // The cast is allowed because the pointer leads into the local copy tt. The stored type
      // changes only through SetDCOType below.
      TDPtr arr = const_cast<TDPtr>(TDStripNames(tt.data()));
      // Kind 3 already has variable dimensions, so there is nothing to rewrite.
      if (TDArrayDimKind(arr) == 3) continue;
      // Dimension entries are 4 bytes each from byte 6, so a 2D array has bytes 6 to 13
      // overwritten. The length stays the same and the size field needs no update.
      for (int32 i = 0; i < TDCount(arr); ++i) kx::TDPut32(arr + 6 + 4 * i, -1);
      if (SetDCOType(heap, t, tt) == kCmpFailed) return 2;
    }
  }
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// The indexing rule of the loop tunnels: the tunnel takes the source's type,
// its partner that type with d dimensions more (negative: fewer).
int32 IndexingRule(OHeap heap, int32 tunnel, int32 partner, OHeap sh, int32 src, int32 d) {
  const Bytes from = TypeOfDCO(sh, src);
  // With no source type only the tunnel is flagged. Its partner keeps the type and flags it had.
  if (from.empty()) return SetTermTypeFlags(heap, tunnel, 0x100);
  const bool check = CheckOnly(heap);
  if (!check && SetDCOType(heap, tunnel, from) == kCmpFailed) return kCmpFailed;
  int32 r = 0;
  const bool array = IsArrayCode(TDCode(TDStripNames(from.data())));
  // Adding dimensions works on any source, removing them only on an array. With d of -1, a 2D
  // source gives a 2D tunnel and a 1D partner; with d of 1, a scalar source gives a 1D partner.
  if (d >= 0 || array) {
    SetDFlags(heap, tunnel, 0x400000, 0);
    SetDFlags(heap, partner, 0x400000, 0);
    const Bytes p = TDAddDims(from.data(), d);
    if (p.empty()) return kCmpFailed;
    // The partner starts a new wire on the other side of the loop border, so the outer name of the
    // source's type is not passed on.
    if (!check && partner && SetDCOType(heap, partner, Unnamed(p)) == kCmpFailed) return kCmpFailed;
  } else {
    // Indexing was asked for but the source is not an array. The value passes through unchanged
    // and 0x400000 is cleared on both sides to say that no indexing takes place.
    SetDFlags(heap, tunnel, 0, 0x400000);
    SetDFlags(heap, partner, 0, 0x400000);
    if (!check && partner && SetDCOType(heap, partner, from) == kCmpFailed) return kCmpFailed;
    // Only an unindexed value can stay constant across the border. An indexed one differs from one
    // iteration to the next.
    if (Constant(sh, src)) r |= kCmpConstSource;
  }
  if (partner) SetTermTypeFlags(heap, partner, r);
  return SetTermTypeFlags(heap, tunnel, r);
}

// Types the outer side of a tunnel and, when it indexes, its inner partner. 0x200000 asks for
// indexing, while 0x400000, set or cleared by IndexingRule, records whether it happens. Without
// the request the common controller rule applies alone.
int32 LoopTunnelPropType(OHeap heap, int32 tunnel, ObjArg srcHeap, ObjArg src) {
  const int32 partner = W(heap, tunnel, kLoopTunnelPartner);
  const bool hasPartner = partner && Is(heap, partner, kClassInnerLoopTunnel);
  // The output bit is in the clear mask and is set from the tunnel's own flag, so the partner ends
  // up with the same direction whichever value it had.
  if (hasPartner) SetDFlags(heap, partner, DFlags(heap, tunnel) & kDCOOutput, kDCOOutput);
  int32 r = 0;
  if (DFlags(heap, tunnel) & 0x200000) {
    r = IndexingRule(heap, tunnel, hasPartner ? partner : 0, SrcHeap(srcHeap), src.Int(), -1);
  } else {
    SetDFlags(heap, tunnel, 0, 0x400000);
    return DCOCommonPropType(heap, tunnel, SrcHeap(srcHeap), src.Int());
  }
  if (r < 0) return r;
  const Bytes t = TypeOfDCO(heap, tunnel);
  // The test reads the type now stored on the tunnel. In a check-only run that need not be the
  // type of its source.
  const bool notArray = (DFlags(heap, tunnel) & 0x400000) && !t.empty() && !IsArrayCode(TDCode(TDStripNames(t.data())));
  SetDFlags(heap, tunnel, notArray ? 0x1000000 : 0, notArray ? 0 : 0x1000000);
  if (hasPartner) SetDFlags(heap, partner, notArray ? 0x1000000 : 0, notArray ? 0 : 0x1000000);
  return r;
}

// The mirror of LoopTunnelPropType for a value that leaves the body: the direction is copied from
// the outer partner, and that partner gets one dimension more than the source. A 1D array made in
// each iteration therefore leaves the loop as a 2D array.
int32 InnerTunnelPropType(OHeap heap, int32 inner, ObjArg srcHeap, ObjArg src) {
  const int32 partner = W(heap, inner, kInnerTunnelPartner);
  const bool hasPartner = partner && Is(heap, partner, kClassLoopTunnel);
  SetDFlags(heap, inner, 0, 0x1000000);
  if (hasPartner) {
    SetDFlags(heap, partner, 0, 0x1000000);
    SetDFlags(heap, inner, DFlags(heap, partner) & kDCOOutput, kDCOOutput);
  }
  return IndexingRule(heap, inner, hasPartner ? partner : 0, SrcHeap(srcHeap), src.Int(), 1);
}

// Right side of a shift register: typed from the body.
int32 ShiftRegisterPropType(OHeap heap, int32 sr, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int()), now = TypeOfDCO(heap, sr);
  int32 r;
  if (from.empty() || now.empty()) {
    r = 0x100;
  } else if (CheckOnly(heap)) {
    // In a check-only run the difference is reported and the register keeps its type.
    r = TDCompare(now.data(), from.data());
  } else if (DFlags(heap, sr) & 0x40000) {
    // The register has no type of its own yet, so it takes the body's type as it stands and there
    // is no difference to report.
    if (SetDCOType(heap, sr, from) == kCmpFailed) return kCmpFailed;
    r = 0;
  } else {
    // The register was typed from its initial values, so the body's type is merged in and the
    // result becomes the new type. If that differs from the left side, LoopPropType walks the body
    // again.
    Bytes merged = now;
    r = MergeInto(&merged, from, true);
    if (r == kCmpFailed) return kCmpFailed;
    if (SetDCOType(heap, sr, merged) == kCmpFailed) return kCmpFailed;
  }
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, sr, r);
}

// The count's own type is left alone; the source is only compared with it. A source that is not
// numeric gets 0x100 in addition to whatever the comparison found.
int32 LoopMaxPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int()), now = TypeOfDCO(heap, dco);
  int32 r = from.empty() || now.empty() ? 0x100 : TDCompare(now.data(), from.data());
  if (!from.empty() && !TDIsNumericCode(TDCode(from.data()))) r |= 0x100;
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

// The source's code alone decides: boolean gives 0 and everything else, a missing type included,
// gives 0x100. The controller's stored type is neither read nor changed.
int32 LoopTestPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int());
  int32 r = !from.empty() && TDCode(from.data()) == kTDBool ? 0 : 0x100;
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

// ---- Sequence and Select ----

int32 SequencePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken | 0x20000);
  for (int32 t : List(heap, W(heap, node, kStructTunnelList))) {
    if (!(DFlags(heap, t) & kDCOOutput)) {
      SetDFlags(heap, t, 0, 0x100000);
      continue;
    }
    int32 writers = 0;
    for (int32 in : InnerTerms(heap, t, node)) writers += WireOf(heap, in) ? 1 : 0;
    // One frame at most may feed an output tunnel. If two of three frames are wired to it, writers
    // is 2 and both the tunnel and the node are marked; 0 or 1 passes this test.
    if (writers > 1) {
      SetDFlags(heap, t, 0x100000, 0);
      SetNodeFlags(heap, node, kNodeBroken, 0);
    } else {
      SetDFlags(heap, t, 0, 0x100000);
    }
  }
  // A local that no frame writes.
  for (int32 local : List(heap, W(heap, node, kSeqLocalList))) {
    bool written = false;
    for (int32 in : InnerTerms(heap, local, node)) {
      const int32 w = WireOf(heap, in);
      const std::vector<int32> terms = w ? List(heap, W(heap, w, kSigTermList)) : std::vector<int32>{};
      // The first terminal on a wire is its source. If that is another terminal, something writes
      // to the local here; if it is this one, the frame only reads the local.
      written |= !terms.empty() && terms[0] != in;
    }
    // An unwritten local sets 0x20000, which is kept apart from the broken mark.
    if (!written) SetNodeFlags(heap, node, 0x20000, 0);
  }
  if (int32 r = PropTypeSubDiagrams(heap, node)) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// Works in an order that matters: output tunnels are reset, all the cases are typed so that each
// can add to the tunnel's type, and only then is each case's wire compared with the result.
// Comparing earlier would use a type that a later case may still change.
int32 SelectPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken | 0x20000);
  const int32 sel = W(heap, node, kSelectSelector);
  const int32 selOuter = sel ? OuterTerm(heap, sel, node) : 0;
  if (!selOuter || !WireOf(heap, selOuter)) SetNodeFlags(heap, node, 0x20000, 0);
  // The hook is optional. An error from it ends the rule before any tunnel is touched.
  if (TypePropHooks().checkCaseValues)
    if (int32 e = TypePropHooks().checkCaseValues(heap, node)) return e;
  const std::vector<int32> cases = List(heap, W(heap, node, kStructDiagramList));
  const std::vector<int32> tunnels = List(heap, W(heap, node, kStructTunnelList));
  for (int32 t : tunnels) {
    if (DFlags(heap, t) & kDCOOutput) {
      // 0x40000 marks the tunnel as having no type in this run, so SelectTunnelPropType copies the
      // first typed source and does not merge with the type of an earlier run.
      SetDFlags(heap, t, 0x40000, 0x100000);
      int32 wired = 0;
      for (int32 in : InnerTerms(heap, t, node)) wired += WireOf(heap, in) ? 1 : 0;
      // Each case has to supply the output. With 3 cases and 2 wired terminals, 0x140000 sets both
      // the untyped mark and the missing-input mark 0x100000, and the node is broken.
      if (wired < int32(cases.size())) {
        SetDFlags(heap, t, 0x140000, 0);
        SetNodeFlags(heap, node, kNodeBroken, 0);
      }
    } else {
      SetConstant(heap, t, false);
      SetDFlags(heap, t, 0, 0x100000);
    }
  }
  if (int32 r = PropTypeSubDiagrams(heap, node)) return r;
  for (int32 t : tunnels) {
    if (!(DFlags(heap, t) & kDCOOutput)) continue;
    for (int32 in : InnerTerms(heap, t, node)) {
      const int32 w = WireOf(heap, in);
      // A wire that the walk has not propagated has no valid source type to compare.
      if (!w || (WireState(heap, w) & kSigDirMask) != kSigPropagated) continue;
      // Bit 0x40000 in a terminal's first word is its conversion mark. It is cleared first and set
      // again below only if this comparison still asks for a conversion.
      SetW(heap, in, 0, W(heap, in, 0) & ~0x40000);
      OHeap sh = nullptr;
      int32 src = 0;
      if (!WireSource(heap, in, &sh, &src)) continue;
      const Bytes a = TypeOfDCO(heap, t), b = TypeOfDCO(sh, src);
      int32 r = a.empty() || b.empty() ? 0x100 : TDCompare(a.data(), b.data());
      if (r & int32(0x80000000u)) r = 0x100;
      OrWireState(heap, w, r & kSigTypeBits);
      if (r & kCmpBad) SetNodeFlags(heap, node, kNodeBroken, 0);
      if ((r & kCmpCoerce) == kCmpCoerce) {
        SetW(heap, in, 0, W(heap, in, 0) | 0x40000);
        OrWireState(heap, w, kSigCoerced);
      }
    }
    const int32 outer = OuterTerm(heap, t, node);
    if (outer) SetW(heap, outer, 0, W(heap, outer, 0) & ~0x40000);
    // Which case supplies the value depends on the selector, so the output is not constant even if
    // the value in each case is.
    SetConstant(heap, t, false);
  }
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// Input tunnels and still untyped outputs take the source's type outright; later cases of an
// output are merged into it. SelectPropType sets up the untyped mark this depends on.
int32 SelectTunnelPropType(OHeap heap, int32 t, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int()), now = TypeOfDCO(heap, t);
  const bool check = CheckOnly(heap);
  if (from.empty()) return SetTermTypeFlags(heap, t, 0x100);
  int32 r = 0;
  if (!(DFlags(heap, t) & kDCOOutput) || (DFlags(heap, t) & 0x40000)) {
    if (!check) {
      if (SetDCOType(heap, t, from) == kCmpFailed) return kCmpFailed;
      // A type without data does not settle the tunnel. The mark stays, so the next case may still
      // give the type.
      if (TDHasData(from.data())) SetDFlags(heap, t, 0, 0x40000);
    } else {
      r = now.empty() ? 0x100 : TDCompare(now.data(), from.data());
    }
  } else if (check || now.empty()) {
    r = now.empty() ? 0x100 : TDCompare(now.data(), from.data());
  } else {
    Bytes merged = now;
    r = MergeInto(&merged, from, false);
    if (r == kCmpFailed) return kCmpFailed;
    bool replaced = false;
    // If the merge reports a bad match but the stored type is the simpler one, the new type
    // replaces it. Say the tunnel holds int32 and the next case supplies an array: the tunnel
    // becomes the array, and the earlier int32 wire gets its difference when SelectPropType
    // compares all the cases.
    if ((r & kCmpBad) && TDHasData(from.data()) && TDSimplerThan(now.data(), from.data())) {
      merged = from;
      r = 0;
      replaced = true;
    }
    if (SetDCOType(heap, t, merged) == kCmpFailed) return kCmpFailed;
    // The conversion bit belongs to a merged type only. A replaced type equals the source, so
    // nothing is converted on this wire.
    if (!replaced && (DSW(heap, t) & kDSWCoerce)) r |= 0x10;
  }
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, t, r);
}

int32 CaseSelectorPropType(OHeap heap, int32 sel, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int()), now = TypeOfDCO(heap, sel);
  if (from.empty()) return SetTermTypeFlags(heap, sel, 0x100);
  int32 r;
  // When the type is unchanged, or nothing may be stored, a comparison is enough. The type is then
  // not set again and the hook that syncs the selector is not called.
  if (CheckOnly(heap) || (!now.empty() && !TDCompare(now.data(), from.data()))) {
    r = now.empty() ? 0x100 : TDCompare(now.data(), from.data());
  } else {
    const int32 c = TDCode(TDStripNames(from.data()));
    Bytes to = from;
    r = 0;
    // Integers, enumerations, booleans and strings select; a float becomes
    // an int32 selector (converted); complex numbers, numbers with units
    // and anything else are refused (an int32 selector stands in).
    if (c >= kTDF32 && c <= kTDExt) {
      to = Simple(kTDI32);
      r = 0x10;
    } else if (!((c >= 1 && c <= 8) || (c >= 0x15 && c <= 0x17) || c == kTDBool || c == kTDString ||
                 c == kTDByteStr37)) {
      to = Simple(kTDI32);
      r = 0x100;
    }
    // The selector is stored without the wire's name. The hook then runs only for accepted types,
    // because the int32 that stands in for a refused type is not a real change of selector.
    if (SetDCOType(heap, sel, Unnamed(to)) == kCmpFailed) return kCmpFailed;
    if (!(r & 0x100) && TypePropHooks().syncCaseSelector && TypePropHooks().syncCaseSelector(heap, sel))
      return kCmpFailed;
  }
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, sel, r);
}

// ---- Bundle and Unbundle ----

// The row controllers and the cluster controller of a growable node.
std::vector<int32> Rows(OHeap heap, int32 node) { return List(heap, W(heap, node, kGrowRowList)); }
// Gives 0 unless the word refers to a data controller, so callers need only test for 0.
int32 ClusterDCO(OHeap heap, int32 node) {
  const int32 d = W(heap, node, kGrowOutput);
  return Is(heap, d, kClassDataController) ? d : 0;
}
// The controller's terminal that is a wire sink (its input), or 0.
int32 InputTerm(OHeap heap, int32 dco) {
  for (int32 t : Terms(heap, dco))
    if (TypePropTermDir(heap, t) == 2 || TypePropTermDir(heap, t) == 0) return t;
  return 0;
}

// Rewrites the code byte of the outermost type only; the rest of the descriptor is left as it is.
// Elements built into a new cluster get the ordinary string and array codes by this means.
Bytes Plain(const Bytes &td) {
  Bytes b = td;
  if (b.size() >= 4 && b[2] == kTDSubString) b[2] = kTDString;
  if (b.size() >= 4 && b[2] == kTDArrayView) b[2] = kTDArray;
  return b;
}

// Has two modes. With a wired cluster input, that cluster dictates the row types and the rows are
// compared with them. Without one, the rows dictate the cluster, which is assembled from their
// types in row order.
int32 BundlePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  const bool check = CheckOnly(heap);
  SetNodeFlags(heap, node, 0, kNodeBroken);
  const int32 cl = ClusterDCO(heap, node);
  const std::vector<int32> rows = Rows(heap, node);
  const int32 clIn = cl ? InputTerm(heap, cl) : 0;
  // The cluster input counts when its wire is sound (its own count
  // difference is what this rule reports).
  if (clIn && WireOf(heap, clIn) && !(WireState(heap, WireOf(heap, clIn)) & 0x6)) {
    const Bytes c = TypeOfDCO(heap, cl);
    ConstTDPtr ct = c.empty() ? nullptr : TDStripNames(c.data());
    const int32 n = ct && TDCode(ct) == kTDCluster ? TDCount(ct) : 0;
    if (n != int32(rows.size())) SetNodeFlags(heap, node, kNodeBroken, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      const int32 in = InputTerm(heap, rows[i]);
      // With a 2-element cluster and 3 rows, the third row has no element. It becomes void and is
      // flagged 0x100, and the count test above has already broken the node.
      ConstTDPtr e = int32(i) < n ? TDElem(ct, int32(i)) : nullptr;
      const Bytes want = e ? Bytes(e, e + TDSize(e)) : Simple(kTDVoid);
      if (!check && SetDCOType(heap, rows[i], want) == kCmpFailed) return 2;
      if (!e) SetTermTypeFlags(heap, rows[i], 0x100 | kCmpKeepConst);
      if (in && WireOf(heap, in) && (CompareWithSource(heap, in, rows[i]) & kCmpBad)) SetNodeFlags(heap, node, kNodeBroken, 0);
    }
    return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
  }
  // The element count is written at once, while the total size waits until all the element types
  // have been appended.
  Bytes out = {0, 0, uInt8(kTDCluster), 0, 0, 0};
  kx::TDPut16(out.data() + 4, int32(rows.size()));
  bool constant = !rows.empty();
  for (int32 r : rows) {
    const int32 in = InputTerm(heap, r);
    Bytes t = TypeOfDCO(heap, r);
    if (!in || !Usable(heap, in, r) || t.empty()) {
      // An unusable row still adds a void element, so that element i of the cluster remains row i.
      t = Simple(kTDVoid);
      if (!check && SetDCOType(heap, r, t) == kCmpFailed) return 2;
      SetNodeFlags(heap, node, kNodeBroken, 0);
    }
    // The cluster is constant only if there is at least one row and each row is constant.
    constant = constant && Constant(heap, r);
    t = Plain(t);
    out.insert(out.end(), t.begin(), t.end());
  }
  kx::TDPut16(out.data(), int32(out.size()));
  if (cl) {
    if (!check && SetDCOType(heap, cl, out) == kCmpFailed) return 2;
    SetConstant(heap, cl, constant);
  }
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// Hands out the cluster's elements to the rows by position. An unusable input makes n 0, so all
// the rows become void and the node is broken.
int32 UnbundlePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  const bool check = CheckOnly(heap);
  SetNodeFlags(heap, node, 0, kNodeBroken);
  const int32 cl = ClusterDCO(heap, node);
  const int32 in = cl ? InputTerm(heap, cl) : 0;
  const Bytes c = cl ? TypeOfDCO(heap, cl) : Bytes{};
  ConstTDPtr ct = c.empty() ? nullptr : TDStripNames(c.data());
  const bool usable = in && Usable(heap, in, cl) && ct && TDCode(ct) == kTDCluster;
  if (!usable) SetNodeFlags(heap, node, kNodeBroken, 0);
  const int32 n = usable ? TDCount(ct) : 0;
  const std::vector<int32> rows = Rows(heap, node);
  for (size_t i = 0; i < rows.size(); ++i) {
    // ct and e point into the bytes of c, so c must stay alive and unchanged throughout this loop.
    ConstTDPtr e = int32(i) < n ? TDElem(ct, int32(i)) : nullptr;
    const Bytes want = e ? Bytes(e, e + TDSize(e)) : Simple(kTDVoid);
    if (!check && SetDCOType(heap, rows[i], want) == kCmpFailed) return 2;
    // Every element of a constant cluster is constant, so the mark is passed from the cluster to
    // each row.
    SetConstant(heap, rows[i], usable && Constant(heap, cl));
  }
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// Element controllers copy their source's type; the cluster controller
// compares and notes a different element count.
int32 MuxPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  if (!(DFlags(heap, dco) & kDCOOutput)) return DCOCommonPropType(heap, dco, SrcHeap(srcHeap), src.Int());
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int());
  int32 r = 0;
  ConstTDPtr f = from.empty() ? nullptr : TDStripNames(from.data());
  if (!f || TDCode(f) != kTDCluster) {
    r = 0x100;
  } else {
    const int32 node = OwnerNode(heap, dco);
    // A different count is noted as 0x1000 but does not stop the type from being copied. The
    // node's own rule still needs the cluster's elements.
    if (TDCount(f) != int32(Rows(heap, node).size())) r |= 0x1000;
    if (!CheckOnly(heap) && SetDCOType(heap, dco, from) == kCmpFailed) return kCmpFailed;
  }
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

// ---- Array and string nodes ----

// An input controller of a node: usable, its type (empty when not).
struct Input {
  int32 dco = 0, term = 0;
  bool usable = false;
  Bytes type;
};
// An input is usable only if it has an input terminal, passes Usable, and has a type. A missing
// controller, given as 0, yields an unusable input with no terminal.
Input InputOf(OHeap heap, int32 dco) {
  Input in;
  in.dco = dco;
  in.term = dco ? InputTerm(heap, dco) : 0;
  in.usable = in.term && Usable(heap, in.term, dco);
  if (in.usable) in.type = TypeOfDCO(heap, dco);
  in.usable = in.usable && !in.type.empty();
  return in;
}
bool IsArrayType(const Bytes &t) { return !t.empty() && IsArrayCode(TDCode(TDStripNames(t.data()))); }
// The type must be an array; callers check IsArrayType first. The element is returned with its own
// name, if it has one.
Bytes ElemOf(const Bytes &t) {
  ConstTDPtr a = TDStripNames(t.data());
  ConstTDPtr e = TDArrayElem(a);
  return Bytes(e, e + TDSize(e));
}
int32 DimsOf(const Bytes &t) { return IsArrayType(t) ? TDCount(TDStripNames(t.data())) : 0; }
// Adds dims dimensions to whatever elem is, so an elem that is itself a 1D array with dims of 1
// gives a 2D array. With dims of 0 the element comes back alone.
Bytes ArrayOf(const Bytes &elem, int32 dims) { return dims > 0 ? TDAddDims(elem.data(), dims) : elem; }
Bytes VoidArray(int32 dims) { return dims > 0 ? TDAddDims(Simple(kTDVoid).data(), dims) : Simple(kTDVoid); }

// Compares an input with the type the node expects of it: recorded on the
// controller and its wire; true when it breaks the node.
bool Expect(OHeap heap, const Input &in, const Bytes &want) {
  // Requires a usable input, because the result is written to the wire on in.term without testing
  // that there is one.
  const Bytes now = TypeOfDCO(heap, in.dco);
  int32 r = want.empty() || now.empty() ? 0x100 : TDCompare(want.data(), now.data());
  if (r & int32(0x80000000u)) r = 0x100;
  SetTermTypeFlags(heap, in.dco, r | kCmpKeepConst);
  OrWireState(heap, WireOf(heap, in.term), r & kSigResultBits);
  return (r & kCmpBad) != 0;
}

// An output controller of 0 is accepted and skipped. The constant mark is updated in a check-only
// run too, while the type is not. A return of 2 is the error the node rules pass on.
int32 SetOut(OHeap heap, int32 out, const Bytes &t, bool constant) {
  if (!out) return 0;
  if (!CheckOnly(heap) && SetDCOType(heap, out, t) == kCmpFailed) return 2;
  SetConstant(heap, out, constant);
  return 0;
}

// Each disabled index leaves one dimension in the result. A 2D array with one wired and one
// disabled index gives a 1D array, and with both wired it gives the element.
int32 IndexArrayPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken | 0x40000 | 0x80000);
  const int32 flags = NodeFlags(heap, node);
  // Both bits together make each index count as disabled, whatever its own flag says.
  const bool allDisabled = (flags & 0x30000) == 0x30000;
  int32 disabled = 0, enabledUnwired = 0, enabled = 0;
  bool broken = false, constant = true;
  for (int32 d : Rows(heap, node)) {
    const Input in = InputOf(heap, d);
    const bool off = allDisabled || (DFlags(heap, d) & 0x10000);
    const bool wired = in.term && WireOf(heap, in.term);
    if (off) {
      ++disabled;
      // A disabled index must not be wired, so a wire there breaks the node.
      broken |= wired;
      continue;
    }
    ++enabled;
    if (!wired) ++enabledUnwired;
    constant = constant && Constant(heap, d);
  }
  // With 0x10000 on the node, the enabled indices may be all wired or all unwired, but not mixed.
  // Without it each enabled index needs a wire. With 3 enabled and 1 unwired the node breaks in
  // both cases.
  if (flags & 0x10000) broken |= enabledUnwired > 0 && enabledUnwired < enabled;
  else broken |= enabledUnwired > 0;
  const Input arr = InputOf(heap, W(heap, node, kArrayNodeInput));
  Bytes out;
  if (arr.usable && IsArrayType(arr.type)) {
    out = Unnamed(ArrayOf(ElemOf(arr.type), disabled));
    // As many disabled indices as dimensions means the whole array is selected, recorded as
    // 0x40000 on a node that carries 0x20000.
    if ((flags & 0x20000) && disabled == DimsOf(arr.type)) SetNodeFlags(heap, node, 0x40000, 0);
  } else {
    out = VoidArray(disabled);
    broken = true;
  }
  if (out.empty()) return 2;
  if (broken) SetNodeFlags(heap, node, kNodeBroken, 0);
  if (int32 r = SetOut(heap, W(heap, node, kGrowOutput), out, constant && arr.usable && Constant(heap, arr.dco))) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// Takes two passes over the inputs. The first merges the element types and finds the number of
// dimensions; the second compares each input with that result, which is not known until the first
// has seen every input.
int32 BuildArrayPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken | 0x10000);
  std::vector<Input> ins;
  Bytes elem;
  int32 dims = 1;
  bool broken = false, constant = true;
  for (int32 d : Rows(heap, node)) {
    Input in = InputOf(heap, d);
    constant = constant && in.usable && Constant(heap, d);
    ins.push_back(in);
    if (!in.usable) {
      broken = true;
      continue;
    }
    const bool concat = (DFlags(heap, d) & 0x10000) && IsArrayType(in.type);
    const Bytes e = concat || IsArrayType(in.type) ? ElemOf(in.type) : in.type;
    // An input that is not concatenated becomes one entry of the result and so needs one dimension
    // more than it has. A 1D array gives 2 dimensions that way, but only 1 when it is
    // concatenated.
    dims = std::max(dims, concat ? DimsOf(in.type) : DimsOf(in.type) + 1);
    if (elem.empty()) {
      elem = Unnamed(e);
    } else if (MergeInto(&elem, e, false) == kCmpFailed) {
      return 2;
    }
  }
  Bytes out = elem.empty() ? VoidArray(1) : Unnamed(ArrayOf(elem, dims));
  if (out.empty()) return 2;
  // A concatenated input of a named array type of variable size whose
  // element and dimensions are the result's gives its type, name and all.
  for (const Input &in : ins) {
    if (elem.empty() || !in.usable || !(DFlags(heap, in.dco) & 0x10000) || !IsArrayType(in.type)) continue;
    if (NameOf(in.type).empty() || DimsOf(in.type) != dims) continue;
    if (TDArrayDimKind(TDStripNames(in.type.data())) != 3 || TDCompare(ElemOf(in.type).data(), elem.data())) continue;
    out = in.type;
    break;
  }
  // The first concatenated input that is not constant, needs no conversion
  // and feeds a one-dimensional result: the result may reuse its buffer.
  int32 reused = 0;
  for (size_t i = 0; i < ins.size(); ++i) {
    const Input &in = ins[i];
    if (!in.usable) continue;
    const bool concat = (DFlags(heap, in.dco) & 0x10000) && IsArrayType(in.type);
    const int32 have = concat ? DimsOf(in.type) : DimsOf(in.type) + 1;
    // Each input must reach the result's dimensions. If a plain 1D array makes the result 2D, a
    // scalar beside it reaches only 1, so it is flagged 0x200 and the node is broken.
    if (have != dims) {
      SetTermTypeFlags(heap, in.dco, 0x200 | kCmpKeepConst);
      OrWireState(heap, WireOf(heap, in.term), 0x200);
      broken = true;
      continue;
    }
    const Bytes inElem = concat || IsArrayType(in.type) ? ElemOf(in.type) : in.type;
    // Elements are compared and not whole inputs, since a difference in dimensions has been
    // handled above.
    int32 r = TDCompare(elem.data(), inElem.data());
    if (r & int32(0x80000000u)) r = 0x100;
    SetTermTypeFlags(heap, in.dco, r | kCmpKeepConst);
    OrWireState(heap, WireOf(heap, in.term), r & kSigResultBits);
    broken |= (r & kCmpBad) != 0;
    if (!reused && concat && dims == 1 && !(r & 0x1718) && !Constant(heap, in.dco)) reused = int32(i) + 1;
  }
  if (broken) SetNodeFlags(heap, node, kNodeBroken, 0);
  if (reused) SetNodeFlags(heap, node, 0x10000, 0);
  const int32 result = W(heap, node, kGrowOutput);
  if (int32 r = SetOut(heap, result, out, constant && !ins.empty())) return r;
  // The stored position is 1-based and 0 means none, so it is written in that case too and
  // replaces a position from an earlier run.
  if (result && !CheckOnly(heap)) SetH(heap, result, kDCOReusedInput, reused);
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// The result is a plain string unless some input, or the element of an array input, is a byte
// string, in which case it becomes one.
int32 ConcatStringsPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken | 0x10000);
  int32 code = kTDString, position = 0, row = 0;
  bool constant = true;
  for (int32 d : Rows(heap, node)) {
    // Rows are counted before the usability test, so the position is a row number even when
    // earlier rows are unwired. With two constant rows followed by a variable one, it is 3.
    ++row;
    const Input in = InputOf(heap, d);
    if (!in.usable) {
      SetNodeFlags(heap, node, kNodeBroken, 0);
      constant = false;
      continue;
    }
    const Bytes e = IsArrayType(in.type) ? ElemOf(in.type) : in.type;
    if (TDCode(e.data()) == kTDByteStr) code = kTDByteStr;
    if (!Constant(heap, d)) {
      constant = false;
      if (!position) position = row;
    }
  }
  // The first input that is not constant (1-based, 0 none).
  if (position) SetNodeFlags(heap, node, 0x10000, 0);
  const int32 result = W(heap, node, kGrowOutput);
  if (int32 r = SetOut(heap, result, Simple(code), constant)) return r;
  if (result && !CheckOnly(heap)) SetH(heap, result, kDCOReusedInput, position);
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// A subset has as many dimensions as its array, so the input's type is passed on without its name.
int32 ArraySubsetPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken | 0x10000 | 0x20000);
  const Input arr = InputOf(heap, W(heap, node, kArrayNodeInput));
  const std::vector<int32> rows = Rows(heap, node);
  bool constant = arr.usable && Constant(heap, arr.dco);
  for (int32 d : rows) constant = constant && Constant(heap, d);
  Bytes out;
  if (arr.usable && IsArrayType(arr.type)) {
    out = Unnamed(arr.type);
  } else {
    // Without an array the dimensions come from the rows, two for each dimension and rounded up: 4
    // rows give 5 / 2 = 2, 3 rows also give 2, and no rows give the minimum of 1.
    out = VoidArray(std::max<int32>(1, int32(rows.size() + 1) / 2));
    SetNodeFlags(heap, node, kNodeBroken, 0);
  }
  if (int32 r = SetOut(heap, W(heap, node, kGrowOutput), out, constant)) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// The array's element type and the new element's type are merged, and both inputs are then
// compared with the merged form. Either of them may therefore be the one that needs conversion.
int32 ReplaceEltPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  const bool check = CheckOnly(heap);
  const Input arr = InputOf(heap, W(heap, node, kArrayNodeInput));
  const Input elt = InputOf(heap, W(heap, node, kReplaceElement));
  const std::vector<int32> rows = Rows(heap, node);
  bool broken = false, constant = arr.usable && elt.usable && Constant(heap, arr.dco) && Constant(heap, elt.dco);
  for (int32 d : rows) {
    const Input in = InputOf(heap, d);
    broken |= !in.usable;
    constant = constant && in.usable && Constant(heap, d);
  }
  const int32 dims = std::max<int32>(1, int32(rows.size()));
  Bytes out;
  if (arr.usable && IsArrayType(arr.type)) {
    Bytes e = ElemOf(arr.type);
    if (elt.usable && MergeInto(&e, elt.type, false) == kCmpFailed) return 2;
    out = ArrayOf(e, DimsOf(arr.type));
    if (Expect(heap, arr, out)) broken = true;
    if (elt.usable && Expect(heap, elt, e)) broken = true;
  } else if (elt.usable) {
    out = ArrayOf(elt.type, dims);
    if (!check && arr.dco && SetDCOType(heap, arr.dco, out) == kCmpFailed) return 2;
    broken = true;
  } else {
    out = VoidArray(dims);
    // With neither input known, float64 stands in for the element on both controllers, while the
    // output stays void.
    const Bytes f = Simple(TDMapNumCode(kTDF64));
    if (!check && arr.dco && SetDCOType(heap, arr.dco, ArrayOf(f, dims)) == kCmpFailed) return 2;
    if (!check && elt.dco && SetDCOType(heap, elt.dco, f) == kCmpFailed) return 2;
    broken = true;
  }
  if (!arr.usable || !elt.usable) broken = true;
  if (out.empty()) return 2;
  if (broken) SetNodeFlags(heap, node, kNodeBroken, 0);
  if (int32 r = SetOut(heap, W(heap, node, kGrowOutput), out, constant)) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// The roles are reversed here: the controller at kGrowOutput is the array input and the rows are
// the outputs. All the outputs get the same type, the input's without its name.
int32 DecimatePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  const Input in = InputOf(heap, W(heap, node, kGrowOutput));
  Bytes t;
  if (in.usable && IsArrayType(in.type)) {
    t = Unnamed(in.type);
  } else {
    t = VoidArray(1);
    if (!CheckOnly(heap) && in.dco && SetDCOType(heap, in.dco, t) == kCmpFailed) return 2;
    SetNodeFlags(heap, node, kNodeBroken, 0);
  }
  for (int32 out : Rows(heap, node))
    if (int32 r = SetOut(heap, out, t, in.usable && Constant(heap, in.dco))) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// The inputs of a node's rows and the common type of the usable ones (the
// first copied, the others merged; with `arrays` only arrays count as
// usable); whether all are constant. False when a merge failed.
bool CommonType(OHeap heap, int32 node, bool arrays, std::vector<Input> *ins, Bytes *common, bool *constant) {
  // ins gets one entry per row in row order, unusable ones included. The caller must start with
  // constant set to true and common empty. common stays empty if no row is usable.
  for (int32 d : Rows(heap, node)) {
    Input in = InputOf(heap, d);
    // Marking the copy unusable also keeps a scalar out of the merge and makes the result not
    // constant.
    if (arrays && in.usable && !IsArrayType(in.type)) in.usable = false;
    *constant = *constant && in.usable && Constant(heap, d);
    ins->push_back(in);
    if (!in.usable) continue;
    if (common->empty()) *common = Unnamed(in.type);
    else if (MergeInto(common, in.type, false) == kCmpFailed) return false;
  }
  return true;
}

// All the arrays are merged to one type, which is then both the type expected of each input and
// the type of the output.
int32 InterleavePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  std::vector<Input> ins;
  Bytes out;
  bool constant = true;
  if (!CommonType(heap, node, true, &ins, &out, &constant)) return 2;
  if (out.empty()) out = VoidArray(1);
  for (const Input &in : ins) {
    if (in.usable) {
      if (Expect(heap, in, out)) SetNodeFlags(heap, node, kNodeBroken, 0);
      // An input that converts widens the result once more.
      if ((DSW(heap, in.dco) & kDSWCoerce) && MergeInto(&out, in.type, false) == kCmpFailed) return 2;
    } else {
      SetNodeFlags(heap, node, kNodeBroken, 0);
      // An unusable input shows the type the others agreed on so far, so that its terminal
      // displays what the node expects.
      if (!CheckOnly(heap) && SetDCOType(heap, in.dco, out) == kCmpFailed) return 2;
    }
  }
  if (int32 r = SetOut(heap, W(heap, node, kGrowOutput), out, constant && !ins.empty())) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// Each input is wrapped in a cluster of one element and those clusters form a 1D array. This lets
// arrays be the elements of an array: 1D inputs give a 1D array of clusters that each hold a 1D
// array.
int32 BuildClusterArrayPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  std::vector<Input> ins;
  Bytes elem;
  bool constant = true;
  if (!CommonType(heap, node, false, &ins, &elem, &constant)) return 2;
  if (elem.empty()) elem = Simple(kTDVoid);
  for (const Input &in : ins)
    if (!in.usable || Expect(heap, in, elem)) SetNodeFlags(heap, node, kNodeBroken, 0);
  // The element count of 1 is already in the header. The size is filled in once the element has
  // been appended, as 6 plus the element's size.
  Bytes cluster = {0, 0, uInt8(kTDCluster), 0, 1, 0};
  cluster.insert(cluster.end(), elem.begin(), elem.end());
  kx::TDPut16(cluster.data(), int32(cluster.size()));
  if (int32 r = SetOut(heap, W(heap, node, kGrowOutput), ArrayOf(cluster, 1), constant && !ins.empty())) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// Whether the units of `actual` are those `formal` asks for (a formal unit
// beginning with a placeholder takes any).
bool UnitsFit(const Bytes &actual, const Bytes &formal) {
  if (actual.empty() || formal.empty()) return false;
  // MatchUnitTypes takes a writable formal type, so it is given a copy and the caller's bytes stay
  // as they are.
  Bytes f = formal;
  int16 rows = 0, unknowns = 0, highest = 0;
  return MatchUnitTypes(f.data(), actual.data(), 0, &rows, &unknowns, &highest) == 0;
}

// Whether a type holds a number whose unit has a placeholder ($1 to $9).
bool HasPolyUnit(ConstTDPtr td, int32 depth = 0) {
  // The depth limit ends the recursion on a type nested too deeply, which then counts as having no
  // placeholder.
  if (!td || depth > kTDMaxDepth) return false;
  td = TDStripNames(td);
  const int32 c = TDCode(td);
  if (c == kTDArray) return HasPolyUnit(TDArrayElem(td), depth + 1);
  if (c == kTDCluster) {
    for (int32 i = 0; i < TDCount(td); ++i)
      if (HasPolyUnit(TDElem(td, i), depth + 1)) return true;
    return false;
  }
  // Only the floating and complex codes with units carry a unit list. The size test makes sure
  // that all its 4-byte entries lie inside the descriptor before they are read.
  if (c < kTDF32Unit || c > kTDCExtUnit || TDSize(td) < 6 + 4 * TDCount(td)) return false;
  // Each entry begins with a 16-bit number, and a negative one is a placeholder.
  for (int32 i = 0; i < TDCount(td); ++i)
    if (kx::TDGet16(td + 6 + 4 * i) < 0) return true;
  return false;
}

// The units of a polymorphic callee's outputs, solved from its wired
// inputs: each output controller takes its terminal's type with the
// placeholders replaced. Terminals name their connector terminal (word 36
// of the controller) in the callee's connector type (word 40 of the node).
// When the units cannot be solved, the inputs' wires are broken (0x800).
int32 ResolvePolyUnits(OHeap heap, int32 node, const std::vector<int32> &terms) {
  const Bytes fn = TypeOfID(heap, W(heap, node, 40));
  // The connector type must be a function whose recorded size equals the bytes present. Otherwise
  // nothing is resolved and the outputs keep their types.
  if (fn.size() < 8 || TDCode(fn.data()) != kTDFunction || TDSize(fn.data()) != int32(fn.size())) return 0;
  const int32 count = TDCount(fn.data());
  std::vector<Bytes> actual, formal;
  std::vector<int32> inWires, outDCOs;
  std::vector<ConstTDPtr> outFormal;
  bool poly = false;
  for (int32 t : terms) {
    const int32 d = W(heap, t, offsetof(TerminalRec, dco));
    const int32 idx = W(heap, d, kVarControlIndex);
    if (!Is(heap, d, kClassIUseDCO) || idx < 0 || idx >= count) continue;
    ConstTDPtr e = TDElem(fn.data(), idx);
    // The first 4 bytes must lie inside the connector type before TDSize may read the element's
    // size, and only then can its end be checked.
    if (!e || e < fn.data() || e + 4 > fn.data() + fn.size() || e + TDSize(e) > fn.data() + fn.size()) continue;
    poly |= HasPolyUnit(e);
    if (DFlags(heap, d) & kDCOOutput) {
      outDCOs.push_back(d);
      // These pointers lead into fn, so fn must not change until the placeholders are resolved.
      outFormal.push_back(e);
      continue;
    }
    OHeap sh = nullptr;
    int32 src = 0;
    if (!WireSource(heap, t, &sh, &src) || src == d) continue;
    Bytes a = TypeOfDCO(sh, src);
    if (a.empty()) continue;
    // actual, formal and inWires grow together, but only for inputs with a known source type.
    // Entry i of each describes the same input.
    actual.push_back(std::move(a));
    formal.push_back(Bytes(e, e + TDSize(e)));
    inWires.push_back(WireOf(heap, t));
  }
  // Without a placeholder on any terminal, or without an output to receive a unit, the declared
  // types already hold.
  if (!poly || outDCOs.empty()) return 0;
  std::vector<ConstTDPtr> a, f;
  for (size_t i = 0; i < actual.size(); ++i) a.push_back(actual[i].data()), f.push_back(formal[i].data());
  std::vector<std::vector<uInt8>> resolved;
  InstrHandle vi = kx::HeapVI(heap);
  const int32 r = ResolveUnitPlaceholders(vi && *vi ? Rec(vi)->name : nullptr, a.data(), f.data(), int32(a.size()),
                                          outFormal.data(), int32(outFormal.size()), &resolved);
  // Units that cannot be settled yet leave the outputs as declared and do not break the node. A
  // conflict between inputs, handled next, does break it and marks each input wire, since no
  // single one can be blamed.
  if (r == kUnitsUnresolved) return 0;
  if (r) {
    for (int32 w : inWires) OrWireState(heap, w, 0x800);
    SetNodeFlags(heap, node, kNodeBroken, 0);
    return 0;
  }
  // A result shorter than a 4-byte type header means that nothing was resolved for this output, so
  // its type is left alone.
  for (size_t i = 0; i < outDCOs.size() && i < resolved.size(); ++i)
    if (resolved[i].size() >= 4 && SetDCOType(heap, outDCOs[i], resolved[i]) == kCmpFailed) return 2;
  return 0;
}

// A sub-VI call: its terminals' controllers keep the callee's connector
// types; unwired inputs that the callee requires break the node; a wired
// input whose units are not those of the callee's terminal breaks its wire;
// a polymorphic unit of an output follows the inputs.
int32 SubVIPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  const bool check = CheckOnly(heap);
  // The output units are solved before the inputs are checked. A check-only run skips this, since
  // it would store types.
  if (!check)
    if (int32 r = ResolvePolyUnits(heap, node, List(heap, W(heap, node, kNodeTermList)))) return r;
  for (int32 t : List(heap, W(heap, node, kNodeTermList))) {
    const int32 d = W(heap, t, offsetof(TerminalRec, dco));
    if (const int32 w = WireOf(heap, t)) {
      OHeap sh = nullptr;
      int32 src = 0;
      if (check || (DFlags(heap, d) & kDCOOutput) || !WireSource(heap, t, &sh, &src) || src == d) continue;
      const Bytes actual = TypeOfDCO(sh, src), formal = TypeOfDCO(heap, d);
      const int32 r = actual.empty() || formal.empty() ? 0 : TDCompare(formal.data(), actual.data());
      // Only a difference of units alone is examined here: the bad bits must be exactly 0x800.
      // UnitsFit then decides whether a placeholder in the callee's type accepts the actual unit.
      if (!(r & int32(0x80000000u)) && (r & kCmpBad) == 0x800 && !UnitsFit(actual, formal)) {
        OrWireState(heap, w, 0x800);
        SetNodeFlags(heap, node, kNodeBroken, 0);
      }
      continue;
    }
    // An unwired terminal with 0x80 breaks the call. With 0x200 it only raises the warning flag on
    // the whole diagram heap.
    if (DFlags(heap, d) & 0x80) SetNodeFlags(heap, node, kNodeBroken, 0);
    if (DFlags(heap, d) & 0x200) reinterpret_cast<OHeapHdr *>(*heap)->flags |= kHeapPropWarning;
  }
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// The type of control `index` of the panel of the VI a diagram heap
// belongs to; empty when the panel is not loaded or has no such control.
Bytes OwnPanelControlType(OHeap bd, int32 index) {
  UHandle vi = kx::HeapVI(bd);
  if (!vi || !*vi || index < 0) return {};
  OHeap fp = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap);
  if (!fp || !*fp) return {};
  const int32 root = OHeapRoot(fp);
  const int32 panel = root ? W(fp, root, 4 * kRootTopWord) : 0;
  const int32 list = panel ? W(fp, panel, kClusterDdoList) : 0;
  const std::vector<int32> controls = list ? List(fp, list) : std::vector<int32>{};
  if (index >= int32(controls.size())) return {};
  // The list holds the controls; each control's owner is its controller.
  int32 dco = controls[size_t(index)];
  // Live is checked for the size of the part header before that header is read, so a dead
  // reference ends in controller 0 and an empty type.
  if (!Is(fp, dco, kClassDataController)) dco = Live(fp, dco, int32(sizeof(ObjPartHeader))) ? kx::PartHdr(fp, dco)->owner : 0;
  return Is(fp, dco, kClassDataController) ? TypeOfDCO(fp, dco) : Bytes{};
}

// A local or global variable: a local takes its control's type (names
// included); a wired terminal is compared with its source.
int32 GlobalPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  const std::vector<int32> terms = List(heap, W(heap, node, kNodeTermList));
  // The first terminal is the variable's value. Without it, or without a data controller behind
  // it, the node is broken and nothing else is examined.
  const int32 term = terms.empty() ? 0 : terms[0];
  const int32 dco = term ? W(heap, term, offsetof(TerminalRec, dco)) : 0;
  if (!term || !Is(heap, dco, kClassDataController)) {
    SetNodeFlags(heap, node, kNodeBroken, 0);
    return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
  }
  const UHandle linked = ObjGetLinkedVI(heap, node);
  // No linked VI, or a link to the diagram's own VI, makes this a local variable. For a link to
  // another VI the stored type is kept and only compared.
  if (!CheckOnly(heap) && (!linked || linked == kx::HeapVI(heap))) {
    const Bytes want = OwnPanelControlType(heap, W(heap, dco, kVarControlIndex));
    const Bytes now = TypeOfDCO(heap, dco);
    // If the control is not found, the node breaks but keeps its last type. Otherwise the type is
    // set only when it differs, and names count as a difference, so renaming an element in the
    // control reaches the diagram.
    if (want.empty()) SetNodeFlags(heap, node, kNodeBroken, 0);
    else if ((now.empty() || TDCompareNamed(now.data(), want.data())) && SetDCOType(heap, dco, want) == kCmpFailed)
      return 2;
  }
  // Unwired, on a broken wire or of a type the control cannot take: the
  // node cannot run.
  if (!WireOf(heap, term) || (WireState(heap, WireOf(heap, term)) & 0x6) ||
      (CompareWithSource(heap, term, dco) & kCmpBad))
    SetNodeFlags(heap, node, kNodeBroken, 0);
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// Cast Unit: gives a floating or complex number the unit of its label, or
// takes the unit off a number that has it (which must be the label's).
int32 CastUnitPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  const bool check = CheckOnly(heap);
  SetNodeFlags(heap, node, 0, int32(kNodeBroken) | kCastUnitRemoves | 0x20000);
  const std::vector<int32> terms = List(heap, W(heap, node, kNodeTermList));
  const int32 inTerm = terms.size() >= 2 ? terms[0] : 0, outTerm = terms.size() >= 2 ? terms[1] : 0;
  const int32 in = inTerm ? W(heap, inTerm, offsetof(TerminalRec, dco)) : 0;
  const int32 out = outTerm ? W(heap, outTerm, offsetof(TerminalRec, dco)) : 0;
  if (!Is(heap, in, kClassDataController) || !Is(heap, out, kClassDataController)) {
    SetNodeFlags(heap, node, kNodeBroken, 0);
    return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
  }
  // The label is used only if the word still refers to a live object. Otherwise 0 is passed to the
  // parser as the label.
  const int32 labelWord = W(heap, node, kCastUnitLabelWord);
  const int32 label = labelWord && Live(heap, labelWord, 8) ? labelWord : 0;
  const int32 wire = WireOf(heap, inTerm);
  const Bytes inType = TypeOfDCO(heap, in);
  int32 code = inType.empty() ? 0 : TDCode(TDStripNames(inType.data()));
  Bytes result;
  if (!wire) {
    SetNodeFlags(heap, node, int32(kNodeBroken) | kCastUnitRemoves, 0);
    // A unit code is the plain code with 0x10 added, so clearing that bit gives the same number
    // type without a unit. An unwired node keeps its last number type this way and falls back to
    // float64 if it had none.
    code = code >= kTDF32 && code <= kTDCExt ? code : code >= kTDF32Unit && code <= kTDCExtUnit ? code & ~0x10 : kTDF64;
    result = Simple(code);
  } else {
    if (!TDIsNumericCode(code)) {
      // Not a number: the wire is broken, a float stands in.
      OrWireState(heap, wire, 0x100);
      SetTermTypeFlags(heap, in, 0x100 | kCmpKeepConst);
      SetNodeFlags(heap, node, kNodeBroken, 0);
      code = kTDF64;
    } else if (code < kTDF32 || (code >= kTDEnum8 && code <= kTDEnum32)) {
      // An integer is converted to float64.
      if (!check && SetDCOType(heap, in, Simple(kTDF64)) == kCmpFailed) return 2;
      OrWireState(heap, wire, kSigCoerced);
      SetTermTypeFlags(heap, in, 0x14);
      code = kTDF64;
    }
    // The input already has a unit, so the node takes it off. The label is parsed against the
    // input's type, and if they do not agree the wire gets the unit error 0x800.
    if (code >= kTDF32Unit && code <= kTDCExtUnit) {
      SetNodeFlags(heap, node, kCastUnitRemoves, 0);
      code &= ~0x10;
      result = Simple(code);
      if (!ParseUnitLabel(heap, label, 0, nullptr, nullptr, inType.data(), nullptr)) {
        SetNodeFlags(heap, node, kNodeBroken, 0);
        OrWireState(heap, wire, 0x800);
      }
    } else if (!ParseUnitLabel(heap, label, 0, nullptr, nullptr, nullptr, nullptr)) {
      SetNodeFlags(heap, node, 0x20000, 0);
      result = Simple(code);
    } else if (!check) {
      // The first parse only tested the label. This one also passes the number code and yields the
      // type with its unit. In a check-only run the branch is skipped and result stays empty, so
      // nothing is stored below.
      const TypeID id = ParseUnitLabel(heap, label, int16(code), nullptr, nullptr, nullptr, nullptr);
      result = id > 0 ? TypeOfID(heap, id) : Simple(code);
    }
  }
  if (!check && !result.empty() && SetDCOType(heap, out, result) == kCmpFailed) return 2;
  // The constant mark follows the input, and an unwired node is not constant.
  SetConstant(heap, out, wire && Constant(heap, in));
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// An index or length input of an array node: a number is compared with
// int32; the array input of the node takes its source's array type.
int32 ArrayInputPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  const int32 node = OwnerNode(heap, dco);
  const int32 cls = node ? OHeapObjClass(heap, node) : 0;
  // The node's class is checked before its words are read, because the same offset may mean
  // something else in another class.
  const bool arrayInput = (cls == kClassIndexArray || cls == kClassArraySubset || cls == kClassReplaceArrayElement) &&
                          W(heap, node, kArrayNodeInput) == dco;
  const bool element = cls == kClassReplaceArrayElement && W(heap, node, kReplaceElement) == dco;
  if (arrayInput || element) return DCOCommonPropType(heap, dco, SrcHeap(srcHeap), src.Int());
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int());
  int32 r = 0x100;
  if (!from.empty() && TDIsNumericCode(TDCode(from.data())) && TypeClassBit(TDCode(from.data())) & 0x3) {
    const Bytes i32 = Simple(kTDI32);
    r = TDCompare(i32.data(), from.data());
    if (r & int32(0x80000000u)) r = 0x100;
    // The controller becomes int32 whatever number is wired, and r carries the difference that
    // makes the wire convert. A source that is refused leaves the controller's type alone and
    // reports 0x100.
    if (!CheckOnly(heap) && SetDCOType(heap, dco, i32) == kCmpFailed) return kCmpFailed;
  }
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

// ---- (Un)Bundle by Name ----

constexpr int32 kNamedIndex = 36;  // int16: the selected element, deep count

// Every element of a cluster, nested clusters' elements after their
// cluster, in order.
void Flatten(ConstTDPtr cluster, std::vector<ConstTDPtr> *out, int32 depth) {
  // A cluster {a, {b, c}, d} gives a, the inner cluster, b, c, d at positions 0 to 4. These
  // positions are the indices the rows of a by-name node store, so the order must not change.
  if (depth > kTDMaxDepth) return;
  ConstTDPtr e = cluster + 6;
  for (int32 i = 0; i < TDCount(cluster); ++i, e += TDSize(e)) {
    out->push_back(e);
    ConstTDPtr inner = TDStripNames(e);
    if (TDCode(inner) == kTDCluster) Flatten(inner, out, depth + 1);
  }
}
// Names are length-prefixed: the first byte is the length and the text follows. The match is byte
// for byte, so case matters, and a missing name matches nothing.
bool NameIs(ConstTDPtr td, ConstPStr name) {
  ConstPStr n = TDName(td);
  return n && name && n[0] == name[0] && std::memcmp(n + 1, name + 1, n[0]) == 0;
}
// The name is appended after the type as a length byte and its text, padded to an even length:
// "ab" takes 3 bytes and a pad byte, "abc" takes 4. The flag and the size field must be updated
// with it. An empty name leaves the type unnamed.
Bytes WithName(const Bytes &td, ConstPStr name) {
  Bytes b = Unnamed(td);
  if (!name || !name[0] || b.size() < 4) return b;
  b.insert(b.end(), name, name + 1 + name[0]);
  if (b.size() & 1) b.push_back(0);
  b[3] |= kTDFlagName;
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// Each row finds its element in the flattened cluster by the name on its own type, then takes or
// is compared with that element's type. The name is the link, so NamedMuxPropType must keep it
// when a row is typed.
int32 ByNamePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  const Input cl = InputOf(heap, ClusterDCO(heap, node));
  ConstTDPtr ct = cl.usable ? TDStripNames(cl.type.data()) : nullptr;
  if (!ct || TDCode(ct) != kTDCluster) {
    SetNodeFlags(heap, node, kNodeBroken, 0);
    return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
  }
  std::vector<ConstTDPtr> flat;
  // flat holds pointers into cl.type, so cl must stay unchanged until the rows are done.
  Flatten(ct, &flat, 0);
  // On a panel control's attribute cluster: the panel is needed at run
  // time, and elements that change the control's drawing force recording.
  const bool attributes = (NodeFlags(heap, node) & 0x20000) != 0;
  InstrRec *vi = kx::HeapVI(heap) && *kx::HeapVI(heap) ? reinterpret_cast<InstrRec *>(*kx::HeapVI(heap)) : nullptr;
  if (attributes && vi) {
    vi->flags |= kVIFlagLoadFP;
    SetNodeFlags(heap, node, vi->rtMenuMode ? 0x80 : 0, vi->rtMenuMode ? 0 : 0x80);
  }
  for (int32 row : Rows(heap, node)) {
    const Bytes now = TypeOfDCO(heap, row);
    ConstPStr name = now.empty() ? nullptr : TDName(now.data());
    int32 idx = H(heap, row, kNamedIndex);
    // The stored index is kept as long as the element there still has the row's name. This keeps
    // the chosen element when a name occurs twice. Otherwise the first match is taken: for
    // elements a, b and a row named a with index 1, the search gives 0.
    if (!(idx >= 0 && idx < int32(flat.size()) && NameIs(flat[size_t(idx)], name))) {
      idx = -1;
      for (size_t i = 0; i < flat.size() && idx < 0; ++i)
        if (NameIs(flat[i], name)) idx = int32(i);
    }
    SetH(heap, row, kNamedIndex, idx);
    // A name that is no longer in the cluster is stored as index -1 and breaks the node, while the
    // other rows are still typed.
    if (idx < 0) {
      SetNodeFlags(heap, node, kNodeBroken, 0);
      continue;
    }
    if (attributes && vi && TypePropHooks().attrChangesDrawing && TypePropHooks().attrChangesDrawing(heap, node, idx)) {
      OHeap fp = reinterpret_cast<OHeap>(vi->fpHeap);
      if (fp && *fp) reinterpret_cast<OHeapHdr *>(*fp)->flags |= kHeapRecordForced;
      vi->flags |= kVIFlagRecordDS;
    }
    const Bytes want(flat[size_t(idx)], flat[size_t(idx)] + TDSize(flat[size_t(idx)]));
    // Output rows take the element's type. Input rows are only compared with it, since their type
    // comes from their own wire.
    if (DFlags(heap, row) & kDCOOutput) {
      if (int32 r = SetOut(heap, row, want, Constant(heap, cl.dco))) return r;
    } else {
      const Input in = InputOf(heap, row);
      if (!in.usable || Expect(heap, in, want)) SetNodeFlags(heap, node, kNodeBroken, 0);
    }
  }
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// The cluster controller copies its source as long as that is a cluster. A row takes the source's
// type but keeps its own name, because ByNamePropType looks the element up by it.
int32 NamedMuxPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int()), now = TypeOfDCO(heap, dco);
  int32 r = 0;
  const int32 node = OwnerNode(heap, dco);
  if (from.empty()) {
    r = 0x100;
  } else if (node && ClusterDCO(heap, node) == dco) {
    if (TDCode(TDStripNames(from.data())) != kTDCluster) r = 0x100;
    else if (!CheckOnly(heap) && SetDCOType(heap, dco, from) == kCmpFailed) return kCmpFailed;
  } else if (!CheckOnly(heap)) {
    if (SetDCOType(heap, dco, WithName(from, now.empty() ? nullptr : TDName(now.data()))) == kCmpFailed)
      return kCmpFailed;
  }
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

// ---- Code Interface Node ----

// Each parameter row: an input terminal and an output terminal (flag
// kTermFlagOutput). A parameter whose input is unwired takes its type from
// the first panel terminal or type-definition reference its output feeds.
int32 CINPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  for (int32 row : Rows(heap, node)) {
    int32 in = 0, out = 0;
    // A row has one input and one output terminal, sorted here by flag. Either stays 0 if the row
    // lacks it.
    for (int32 t : Terms(heap, row)) (W(heap, t, 0) & kTermFlagOutput ? out : in) = t;
    if (!CheckOnly(heap) && !(in && WireOf(heap, in))) {
      Bytes t = Simple(kTDVoid);
      const int32 w = out ? WireOf(heap, out) : 0;
      const std::vector<int32> sinks = w ? List(heap, W(heap, w, kSigTermList)) : std::vector<int32>{};
      // Entry 0 of a wire's list is its source, this row's own output, so the search for a
      // receiver starts at 1. With no suitable receiver the type stays void and the row breaks the
      // node below.
      for (size_t i = 1; i < sinks.size(); ++i) {
        OHeap h = nullptr;
        int32 d = 0;
        GetTermDataController(heap, sinks[i], &h, &d);
        if (h && (OHeapObjClass(heap, sinks[i]) == kClassFPTerminal || OHeapObjClass(h, d) == kClassGRefDCO)) {
          t = TypeOfDCO(h, d);
          break;
        }
      }
      if (!t.empty() && SetDCOType(heap, row, t) == kCmpFailed) return 2;
    }
    const Bytes now = TypeOfDCO(heap, row);
    // This test runs for wired and unwired rows alike, and in a check-only run too, so a parameter
    // without a data type breaks the node in each case.
    if (now.empty() || !TDHasData(now.data())) SetNodeFlags(heap, node, kNodeBroken, 0);
  }
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// ---- Other controllers ----

// A sub-VI's terminal: compared; a difference of units alone is accepted
// when the units fit the callee's (a polymorphic unit takes any).
int32 IUsePropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int()), now = TypeOfDCO(heap, dco);
  int32 r = from.empty() || now.empty() ? 0x100 : TDCompare(now.data(), from.data());
  if (r & int32(0x80000000u)) r = 0x100;
  // Only an exact units-only difference is dropped. If another bad bit is set as well, 0x800 stays
  // with it.
  if ((r & kCmpBad) == 0x800 && UnitsFit(from, now)) r &= ~0x800;
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

// The stored type is fixed for these controllers, so the source is only measured against it, and a
// missing type or a failed comparison becomes 0x100.
int32 CompareOnlyPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int()), now = TypeOfDCO(heap, dco);
  int32 r = from.empty() || now.empty() ? 0x100 : TDCompare(now.data(), from.data());
  if (r & int32(0x80000000u)) r = 0x100;
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

// Accepts strings, byte strings and 1D arrays of either, and takes the source's type as it is.
// Anything else reports 0x100 and leaves the stored type alone.
int32 ConcatDCOPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  const Bytes from = TypeOfDCO(SrcHeap(srcHeap), src.Int());
  int32 c = from.empty() ? 0 : TDCode(from.data());
  // A one-dimensional array of texts is joined element by element, as the
  // node's typing and its code take it.
  if (IsArrayType(from) && DimsOf(from) == 1) {
    const Bytes e = ElemOf(from);
    const int32 ec = e.empty() ? 0 : TDCode(TDStripNames(e.data()));
    // An array of other elements is given code 0, which the test below refuses. Arrays with more
    // than one dimension keep their array code and are refused there too.
    c = ec == kTDString || ec == kTDByteStr ? ec : 0;
  }
  int32 r = c == kTDString || c == kTDByteStr ? 0 : c == kTDByteStr37 ? kCmpSecond : 0x100;
  if (!(r & 0x100) && !CheckOnly(heap) && SetDCOType(heap, dco, from) == kCmpFailed) return kCmpFailed;
  if (Constant(SrcHeap(srcHeap), src.Int())) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

}  // namespace

// Installs one rule per class for the typing message. Node rules receive the queue they forward
// outputs to, while controller rules receive the heap and object of their source, so a function
// must be registered for the right kind of class. Some functions serve several classes: both
// loops, both mux controllers, and the three input controllers of array nodes, which
// ArrayInputPropType tells apart through their node.
void RegisterNodeTypeRules() {
  RegisterFormulaBoxTyping();
  ObjSetMethod<kMsgPropType>(kClassStructureNode, StructurePropType);
  ObjSetMethod<kMsgPropType>(kClassForLoop, LoopPropType);
  ObjSetMethod<kMsgPropType>(kClassWhileLoop, LoopPropType);
  ObjSetMethod<kMsgPropType>(kClassSequence, SequencePropType);
  ObjSetMethod<kMsgPropType>(kClassSelect, SelectPropType);
  ObjSetMethod<kMsgPropType>(kClassBundle, BundlePropType);
  ObjSetMethod<kMsgPropType>(kClassUnbundle, UnbundlePropType);
  ObjSetMethod<kMsgPropType>(kClassLoopTunnel, LoopTunnelPropType);
  ObjSetMethod<kMsgPropType>(kClassInnerLoopTunnel, InnerTunnelPropType);
  ObjSetMethod<kMsgPropType>(kClassShiftRegister44, ShiftRegisterPropType);
  ObjSetMethod<kMsgPropType>(kClassLoopMax, LoopMaxPropType);
  ObjSetMethod<kMsgPropType>(kClassLoopTest, LoopTestPropType);
  ObjSetMethod<kMsgPropType>(kClassSelectTunnel, SelectTunnelPropType);
  ObjSetMethod<kMsgPropType>(kClassCaseSelector, CaseSelectorPropType);
  ObjSetMethod<kMsgPropType>(kClassMuxDCO, MuxPropType);
  ObjSetMethod<kMsgPropType>(kClassDemuxDCO, MuxPropType);
  ObjSetMethod<kMsgPropType>(kClassGRefDCO, CompareOnlyPropType);
  ObjSetMethod<kMsgPropType>(kClassIUseDCO, IUsePropType);
  ObjSetMethod<kMsgPropType>(kClassConcatDCO, ConcatDCOPropType);
  ObjSetMethod<kMsgPropType>(kClassIndexArray, IndexArrayPropType);
  ObjSetMethod<kMsgPropType>(kClassBuildArray, BuildArrayPropType);
  ObjSetMethod<kMsgPropType>(kClassConcatenateStrings, ConcatStringsPropType);
  ObjSetMethod<kMsgPropType>(kClassArraySubset, ArraySubsetPropType);
  ObjSetMethod<kMsgPropType>(kClassReplaceArrayElement, ReplaceEltPropType);
  ObjSetMethod<kMsgPropType>(kClassDecimate1DArray, DecimatePropType);
  ObjSetMethod<kMsgPropType>(kClassInterleave1DArrays, InterleavePropType);
  ObjSetMethod<kMsgPropType>(kClassBuildClusterArray, BuildClusterArrayPropType);
  ObjSetMethod<kMsgPropType>(kClassSubVI, SubVIPropType);
  ObjSetMethod<kMsgPropType>(kClassGlobalVariable, GlobalPropType);
  ObjSetMethod<kMsgPropType>(kClassCastUnit, CastUnitPropType);
  ObjSetMethod<kMsgPropType>(kClassCodeInterfaceNode, CINPropType);
  ObjSetMethod<kMsgPropType>(kClassUnbundleByName, ByNamePropType);
  ObjSetMethod<kMsgPropType>(kClassNamedMuxDCO, NamedMuxPropType);
  ObjSetMethod<kMsgPropType>(kClassArrayIndexerDCO, ArrayInputPropType);
  ObjSetMethod<kMsgPropType>(kClassSubsetDCO, ArrayInputPropType);
  ObjSetMethod<kMsgPropType>(kClassArrayEltReplacerDCO, ArrayInputPropType);
}
