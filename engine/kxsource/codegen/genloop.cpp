// The For Loop and the While Loop (kxgenstruct.h): the iteration number,
// the count of a For Loop from its count terminal and its indexed inputs,
// the loop test of a While Loop, auto-indexing tunnels walking input
// arrays and building output arrays, and shift registers.
//
// Loop words live in the data space: the iteration number in the Loop
// Count's slot, the count in the Loop Max's, an indexed tunnel's element
// pointer and element (or row) size in its inner tunnel's two slots. An
// output array's first dimension word holds its allocated length while a
// While Loop runs, and its length once the loop ends.
#include <algorithm>
#include <climits>
#include <vector>

#include "genopnd.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcompctx.h"
#include "kxdatatype.h"
#include "kxgenclump.h"
#include "kxgencopy.h"
#include "kxgenstruct.h"
#include "kxgensupp.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "kxufp.h"

namespace {

constexpr int32 I32 = 3;
constexpr int32 kNear = 2;
constexpr int32 kMinDatum = 528;
// Run-time routines.
enum : int32 { kRtDSSetHandleSize = 313, kRtMoveBlock = 319, kRtSetArraySize = 731, kRtFlatHandleResize = 1644,
               kRtNArrayElts = 1645 };
// Controller flags: an auto-indexing tunnel; its inner tunnel read in
// place through the element pointer; a right shift-register end the loop
// shifts.
constexpr int32 kTunnelIndexing = 0x400000, kTunnelInPlace = 0x1000000, kShiftActive = 0x80000;
// Inner Loop Tunnel: its element pointer and size slots. Right shift
// register: its table of left ends.
constexpr int32 kInnerElemPtr = 24, kInnerElemSize = 28, kRightSRTable = 40;
// While outputs start at 16 elements and grow by at most 512.
constexpr int32 kWhileStart = 16, kWhileGrowMax = 512;

bool Ok(bool ok, int32 line, const char *what) { return GenCheck(ok, "gensnode", line, what); }
CodeGenState &G() { return GenState(); }

std::vector<int32> Entries(OHeap heap, int32 list) {
  std::vector<int32> v;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(heap, list, i));
  return v;
}
int32 Flags(OHeap heap, int32 obj) { return kxtp::W(heap, obj, 0); }
std::vector<int32> TermsOf(OHeap heap, int32 dco) {
  return kx::ObjBodyFits(heap, dco, int32(sizeof(DataControllerRec)))
             ? Entries(heap, kx::ObjRec<DataControllerRec>(heap, dco)->termList)
             : std::vector<int32>{};
}
bool Wired(OHeap heap, int32 term) {
  return term && kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec))) && kx::ObjRec<TerminalRec>(heap, term)->ownerSig;
}

BookkeepRec *RecordOf(OHeap heap, int32 obj) {
  CompileContext *c = ActiveCompile();
  if (!c || !obj || !kx::ObjBodyFits(heap, obj, 4) || !kx::ObjScratch(heap, obj)) return nullptr;
  return DCOBookkeepRec(*c, heap, obj);
}

// The location of the value wired to a terminal: its wire's source's
// controller. False when the terminal is not wired.
bool WireSource(OHeap heap, int32 term, TypedLocation *at) {
  if (!Wired(heap, term)) return false;
  const std::vector<int32> ends = Entries(heap, kxtp::W(heap, kx::ObjRec<TerminalRec>(heap, term)->ownerSig, kSigTermList));
  if (!Ok(!ends.empty() && ends[0] != term, __LINE__, "a wire without its source")) return false;
  OHeap sh = nullptr;
  int32 src = 0;
  GetTermDataController(heap, ends[0], &sh, &src);
  if (!Ok(sh && src, __LINE__, "a wire source without a controller")) return false;
  *at = GenDCOLocation(sh, src);
  return true;
}

void Move(OHeap heap, int32 errObj, const TypedLocation &s, const TypedLocation &d) {
  GenMoveData(heap, errObj, s.td, s.tmOffset, s.operand, s.disp, d.td, d.tmOffset, d.operand, d.disp);
}

void Mov(Opnd src, int32 sd, Opnd dst, int32 dd) { GenMove(I32, src, sd, dst, dd); }
void Imm(int32 v, Opnd dst, int32 dd) { EncMov(I32, kOpImm, v, dst, dd); }

