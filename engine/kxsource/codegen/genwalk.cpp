// The walk of structured data by its type descriptor: clusters element by
// element, arrays by run-time loops with one element pointer per location;
// the leaf move with its conversions, the leaf reset, the output array
// resize and the subarray record (kxgensupp.h).
#include <functional>
#include <utility>
#include <vector>

#include "genopnd.h"
#include "kxarrays.h"
#include "kxgensupp.h"

namespace {

using genop::IsMem;
using genop::IsPtrInd;

CodeGenState &G() { return GenState(); }
// Callers test the answer and leave before emitting code for a case that was refused, so a failed
// check must stop the branch it guards.
bool GenOK(bool ok, int32 line, const char *what) { return GenCheck(ok, "gensupp", line, what); }

// Run-time routines by index.
enum : int32 {
  // These numbers go to GenCallKXRT as they stand, so each one has to match the run-time's own
  // numbering and the argument list built at its call.
  kRtAZSetHandleSize = 286, kRtClearMem = 317, kRtMoveBlock = 319, kRtFEmptyPath = 347, kRtFlatArrayResize = 713,
  kRtFlatVectorResize = 717, kRtCopyHandle = 723, kRtSetArraySize = 731, kRtCopyString = 794, kRtCopyPath = 863,
  kRtConvertToVariant = 1604, kRtCopyVariant = 1607, kRtCookieToSession = 1618, kRtCopyBndFixString = 1626,
  kRtFlatHandleResize = 1644, kRtCopySString = 1666, kRtCopyFlatArray = 1677, kRtArrayResize = 1678,
  kRtVectorResize = 1679
};

constexpr int32 kVariantError = 87;

bool IsArrayCode(int32 c) { return c == kTDArray || c == kTDArrayView; }
bool IsStructured(ConstTDPtr td) {
  const int32 c = TDCode(td);
  return IsArrayCode(c) || c == kTDCluster || c == kTDUnion;
}
bool IsStringCode(int32 c) { return c == kTDString || c == kTDByteStr || c == kTDByteStr37; }

Opnd Temp(int32) { return kOpDS; }  // a temporary lies at [EBP + t]
// Type code 3 is the 32-bit integer, as IntOfWidth shows for 4 bytes, and it is the type of the
// handles, counts, strides and pointers moved here.
void Mov32(Opnd src, int32 sd, Opnd dst, int32 dd) { GenMove(3, src, sd, dst, dd); }
void Store(int32 value, int32 t) { EncMov(3, kOpImm, value, Temp(t), t); }
// Inside a subroutine neither this nor RestoreSiDi emits anything. The two must be used in pairs,
// with inSubroutine unchanged between them, or the generated stack is left unbalanced.
void SaveSiDi() {
  if (!G().inSubroutine) GenPushSiDi();
}
void RestoreSiDi() {
  if (!G().inSubroutine) GenPopSiDi();
}

// The address of a location's datum into a register.
void LoadAddr(const TypedLocation &l, int32 reg) {
  // A pointer-indirect location names a word in the data space that already holds the address, so
  // the word is loaded. For memory operands the address itself is computed.
  if (IsPtrInd(l.operand))
    EncMov(3, kOpDS, l.disp, OpReg(reg), 0);
  else if (GenOK(IsMem(l.operand), 1540, "the address of a datum that is not in memory"))
    EncLea(l.operand, l.disp, OpReg(reg));
}

// Moves `size` bytes from one location to another through ESI and EDI.
void BlockMove(const TypedLocation &src, const TypedLocation &dst, int32 size) {
  if (size <= 0) return;
  // ESI is loaded before EDI, so a destination addressed through ESI would be worked out from the
  // source's address instead of its own base.
  if (!GenOK(!genop::BasedOn(dst.operand, kESI) && !genop::BasedOn(src.operand, kEDI), 1587,
             "a block move from ESI-based or into EDI-based data"))
    return;
  SaveSiDi();
  LoadAddr(src, kESI);
  LoadAddr(dst, kEDI);
  GenMoveBlock(size, kESI, 0, kEDI);
  RestoreSiDi();
}

// An integer type of a flat scalar's width (1, 2 or 4 bytes), else 0.
int32 IntOfWidth(int32 bytes) { return bytes == 1 ? 5 : bytes == 2 ? 6 : bytes == 4 ? 3 : 0; }

// The element type's map offset beside its container's.
int32 InnerTM(const TypedLocation &l, ConstTDPtr inner) { return l.tmOffset ? l.tmOffset + int32(inner - l.td) : 0; }

// One walk over a set of locations that have the same structure: the inputs first, then the
// outputs. Run picks the method for the current level, Cluster and Array narrow each location to
// an element and call Run again, and at a scalar the leaf emits the real work. The recursion
// happens while code is generated; at run time only straight code and loops are left.
struct Walk {
  WalkLeaf leaf;
  // Handed to the leaf unchanged. The walk itself reads it only for a comparison, where it decides
  // what a difference in array sizes means.
  int32 mode;
  OHeap heap;
  int32 errObj;
  int32 count, hasOut;
  // Only passed on to the reset walks that Loop starts.
  int32 flags;
  // Counts the nested Run calls. A reset walk started inside a loop takes over the current value,
  // so the depth limit covers both walks together.
  int32 depth = 0;
  std::vector<int32> bounds_, ctrs_;  // per dimension of the array being walked

  int32 Total() const { return count + hasOut; }
  // With an output, its type alone gives the structure to follow. Without one the input types are
  // folded pairwise through WalkDriverType, so a scalar in first place need not settle the matter.
  // Answers null when there is no type at all.
  ConstTDPtr Driver(const std::vector<TypedLocation> &l) const {
    if (hasOut) return TDStripNames(l[size_t(count)].td);
    ConstTDPtr d = l.empty() ? nullptr : l[0].td;
    for (int32 i = 1; i < count; ++i) d = WalkDriverType(d, l[size_t(i)].td);
    return d ? TDStripNames(d) : nullptr;
  }

  // Takes the locations by value, because the levels below strip names and rewrite operands in
  // their copy while the caller still needs its own.
  void Run(std::vector<TypedLocation> l) {
    if (G().errors) return;
    if (!GenOK(++depth <= kTDMaxDepth, 1350, "data nested too deep")) return;
    ConstTDPtr d = Driver(l);
    const int32 c = d ? TDCode(d) : 0;
    // A null driver type also goes to the leaf, which has to check the kinds it is given.
    if (!d || !IsStructured(d))
      leaf(heap, errObj, mode, count, hasOut, l.data());
    else if (c == kTDCluster)
      Cluster(d, l);
    else if (IsArrayCode(c))
      Array(d, l);
    else
      GenOK(false, c == kTDUnion ? 801 : 1357, "a walk over data of no walkable kind");
    --depth;
  }

  // ---- Clusters ----

