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
enum : int32 { kRtDSSetHandleSize = 313, kRtClearMem = 317, kRtMoveBlock = 319, kRtSetArraySize = 731,
               kRtDeflateSubData = 1072, kRtFlatHandleResize = 1644, kRtNArrayElts = 1645 };
// Controller flags: an auto-indexing tunnel; its inner tunnel read in
// place through the element pointer; a right shift-register end the loop
// shifts.
constexpr int32 kTunnelIndexing = 0x400000, kTunnelInPlace = 0x1000000, kShiftActive = 0x80000;
// Inner Loop Tunnel: its element pointer and size slots. Right shift
// register: its table of left ends.
constexpr int32 kInnerElemPtr = 24, kInnerElemSize = 28, kRightSRTable = 40;
// While outputs start at 16 elements (or rows) and grow by at most 512
// elements (64 rows).
constexpr int32 kWhileStart = 16, kWhileGrowMax = 512, kWhileGrowRows = 64;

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

// An array handle in the data space as the loop sizes and walks it: its
// element size and offset, whether its elements are flat, the type-map
// offset of its element type (non-flat elements) and its dimensions.
struct ArrayAt {
  Opnd operand = kOpDS;
  int32 disp = 0;
  int32 esize = 0, first = 0;
  bool flat = true, view = false;
  int32 elemTM = 0, dims = 1;
};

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
  // A multi-dimensional output collects a copy of every iteration's row in
  // a one-dimensional array of rows, the handle beside its element pointer
  // (the allocator's block {pointer, rows}); its type-map entry is in the
  // size slot's word. After the loop the rows are joined into the output.
  int32 rows = 0, rowsTM = 0, rowTM = 0;
  ConstTDPtr row = nullptr;  // the type of one row (the inner tunnel's)

  bool Walks() const { return active && indexing; }
  ArrayAt Outer() const { return {outer.operand, outer.disp, esize, first, flat, view, elemTM, dims}; }
  ArrayAt Rows() const { return {kOpDS, rows, 4, 4, true, false, 0, 1}; }
};

// The size word of dimension d of an array type: its fixed size, or -1.
int32 FixedSizeOf(ConstTDPtr arr, int32 d) {
  const int32 w = kx::TDGet32(arr + 6 + 4 * d);
  return w < -1 ? (w & 0x7FFFFFFF) : -1;
}

// The rows' block of a multi-dimensional output, checked against the type
// map (the words come from a VI file): an array of one-element clusters
// of the row type, the row an array of one dimension less than the output
// with the output's elements.
bool RowsSound(OHeap heap, Tunnel &t) {
  const CompileContext *c = G().ctx;
  const int32 id = kx::ObjBodyFits(heap, t.inner, int32(sizeof(DataControllerRec)))
                       ? kx::ObjRec<DataControllerRec>(heap, t.inner)->typeDesc
                       : 0;
  t.row = id > 0 ? TDStripNames(TMGetTypeDesc(heap, id)) : nullptr;
  if (!Ok(!t.view && (t.flat || t.outer.tmOffset > 0), __LINE__, "a multi-dimensional output without its type entry") ||
      !Ok(t.row && TDCode(t.row) == kTDArray && TDCount(t.row) == t.dims - 1, __LINE__,
          "a row of another shape than the output's"))
    return false;
  ConstTDPtr e = TDStripNames(TDArrayElem(t.row));
  if (!Ok(TDCode(e) == TDCode(TDStripNames(t.elem)) && DataSize(e) == t.esize, __LINE__,
          "a row of other elements than the output's"))
    return false;
  t.rows = t.ePtr + 4;
  t.rowsTM = t.eSize;
  t.rowTM = t.eSize + 16;
  const bool inMap = c && c->alloc.tmHandle && t.rowsTM >= 6 && t.rowsTM <= c->alloc.tmLength - 26;
  ConstTDPtr block = inMap ? *c->alloc.tmHandle + t.rowsTM : nullptr;
  return Ok(block && TDCode(block) == kTDArray && TDCount(block) == 1 && TDCode(block + 10) == kTDCluster &&
                TDCount(block + 10) == 1 && TDCode(block + 16) == kTDArray && TDCount(block + 16) == t.dims - 1 &&
                TDSize(block) <= c->alloc.tmLength - t.rowsTM,
            __LINE__, "a multi-dimensional output without its block of rows");
}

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
  if (!Ok(t.dims >= 1, __LINE__, "an indexed array without dimensions")) return t;
  t.elem = TDArrayElem(t.arr);
  t.esize = DataSize(t.elem);
  t.first = AlignDatum(t.elem, 4 * t.dims);
  t.flat = DataShape(t.elem) == 0;
  t.elemTM = t.outer.tmOffset ? t.outer.tmOffset + int32(t.elem - t.outer.td) : 0;
  t.fixed = FixedSizeOf(t.arr, 0);
  t.active = Wired(heap, t.innerTerm);
  if (t.active) {
    t.ePtr = kxtp::W(heap, t.inner, kInnerElemPtr);
    t.eSize = kxtp::W(heap, t.inner, kInnerElemSize);
    if (!Ok(t.ePtr >= kMinDatum && (t.output || t.eSize >= kMinDatum), __LINE__, "an indexing tunnel without its slots"))
      t.active = false;
    else if (t.output && t.dims > 1 && !RowsSound(heap, t))
      t.active = false;
  }
  return t;
}