// An int32 word of the loop: the controller's slot, or a temporary when
// the controller keeps none (an unwired iteration terminal).
int32 LoopWord(OHeap heap, int32 dco) {
  const BookkeepRec *r = RecordOf(heap, dco);
  if (r && r->dsOffset >= kMinDatum && !r->inplaceHeap) {
    const TypedLocation l = GenDCOLocation(heap, dco);
    if (Ok(l.operand == kOpDS, __LINE__, "a loop word that is not a data-space slot")) return l.disp;
    return -1;
  }
  return GenAllocTemps(1);
}

// ---- Tunnels ----

struct Tunnel {
  int32 dco = 0, inner = 0;
  bool output = false, indexing = false, inPlace = false;
  int32 innerTerm = 0, outerTerm = 0;
  TypedLocation outer{};  // the array
  ConstTDPtr arr = nullptr, elem = nullptr;
  int32 dims = 0, esize = 0, first = 0, elemTM = 0;
  int32 fixed = -1;  // the first dimension's fixed size, -1 variable
  bool view = false, flat = true;
  int32 ePtr = 0, eSize = 0;  // the inner tunnel's slots
  int32 count = 0;            // a temporary: elements of one row (multi-dimensional inputs)
  bool active = false;        // setup, indexing and finish apply

  bool Walks() const { return active && indexing; }
};

Tunnel TunnelOf(OHeap heap, int32 dco) {
  Tunnel t;
  t.dco = dco;
  const int32 f = Flags(heap, dco);
  t.output = f & kDCOOutput;
  t.indexing = f & kTunnelIndexing;
  t.inPlace = f & kTunnelInPlace;
  const std::vector<int32> terms = TermsOf(heap, dco);
  if (terms.size() >= 2) {
    t.innerTerm = terms.front();
    t.outerTerm = terms.back();
  }
  if (!t.indexing) return t;
  t.inner = kxtp::W(heap, dco, kLoopTunnelPartner);
  if (!Ok(t.inner && kxtp::Is(heap, t.inner, kClassInnerLoopTunnel), __LINE__, "an indexing tunnel without its inner tunnel"))
    return t;
  if (!Ok(((Flags(heap, t.inner) ^ f) & kTunnelInPlace) == 0, __LINE__,
          "a tunnel and its inner tunnel disagree about reading in place"))
    return t;
  // Only a tunnel wired on both sides walks its array; an input's count
  // still counts with the inner side unwired.
  if (!Wired(heap, t.outerTerm)) return t;
  t.outer = GenDCOLocation(heap, dco);
  if (!Ok(t.outer.td != nullptr, __LINE__, "an indexing tunnel without a type")) return t;
  t.arr = TDStripNames(t.outer.td);
  const int32 code = TDCode(t.arr);
  if (!Ok(code == kTDArray || code == kTDArrayView, __LINE__, "an indexing tunnel whose data are not an array")) return t;
  t.view = code == kTDArrayView;
  t.dims = TDCount(t.arr);
  t.elem = TDArrayElem(t.arr);
  t.esize = DataSize(t.elem);
  t.first = AlignDatum(t.elem, 4 * t.dims);
  t.flat = DataShape(t.elem) == 0;
  t.elemTM = t.outer.tmOffset ? t.outer.tmOffset + int32(t.elem - t.outer.td) : 0;
  const int32 w = kx::TDGet32(t.arr + 6);
  t.fixed = w < -1 ? (w & 0x7FFFFFFF) : -1;
  t.active = Wired(heap, t.innerTerm);
  if (t.active) {
    t.ePtr = kxtp::W(heap, t.inner, kInnerElemPtr);
    t.eSize = kxtp::W(heap, t.inner, kInnerElemSize);
    if (!Ok(t.ePtr >= kMinDatum && (t.output || t.eSize >= kMinDatum), __LINE__, "an indexing tunnel without its slots"))
      t.active = false;
  }
  return t;
}

// EAX := the array's element count (first dimension): 0 for a null handle,
// the view's first size for a view.
void LoadLength(const Tunnel &t) {
  if (t.view) {
    if (genop::IsPtrInd(t.outer.operand)) {
      Mov(kOpDS, t.outer.disp, OpReg(kEAX), 0);
      Mov(OpMem(kEAX), 4, OpReg(kEAX), 0);
    } else {
      Mov(t.outer.operand, t.outer.disp + 4, OpReg(kEAX), 0);
    }
    return;
  }
  const int32 null = GenNewLabel();
  Mov(t.outer.operand, t.outer.disp, OpReg(kEAX), 0);
  EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
  EncJcc(kCcE, 1, null);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  GenDefineLabel(null);
}

