// Index Array (with reshape and initialise), Array Subset and Replace
// Array Element (slot 58, GenCode). A row, column or block of an array is
// described as a subarray view first and copied into an array only when
// the result is one; an element is read or replaced in place.
//
// Index and length inputs are loaded into temporaries before the walk
// begins, so that the walk keeps its registers. Sizes always come from
// the array's own block (or view), which is what was allocated.
#include <vector>

#include "genarray.h"
#include "kxdatatype.h"
#include "kxgenarray.h"
#include "kxtypeprop.h"

namespace {

using namespace genarr;

// Each row's int32 input in a temporary (0 when unwired); the first.
int32 LoadInputs(OHeap heap, const std::vector<int32> &rows, std::vector<bool> *wired = nullptr) {
  const int32 t = Temps(int32(rows.size()) > 0 ? int32(rows.size()) : 1);
  if (t < 0) return -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int32 term = FirstTerm(heap, rows[i]);
    const bool on = term && Wired(heap, rows[i]);
    if (wired) wired->push_back(on);
    if (on) {
      GenLoadInput(heap, term, I32, kEAX, 0);
      EncMov(I32, OpReg(kEAX), 0, T(t), t + 4 * int32(i));
    } else {
      Imm(0, T(t), t + 4 * int32(i));
    }
  }
  return t;
}

// An empty view: pointer and every size and stride 0 (the view's address
// in EDI).
void ClearView(int32 dims) {
  for (int32 w = 0; w < 1 + 2 * dims; ++w) Imm(0, OpMem(kEDI), 4 * w);
}

// A null handle in the slot becomes an empty array of the shape (every
// size 0), which the routines that move arrays between handles require.
void MakeEmpty(int32 node, const Loc &slot, const Shape &s) {
  const int32 have = GenNewLabel();
  LoadValue(slot, kEAX);
  EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
  Jcc(kCcNE, have);
  const ExtCallArg args[4] = {{3, kOpImm, 1, 0}, {3, kOpImm, s.header, 0}, {-8, slot.operand, slot.disp, 0}, {3, kOpImm, 0, 0}};
  GenCallKXRT(kRtFlatHandleResize, 4, args);
  GenErrorExit(node, kCondEQ, 0);
  Here(have);
}

// A. Reshape (the input's elements in the new sizes) and initialise (every
// element a copy of the value).
void ReshapeOrInit(OHeap heap, int32 node, int32 mode, const Loc &in, const Loc &out,
                   const std::vector<int32> &rows) {
  const Shape r = ShapeOf(out);
  if (!Check(r.IsArray(), 1636, "a reshaped or initialised result that is not an array")) return;
  const int32 nd = int32(rows.size());
  if (!Check(r.dims == nd, 1637, "a result of other than one dimension per size")) return;
  if (!Check(r.elemTM > 0, 1638, "an array of data without a type map entry")) return;
  const int32 sizes = LoadInputs(heap, rows);
  if (sizes < 0) return;
  int32 tmDisp = 0;
  const Opnd tm = GenTypeMapOperand(2, &tmDisp);
  const ExtCallArg block{3, tm, tmDisp, 0}, elem{3, kOpImm, r.elemTM, 0}, src{-8, in.operand, in.disp, 0},
      dst{-8, out.operand, out.disp, 0}, dims{-8, T(sizes), sizes, 0};
  if (mode == kIndexReshape) {
    const Shape a = ShapeOf(in);
    if (!Check(a.IsArray(), 1640, "a reshaped input that is not an array handle")) return;
    const bool same = in.operand == out.operand && in.disp == out.disp;
    if (!Check(!same || a.dims == nd, 1641, "an array reshaped in its own buffer to another dimension count")) return;
    MakeEmpty(node, in, a);
    if (!same) MakeEmpty(node, out, r);
    const ExtCallArg args[7] = {block, elem, src, dst, {3, kOpImm, a.dims, 0}, {3, kOpImm, nd, 0}, dims};
    GenCallKXRT(kRtReshapeArray, 7, args);
  } else {
    if (!Check(in.td && (TDCompare(TDStripNames(in.td), r.elem) & 0x1718) == 0, 1650,
               "an initial value of another type than the elements"))
      return;
    const ExtCallArg args[6] = {block, elem, src, dst, {3, kOpImm, nd, 0}, dims};
    GenCallKXRT(kRtInitArray, 6, args);
  }
  GenErrorExit(node, kCondEQ, 0);
}