  bool FastClusterCopy(const std::vector<TypedLocation> &l) {
    // Answers true when the cluster has been dealt with, even if no code was needed. It applies
    // only to a plain move of flat data whose two types show no difference in the masked bits;
    // otherwise Cluster converts or copies element by element.
    if (leaf != GenMoveLeaf || count != 1 || !hasOut) return false;
    const TypedLocation &s = l[0], &t = l[1];
    if (TDCode(TDStripNames(s.td)) != kTDCluster || DataShape(s.td) != 0 || (TDCompare(s.td, t.td) & 0x1718))
      return false;
    const int32 n = TDCount(TDStripNames(s.td)), size = DataSize(s.td);
    // Nothing to copy, yet handled: answering false would send an empty cluster on to the check in
    // Cluster that refuses it.
    if (n == 0 || size == 0) return true;
    ConstTDPtr e = TDStripNames(TDElem(TDStripNames(s.td), 0));
    // A cluster holding one scalar of 1, 2 or 4 bytes is moved as an integer of that width. With
    // an 8-byte element IntOfWidth gives 0 and the block copy below is used.
    const int32 only = n == 1 && !IsStructured(e) ? IntOfWidth(DataSize(e)) : 0;
    if (only) {
      GenMove(only, s.operand, s.disp, t.operand, t.disp);
    } else if (size > 128) {
      // Blocks of 129 bytes and more go through the run-time; 128 bytes are still copied inline.
      // In these argument lists -8 passes the address of a datum and 3 passes a 32-bit value.
      const ExtCallArg args[3] = {{-8, s.operand, s.disp, 0}, {-8, t.operand, t.disp, 0}, {3, kOpImm, size, 0}};
      GenCallKXRT(kRtMoveBlock, 3, args);
    } else {
      BlockMove(s, t, size);
    }
    return true;
  }

  // Emits the elements one after another, without a loop. Before each element every cluster
  // location is moved on to it by that location's own layout, so a source and a destination whose
  // elements differ in size stay in step.
  void Cluster(ConstTDPtr d, std::vector<TypedLocation> l) {
    if (FastClusterCopy(l)) return;
    const int32 n = TDCount(d);
    if (!GenOK(n > 0, 734, "a walk over an empty cluster")) return;
    const int32 total = Total();
    std::vector<int32> share(size_t(total), -1), offset(size_t(total), 0), end(size_t(total), 0);
    std::vector<bool> isCluster(size_t(total), false);
    for (int32 i = 0; i < total; ++i) {
      TypedLocation &x = l[size_t(i)];
      x.td = TDStripNames(x.td);
      // A scalar beside clusters keeps its location and type for all elements, so the same value
      // is combined with each of them.
      if (TDCode(x.td) != kTDCluster) {
        GenOK(!IsStructured(x.td), 766, "a cluster walked with data that is neither a cluster nor a scalar");
        continue;
      }
      if (!GenOK(TDCount(x.td) == n, 770, "clusters of different element counts walked together")) return;
      isCluster[size_t(i)] = true;
      for (int32 j = 0; j < i; ++j)
        if (isCluster[size_t(j)] && share[size_t(j)] < 0 && l[size_t(j)].operand == x.operand &&
            l[size_t(j)].disp == x.disp && x.operand != kOpDS)
          share[size_t(i)] = j;
      if (share[size_t(i)] >= 0) continue;
      // A datum of the data space (or frame) is addressed by displacement;
      // any other gets a temporary holding its address.
      if (x.operand != kOpDS) {
        // An address that already lies in a temporary is copied as well. The steps between
        // elements are added to the temporary in place, and the original may be the element
        // pointer of an enclosing array loop, which must only move by whole strides.
        const int32 t = GenAllocTemps(1);
        if (t == -1) return;
        if (IsPtrInd(x.operand))
          Mov32(kOpDS, x.disp, OpReg(kEAX), 0);
        else
          LoadAddr(x, kEAX);
        Mov32(OpReg(kEAX), 0, Temp(t), t);
        x.operand = kOpPtrInd;
        x.disp = t;
      }
    }
    // The locations as they stand for the current element; l keeps the cluster types, from which
    // the next element is looked up.
    std::vector<TypedLocation> cur = l;
    for (int32 k = 0; k < n; ++k) {
      for (int32 i = 0; i < total; ++i) {
        if (!isCluster[size_t(i)]) continue;
        const TypedLocation &base = l[size_t(i)];
        TypedLocation &x = cur[size_t(i)];
        ConstTDPtr e = TDElem(base.td, k);
        // offset: where the location points now; end: past the element before.
        const int32 at = AlignDatum(e, k == 0 ? 0 : end[size_t(i)]);
        // If a 1-byte element at offset 0 is followed by one that AlignDatum places at 4, then end
        // is 1, at is 4 and the location moves by 4.
        const int32 delta = at - offset[size_t(i)];
        offset[size_t(i)] = at;
        x.td = e;
        x.tmOffset = InnerTM(base, e);
        if (share[size_t(i)] >= 0) {
          x.operand = cur[size_t(share[size_t(i)])].operand;
          x.disp = cur[size_t(share[size_t(i)])].disp;
        } else if (delta) {
          // A data space location is moved while generating, by changing its displacement. An
          // address temporary is moved by an emitted add, relative to the previous element, so the
          // adds must all run and in this order.
          if (x.operand == kOpDS)
            x.disp += delta;
          else
            EncAlu(kAluAdd, 3, kOpImm, delta, Temp(x.disp), x.disp);
        }
      }
      Run(cur);
      if (G().errors) return;
      // Each location advances by the size of its own element: for a 2-byte source moved to an
      // 8-byte destination the ends grow by 2 and by 8.
      for (int32 i = 0; i < total; ++i)
        if (isCluster[size_t(i)]) end[size_t(i)] = offset[size_t(i)] + DataSize(cur[size_t(i)].td);
    }
  }

  // ---- Arrays ----

  struct ArrLoc {
    bool isArray = false;
    // The index of an earlier array at the same place whose temporaries this one uses, or -1 if it
    // has its own. It names only an array that shares with nobody, so one step always leads to the
    // owner.
    int32 share = -1;
    // Data space offsets of runs of 32-bit words, one word per dimension. Strides are in bytes,
    // and the pointer of a dimension is where the loop of that dimension stands.
    int32 sizes = 0, strides = 0, ptrs = 0;  // n temporaries each
    // The element's size, and the offset of the first element in the handle's data, behind one
    // 4-byte size word per dimension. For two dimensions that is 8, moved up if the element needs
    // it.
    int32 esize = 0, first = 0;
    ConstTDPtr elem = nullptr;
  };

  // Copies a whole array of flat elements with one run-time call. Answers true when nothing more
  // is to be emitted, which includes the case refused below.
  bool FastArrayCopy(ConstTDPtr d, const std::vector<TypedLocation> &l) {
    if (leaf != GenMoveLeaf || count != 1 || !hasOut) return false;
    const TypedLocation &s = l[0], &t = l[1];
    ConstTDPtr st = TDStripNames(s.td), tt = TDStripNames(t.td);
    if (!IsArrayCode(TDCode(st)) || !IsArrayCode(TDCode(tt)) || DataShape(TDArrayElem(st)) != 0) return false;
    if (TDCompare(st, tt) & 0x1718) return false;
    if (!GenOK(TDCode(d) == kTDArray && TDCode(st) == kTDArray, 814, "a whole-array copy of a subarray")) return true;
    // The source goes by value, as the handle itself, and the destination by the address of its
    // handle word.
    Mov32(s.operand, s.disp, OpReg(kEAX), 0);
    const ExtCallArg args[3] = {{3, kOpImm, AlignDatum(TDArrayElem(st), 4 * TDCount(st)), 0},
                                {3, OpReg(kEAX), 0, 0},
                                {-8, t.operand, t.disp, 0}};
    GenCallKXRT(kRtCopyFlatArray, 3, args);
    GenErrorExit(errObj, kCondEQ, 0);
    return true;
  }