// The array handle resized to the count in the operand: flat elements by
// their size, others by their type; the first dimension word then holds
// the count. A failure leaves through the error exit.
void Resize(const Tunnel &t, Opnd count, int32 countDisp) {
  const ExtCallArg handle{-8, t.outer.operand, t.outer.disp, 0}, n{I32, count, countDisp, 0};
  if (t.flat) {
    const ExtCallArg args[4] = {{I32, kOpImm, t.esize, 0}, {I32, kOpImm, t.first, 0}, handle, n};
    GenCallKXRT(kRtFlatHandleResize, 4, args);
  } else {
    int32 tmDisp = 0;
    const Opnd tm = GenTypeMapOperand(0, &tmDisp);
    const ExtCallArg args[5] = {{I32, tm, tmDisp, 0}, {I32, kOpImm, t.elemTM, 0}, {I32, kOpImm, t.dims, 0}, handle, n};
    GenCallKXRT(kRtSetArraySize, 5, args);
  }
  GenErrorExit(t.dco, kCondEQ, 0);
  EncPush(I32, OpReg(kECX), 0);
  Mov(count, countDisp, OpReg(kECX), 0);
  Mov(t.outer.operand, t.outer.disp, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  Mov(OpReg(kECX), 0, OpMem(kEAX), 0);
  EncPop(I32, OpReg(kECX), 0);
}

// The element pointer := element `index` (a data-space word; -1 the first)
// of the array in the handle.
void PointAt(const Tunnel &t, int32 indexWord) {
  Mov(t.outer.operand, t.outer.disp, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, t.first, OpReg(kEAX), 0);
  if (indexWord >= 0) {
    EncPush(I32, OpReg(kECX), 0);
    Mov(kOpDS, indexWord, OpReg(kECX), 0);
    GenMul(I32, kOpImm, t.esize, OpReg(kECX), 0);
    EncAlu(kAluAdd, I32, OpReg(kECX), 0, OpReg(kEAX), 0);
    EncPop(I32, OpReg(kECX), 0);
  }
  Mov(OpReg(kEAX), 0, kOpDS, t.ePtr);
}

// The handle of the inner tunnel's row sized for the row's elements (the
// count temporary) and given the array's inner dimension sizes.
void SubArraySetup(OHeap heap, const Tunnel &t) {
  const TypedLocation in = GenDCOLocation(heap, t.inner);
  const int32 rowDims = t.dims - 1, rowFirst = AlignDatum(t.elem, 4 * rowDims);
  const ExtCallArg args[4] = {{I32, kOpImm, t.esize, 0}, {I32, kOpImm, rowFirst, 0}, {-8, in.operand, in.disp, 0},
                              {I32, kOpDS, t.count, 0}};
  GenCallKXRT(kRtFlatHandleResize, 4, args);
  GenErrorExit(t.dco, kCondEQ, 0);
  EncPush(I32, OpReg(kECX), 0);
  Mov(t.outer.operand, t.outer.disp, OpReg(kECX), 0);
  Mov(OpMem(kECX), 0, OpReg(kECX), 0);
  Mov(in.operand, in.disp, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  for (int32 d = 1; d < t.dims; ++d) {
    EncPush(I32, OpMem(kECX), 4 * d);
    EncPop(I32, OpMem(kEAX), 4 * (d - 1));
  }
  EncPop(I32, OpReg(kECX), 0);
}

// The elements of one row of a multi-dimensional input (count) and its
// bytes (the size slot), from the array's present sizes.
void RowSize(const Tunnel &t) {
  Mov(t.outer.operand, t.outer.disp, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, 4, OpReg(kEAX), 0);
  const ExtCallArg args[2] = {{I32, kOpImm, t.dims - 1, 0}, {I32, OpReg(kEAX), 0, 0}};
  GenCallKXRT(kRtNArrayElts, 2, args);
  Mov(OpReg(kEAX), 0, kOpDS, t.count);
  GenMul(I32, kOpImm, t.esize, OpReg(kEAX), 0);
  Mov(OpReg(kEAX), 0, kOpDS, t.eSize);
}

// Whether the inner tunnel's row is prepared again on every use.
bool RowEachTime(OHeap heap, const Tunnel &t) {
  const BookkeepRec *r = RecordOf(heap, t.inner);
  return r && (r->flags & kBKWritesInput);
}

// Multi-dimensional inputs are copied row by row when their elements are
// flat; the other multi-dimensional forms are refused.
bool RowsCopied(const Tunnel &t) { return !t.output && !t.view && t.flat && !t.inPlace; }

bool Supported(const Tunnel &t) {
  if (t.dims <= 1) return true;
  if (t.output) {
    GenCompilerError("auto-indexed output of %ld dimensions is not available", long(t.dims + 1));
    return false;
  }
  if (!RowsCopied(t)) {
    GenCompilerError("auto-indexed input of this kind of %ld-dimensional array is not available", long(t.dims));
    return false;
  }
  return true;
}

void Setup(OHeap heap, Tunnel &t, int32 countWord, bool whileLoop) {
  if (!t.Walks() || !Supported(t)) return;
  if (t.output) {
    const int32 n = GenAllocTemps(1);
    if (n == -1) return;
    const int32 resize = GenNewLabel(), done = GenNewLabel();
    if (t.fixed >= 0) {
      Imm(t.fixed, kOpDS, n);
    } else if (!whileLoop) {
      Mov(kOpDS, countWord, OpReg(kEAX), 0);
      Mov(OpReg(kEAX), 0, kOpDS, n);
    } else {
      // The present length, or 16 elements.
      const int32 some = GenNewLabel();
      LoadLength(t);
      EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
      EncJcc(kCcG, 1, some);
      Imm(kWhileStart, OpReg(kEAX), 0);
      GenDefineLabel(some);
      Mov(OpReg(kEAX), 0, kOpDS, n);
    }
    Mov(t.outer.operand, t.outer.disp, OpReg(kEAX), 0);
    EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
    EncJcc(kCcE, 1, resize);
    Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
    Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
    GenCmpBranch(I32, OpReg(kEAX), 0, kCondEQ, kOpDS, n, kNear, done);
    GenDefineLabel(resize);
    Resize(t, kOpDS, n);
    GenDefineLabel(done);
    PointAt(t, -1);
    return;
  }
  const int32 skip = GenNewLabel();
  if (t.view) {
    // A view: its first element and its stride.
    if (genop::IsPtrInd(t.outer.operand)) Mov(kOpDS, t.outer.disp, OpReg(kEAX), 0);
    else EncLea(t.outer.operand, t.outer.disp, OpReg(kEAX));
    EncPush(I32, OpMem(kEAX), 8);
    EncPop(I32, kOpDS, t.eSize);
    Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
    GenSub(I32, kOpDS, t.eSize, OpReg(kEAX), 0);
    Mov(OpReg(kEAX), 0, kOpDS, t.ePtr);
    return;
  }
  Mov(t.outer.operand, t.outer.disp, OpReg(kEAX), 0);
  EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
  EncJcc(kCcE, 4, skip);
  if (t.dims == 1) {
    Imm(t.esize, kOpDS, t.eSize);
  } else {
    t.count = GenAllocTemps(1);
    if (t.count == -1) return;
    RowSize(t);
    if (!RowEachTime(heap, t)) SubArraySetup(heap, t);
  }
  PointAt(t, -1);
  Mov(kOpDS, t.ePtr, OpReg(kEAX), 0);
  GenSub(I32, kOpDS, t.eSize, OpReg(kEAX), 0);
  Mov(OpReg(kEAX), 0, kOpDS, t.ePtr);
  GenDefineLabel(skip);
}

// The inner tunnel's own datum (where a read past an input's end puts the
// default).
bool OwnSlot(OHeap heap, const Tunnel &t, TypedLocation *at) {
  const BookkeepRec *r = RecordOf(heap, t.inner);
  if (!Ok(r && r->dsOffset >= kMinDatum, __LINE__, "an inner tunnel without a datum of its own")) return false;
  *at = TypedLocation{kOpDS, r->dsOffset, r->tdOffset > 0 ? r->tdOffset : 0, t.elem};
  return true;
}

void IndexIn(OHeap heap, const Tunnel &t, int32 iterWord, bool whileLoop) {
  if (!t.Walks() || t.output || (t.dims > 1 && !RowsCopied(t))) return;
  Mov(kOpDS, t.eSize, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, OpReg(kEAX), 0, kOpDS, t.ePtr);
  const int32 done = GenNewLabel();
  const TypedLocation element{kOpPtrInd, t.ePtr, t.elemTM, t.elem};
  if (whileLoop) {
    const int32 inRange = GenNewLabel();
    LoadLength(t);
    GenCmpBranch(I32, kOpDS, iterWord, kCondLT, OpReg(kEAX), 0, kNear, inRange);
    // Past the end: the element type's default.
    if (t.inPlace) {
      TypedLocation own;
      if (!OwnSlot(heap, t, &own)) return;
      EncLea(kOpDS, own.disp, OpReg(kEAX));
      Mov(OpReg(kEAX), 0, kOpDS, t.ePtr);
      GenResetData(heap, t.inner, t.elem, own.tmOffset, kOpDS, own.disp);
    } else {
      const TypedLocation in = GenDCOLocation(heap, t.inner);
      GenResetData(heap, t.inner, in.td, in.tmOffset, in.operand, in.disp);
    }
    GenJump(kNear, kOpLabel, done);
    GenDefineLabel(inRange);
  }
  if (!t.inPlace) {
    const TypedLocation in = GenDCOLocation(heap, t.inner);
    if (t.dims == 1) {
      Move(heap, t.inner, element, in);
    } else {
      if (RowEachTime(heap, t)) {
        RowSize(t);
        SubArraySetup(heap, t);
      }
      const int32 rowFirst = AlignDatum(t.elem, 4 * (t.dims - 1));
      Mov(in.operand, in.disp, OpReg(kEAX), 0);
      Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
      EncAlu(kAluAdd, I32, kOpImm, rowFirst, OpReg(kEAX), 0);
      const ExtCallArg args[3] = {{I32, kOpDS, t.ePtr, 0}, {I32, OpReg(kEAX), 0, 0}, {I32, kOpDS, t.eSize, 0}};
      GenCallKXRT(kRtMoveBlock, 3, args);
    }
  }
  GenDefineLabel(done);
}

void IndexOut(OHeap heap, const Tunnel &t, int32 iterWord, bool whileLoop) {
  if (!t.Walks() || !t.output || t.dims > 1) return;
  const BookkeepRec *r = RecordOf(heap, t.dco);
  if (r && r->inplaceDCO) return;  // the body wrote the element in place
  TypedLocation value;
  if (!WireSource(heap, t.innerTerm, &value)) return;
  if (whileLoop && t.fixed < 0) {
    // Full: the array grows by its length, at most 512 elements, and the
    // pointer keeps its element.
    const int32 room = GenNewLabel(), n = GenAllocTemps(1), small = GenNewLabel();
    if (n == -1) return;
    LoadLength(t);
    GenCmpBranch(I32, kOpDS, iterWord, kCondLT, OpReg(kEAX), 0, kNear, room);
    Mov(OpReg(kEAX), 0, kOpDS, n);
    GenCmpBranch(I32, OpReg(kEAX), 0, kCondLE, kOpImm, kWhileGrowMax, 1, small);
    Imm(kWhileGrowMax, OpReg(kEAX), 0);
    GenDefineLabel(small);
    EncAlu(kAluAdd, I32, OpReg(kEAX), 0, kOpDS, n);
    Resize(t, kOpDS, n);
    PointAt(t, iterWord);
    GenDefineLabel(room);
  }
  const int32 skip = GenNewLabel();
  if (t.fixed >= 0) GenCmpBranch(I32, kOpDS, iterWord, kCondGE, kOpImm, t.fixed, kNear, skip);
  Move(heap, t.dco, value, TypedLocation{kOpPtrInd, t.ePtr, t.elemTM, t.elem});
  EncAlu(kAluAdd, I32, kOpImm, t.esize, kOpDS, t.ePtr);
  GenDefineLabel(skip);
}

// After a While Loop an output is cut to the iterations it ran.
void Finish(const Tunnel &t, int32 iterWord, bool whileLoop) {
  if (!t.Walks() || !t.output || t.dims > 1 || !whileLoop || t.fixed >= 0) return;
  const int32 n = GenAllocTemps(1), same = GenNewLabel();
  if (n == -1) return;
  Mov(kOpDS, iterWord, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, 1, OpReg(kEAX), 0);
  Mov(OpReg(kEAX), 0, kOpDS, n);
  LoadLength(t);
  GenCmpBranch(I32, OpReg(kEAX), 0, kCondEQ, kOpDS, n, kNear, same);
  if (t.flat) {
    Mov(kOpDS, n, OpReg(kEAX), 0);
    GenMul(I32, kOpImm, t.esize, OpReg(kEAX), 0);
    EncAlu(kAluAdd, I32, kOpImm, t.first, OpReg(kEAX), 0);
    const ExtCallArg args[2] = {{I32, t.outer.operand, t.outer.disp, 0}, {I32, OpReg(kEAX), 0, 0}};
    GenCallKXRT(kRtDSSetHandleSize, 2, args);
    GenErrorExit(t.dco, kCondEQ, 0);
    Mov(t.outer.operand, t.outer.disp, OpReg(kEAX), 0);
    Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
    EncPush(I32, kOpDS, n);
    EncPop(I32, OpMem(kEAX), 0);
  } else {
    Resize(t, kOpDS, n);
  }
  GenDefineLabel(same);
}

// ---- Shift registers ----

std::vector<int32> LeftEnds(OHeap heap, int32 right) { return Entries(heap, kxtp::W(heap, right, kSRLinks)); }

void Shift(OHeap heap, int32 right, bool zeroIterations) {
  if (!(Flags(heap, right) & kShiftActive)) return;
  const std::vector<int32> left = LeftEnds(heap, right);
  if (!Ok(!left.empty(), __LINE__, "a shift register without a left end")) return;
  const TypedLocation first = GenDCOLocation(heap, left[0]);
  if (zeroIterations) {
    Move(heap, right, first, GenDCOLocation(heap, right));
    return;
  }
  if (left.size() > 1) {
    // The oldest value's storage becomes the newest value's.
    const int32 table = kxtp::W(heap, right, kRightSRTable);
    if (!Ok(table >= kMinDatum, __LINE__, "a stacked shift register without its table")) return;
    const int32 n = int32(left.size());
    EncPush(I32, OpReg(kECX), 0);
    Mov(kOpDS, table + 4 * (n - 1), OpReg(kEAX), 0);
    for (int32 k = n - 1; k > 0; --k) {
      Mov(kOpDS, table + 4 * (k - 1), OpReg(kECX), 0);
      Mov(OpReg(kECX), 0, kOpDS, table + 4 * k);
    }
    Mov(OpReg(kEAX), 0, kOpDS, table);
    EncPop(I32, OpReg(kECX), 0);
  }
  TypedLocation source;
  const BookkeepRec *r = RecordOf(heap, right);
  if (r && (r->flags & kBKGenMark20)) {
    source = GenDCOLocation(heap, right);
    source.operand = kOpDS;
    source.disp = r->aggOffset;
    source.tmOffset = r->aggTdOffset;
  } else {
    const std::vector<int32> terms = TermsOf(heap, right);
    if (terms.empty() || !WireSource(heap, terms.front(), &source)) return;
  }
  Move(heap, left[0], source, first);
}

// ---- The loops ----

struct LoopParts {
  OHeap heap;
  int32 node;
  std::vector<Tunnel> tunnels;
  std::vector<int32> shifts;
  int32 body = 0;

  // A loop read from a VI file: its lists hold objects of their classes.
  LoopParts(OHeap h, int32 n) : heap(h), node(n) {
    for (int32 d : Entries(h, kxtp::W(h, n, kStructTunnelList)))
      if (Ok(kxtp::Is(h, d, kClassLoopTunnel), __LINE__, "a loop's tunnel that is not a Loop Tunnel"))
        tunnels.push_back(TunnelOf(h, d));
    for (int32 r : Entries(h, kxtp::W(h, n, kLoopSRList))) {
      bool sound = kxtp::Is(h, r, kClassShiftRegister44);
      for (int32 l : LeftEnds(h, r)) sound = sound && kxtp::Is(h, l, kClassShiftRegister);
      if (Ok(sound, __LINE__, "a loop's shift register of another class")) shifts.push_back(r);
    }
    const std::vector<int32> diagrams = Entries(h, kxtp::W(h, n, kStructDiagramList));
    if (Ok(diagrams.size() == 1, __LINE__, "a loop without its one diagram")) body = diagrams[0];
  }
  bool AnyIndexing() const {
    for (const Tunnel &t : tunnels)
      if (t.indexing) return true;
    return false;
  }
  void SetupAll(int32 countWord, bool whileLoop) {
    for (int pass = 0; pass < 2; ++pass)
      for (Tunnel &t : tunnels)
        if (t.output == (pass == 0)) Setup(heap, t, countWord, whileLoop);
  }
  int32 Body(int32 iterWord, bool whileLoop) {
    for (const Tunnel &t : tunnels) IndexIn(heap, t, iterWord, whileLoop);
    const int32 r = body ? ObjSendGenCode(heap, body, 0, 1, 0) : 0;
    for (const Tunnel &t : tunnels) IndexOut(heap, t, iterWord, whileLoop);
    for (int32 s : shifts) Shift(heap, s, false);
    return r;
  }
  void Exit(int32 iterWord, bool whileLoop) {
    for (int32 s : shifts) Shift(heap, s, true);
    for (const Tunnel &t : tunnels) Finish(t, iterWord, whileLoop);
  }
};

struct NoFloatModel {
  bool had;
  NoFloatModel() : had(UfpActive()) {
    if (had) UfpEnd();
  }
  ~NoFloatModel() {
    if (had) UfpBegin();
  }
  NoFloatModel(const NoFloatModel &) = delete;
  NoFloatModel &operator=(const NoFloatModel &) = delete;
};

// The loop's own controllers are of their classes.
bool ControllersSound(OHeap heap, int32 node, int32 endClass) {
  return Ok(kxtp::Is(heap, kxtp::W(heap, node, kLoopIndexDCO), kClassLoopCount) &&
                kxtp::Is(heap, kxtp::W(heap, node, kLoopEndDCO), endClass),
            __LINE__, "a loop without its count or end controller");
}

int32 ForLoopRunCode(OHeap heap, int32 node) {
  if (!ControllersSound(heap, node, kClassLoopMax)) return 0;
  NoFloatModel noModel;
  LoopParts p(heap, node);
  const int32 iter = LoopWord(heap, kxtp::W(heap, node, kLoopIndexDCO));
  const int32 countDCO = kxtp::W(heap, node, kLoopEndDCO);
  const int32 count = LoopWord(heap, countDCO);
  const int32 least = GenAllocTemps(1);
  if (iter < 0 || count < 0 || least < 0 || G().errors) return 0;
  Imm(0, kOpDS, iter);
  // The count: the smallest indexed input, and the count terminal.
  bool indexed = false;
  int32 fixedLeast = INT_MAX;
  for (Tunnel &t : p.tunnels) {
    if (t.output || !t.indexing || !t.arr) continue;
    if (t.fixed >= 0) fixedLeast = std::min(fixedLeast, t.fixed);
    LoadLength(t);
    if (indexed) {
      const int32 keep = GenNewLabel();
      GenCmpBranch(I32, OpReg(kEAX), 0, kCondGE, kOpDS, least, 1, keep);
      Mov(OpReg(kEAX), 0, kOpDS, least);
      GenDefineLabel(keep);
    } else {
      Mov(OpReg(kEAX), 0, kOpDS, least);
    }
    indexed = true;
  }
  if (fixedLeast != INT_MAX) {
    const int32 keep = GenNewLabel();
    GenCmpBranch(I32, kOpDS, least, kCondLE, kOpImm, fixedLeast, 1, keep);
    Imm(fixedLeast, kOpDS, least);
    GenDefineLabel(keep);
  }
  const std::vector<int32> countTerms = TermsOf(heap, countDCO);
  if (!countTerms.empty() && Wired(heap, countTerms.back())) {
    const int32 positive = GenNewLabel();
    Mov(kOpDS, count, OpReg(kEAX), 0);
    GenCmpBranch(I32, OpReg(kEAX), 0, kCondGE, kOpImm, 0, 1, positive);
    GenClear(I32, OpReg(kEAX), 0);
    GenDefineLabel(positive);
    if (indexed) {
      const int32 keep = GenNewLabel();
      GenCmpBranch(I32, OpReg(kEAX), 0, kCondLE, kOpDS, least, 1, keep);
      Mov(kOpDS, least, OpReg(kEAX), 0);
      GenDefineLabel(keep);
    }
    Mov(OpReg(kEAX), 0, kOpDS, count);
  } else if (indexed) {
    Mov(kOpDS, least, OpReg(kEAX), 0);
    Mov(OpReg(kEAX), 0, kOpDS, count);
  } else {
    Imm(0, kOpDS, count);
  }
  p.SetupAll(count, false);
  const int32 top = GenNewLabel(), exit = GenNewLabel();
  GenCmpBranch(I32, kOpDS, count, kCondLE, kOpImm, 0, kNear, exit);
  GenDefineLabel(top);
  const int32 result = p.Body(iter, false);
  Mov(kOpDS, iter, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, 1, OpReg(kEAX), 0);
  GenCmpBranch(I32, kOpDS, count, kCondLE, OpReg(kEAX), 0, kNear, exit);
  Mov(OpReg(kEAX), 0, kOpDS, iter);
  GenJump(kNear, kOpLabel, top);
  GenDefineLabel(exit);
  p.Exit(iter, false);
  return result;
}

int32 WhileLoopRunCode(OHeap heap, int32 node) {
  if (!ControllersSound(heap, node, kClassLoopTest)) return 0;
  NoFloatModel noModel;
  LoopParts p(heap, node);
  const int32 indexDCO = kxtp::W(heap, node, kLoopIndexDCO);
  const std::vector<int32> indexTerms = TermsOf(heap, indexDCO);
  const bool numbered = (!indexTerms.empty() && Wired(heap, indexTerms.front())) || p.AnyIndexing();
  const int32 iter = numbered ? LoopWord(heap, indexDCO) : 0;
  if (iter < 0 || G().errors) return 0;
  if (numbered) Imm(0, kOpDS, iter);
  p.SetupAll(0, true);
  const int32 top = GenNewLabel(), exit = GenNewLabel();
  GenDefineLabel(top);
  const int32 result = p.Body(iter, true);
  const std::vector<int32> testTerms = TermsOf(heap, kxtp::W(heap, node, kLoopEndDCO));
  TypedLocation test;
  if (!testTerms.empty() && WireSource(heap, testTerms.front(), &test)) {
    genDRLoad(I32, kTDU8, test.operand, test.disp, kEAX);
    GenTestBranch(I32, OpReg(kEAX), 0, kCondEQ, kNear, exit);
    if (numbered) {
      // The number stops at the largest int32.
      GenCmpBranch(I32, kOpDS, iter, kCondEQ, kOpImm, INT32_MAX, kNear, top);
      EncAlu(kAluAdd, I32, kOpImm, 1, kOpDS, iter);
    }
    GenJump(kNear, kOpLabel, top);
  }
  GenDefineLabel(exit);
  p.Exit(iter, true);
  return result;
}

int32 LoopGenCode(OHeap heap, int32 node, ObjArg kind, ObjArg, ObjArg) {
  if (kind.Int() != 0) {
    const std::vector<int32> diagrams = Entries(heap, kxtp::W(heap, node, kStructDiagramList));
    return diagrams.empty() ? 0 : ObjSendGenCode(heap, diagrams[0], kind.Int(), 1, 0);
  }
  return OHeapObjClass(heap, node) == kClassForLoop ? ForLoopRunCode(heap, node) : WhileLoopRunCode(heap, node);
}

}  // namespace

void GenFillShiftRegisterTable(OHeap heap, int32 right) {
  const std::vector<int32> left = LeftEnds(heap, right);
  if (left.size() < 2) return;
  const int32 table = kxtp::W(heap, right, kRightSRTable);
  if (!Ok(table >= kMinDatum, __LINE__, "a stacked shift register without its table")) return;
  for (size_t k = 0; k < left.size(); ++k) {
    const BookkeepRec *r = RecordOf(heap, left[k]);
    if (!Ok(r != nullptr, __LINE__, "a left shift register without its record")) return;
    // The left end's own datum, or the one it shares in place.
    if (r->inplaceHeap) {
      const TypedLocation l = GenDCOLocation(r->inplaceHeap, r->inplaceDCO);
      if (genop::IsPtrInd(l.operand))
        Mov(kOpDS, l.disp, OpReg(kEAX), 0);
      else
        GenLoadAddress(l.operand, l.disp, OpReg(kEAX));
    } else {
      if (!Ok(r->dsOffset >= kMinDatum, __LINE__, "a left shift register without its datum")) return;
      EncLea(kOpDS, r->dsOffset, OpReg(kEAX));
    }
    Mov(OpReg(kEAX), 0, kOpDS, table + 4 * int32(k));
  }
}

void RegisterLoopCode() {
  ObjSetMethod<kMsgGenCode>(kClassForLoop, LoopGenCode);
  ObjSetMethod<kMsgGenCode>(kClassWhileLoop, LoopGenCode);
}