// The address of the element at the indices in the temporaries from
// `idx` into `base` (ECX, EAX and EDX are spent; EBX too for a view): an
// index at or past its size, or a null array, jumps to `outside`.
void ElementAddress(const Loc &arr, const Shape &s, int32 idx, int32 nd, int32 base, int32 outside) {
  if (s.IsView()) {
    LoadAddress(arr, kEBX);
    EncMov(I32, OpMem(kEBX), 0, OpReg(base), 0);
    for (int32 i = 0; i < nd; ++i) {
      EncMov(I32, T(idx), idx + 4 * i, OpReg(kEAX), 0);
      EncCmp(I32, OpMem(kEBX), 4 + 8 * i, OpReg(kEAX), 0);
      Jcc(kCcAE, outside);
      GenMul(I32, OpMem(kEBX), 8 + 8 * i, OpReg(kEAX), 0);
      if (i == 0)
        EncMov(I32, OpReg(kEAX), 0, OpReg(kECX), 0);
      else
        EncAlu(kAluAdd, I32, OpReg(kEAX), 0, OpReg(kECX), 0);
    }
  } else {
    LoadValue(arr, base);
    Deref(base, outside);
    for (int32 i = 0; i < nd; ++i) {
      EncMov(I32, T(idx), idx + 4 * i, OpReg(kEAX), 0);
      EncMov(I32, OpMem(base), 4 * i, OpReg(kEDX), 0);
      EncCmp(I32, OpReg(kEDX), 0, OpReg(kEAX), 0);
      Jcc(kCcAE, outside);
      if (i == 0) {
        EncMov(I32, OpReg(kEAX), 0, OpReg(kECX), 0);
      } else {
        GenMul(I32, OpReg(kEDX), 0, OpReg(kECX), 0);
        EncAlu(kAluAdd, I32, OpReg(kEAX), 0, OpReg(kECX), 0);
      }
    }
    GenMul(I32, kOpImm, s.esize, OpReg(kECX), 0);
    EncAlu(kAluAdd, I32, kOpImm, s.header, OpReg(base), 0);
  }
  EncAlu(kAluAdd, I32, OpReg(kECX), 0, OpReg(base), 0);
}