  // A 1-D subarray of flat elements moved into a variable-size array of the
  // same elements: when the subarray's stride is the element size (its
  // elements lie side by side) the destination is sized to its count and
  // the elements are copied as one block; otherwise the general loop runs.
  // Answers the label the general loop starts at (0: no fast path).
  int32 SubarrayBlockCopy(const std::vector<TypedLocation> &l, int32 end) {
    if (leaf != GenMoveLeaf || count != 1 || !hasOut) return 0;
    const TypedLocation &s = l[0], &t = l[1];
    ConstTDPtr st = TDStripNames(s.td), tt = TDStripNames(t.td);
    if (TDCode(st) != kTDArrayView || TDCode(tt) != kTDArray || TDCount(st) != 1 || TDCount(tt) != 1) return 0;
    // Only a size word of -1, a variable dimension, qualifies. Fixed and bounded dimensions need
    // the clipping and resetting of the general loop.
    if (kx::TDGet32(tt + 6) != -1) return 0;
    ConstTDPtr se = TDArrayElem(st), te = TDArrayElem(tt);
    if (DataShape(se) != 0 || (TDCompare(se, te) & 0x1718)) return 0;
    const int32 esize = DataSize(te), first = AlignDatum(te, 4);
    const int32 temps = GenAllocTemps(3);
    if (temps == -1) return 0;
    const int32 src = temps, cnt = temps + 4, dst = temps + 8;
    const int32 general = GenNewLabel();
    // The 1-D subarray record has the element pointer at 0, the count at 4 and the stride at 8.
    // The stride is known only at run time, so both the block copy and the general loop are
    // emitted and this comparison chooses between them.
    LoadAddr(s, kEAX);
    EncCmp(3, kOpImm, esize, OpMem(kEAX), 8);
    EncJcc(kCcNE, 4, general);
    // Pointer and count are saved before the resize call, since EAX, which addresses the record,
    // does not outlast it.
    Mov32(OpMem(kEAX), 0, Temp(src), src);
    Mov32(OpMem(kEAX), 4, Temp(cnt), cnt);
    const ExtCallArg resize[4] = {
        {3, kOpImm, esize, 0}, {3, kOpImm, first, 0}, {-8, t.operand, t.disp, 0}, {3, Temp(cnt), cnt, 0}};
    GenCallKXRT(kRtFlatHandleResize, 4, resize);
    GenErrorExit(errObj, kCondEQ, 0);
    // The size word, then the block.
    Mov32(t.operand, t.disp, OpReg(kEAX), 0);
    // If the destination handle is still null after the resize there is no block to fill, and the
    // general loop is skipped too.
    EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    EncJcc(kCcE, 4, end);
    EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);
    Mov32(Temp(cnt), cnt, OpMem(kEAX), 0);
    EncAlu(kAluAdd, 3, kOpImm, first, OpReg(kEAX), 0);
    Mov32(OpReg(kEAX), 0, Temp(dst), dst);
    // The block's length in bytes: 10 elements of 8 bytes make 80. EAX could be reused only
    // because the destination address was stored just before.
    Mov32(Temp(cnt), cnt, OpReg(kEAX), 0);
    GenMul(3, kOpImm, esize, OpReg(kEAX), 0);
    const ExtCallArg move[3] = {{3, Temp(src), src, 0}, {3, Temp(dst), dst, 0}, {3, OpReg(kEAX), 0, 0}};
    GenCallKXRT(kRtMoveBlock, 3, move);
    EncJmpLabel(4, end);
    // The general path starts here with no code yet; what the caller emits next becomes its body.
    GenDefineLabel(general);
    return general;
  }

  void Array(ConstTDPtr d, std::vector<TypedLocation> l) {
    if (FastArrayCopy(d, l)) return;
    // Each early answer of 0 comes before any jump to this label is emitted, so the label needs
    // defining only when the block copy was generated. ArrayLoops must follow SubarrayBlockCopy
    // directly, as its code is where a stride mismatch lands.
    const int32 blockEnd = GenNewLabel();
    const bool blockCopy = SubarrayBlockCopy(l, blockEnd) != 0;
    ArrayLoops(d, l);
    if (blockCopy) GenDefineLabel(blockEnd);
  }