// EAX := the array's element count (first dimension): 0 for a null handle,
// the view's first size for a view.
void LoadLength(const ArrayAt &a) {
  if (a.view) {
    if (genop::IsPtrInd(a.operand)) {
      Mov(kOpDS, a.disp, OpReg(kEAX), 0);
      Mov(OpMem(kEAX), 4, OpReg(kEAX), 0);
    } else {
      Mov(a.operand, a.disp + 4, OpReg(kEAX), 0);
    }
    return;
  }
  const int32 null = GenNewLabel();
  Mov(a.operand, a.disp, OpReg(kEAX), 0);
  EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
  EncJcc(kCcE, 1, null);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  GenDefineLabel(null);
}
void LoadLength(const Tunnel &t) { LoadLength(t.Outer()); }

// EAX := the address of the type-map entry block (the handle's data).
void LoadTypeMap(int32 reg) {
  int32 tmDisp = 0;
  const Opnd tm = GenTypeMapOperand(2, &tmDisp);
  Mov(tm, tmDisp, OpReg(reg), 0);
  Mov(OpMem(reg), 0, OpReg(reg), 0);
}

// The array handle resized to `count` elements (the count in the operand):
// flat elements by their size, others by their type (cut elements freed,
// new ones cleared); unless `keepWord`, the first dimension word then holds
// the count. A failure leaves through errObj's error exit.
void Resize(int32 errObj, const ArrayAt &a, Opnd count, int32 countDisp, bool keepWord = false) {
  const ExtCallArg handle{-8, a.operand, a.disp, 0}, n{I32, count, countDisp, 0};
  if (a.flat) {
    const ExtCallArg args[4] = {{I32, kOpImm, a.esize, 0}, {I32, kOpImm, a.first, 0}, handle, n};
    GenCallKXRT(kRtFlatHandleResize, 4, args);
  } else {
    int32 tmDisp = 0;
    const Opnd tm = GenTypeMapOperand(0, &tmDisp);
    const ExtCallArg args[5] = {{I32, tm, tmDisp, 0}, {I32, kOpImm, a.elemTM, 0}, {I32, kOpImm, a.dims, 0}, handle, n};
    GenCallKXRT(kRtSetArraySize, 5, args);
  }
  GenErrorExit(errObj, kCondEQ, 0);
  if (keepWord) return;
  EncPush(I32, OpReg(kECX), 0);
  Mov(count, countDisp, OpReg(kECX), 0);
  Mov(a.operand, a.disp, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  Mov(OpReg(kECX), 0, OpMem(kEAX), 0);
  EncPop(I32, OpReg(kECX), 0);
}
void Resize(const Tunnel &t, Opnd count, int32 countDisp) { Resize(t.dco, t.Outer(), count, countDisp); }

// The element pointer `ptr` := element `index` (a data-space word; -1 the
// first) of the array in the handle.
void PointAt(const ArrayAt &a, int32 ptr, int32 indexWord) {
  Mov(a.operand, a.disp, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, a.first, OpReg(kEAX), 0);
  if (indexWord >= 0) {
    EncPush(I32, OpReg(kECX), 0);
    Mov(kOpDS, indexWord, OpReg(kECX), 0);
    GenMul(I32, kOpImm, a.esize, OpReg(kECX), 0);
    EncAlu(kAluAdd, I32, OpReg(kECX), 0, OpReg(kEAX), 0);
    EncPop(I32, OpReg(kECX), 0);
  }
  Mov(OpReg(kEAX), 0, kOpDS, ptr);
}
void PointAt(const Tunnel &t, int32 indexWord) {
  PointAt(t.output && t.dims > 1 ? t.Rows() : t.Outer(), t.ePtr, indexWord);
}

// The type-map offset of the element type of the array datum at `l`.
int32 ElemTMOf(const TypedLocation &l) {
  return l.tmOffset ? l.tmOffset + int32(TDArrayElem(TDStripNames(l.td)) - l.td) : 0;
}

// The handle of the inner tunnel's row sized for the row's elements (the
// count temporary) and given the array's inner dimension sizes: flat
// elements by their size, others by their type.
void SubArraySetup(OHeap heap, const Tunnel &t) {
  const TypedLocation in = GenDCOLocation(heap, t.inner);
  const int32 rowDims = t.dims - 1, rowFirst = AlignDatum(t.elem, 4 * rowDims);
  const ArrayAt row{in.operand, in.disp, t.esize, rowFirst, t.flat, false, ElemTMOf(in), rowDims};
  Resize(t.dco, row, kOpDS, t.count, true);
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

// Rows of a multi-dimensional input are copied into the inner tunnel's
// own array; a view of more than one dimension (which nothing in the
// engine makes) and a row read in place are refused.
bool RowsCopied(const Tunnel &t) { return !t.output && !t.view && !t.inPlace; }

bool Supported(const Tunnel &t) {
  if (t.dims <= 1 || t.output) return true;
  if (t.view) {
    GenCompilerError("auto-indexed input of a %ld-dimensional view is not available", long(t.dims));
    return false;
  }
  if (!RowsCopied(t)) {
    GenCompilerError("auto-indexed input of a %ld-dimensional array read in place is not available", long(t.dims));
    return false;
  }
  return true;
}

// The rows of a multi-dimensional output: the collection is emptied when
// a run that left through its error exit left rows in it, then sized for
// `n` rows (cleared: no rows yet), its count word the room it has.
void RowsSetup(const Tunnel &t, int32 n) {
  const ArrayAt rows = t.Rows();
  const int32 empty = GenNewLabel();
  LoadLength(rows);
  GenTestBranch(I32, OpReg(kEAX), 0, kCondEQ, kNear, empty);
  const int32 tmWord = GenAllocTemps(1);
  if (tmWord == -1) return;
  Imm(t.rowsTM, kOpDS, tmWord);
  LoadTypeMap(kEAX);
  const ExtCallArg args[4] = {{-8, kOpDS, tmWord, 0}, {I32, OpReg(kEAX), 0, 0}, {-8, kOpDS, t.rows, 0},
                              {-8, kOpDS, t.rows + 4, 0}};
  GenCallKXRT(kRtDeflateSubData, 4, args);
  GenDefineLabel(empty);
  Resize(t.dco, rows, kOpDS, n);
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
    } else if (t.dims > 1) {
      Imm(kWhileStart, kOpDS, n);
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
    if (t.dims > 1) {
      RowsSetup(t, n);
    } else {
      Mov(t.outer.operand, t.outer.disp, OpReg(kEAX), 0);
      EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
      EncJcc(kCcE, 1, resize);
      Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
      Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
      GenCmpBranch(I32, OpReg(kEAX), 0, kCondEQ, kOpDS, n, kNear, done);
      GenDefineLabel(resize);
      Resize(t, kOpDS, n);
      GenDefineLabel(done);
    }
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
    if (!t.flat && !Ok(GenDCOLocation(heap, t.inner).tmOffset > 0, __LINE__, "a row of data without its type entry"))
      return;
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

// One row of a multi-dimensional input into the inner tunnel's array:
// flat elements in one block move, others one by one with their data.
void CopyRowIn(OHeap heap, const Tunnel &t) {
  const TypedLocation in = GenDCOLocation(heap, t.inner);
  if (RowEachTime(heap, t)) {
    RowSize(t);
    SubArraySetup(heap, t);
  }
  const int32 rowFirst = AlignDatum(t.elem, 4 * (t.dims - 1));
  Mov(in.operand, in.disp, OpReg(kEAX), 0);
  Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, rowFirst, OpReg(kEAX), 0);
  if (t.flat) {
    const ExtCallArg args[3] = {{I32, kOpDS, t.ePtr, 0}, {I32, OpReg(kEAX), 0, 0}, {I32, kOpDS, t.eSize, 0}};
    GenCallKXRT(kRtMoveBlock, 3, args);
    return;
  }
  // {source, destination, elements left}
  const int32 w = GenAllocTemps(3);
  if (w == -1) return;
  const int32 top = GenNewLabel(), done = GenNewLabel();
  Mov(OpReg(kEAX), 0, kOpDS, w + 4);
  Mov(kOpDS, t.ePtr, OpReg(kEAX), 0);
  Mov(OpReg(kEAX), 0, kOpDS, w);
  Mov(kOpDS, t.count, OpReg(kEAX), 0);
  Mov(OpReg(kEAX), 0, kOpDS, w + 8);
  GenCmpBranch(I32, OpReg(kEAX), 0, kCondLE, kOpImm, 0, kNear, done);
  GenDefineLabel(top);
  GenMoveData(heap, t.inner, t.elem, t.elemTM, kOpPtrInd, w, t.elem, ElemTMOf(in), kOpPtrInd, w + 4);
  EncAlu(kAluAdd, I32, kOpImm, t.esize, kOpDS, w);
  EncAlu(kAluAdd, I32, kOpImm, t.esize, kOpDS, w + 4);
  EncAlu(kAluSub, I32, kOpImm, 1, kOpDS, w + 8);
  EncJcc(kCcNE, 4, top);
  GenDefineLabel(done);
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
    if (t.dims == 1)
      Move(heap, t.inner, element, GenDCOLocation(heap, t.inner));
    else
      CopyRowIn(heap, t);
  }
  GenDefineLabel(done);
}

void IndexOut(OHeap heap, const Tunnel &t, int32 iterWord, bool whileLoop) {
  if (!t.Walks() || !t.output) return;
  const bool rows = t.dims > 1;
  const BookkeepRec *r = RecordOf(heap, t.dco);
  if (!rows && r && r->inplaceDCO) return;  // the body wrote the element in place
  TypedLocation value;
  if (!WireSource(heap, t.innerTerm, &value)) return;
  const ArrayAt a = rows ? t.Rows() : t.Outer();
  if (whileLoop && t.fixed < 0) {
    // Full: the array grows by its length, at most 512 elements (64 rows),
    // and the pointer keeps its element.
    const int32 most = rows ? kWhileGrowRows : kWhileGrowMax;
    const int32 room = GenNewLabel(), n = GenAllocTemps(1), small = GenNewLabel();
    if (n == -1) return;
    LoadLength(a);
    GenCmpBranch(I32, kOpDS, iterWord, kCondLT, OpReg(kEAX), 0, kNear, room);
    Mov(OpReg(kEAX), 0, kOpDS, n);
    GenCmpBranch(I32, OpReg(kEAX), 0, kCondLE, kOpImm, most, 1, small);
    Imm(most, OpReg(kEAX), 0);
    GenDefineLabel(small);
    EncAlu(kAluAdd, I32, OpReg(kEAX), 0, kOpDS, n);
    Resize(t.dco, a, kOpDS, n);
    PointAt(a, t.ePtr, iterWord);
    GenDefineLabel(room);
  }
  const int32 skip = GenNewLabel();
  if (t.fixed >= 0) GenCmpBranch(I32, kOpDS, iterWord, kCondGE, kOpImm, t.fixed, kNear, skip);
  if (rows)
    Move(heap, t.dco, value, TypedLocation{kOpPtrInd, t.ePtr, t.rowTM, t.row});
  else
    Move(heap, t.dco, value, TypedLocation{kOpPtrInd, t.ePtr, t.elemTM, t.elem});
  EncAlu(kAluAdd, I32, kOpImm, a.esize, kOpDS, t.ePtr);
  GenDefineLabel(skip);
}

// ---- Joining the rows of a multi-dimensional output ----

// A loop over the collected rows, the row index in the data-space word
// `i` and `stored` rows: inside, EAX holds the block of a row that is not
// null (null rows are passed over); Close ends the loop.
struct RowLoop {
  int32 i, top = GenNewLabel(), next = GenNewLabel(), end = GenNewLabel();
  RowLoop(const Tunnel &t, int32 index, int32 stored) : i(index) {
    Imm(0, kOpDS, i);
    GenDefineLabel(top);
    Mov(kOpDS, i, OpReg(kEAX), 0);
    GenCmpBranch(I32, OpReg(kEAX), 0, kCondGE, kOpDS, stored, kNear, end);
    Mov(kOpDS, t.rows, OpReg(kEAX), 0);
    Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
    Mov(kOpDS, i, OpReg(kECX), 0);
    Mov(OpBaseIndex(kEAX, kECX, 2), 4, OpReg(kEAX), 0);
    GenTestBranch(I32, OpReg(kEAX), 0, kCondEQ, kNear, next);
    Mov(OpMem(kEAX), 0, OpReg(kEAX), 0);
  }
  void Close() {
    GenDefineLabel(next);
    EncAlu(kAluAdd, I32, kOpImm, 1, kOpDS, i);
    GenJump(kNear, kOpLabel, top);
    GenDefineLabel(end);
  }
};

// The collected rows (`stored` of them, in a data-space word) become the
// output: each dimension takes the longest size any row has in it (a fixed
// size stays, longer rows cut to it), the output is sized through the
// engine's count routine (a join too large for an array leaves through
// the error exit), every place no row fills is cleared, and each row's
// elements move over, one run of its last dimension at a time. The rows
// are then freed and the collection emptied.
void JoinRows(OHeap, const Tunnel &t, int32 stored) {
  const int32 d = t.dims;
  // sizes[d], clipped run sizes of the row[d - 1], counters[d - 2], the row
  // index, the row's block, the bytes of a run, source and destination.
  const int32 sizes = GenAllocTemps(d), clip = GenAllocTemps(d - 1), ctr = GenAllocTemps(d > 2 ? d - 2 : 1);
  const int32 i = GenAllocTemps(1), blk = GenAllocTemps(1), run = GenAllocTemps(1), src = GenAllocTemps(1),
              dst = GenAllocTemps(1), tmWord = GenAllocTemps(1);
  if (sizes == -1 || clip == -1 || ctr == -1 || i == -1 || blk == -1 || run == -1 || src == -1 || dst == -1 ||
      tmWord == -1)
    return;
  const int32 rowFirst = AlignDatum(t.elem, 4 * (d - 1));
  bool anyVariable = false;
  if (t.fixed >= 0) {
    Imm(t.fixed, kOpDS, sizes);
  } else {
    Mov(kOpDS, stored, OpReg(kEAX), 0);
    Mov(OpReg(kEAX), 0, kOpDS, sizes);
  }
  for (int32 k = 1; k < d; ++k) {
    const int32 f = FixedSizeOf(t.arr, k);
    Imm(f >= 0 ? f : 0, kOpDS, sizes + 4 * k);
    anyVariable = anyVariable || f < 0;
  }
  // The longest size of each variable dimension.
  if (anyVariable) {
    RowLoop rows(t, i, stored);
    for (int32 k = 1; k < d; ++k) {
      if (FixedSizeOf(t.arr, k) >= 0) continue;
      const int32 keep = GenNewLabel();
      Mov(OpMem(kEAX), 4 * (k - 1), OpReg(kECX), 0);
      GenCmpBranch(I32, OpReg(kECX), 0, kCondLE, kOpDS, sizes + 4 * k, 1, keep);
      Mov(OpReg(kECX), 0, kOpDS, sizes + 4 * k);
      GenDefineLabel(keep);
    }
    rows.Close();
  }
  // Emptied first, so that every place is cleared when it is sized.
  Resize(t.dco, t.Outer(), kOpImm, 0);
  GenResizeOutArray(t.dco, d, t.outer, sizes);
  // Each row's runs.
  RowLoop rows(t, i, stored);
  Mov(OpReg(kEAX), 0, kOpDS, blk);
  for (int32 k = 0; k + 1 < d; ++k) {
    const int32 keep = GenNewLabel();
    Mov(OpMem(kEAX), 4 * k, OpReg(kECX), 0);
    GenCmpBranch(I32, OpReg(kECX), 0, kCondLE, kOpDS, sizes + 4 * (k + 1), 1, keep);
    Mov(kOpDS, sizes + 4 * (k + 1), OpReg(kECX), 0);
    GenDefineLabel(keep);
    Mov(OpReg(kECX), 0, kOpDS, clip + 4 * k);
    GenCmpBranch(I32, OpReg(kECX), 0, kCondLE, kOpImm, 0, kNear, rows.next);
  }
  GenMul(I32, kOpImm, t.esize, OpReg(kECX), 0);
  Mov(OpReg(kECX), 0, kOpDS, run);
  for (int32 k = 0; k + 2 < d; ++k) Imm(0, kOpDS, ctr + 4 * k);
  const int32 again = GenNewLabel();
  GenDefineLabel(again);
  // The run's source: ((c0 * r1 + c1) * r2 + ...) * r[d - 2] elements into
  // the row; its destination: (((i * s1 + c0) * s2 + c1) ...) * s[d - 1]
  // elements into the output.
  Mov(kOpDS, blk, OpReg(kEDX), 0);
  GenClear(I32, OpReg(kEAX), 0);
  for (int32 k = 0; k + 2 < d; ++k) {
    GenMul(I32, OpMem(kEDX), 4 * k, OpReg(kEAX), 0);
    EncAlu(kAluAdd, I32, kOpDS, ctr + 4 * k, OpReg(kEAX), 0);
  }
  GenMul(I32, OpMem(kEDX), 4 * (d - 2), OpReg(kEAX), 0);
  GenMul(I32, kOpImm, t.esize, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, rowFirst, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, OpReg(kEDX), 0, OpReg(kEAX), 0);
  Mov(OpReg(kEAX), 0, kOpDS, src);
  Mov(kOpDS, i, OpReg(kEAX), 0);
  for (int32 k = 0; k + 2 < d; ++k) {
    GenMul(I32, kOpDS, sizes + 4 * (k + 1), OpReg(kEAX), 0);
    EncAlu(kAluAdd, I32, kOpDS, ctr + 4 * k, OpReg(kEAX), 0);
  }
  GenMul(I32, kOpDS, sizes + 4 * (d - 1), OpReg(kEAX), 0);
  GenMul(I32, kOpImm, t.esize, OpReg(kEAX), 0);
  EncAlu(kAluAdd, I32, kOpImm, t.first, OpReg(kEAX), 0);
  Mov(t.outer.operand, t.outer.disp, OpReg(kEDX), 0);
  EncAlu(kAluAdd, I32, OpMem(kEDX), 0, OpReg(kEAX), 0);
  Mov(OpReg(kEAX), 0, kOpDS, dst);
  const ExtCallArg moveArgs[3] = {{I32, kOpDS, src, 0}, {I32, kOpDS, dst, 0}, {I32, kOpDS, run, 0}};
  GenCallKXRT(kRtMoveBlock, 3, moveArgs);
  if (!t.flat) {
    // The elements' handles are the output's now, not the row's.
    const ExtCallArg clearArgs[2] = {{I32, kOpDS, src, 0}, {I32, kOpDS, run, 0}};
    GenCallKXRT(kRtClearMem, 2, clearArgs);
  }
  // The next run: the counters as an odometer over the row's outer
  // dimensions, the last fastest.
  for (int32 k = d - 3; k >= 0; --k) {
    EncAlu(kAluAdd, I32, kOpImm, 1, kOpDS, ctr + 4 * k);
    Mov(kOpDS, ctr + 4 * k, OpReg(kEAX), 0);
    GenCmpBranch(I32, OpReg(kEAX), 0, kCondLT, kOpDS, clip + 4 * k, kNear, again);
    Imm(0, kOpDS, ctr + 4 * k);
  }
  rows.Close();
  // The rows go; the collection stays, empty.
  Imm(t.rowsTM, kOpDS, tmWord);
  LoadTypeMap(kEAX);
  const ExtCallArg freeArgs[4] = {{-8, kOpDS, tmWord, 0}, {I32, OpReg(kEAX), 0, 0}, {-8, kOpDS, t.rows, 0},
                                  {-8, kOpDS, t.rows + 4, 0}};
  GenCallKXRT(kRtDeflateSubData, 4, freeArgs);
}

// After a loop: a While Loop's one-dimensional output is cut to the
// iterations it ran; a multi-dimensional output is joined from its rows.
void Finish(OHeap heap, const Tunnel &t, int32 iterWord, int32 countWord, bool whileLoop) {
  if (!t.Walks() || !t.output) return;
  if (t.dims > 1) {
    // The rows stored: the iterations run, no more than a fixed size.
    const int32 stored = GenAllocTemps(1);
    if (stored == -1) return;
    if (whileLoop) {
      Mov(kOpDS, iterWord, OpReg(kEAX), 0);
      EncAlu(kAluAdd, I32, kOpImm, 1, OpReg(kEAX), 0);
    } else {
      Mov(kOpDS, countWord, OpReg(kEAX), 0);
    }
    if (t.fixed >= 0) {
      const int32 keep = GenNewLabel();
      GenCmpBranch(I32, OpReg(kEAX), 0, kCondLE, kOpImm, t.fixed, 1, keep);
      Imm(t.fixed, OpReg(kEAX), 0);
      GenDefineLabel(keep);
    }
    Mov(OpReg(kEAX), 0, kOpDS, stored);
    JoinRows(heap, t, stored);
    return;
  }
  if (!whileLoop || t.fixed >= 0) return;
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
  void Exit(int32 iterWord, int32 countWord, bool whileLoop) {
    for (int32 s : shifts) Shift(heap, s, true);
    for (const Tunnel &t : tunnels) Finish(heap, t, iterWord, countWord, whileLoop);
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
  p.Exit(iter, count, false);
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
  p.Exit(iter, 0, true);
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