// B. One element: out of range (compared unsigned) or a null array gives
// the element type's default.
void IndexElement(OHeap heap, int32 node, const Loc &in, const Loc &out, const std::vector<int32> &rows) {
  const Shape a = ShapeOf(in);
  const int32 nd = int32(rows.size());
  if (!Check(a.IsArrayOrView() && a.dims == nd && nd >= 1, 1760, "indices that do not match the array")) return;
  const int32 outside = GenNewLabel(), done = GenNewLabel();
  const int32 scale = a.esize == 1 ? 0 : a.esize == 2 ? 1 : a.esize == 4 ? 2 : a.esize == 8 ? 3 : -1;
  if (!a.IsView() && nd == 1 && scale >= 0) {
    // The common case in few instructions: the element at [block + header
    // + index * size].
    const int32 term = FirstTerm(heap, rows[0]);
    if (term && Wired(heap, rows[0]))
      GenLoadInput(heap, term, I32, kEAX, 0);
    else
      EncAlu(kAluXor, I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
    LoadValue(in, kESI);
    Deref(kESI, outside);
    EncCmp(I32, OpMem(kESI), 0, OpReg(kEAX), 0);
    Jcc(kCcAE, outside);
    CopyElem(heap, node, a.elem, a.elemTM, OpBaseIndex(kESI, kEAX, scale), a.header, out.td, out.tmOffset, out.operand,
             out.disp);
    Jmp(done);
    Here(outside);
    GenResetData(heap, node, out.td, out.tmOffset, out.operand, out.disp);
    Here(done);
    return;
  }
  const int32 idx = LoadInputs(heap, rows);
  if (idx < 0) return;
  ElementAddress(in, a, idx, nd, kESI, outside);
  CopyElem(heap, node, a.elem, a.elemTM, OpMem(kESI), 0, out.td, out.tmOffset, out.operand, out.disp);
  Jmp(done);
  Here(outside);
  GenResetData(heap, node, out.td, out.tmOffset, out.operand, out.disp);
  Here(done);
}

// C. A view of the kept dimensions (those whose index is disabled); an
// index out of range (compared signed) or a null array gives an empty view.
void IndexView(OHeap heap, int32 node, const Loc &in, const Loc &out, const std::vector<int32> &rows) {
  const Shape a = ShapeOf(in), r = ShapeOf(out);
  const int32 nd = int32(rows.size());
  if (!Check(a.IsArrayOrView() && a.dims == nd, 1790, "indices that do not match the array") ||
      !Check(!r.IsArray() || in.operand != out.operand || in.disp != out.disp, 1792,
             "an array result copied from a view into its own buffer"))
    return;
  std::vector<uInt8> viewType;
  Loc v{};
  if (!ViewFor(out, &viewType, &v)) return;
  const int32 idx = LoadInputs(heap, rows);
  if (idx < 0) return;
  const int32 outside = GenNewLabel(), done = GenNewLabel();
  LoadAddress(v, kEDI);
  if (a.IsView()) {
    LoadAddress(in, kESI);
    Mov(OpMem(kESI), 0, OpMem(kEDI), 0);
  } else {
    LoadValue(in, kESI);
    Deref(kESI, outside);
    EncLea(OpMem(kESI), a.header, OpReg(kEAX));
    EncMov(I32, OpReg(kEAX), 0, OpMem(kEDI), 0);
    EncMov(I32, kOpImm, a.esize, OpReg(kEDX), 0);
  }
  int32 j = r.dims - 1;
  for (int32 i = nd - 1; i >= 0; --i) {
    // ECX := the size of dimension i; its stride in EAX (view) or EDX.
    Opnd stride = OpReg(kEDX);
    if (a.IsView()) {
      EncMov(I32, OpMem(kESI), 4 + 8 * i, OpReg(kECX), 0);
      EncMov(I32, OpMem(kESI), 8 + 8 * i, OpReg(kEAX), 0);
      stride = OpReg(kEAX);
    } else {
      EncMov(I32, OpMem(kESI), 4 * i, OpReg(kECX), 0);
    }
    const bool kept = kxtp::W(heap, rows[size_t(i)], 0) & kDCORowsWhole;
    if (kept) {
      if (!Check(j >= 0, 1831, "more kept dimensions than the result has")) return;
      EncMov(I32, OpReg(kECX), 0, OpMem(kEDI), 4 + 8 * j);
      EncMov(I32, stride, 0, OpMem(kEDI), 8 + 8 * j);
      --j;
    } else {
      EncMov(I32, T(idx), idx + 4 * i, OpReg(kEBX), 0);
      EncCmp(I32, kOpImm, 0, OpReg(kEBX), 0);
      Jcc(kCcL, outside);
      EncCmp(I32, OpReg(kECX), 0, OpReg(kEBX), 0);
      Jcc(kCcGE, outside);
      GenMul(I32, stride, 0, OpReg(kEBX), 0);
      EncAlu(kAluAdd, I32, OpReg(kEBX), 0, OpMem(kEDI), 0);
    }
    if (!a.IsView() && i > 0) GenMul(I32, OpReg(kECX), 0, OpReg(kEDX), 0);
  }
  if (!Check(j == -1, 1831, "result dimensions left unassigned")) return;
  Jmp(done);
  Here(outside);
  ClearView(r.dims);
  Here(done);
  if (r.IsArray()) CopyElem(heap, node, v.td, v.tmOffset, v.operand, v.disp, out.td, out.tmOffset, out.operand, out.disp);
}

}  // namespace