  // Emits the general array walk in a fixed order: load the inputs' sizes and pointers, find the
  // common count of each dimension, size the outputs to it, run the nested loops, and last resize
  // those outputs that are also inputs.
  void ArrayLoops(ConstTDPtr d, std::vector<TypedLocation> l) {
    const int32 n = TDCount(d), total = Total();
    if (!GenOK(n >= 1, 820, "an array of no dimensions")) return;
    const bool compare = count == 2 && !hasOut && mode >= kCmpEQ && mode <= kCmpLT;
    std::vector<ArrLoc> a(static_cast<size_t>(total));
    int32 inputs = 0;
    for (int32 i = 0; i < total; ++i) {
      TypedLocation &x = l[size_t(i)];
      ArrLoc &s = a[size_t(i)];
      x.td = TDStripNames(x.td);
      // A scalar beside arrays stays where it is and is used again for each element.
      if (!IsArrayCode(TDCode(x.td))) {
        GenOK(!IsStructured(x.td), 830, "an array walked with data that is neither an array nor a scalar");
        continue;
      }
      if (!GenOK(TDCount(x.td) == n, 832, "arrays of different dimension counts walked together")) return;
      s.isArray = true;
      s.elem = TDArrayElem(x.td);
      s.esize = DataSize(s.elem);
      s.first = AlignDatum(s.elem, 4 * n);
      // An operation in place has the same array as input and output. One set of pointers then
      // serves both, so each element is written back where it was read.
      for (int32 j = 0; j < i; ++j)
        if (a[size_t(j)].isArray && a[size_t(j)].share < 0 && l[size_t(j)].operand == x.operand &&
            l[size_t(j)].disp == x.disp)
          s.share = j;
      if (i < count) ++inputs;
      if (s.share >= 0) continue;
      s.sizes = GenAllocTemps(n);
      s.strides = GenAllocTemps(n);
      s.ptrs = GenAllocTemps(n);
      if (s.sizes == -1 || s.strides == -1 || s.ptrs == -1) return;
    }
    // The inputs' sizes and first elements.
    for (int32 i = 0; i < count; ++i) {
      // Arrays that share and scalars have nothing of their own to load.
      const ArrLoc &s = a[size_t(i)];
      if (s.isArray && s.share < 0) LoadInput(l[size_t(i)], s, n);
    }
    const int32 counts = GenAllocTemps(n);
    if (counts == -1) return;
    // The common count of a dimension is the smallest among the input arrays, kept in EAX as they
    // are compared: sizes 5 and 3 give 3.
    for (int32 dim = 0; dim < n; ++dim) {
      const int32 c = counts + 4 * dim;
      bool any = false;
      const int32 skip = GenNewLabel();
      for (int32 i = 0; i < count; ++i) {
        const ArrLoc &s = a[size_t(i)];
        if (!s.isArray || s.share >= 0) continue;
        const int32 sz = s.sizes + 4 * dim;
        if (!any) {
          Mov32(Temp(sz), sz, OpReg(kEAX), 0);
          any = true;
          continue;
        }
        const int32 keep = GenNewLabel();
        EncCmp(3, Temp(sz), sz, OpReg(kEAX), 0);
        EncJcc(kCcLE, 1, keep);
        Mov32(Temp(sz), sz, OpReg(kEAX), 0);
        GenDefineLabel(keep);
      }
      // With no array among the inputs the count is 0, so a variable-size output becomes empty. A
      // reset, which has no inputs at all, relies on this.
      if (!any) EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
      Mov32(OpReg(kEAX), 0, Temp(c), c);
      GenDefineLabel(skip);
    }
    std::vector<int32> diffs;
    // When comparing, the size differences, first array minus second, are kept for each dimension.
    // Two operands at the same place share their data and cannot differ in size, so they need
    // none.
    if (compare && a[0].isArray && a[1].isArray && a[1].share < 0) {
      const int32 base = GenAllocTemps(n);
      if (base == -1) return;
      for (int32 dim = 0; dim < n; ++dim) {
        Mov32(Temp(a[0].sizes + 4 * dim), a[0].sizes + 4 * dim, OpReg(kEAX), 0);
        EncAlu(kAluSub, 3, Temp(a[1].sizes + 4 * dim), a[1].sizes + 4 * dim, OpReg(kEAX), 0);
        Mov32(OpReg(kEAX), 0, Temp(base + 4 * dim), base + 4 * dim);
        diffs.push_back(base + 4 * dim);
      }
    }
    // Bounded output dimensions: the inputs' count is clipped to the bound,
    // the loop runs to the bound and resets the elements past the inputs.
    const int32 out = hasOut ? count : -1;
    bounds_.assign(size_t(n), -1);
    // Elements of no bytes hold nothing to reset: their output is sized to
    // the bound, but the loops stop at the inputs' count (a bound read from
    // a file may be near 2^31).
    std::vector<std::pair<int32, int32>> inputCounts;  // {count temporary, clipped count}
    if (out >= 0 && a[size_t(out)].isArray && a[size_t(out)].share < 0) {
      ConstTDPtr ot = l[size_t(out)].td;
      const bool noBytes = a[size_t(out)].esize == 0;
      for (int32 dim = 0; dim < n; ++dim) {
        const int32 w = kx::TDGet32(ot + 6 + 4 * dim);
        // A bounded dimension has the top bit set and the bound in the other 31 bits, which makes
        // the word less than -1: 0x80000005 is a bound of 5. A word of -1 or a plain size is left
        // alone.
        if (w >= -1) continue;
        const int32 bound = w & 0x7FFFFFFF, c = counts + 4 * dim, limit = GenAllocTemps(1);
        if (limit == -1) return;
        const int32 within = GenNewLabel();
        Mov32(Temp(c), c, OpReg(kEAX), 0);
        EncCmp(3, kOpImm, bound, OpReg(kEAX), 0);
        EncJcc(kCcLE, 1, within);
        EncMov(3, kOpImm, bound, OpReg(kEAX), 0);
        GenDefineLabel(within);
        // Only the output's size takes the bound here; the clipped count is kept and put back
        // after the resize.
        if (noBytes) {
          Mov32(OpReg(kEAX), 0, Temp(limit), limit);
          Store(bound, c);
          inputCounts.push_back({c, limit});
          continue;
        }
        // The counter runs down from the bound: past the inputs while it is
        // not above bound - count.
        EncAlu(kAluSub, 3, kOpImm, bound, OpReg(kEAX), 0);
        // EAX held count - bound, so negating gives bound - count. With a bound of 5 and 3 input
        // elements the limit is 2: the counter values 5, 4 and 3 walk the inputs, and 2 and 1
        // reset.
        EncUnary(kNeg, 3, OpReg(kEAX), 0);
        Mov32(OpReg(kEAX), 0, Temp(limit), limit);
        Store(bound, c);
        bounds_[size_t(dim)] = limit;
      }
    }
    // The outputs: sized to the common counts, unless an input too.
    for (int32 o = count; o < total; ++o) {
      // Outputs that share an input's array are left for the end, since a resize now would change
      // the data the loops have yet to read.
      if (!a[size_t(o)].isArray || a[size_t(o)].share >= 0) continue;
      ArrLoc &s = a[size_t(o)];
      GenResizeOutArray(errObj, n, l[size_t(o)], counts);
      const int32 null = GenNewLabel();
      // The handle is read again after the resize. If it is null the pointer stays 0.
      Mov32(l[size_t(o)].operand, l[size_t(o)].disp, OpReg(kEAX), 0);
      EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
      EncJcc(kCcE, 1, null);
      EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);
      EncAlu(kAluAdd, 3, kOpImm, s.first, OpReg(kEAX), 0);
      GenDefineLabel(null);
      Mov32(OpReg(kEAX), 0, Temp(s.ptrs), s.ptrs);
      // HandleStrides multiplies the array's own sizes, so the new ones must be stored before it
      // is called.
      for (int32 dim = 0; dim < n; ++dim)
        Mov32(Temp(counts + 4 * dim), counts + 4 * dim, Temp(s.sizes + 4 * dim), s.sizes + 4 * dim);
      HandleStrides(s, n);
    }
    // The outputs have been sized by now, so lowering the counts again affects only how often the
    // loops run.
    for (const auto &[c, clipped] : inputCounts) Mov32(Temp(clipped), clipped, Temp(c), c);
    ctrs_.assign(size_t(n), 0);
    Loop(0, n, l, a, counts, diffs);
    // The loops have read everything, so an output in place can now take the common size: an array
    // of 5 combined with one of 3 ends with 3 elements.
    for (int32 o = count; o < total; ++o)
      if (a[size_t(o)].isArray && a[size_t(o)].share >= 0) GenResizeOutArray(errObj, n, l[size_t(o)], counts);
  }

  // Strides of handle data: the element size times the inner sizes.
  void HandleStrides(const ArrLoc &s, int32 n) {
    // Works from the innermost dimension outwards and needs the sizes already stored. For 2 by 3
    // elements of 8 bytes the inner stride is 8 and the outer one is 3 * 8 = 24.
    Store(s.esize, s.strides + 4 * (n - 1));
    for (int32 dim = n - 2; dim >= 0; --dim) {
      Mov32(Temp(s.strides + 4 * (dim + 1)), s.strides + 4 * (dim + 1), OpReg(kEAX), 0);
      GenMul(3, Temp(s.sizes + 4 * (dim + 1)), s.sizes + 4 * (dim + 1), OpReg(kEAX), 0);
      Mov32(OpReg(kEAX), 0, Temp(s.strides + 4 * dim), s.strides + 4 * dim);
    }
  }

  void LoadInput(const TypedLocation &x, const ArrLoc &s, int32 n) {
    // A subarray brings its own pointer, counts and strides, which need not match a dense layout,
    // so all are taken from its record.
    if (TDCode(x.td) == kTDArrayView) {
      LoadAddr(x, kEAX);
      Mov32(OpMem(kEAX), 0, Temp(s.ptrs), s.ptrs);
      for (int32 dim = 0; dim < n; ++dim) {
        Mov32(OpMem(kEAX), 4 + 8 * dim, Temp(s.sizes + 4 * dim), s.sizes + 4 * dim);
        Mov32(OpMem(kEAX), 8 + 8 * dim, Temp(s.strides + 4 * dim), s.strides + 4 * dim);
      }
      return;
    }
    const int32 null = GenNewLabel(), done = GenNewLabel();
    Mov32(x.operand, x.disp, OpReg(kEAX), 0);
    EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    // A null handle counts as an empty array: sizes and pointer become 0, the loops do not run and
    // the pointer is not followed.
    EncJcc(kCcE, 4, null);
    EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);
    // The size words are read while EAX still points at the start of the data; the next step moves
    // it to the first element.
    for (int32 dim = 0; dim < n; ++dim) Mov32(OpMem(kEAX), 4 * dim, Temp(s.sizes + 4 * dim), s.sizes + 4 * dim);
    EncAlu(kAluAdd, 3, kOpImm, s.first, OpReg(kEAX), 0);
    Mov32(OpReg(kEAX), 0, Temp(s.ptrs), s.ptrs);
    EncJmpLabel(4, done);
    GenDefineLabel(null);
    for (int32 dim = 0; dim < n; ++dim) Store(0, s.sizes + 4 * dim);
    Store(0, s.ptrs);
    GenDefineLabel(done);
    HandleStrides(s, n);
  }

  // Emits the loop of one dimension and, inside it, those of the inner ones; the innermost body
  // walks a single element. The counter runs from the count down to 1.
  void Loop(int32 dim, int32 n, const std::vector<TypedLocation> &l, const std::vector<ArrLoc> &a, int32 counts,
            const std::vector<int32> &diffs) {
    const int32 total = Total();
    const int32 ctr = GenAllocTemps(1);
    if (ctr == -1) return;
    ctrs_[size_t(dim)] = ctr;
    Mov32(Temp(counts + 4 * dim), counts + 4 * dim, Temp(ctr), ctr);
    // An inner loop starts where the next outer one stands. Each level steps its own copy, so the
    // outer pointer is still at the start of its row when the inner loop ends.
    if (dim > 0)
      for (const ArrLoc &s : a)
        if (s.isArray && s.share < 0)
          Mov32(Temp(s.ptrs + 4 * (dim - 1)), s.ptrs + 4 * (dim - 1), Temp(s.ptrs + 4 * dim), s.ptrs + 4 * dim);
    const int32 body = GenNewLabel(), test = GenNewLabel();
    // The test comes first, so a count of 0 runs no body.
    EncJmpLabel(4, test);
    GenDefineLabel(body);
    if (dim + 1 < n) {
      Loop(dim + 1, n, l, a, counts, diffs);
    } else {
      // For the element the arrays become pointer-indirect locations at the innermost pointer,
      // that of the owner where the array is shared. The types become the element types, while
      // scalars pass through unchanged.
      std::vector<TypedLocation> inner = l;
      for (int32 i = 0; i < total; ++i) {
        const ArrLoc &s = a[size_t(i)];
        if (!s.isArray) continue;
        const ArrLoc &owner = s.share >= 0 ? a[size_t(s.share)] : s;
        TypedLocation &x = inner[size_t(i)];
        x.operand = kOpPtrInd;
        x.disp = owner.ptrs + 4 * (n - 1);
        x.tmOffset = InnerTM(l[size_t(i)], s.elem);
        x.td = s.elem;
      }
      bool bounded = false;
      for (int32 b : bounds_) bounded |= b != -1;
      if (!bounded) {
        Run(inner);
      } else {
        const int32 reset = GenNewLabel(), next = GenNewLabel();
        // One dimension past its limit is enough: the element then has no input counterpart and is
        // reset, without reading through the input pointers, which may be beyond their data.
        for (int32 d = 0; d < n; ++d) {
          const int32 limit = bounds_[size_t(d)], ctr = ctrs_[size_t(d)];
          if (limit == -1) continue;
          Mov32(Temp(ctr), ctr, OpReg(kEAX), 0);
          EncCmp(3, Temp(limit), limit, OpReg(kEAX), 0);
          EncJcc(kCcLE, 4, reset);
        }
        // Arrays inside the elements overwrite both members during the nested walk, so this
        // array's values are put back afterwards.
        const std::vector<int32> saveBounds = bounds_, saveCtrs = ctrs_;
        bounds_.clear();
        Run(inner);
        EncJmpLabel(4, next);
        GenDefineLabel(reset);
        for (int32 o = count; o < total; ++o) {
          // A separate walk with no inputs and one output, run once for each output.
          Walk r{GenResetLeaf, 0, heap, errObj, 0, 1, flags, depth, {}, {}};
          r.Run({inner[size_t(o)]});
        }
        GenDefineLabel(next);
        bounds_ = saveBounds, ctrs_ = saveCtrs;
      }
    }
    // Runs after the reset path as well as the normal one, so all pointers stay in step with the
    // counter. Shared arrays are left out, or their pointer would move twice.
    for (const ArrLoc &s : a)
      if (s.isArray && s.share < 0) {
        Mov32(Temp(s.strides + 4 * dim), s.strides + 4 * dim, OpReg(kEAX), 0);
        EncAlu(kAluAdd, 3, OpReg(kEAX), 0, Temp(s.ptrs + 4 * dim), s.ptrs + 4 * dim);
      }
    EncAlu(kAluSub, 3, kOpImm, 1, Temp(ctr), ctr);
    GenDefineLabel(test);
    EncCmp(3, kOpImm, 0, Temp(ctr), ctr);
    EncJcc(kCcG, 4, body);
    // The difference for a dimension is looked at after its own loop, so in a 2-D comparison the
    // row length is tested after the first row and the number of rows at the very end.
    if (!diffs.empty()) SizeDecides(diffs[size_t(dim)]);
  }

  // All compared elements were equal: a size difference decides.
  void SizeDecides(int32 diff) {
    // Equal sizes go on to whatever follows. Otherwise the result is put in EAX and the comparison
    // ends at compareDone.
    const int32 goOn = GenNewLabel();
    Mov32(Temp(diff), diff, OpReg(kEAX), 0);
    EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    EncJcc(kCcE, 4, goOn);
    switch (mode) {
      case kCmpEQ: EncMov(3, kOpImm, 0, OpReg(kEAX), 0); break;
      case kCmpNE: EncMov(3, kOpImm, 1, OpReg(kEAX), 0); break;
      default:
        // The flags are still those of the test above, as a conditional jump leaves them alone;
        // nothing that changes flags may come between. The difference is not 0 here, so GE and GT
        // share one condition, and LE and LT the other. Sizes 5 and 3 give 2, hence 1 for GE and
        // GT and 0 for LE and LT.
        EncSetcc(mode == kCmpGE || mode == kCmpGT ? kCcG : kCcL, OpReg(kEAX), 0);
        EncMovx(false, 5, OpReg(kEAX), 0, kEAX);
        break;
    }
    EncJmpLabel(4, G().compareDone);
    GenDefineLabel(goOn);
  }
};

// The leaf move between numbers.
void MoveNumber(int32 errObj, const TypedLocation &s, const TypedLocation &t) {
  (void)errObj;
  const int32 sc = TDCode(s.td), tc = TDCode(t.td);
  const bool sEnum = sc >= kTDEnum8 && sc <= kTDEnum32, tEnum = tc >= kTDEnum8 && tc <= kTDEnum32;
  // Enumerations whose items differ are refused, since the same number would name another item.
  if (sEnum && tEnum && TDEnumLabelsDiffer(s.td, t.td)) {
    GenOK(false, 1603, "a move between enumerations of different items");
    return;
  }
  const int32 sn = genop::NumCode(sc), tn = genop::NumCode(tc);
  const int32 sInt = genop::IsIntType(sn) ? GenNumSize(sn) : 0, tInt = genop::IsIntType(tn) ? GenNumSize(tn) : 0;
  // Equal types, and integers of one width below 8 bytes, are copied as they are: a signed 32-bit
  // value keeps its bits when moved to an unsigned one. Two different 8-byte integer types are
  // left to the conversion below.
  if (sn == tn || (sInt && sInt == tInt && sInt < 8 && (!tEnum || sEnum))) {
    if (sn == tn && !genop::IsIntType(sn)) {
      BlockMove(s, t, GenNumSize(sn));
      return;
    }
    if (sInt == 8) {
      BlockMove(s, t, 8);
      return;
    }
    GenMove(IntOfWidth(sInt), s.operand, s.disp, t.operand, t.disp);
    return;
  }
  if (tEnum) {
    // Loaded as a 32-bit integer, kept within the items.
    const int32 items = TDCount(t.td);
    // Sources that can be negative are converted to a signed 32-bit integer, so that the sign
    // survives for the test below; the others use type 7.
    const bool isSigned = genop::IsSignedInt(sn) || genop::IsFloatType(sn) || genop::IsComplexType(sn);
    const int32 tmp = GenAllocTemps(1);
    if (tmp == -1) return;
    SaveSiDi();
    LoadAddr(s, kESI);
    EncLea(kOpDS, tmp, OpReg(kEDI));
    GenConvert(sn, kESI, 0, isSigned ? 3 : 7, kEDI);
    RestoreSiDi();
    Mov32(Temp(tmp), tmp, OpReg(kEAX), 0);
    const int32 notNeg = GenNewLabel(), inRange = GenNewLabel();
    // Negative values must become 0 before the unsigned comparison, which would take them for
    // large numbers and clip them to the last item. With 4 items -2 becomes 0 and 9 becomes 3.
    if (isSigned) {
      EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
      EncJcc(kCcGE, 1, notNeg);
      EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
      GenDefineLabel(notNeg);
    }
    // An enumeration without items still gets a valid limit, 0.
    const int32 last = items > 0 ? items - 1 : 0;
    EncCmp(3, kOpImm, last, OpReg(kEAX), 0);
    EncJcc(kCcBE, 1, inRange);
    EncMov(3, kOpImm, last, OpReg(kEAX), 0);
    GenDefineLabel(inRange);
    GenStoreReg(kEAX, 0, IntOfWidth(GenNumSize(tn)), t.operand, t.disp);
    return;
  }
  SaveSiDi();
  LoadAddr(s, kESI);
  LoadAddr(t, kEDI);
  GenConvert(sn, kESI, 0, tn, kEDI);
  RestoreSiDi();
}