int32 IndexArrayGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg) {
  int32 result = 0;
  const int32 entry = Enter(heap, node, foldPass.Int(), &result);
  if (entry >= 0) return entry;
  if (GenState().errors) return 0;
  const std::vector<int32> rows = ListOf(heap, kxtp::W(heap, node, kGrowRowList));
  const int32 input = kxtp::W(heap, node, kArrayNodeInput);
  if (!Check(input != 0, 1620, "an Index Array without its array input")) return 0;
  const Loc in = Where(heap, input), out = Where(heap, result);
  const int32 mode = kxtp::W(heap, node, 0) & kIndexModeMask;
  if (mode)
    ReshapeOrInit(heap, node, mode, in, out, rows);
  else if (ShapeOf(out).IsArrayOrView())
    IndexView(heap, node, in, out, rows);
  else
    IndexElement(heap, node, in, out, rows);
  return 0;
}

// Array Subset: a start index and a length per dimension, both clamped to
// the array; the result a view (copied into an array result).
int32 ArraySubsetGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg) {
  int32 result = 0;
  const int32 entry = Enter(heap, node, foldPass.Int(), &result);
  if (entry >= 0) return entry;
  if (GenState().errors) return 0;
  const int32 input = kxtp::W(heap, node, kArrayNodeInput);
  const std::vector<int32> starts = ListOf(heap, kxtp::W(heap, node, kGrowRowList));
  const std::vector<int32> lengths = ListOf(heap, kxtp::W(heap, node, kReplaceElement));
  if (!Check(input != 0, 1700, "an Array Subset without its array input")) return 0;
  const Loc in = Where(heap, input), out = Where(heap, result);
  const Shape a = ShapeOf(in), r = ShapeOf(out);
  const int32 n = a.dims;
  if (!Check(a.IsArrayOrView() && r.IsArrayOrView() && r.dims == n && n >= 1, 1705,
             "an Array Subset of other than an array into one of its shape") ||
      !Check(int32(starts.size()) <= n && int32(lengths.size()) <= n, 1706, "more index inputs than dimensions") ||
      !Check(!r.IsArray() || in.operand != out.operand || in.disp != out.disp, 1707,
             "an array result copied from a view into its own buffer"))
    return 0;
  std::vector<uInt8> viewType;
  Loc v{};
  if (!ViewFor(out, &viewType, &v)) return 0;
  std::vector<bool> startOn, lengthOn;
  const int32 idx = LoadInputs(heap, starts, &startOn), len = LoadInputs(heap, lengths, &lengthOn);
  if (idx < 0 || len < 0) return 0;
  startOn.resize(size_t(n), false);
  lengthOn.resize(size_t(n), false);
  const int32 empty = GenNewLabel(), done = GenNewLabel();
  LoadAddress(v, kEDI);
  if (a.IsView()) {
    LoadAddress(in, kESI);
    for (int32 w = 0; w < 1 + 2 * n; ++w) Mov(OpMem(kESI), 4 * w, OpMem(kEDI), 4 * w);
  } else {
    LoadValue(in, kESI);
    Deref(kESI, empty);
    EncLea(OpMem(kESI), a.header, OpReg(kEAX));
    EncMov(I32, OpReg(kEAX), 0, OpMem(kEDI), 0);
  }
  for (int32 i = n - 1; i >= 0; --i) {
    EncMov(I32, OpMem(kESI), a.IsView() ? 4 + 8 * i : 4 * i, OpReg(kECX), 0);
    // EDX := the start within 0..size.
    if (startOn[size_t(i)]) {
      const int32 notNeg = GenNewLabel(), within = GenNewLabel();
      EncMov(I32, T(idx), idx + 4 * i, OpReg(kEDX), 0);
      EncCmp(I32, kOpImm, 0, OpReg(kEDX), 0);
      Jcc(kCcGE, notNeg);
      EncAlu(kAluXor, I32, OpReg(kEDX), 0, OpReg(kEDX), 0);
      Here(notNeg);
      EncCmp(I32, OpReg(kECX), 0, OpReg(kEDX), 0);
      Jcc(kCcLE, within);
      EncMov(I32, OpReg(kECX), 0, OpReg(kEDX), 0);
      Here(within);
    } else {
      EncAlu(kAluXor, I32, OpReg(kEDX), 0, OpReg(kEDX), 0);
    }
    // EBX := the length within 0..(size - start).
    EncMov(I32, OpReg(kECX), 0, OpReg(kEAX), 0);
    EncAlu(kAluSub, I32, OpReg(kEDX), 0, OpReg(kEAX), 0);
    if (lengthOn[size_t(i)]) {
      const int32 notNeg = GenNewLabel(), within = GenNewLabel();
      EncMov(I32, T(len), len + 4 * i, OpReg(kEBX), 0);
      EncCmp(I32, kOpImm, 0, OpReg(kEBX), 0);
      Jcc(kCcGE, notNeg);
      EncAlu(kAluXor, I32, OpReg(kEBX), 0, OpReg(kEBX), 0);
      Here(notNeg);
      EncCmp(I32, OpReg(kEAX), 0, OpReg(kEBX), 0);
      Jcc(kCcLE, within);
      EncMov(I32, OpReg(kEAX), 0, OpReg(kEBX), 0);
      Here(within);
    } else {
      EncMov(I32, OpReg(kEAX), 0, OpReg(kEBX), 0);
    }
    EncMov(I32, OpReg(kEBX), 0, OpMem(kEDI), 4 + 8 * i);
    // EBX := the stride of dimension i; the next outer stride of a handle
    // is this one times the array's own size (not the selected length).
    if (a.IsView()) {
      EncMov(I32, OpMem(kEDI), 8 + 8 * i, OpReg(kEBX), 0);
    } else {
      if (i == n - 1) {
        EncMov(I32, kOpImm, a.esize, OpReg(kEBX), 0);
        EncMov(I32, OpReg(kEBX), 0, OpMem(kEDI), 8 + 8 * i);
      } else {
        EncMov(I32, OpMem(kEDI), 8 + 8 * i, OpReg(kEBX), 0);
      }
      if (i > 0) {
        GenMul(I32, OpReg(kEBX), 0, OpReg(kECX), 0);
        EncMov(I32, OpReg(kECX), 0, OpMem(kEDI), 8 + 8 * (i - 1));
      }
    }
    GenMul(I32, OpReg(kEBX), 0, OpReg(kEDX), 0);
    EncAlu(kAluAdd, I32, OpReg(kEDX), 0, OpMem(kEDI), 0);
  }
  Jmp(done);
  Here(empty);
  ClearView(n);
  Here(done);
  if (r.IsArray()) CopyElem(heap, node, v.td, v.tmOffset, v.operand, v.disp, out.td, out.tmOffset, out.operand, out.disp);
  return 0;
}

// Replace Array Element: the result holds the array (its own buffer or
// the input's); an index out of range or a null array leaves it unchanged.
int32 ReplaceEltGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg) {
  int32 result = 0;
  const int32 entry = Enter(heap, node, foldPass.Int(), &result);
  if (entry >= 0) return entry;
  if (GenState().errors) return 0;
  const std::vector<int32> rows = ListOf(heap, kxtp::W(heap, node, kGrowRowList));
  const int32 element = kxtp::W(heap, node, kReplaceElement);
  const Loc out = Where(heap, result);
  const Shape r = ShapeOf(out);
  const int32 nd = int32(rows.size());
  if (!Check(r.IsArrayOrView() && r.dims == nd && nd >= 1, 1870, "indices that do not match the array") ||
      !Check(element != 0, 1871, "a Replace Array Element without its new element"))
    return 0;
  const Loc e = Where(heap, element);
  const int32 idx = LoadInputs(heap, rows);
  if (idx < 0) return 0;
  const int32 done = GenNewLabel();
  ElementAddress(out, r, idx, nd, kEDI, done);
  CopyElem(heap, node, e.td, e.tmOffset, e.operand, e.disp, r.elem, r.elemTM, OpMem(kEDI), 0);
  Here(done);
  return 0;
}