// Calls a copy routine (source value or address, destination address)
// and reports its failure.
void CopyCall(int32 errObj, int32 index, const TypedLocation &s, bool srcAddress, const TypedLocation &t) {
  ExtCallArg args[2] = {{-8, s.operand, s.disp, 0}, {-8, t.operand, t.disp, 0}};
  // The value is loaded through EAX, so an immediate source works too: GenResetLeaf passes a
  // constant 0 as a null source.
  if (!srcAddress) {
    Mov32(s.operand, s.disp, OpReg(kEAX), 0);
    args[0] = {3, OpReg(kEAX), 0, 0};
  }
  GenCallKXRT(index, 2, args);
  // An answer of 0 goes on; anything else leaves through the error exit with the routine's code in
  // EAX.
  GenErrorExit(errObj, kCondEQ, 0);
}

}  // namespace

void GenWalkReturningError(int32 errObj, const std::function<void(int32)> &walk) {
  CodeGenState &g = G();
  const int32 saved = g.subrErrorLabel;
  // An error label is already set by an enclosing subroutine or walk, so errors go there and this
  // walk adds no label of its own.
  if (saved != -1) {
    walk(errObj);
    return;
  }
  GenOK(errObj == 0, 1556, "a walk that returns its error names an object");
  g.subrErrorLabel = GenNewLabel();
  walk(0);
  // Falling out of the walk means success, so EAX becomes 0. A jump to the label lands behind this
  // instruction and keeps the error code it brought in EAX.
  EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
  GenDefineLabel(g.subrErrorLabel);
  g.subrErrorLabel = saved;
}

// The entry for a walk. locs holds the count inputs first and then the outputs, and just that many
// entries are copied.
void GenWalkData(WalkLeaf leaf, int32 mode, OHeap heap, int32 errObj, int32 count, int32 hasOut,
                 const TypedLocation *locs, int32 flags) {
  if (GenState().errors || !leaf || count < 0 || (count + hasOut) <= 0) return;
  // Up to two outputs (an operation with two results fills both from one
  // pass over its inputs).
  Walk w{leaf, mode, heap, errObj, count, hasOut < 0 ? 0 : hasOut > 2 ? 2 : hasOut, flags, 0, {}, {}};
  w.Run(std::vector<TypedLocation>(locs, locs + count + w.hasOut));
}

// The destination's kind picks the method, and the source must match it, apart from a few
// conversions: between numbers, from a refnum to a number, from a substring to a string, and from
// other data to a variant.
void GenMoveLeaf(OHeap, int32 errObj, int32, int32 count, int32 hasOut, TypedLocation *locs) {
  if (!GenOK(count == 1 && hasOut == 1, 1581, "a leaf move without one source and one destination")) return;
  const TypedLocation &s = locs[0], &t = locs[1];
  // EDI is needed for the destination address in the block and conversion paths, so it cannot be
  // the destination itself.
  if (!GenOK(!(genop::IsRegDir(t.operand) && genop::Reg(t.operand) == kEDI), 1587, "a leaf move into EDI")) return;
  const int32 sc = TDCode(TDStripNames(s.td)), tc = TDCode(TDStripNames(t.td));
  ConstTDPtr st = TDStripNames(s.td), tt = TDStripNames(t.td);
  const TypedLocation ss{s.operand, s.disp, s.tmOffset, st}, ts{t.operand, t.disp, t.tmOffset, tt};
  if (tc == kTDVoid || tc == 98) return;
  if (tc >= 1 && tc <= 30) {
    if (sc == kTDRefnum) {
      // Only a 32-bit integer receives the session from the run-time; any other number type is set
      // to 0.
      if (tc == kTDI32 || tc == kTDU32) {
        Mov32(s.operand, s.disp, OpReg(kEAX), 0);
        const ExtCallArg args[2] = {{3, OpReg(kEAX), 0, 0}, {-8, t.operand, t.disp, 0}};
        GenCallKXRT(kRtCookieToSession, 2, args);
      } else {
        SaveSiDi();
        LoadAddr(t, kEDI);
        GenClearBlock(DataSize(tt), kEDI, 0);
        RestoreSiDi();
      }
      return;
    }
    if (!GenOK(sc >= 1 && sc <= 30 && TDIsNumericCode(sc) && TDIsNumericCode(tc), 1597,
               "a number moved from data that is not a number"))
      return;
    MoveNumber(errObj, ss, ts);
    return;
  }
  switch (tc) {
    case kTDBool:
      if (GenOK(sc == kTDBool, 1671, "a Boolean moved from data that is not one"))
        GenMove(5, s.operand, s.disp, t.operand, t.disp);
      return;
    case kTDRefnum:
      if (GenOK(sc == kTDRefnum, 1675, "a refnum moved from data that is not one"))
        Mov32(s.operand, s.disp, t.operand, t.disp);
      return;
    case kTDPath:
      if (GenOK(sc == kTDPath, 1698, "a path moved from data that is not one")) CopyCall(errObj, kRtCopyPath, s, false, t);
      return;
    case kTDHandle:
      // The 16-bit word behind the type code tells the kinds of handle apart, and both sides must
      // agree on it.
      if (GenOK(sc == kTDHandle, 1692, "a handle moved from data that is not one") &&
          GenOK(kx::TDGet16(st + 4) == kx::TDGet16(tt + 4), 1693, "handles of different kinds"))
        CopyCall(errObj, kRtCopyHandle, s, false, t);
      return;
    case kTDFixedBlock:
      if (GenOK(sc == kTDFixedBlock, 1703, "a fixed block moved from data that is not one") &&
          GenOK(DataSize(st) == DataSize(tt), 1705, "fixed blocks of different sizes"))
        BlockMove(s, t, DataSize(tt));
      return;
    case kTDWrapper:
      if (GenOK(sc == kTDWrapper, 1708, "a wrapper moved from data that is not one") &&
          GenOK(TDCompare(st + 4, tt + 4) == 0, 1709, "wrappers of different types"))
        BlockMove(s, t, DataSize(tt));
      return;
    case kTDExtKind:
      if (!GenOK(kx::TDGet16(tt + 4) == 1, 1770, "a variant of an unknown kind")) return;
      if (sc == kTDExtKind) {
        if (!GenOK(kx::TDGet16(st + 4) == 1, 1736, "a variant of an unknown kind")) return;
        const ExtCallArg args[3] = {{3, kOpImm, 0, 0}, {-8, s.operand, s.disp, 0}, {-8, t.operand, t.disp, 0}};
        GenCallKXRT(kRtCopyVariant, 3, args);
        GenErrorExit(errObj, kCondEQ, 0);
        return;
      }
      // A conversion to a variant needs the source's type at run time, found through its type map
      // entry. Without an entry, or for kinds the check turns down, the generated code reports the
      // error each time it runs.
      if (TDCheckSimpleKinds(st) != 0x100 && s.tmOffset) {
        int32 tmDisp = 0;
        const Opnd tm = GenTypeMapOperand(2, &tmDisp);
        const ExtCallArg args[7] = {{-8, s.operand, s.disp, 0}, {3, tm, tmDisp, 0}, {3, kOpImm, s.tmOffset, 0},
                                    {3, kOpImm, 0, 0},          {3, kOpImm, 0, 0},  {3, kOpImm, 0, 0},
                                    {-8, t.operand, t.disp, 0}};
        const int32 ok = GenNewLabel();
        GenCallKXRT(kRtConvertToVariant, 7, args);
        EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
        // This must remain a move: it leaves the flags of the test alone, so the jump still sees
        // the sign of the routine's answer. A negative answer becomes kVariantError and any other
        // becomes 0.
        EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
        EncJcc(kCcNS, 1, ok);
        EncMov(3, kOpImm, kVariantError, OpReg(kEAX), 0);
        GenDefineLabel(ok);
      } else {
        EncMov(3, kOpImm, kVariantError, OpReg(kEAX), 0);
      }
      GenErrorExit(errObj, kCondEQ, 0);
      return;
    default:
      break;
  }
  if (tc == kTDString && sc == kTDSubString) {
    // A substring is passed by address, unlike a string, whose handle word is loaded and passed by
    // value.
    CopyCall(errObj, kRtCopySString, s, true, t);
    return;
  }
  if (IsStringCode(tc)) {
    if (GenOK(IsStringCode(sc), 1687, "a string moved from data that is not one"))
      CopyCall(errObj, kRtCopyString, s, false, t);
    return;
  }
  GenOK(false, 1720, "a leaf move of a kind that cannot be moved");
}

// Sets one scalar, string, path, handle or variant to its empty value. Clusters and arrays do not
// arrive here, as the walk has already taken them apart.
void GenResetLeaf(OHeap, int32 errObj, int32, int32 count, int32 hasOut, TypedLocation *locs) {
  if (!GenOK(count == 0 && hasOut == 1, 1380, "a leaf reset of other than one output")) return;
  const TypedLocation &t = locs[0];
  ConstTDPtr tt = TDStripNames(t.td);
  const int32 tc = TDCode(tt);
  const TypedLocation none{kOpImm, 0, 0, tt};
  if (IsStringCode(tc)) {
    // A variable-length string is emptied by copying from a null source. A bounded or fixed one
    // uses the routine that also takes the length word from its type.
    const int32 bound = kx::TDGet32(tt + 4);
    if (bound == kTDVariable) {
      CopyCall(errObj, kRtCopyString, none, false, t);
    } else {
      const ExtCallArg args[3] = {{3, kOpImm, 0, 0}, {-8, t.operand, t.disp, 0}, {3, kOpImm, bound, 0}};
      GenCallKXRT(kRtCopyBndFixString, 3, args);
      GenErrorExit(errObj, kCondEQ, 0);
    }
    return;
  }
  if (tc == kTDHandle || tc == kTDPath) {
    const int32 null = GenNewLabel();
    Mov32(t.operand, t.disp, OpReg(kEAX), 0);
    EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    // A null handle or path is already empty and needs no call.
    EncJcc(kCcE, 4, null);
    if (tc == kTDHandle) {
      const ExtCallArg args[2] = {{3, OpReg(kEAX), 0, 0}, {3, kOpImm, 0, 0}};
      GenCallKXRT(kRtAZSetHandleSize, 2, args);
      GenErrorExit(errObj, kCondEQ, 0);
    } else {
      const ExtCallArg args[1] = {{3, OpReg(kEAX), 0, 0}};
      // The answer is the path and not an error code, so no error exit may follow.
      GenCallKXRT(kRtFEmptyPath, 1, args);  // answers the path
    }
    GenDefineLabel(null);
    return;
  }
  if (tc == kTDExtKind) {
    if (!GenOK(kx::TDGet16(tt + 4) == 1, 1419, "a variant of an unknown kind")) return;
    const ExtCallArg args[3] = {{3, kOpImm, 0, 0}, {3, kOpImm, 0, 0}, {-8, t.operand, t.disp, 0}};
    GenCallKXRT(kRtCopyVariant, 3, args);
    GenErrorExit(errObj, kCondEQ, 0);
    return;
  }
  const int32 size = DataSize(tt);
  // Widths of 1, 2 and 4 bytes that are addressed directly are cleared by one instruction. Other
  // sizes, and data behind a pointer, need the address in EDI first.
  if (const int32 type = IntOfWidth(size); type && !IsPtrInd(t.operand)) {
    GenClear(type, t.operand, t.disp);
    return;
  }
  SaveSiDi();
  LoadAddr(t, kEDI);
  GenClearBlock(size, kEDI, 0);
  RestoreSiDi();
}

// Resets data of any structure by walking it as a single output with no inputs: variable arrays
// become empty and bounded ones have all their elements reset. Unless an error label is already
// set, errObj must be 0 and the outcome is left in EAX.
void GenResetData(OHeap heap, int32 errObj, ConstTDPtr td, int32 tmOffset, Opnd op, int32 disp) {
  const TypedLocation l{op, disp, tmOffset, td};
  GenWalkReturningError(errObj, [&](int32 obj) { GenWalkData(GenResetLeaf, 0, heap, obj, 0, 1, &l, 3); });
}

void GenResizeOutArray(int32 errObj, int32 dims, const TypedLocation &out, int32 countTemps) {
  ConstTDPtr td = TDStripNames(out.td);
  if (!GenOK(TDCode(td) == kTDArray, 1640, "an output array that is not an array")) return;
  ConstTDPtr elem = TDArrayElem(td);
  const int32 esize = DataSize(elem), first = AlignDatum(elem, 4 * dims);
  const int32 t = GenAllocTemps(1);
  if (t == -1) return;
  // The routines take the counts through two steps: they get the address of a word that in turn
  // holds the address of the counts. The extra temporary is that word.
  EncLea(kOpDS, countTemps, OpReg(kEAX));
  Mov32(OpReg(kEAX), 0, Temp(t), t);
  const ExtCallArg outArg{-8, out.operand, out.disp, 0}, countsArg{-8, kOpDS, t, 0};
  // For flat elements the size and the first element's offset are enough. Others own data of their
  // own, so the run-time is given the element's type instead.
  if (DataShape(elem) == 0) {
    if (dims == 1) {
      const ExtCallArg args[4] = {{3, kOpImm, esize, 0}, {3, kOpImm, first, 0}, outArg, countsArg};
      GenCallKXRT(kRtFlatVectorResize, 4, args);
    } else {
      const ExtCallArg args[5] = {{3, kOpImm, esize, 0}, {3, kOpImm, first, 0}, {3, kOpImm, dims, 0}, outArg, countsArg};
      GenCallKXRT(kRtFlatArrayResize, 5, args);
    }
  } else {
    if (!GenOK(out.tmOffset != 0, 1650, "an output array of data without a type map entry")) return;
    int32 tmDisp = 0;
    const Opnd tm = GenTypeMapOperand(2, &tmDisp);
    Mov32(tm, tmDisp, OpReg(kEAX), 0);
    EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);
    // EAX now points at the element's entry in the type map. With the array's entry at offset 40
    // and the element's type 10 bytes into the array's, the offset added is 50.
    EncAlu(kAluAdd, 3, kOpImm, InnerTM(out, elem), OpReg(kEAX), 0);
    if (dims == 1) {
      const ExtCallArg args[3] = {{3, OpReg(kEAX), 0, 0}, outArg, countsArg};
      GenCallKXRT(kRtVectorResize, 3, args);
    } else {
      const ExtCallArg args[4] = {{3, OpReg(kEAX), 0, 0}, {3, kOpImm, dims, 0}, outArg, countsArg};
      GenCallKXRT(kRtArrayResize, 4, args);
    }
  }
  GenErrorExit(errObj, kCondEQ, 0);
}

// Fills a subarray record that covers a whole array: the element pointer, then a count and a
// stride in bytes for each dimension, as LoadInput reads them. dims must be at least 1, because
// the loop tests only after a step. EAX is not preserved.
void GenMakeSubarray(Opnd handle, int32 handleDisp, Opnd sub, int32 subDisp, int32 dims, int32 firstOffset,
                     int32 elemSize) {
  const int32 null = GenNewLabel(), done = GenNewLabel(), step = GenNewLabel();
  SaveSiDi();
  GenPushEcxEdx();
  Mov32(handle, handleDisp, OpReg(kESI), 0);
  LoadAddr({sub, subDisp, 0, nullptr}, kEDI);
  // A null handle gives a record of zeros, which later reads as an empty subarray.
  EncTest(3, OpReg(kESI), 0, OpReg(kESI), 0);
  EncJcc(kCcE, 4, null);
  EncMov(3, OpMem(kESI), 0, OpReg(kESI), 0);
  EncLea(OpMem(kESI), firstOffset, OpReg(kEAX));
  EncMov(3, OpReg(kEAX), 0, OpMem(kEDI), 0);
  EncMov(3, kOpImm, elemSize, OpReg(kEAX), 0);
  EncMov(3, kOpImm, dims, OpReg(kEDX), 0);
  GenDefineLabel(step);  // innermost dimension first: stride, count, stride *= count
  // EDX runs from dims down to 1. For 2 by 3 elements of 8 bytes, EDX = 2 reads the size 3 at
  // offset 4 and writes count 3 at 12 and stride 8 at 16; EDX = 1 then writes count 2 at 4 and
  // stride 24 at 8.
  EncMov(3, OpBaseIndex(kESI, kEDX, 2), -4, OpReg(kECX), 0);
  EncMov(3, OpReg(kEAX), 0, OpBaseIndex(kEDI, kEDX, 3), 0);
  EncMov(3, OpReg(kECX), 0, OpBaseIndex(kEDI, kEDX, 3), -4);
  GenMul(3, OpReg(kECX), 0, OpReg(kEAX), 0);
  EncAlu(kAluSub, 3, kOpImm, 1, OpReg(kEDX), 0);
  EncJcc(kCcNE, 1, step);
  EncJmpLabel(1, done);
  GenDefineLabel(null);
  GenClearBlock(kSubArrayHeader + kSubArrayDimBytes * dims, kEDI, 0);
  GenDefineLabel(done);
  // Popped in the reverse order of the pushes, and before ESI and EDI, which were saved first.
  EncPop(3, OpReg(kEDX), 0);
  EncPop(3, OpReg(kECX), 0);
  RestoreSiDi();
}
