// Interleave 1D Arrays and Decimate 1D Array (slot 58, GenCode).
//
// Interleave takes element k of every input in turn, as many rounds as the
// shortest input has elements. Decimate deals element k·m + i to output i,
// as views of stride m·s into the input or as copies; the input's last
// (length mod m) elements go nowhere. Views are walked by their own
// strides, handles by their element size, and a fixed-size result never
// takes more than it holds nor more than the inputs have.
#include <algorithm>
#include <vector>

#include "genarray.h"
#include "kxdatatype.h"
#include "kxgenarray.h"
#include "kxobjparts.h"
#include "kxtypeprop.h"

namespace {

using namespace genarr;

// EAX := EAX / m, unsigned (counts are never negative).
void DivideEAX(int32 m) {
  if (m == 1) return;
  GenPushEcxEdx();
  EncAlu(kAluXor, I32, OpReg(kEDX), 0, OpReg(kEDX), 0);
  EncMov(I32, kOpImm, m, OpReg(kECX), 0);
  EncUnary(kDiv, I32, OpReg(kECX), 0);
  EncPop(I32, OpReg(kEDX), 0);
  EncPop(I32, OpReg(kECX), 0);
}

}  // namespace

int32 InterleaveGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg) {
  if (!Check(heap != nullptr, 34, "no diagram heap")) return 0;
  int32 result = 0;
  const int32 entry = Enter(heap, node, foldPass.Int(), &result);
  if (entry >= 0) return entry;
  if (GenState().errors) return 0;
  const std::vector<int32> rows = ListOf(heap, kxtp::W(heap, node, kGrowRowList));
  const Loc out = Where(heap, result);
  const Shape r = ShapeOf(out);
  const int32 m = int32(rows.size());
  if (!Check(r.IsArray() && r.dims == 1, 80, "an Interleave result that is not a one-dimensional array") ||
      !Check(m >= 1, 81, "an Interleave without inputs"))
    return 0;
  std::vector<Loc> in;
  std::vector<Shape> shape;
  for (int32 d : rows) {
    in.push_back(Where(heap, d));
    shape.push_back(ShapeOf(in.back()));
    if (!Check(shape.back().IsArrayOrView() && shape.back().dims == 1, 85, "an Interleave input that is not an array"))
      return 0;
  }
  // {element pointer, stride} per input, the rounds and the element count.
  const int32 ptrs = Temps(2 * m), rounds = Temps(1), count = Temps(1);
  if (ptrs < 0 || rounds < 0 || count < 0) return 0;
  EncMov(I32, kOpImm, -1, OpReg(kEDX), 0);
  for (int32 i = 0; i < m; ++i) {
    InputCursor(in[size_t(i)], shape[size_t(i)], ptrs + 8 * i);
    KeepLower();
  }
  if (r.fixed) {
    EncMov(I32, kOpImm, r.FixedSize(0) / m, OpReg(kECX), 0);
    KeepLower();
  }
  // The element count: rounds times m, beyond any size on overflow.
  const int32 fits = GenNewLabel();
  EncMov(I32, OpReg(kEDX), 0, T(rounds), rounds);
  EncMov(I32, OpReg(kEDX), 0, OpReg(kEAX), 0);
  GenMul(I32, kOpImm, m, OpReg(kEAX), 0);
  Jcc(kCcNO, fits);
  EncMov(I32, kOpImm, 0x7FFFFFFF, OpReg(kEAX), 0);
  Here(fits);
  EncMov(I32, OpReg(kEAX), 0, T(count), count);
  Resize1D(node, out, r, count);
  const int32 done = GenNewLabel(), top = GenNewLabel(), test = GenNewLabel();
  FirstElement(out, r, count, done);
  Jmp(test);
  Here(top);
  for (int32 i = 0; i < m; ++i) {
    const int32 at = ptrs + 8 * i;
    EncMov(I32, T(at), at, OpReg(kESI), 0);
    CopyElem(heap, node, shape[size_t(i)].elem, shape[size_t(i)].elemTM, OpMem(kESI), 0, r.elem, r.elemTM,
             OpMem(kEDI), 0);
    EncAlu(kAluAdd, I32, kOpImm, r.esize, OpReg(kEDI), 0);
    EncMov(I32, T(at), at + 4, OpReg(kEAX), 0);
    EncAlu(kAluAdd, I32, OpReg(kEAX), 0, T(at), at);
  }
  EncAlu(kAluSub, I32, kOpImm, 1, T(rounds), rounds);
  Here(test);
  EncCmp(I32, kOpImm, 0, T(rounds), rounds);
  Jcc(kCcG, top);
  if (r.fixed) {
    // The rest of a fixed result gets the default.
    EncMov(I32, kOpImm, r.FixedSize(0), OpReg(kEAX), 0);
    EncAlu(kAluSub, I32, T(count), count, OpReg(kEAX), 0);
    EncMov(I32, OpReg(kEAX), 0, T(rounds), rounds);
    ResetRun(heap, node, r, rounds);
  }
  Here(done);
  return 0;
}

int32 DecimateGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg) {
  // The node's aggregate controller is its input; each output is tested
  // by itself.
  const int32 input = kxtp::W(heap, node, kGrowOutput);
  if (!input) return 0;
  if (!foldPass.Int() && (kx::ObjRec<DataControllerRec>(heap, input)->dsw & kDSWConstant)) return 1;
  if (GenState().errors) return 0;
  const std::vector<int32> rows = ListOf(heap, kxtp::W(heap, node, kGrowRowList));
  const int32 m = int32(rows.size());
  if (!Check(m >= 1, 120, "a Decimate without outputs")) return 0;
  const Loc in = Where(heap, input);
  const Shape a = ShapeOf(in);
  if (!Check(a.IsArrayOrView() && a.dims == 1, 122, "a Decimate input that is not a one-dimensional array")) return 0;
  std::vector<Loc> out;
  std::vector<Shape> shape;
  std::vector<bool> wired;
  bool any = false;
  for (int32 d : rows) {
    out.push_back(Where(heap, d));
    shape.push_back(ShapeOf(out.back()));
    wired.push_back(Wired(heap, d));
    any = any || wired.back();
  }
  if (!any) return 0;
  const bool views = shape[0].IsView();
  for (size_t i = 0; i < out.size(); ++i)
    if (wired[i] && !Check(shape[i].dims == 1 && (views ? shape[i].IsView() : shape[i].IsArray()), 130,
                           "Decimate outputs of different kinds"))
      return 0;
  const int32 done = GenNewLabel();

  if (views) {
    const int32 empty = GenNewLabel();
    // ESI: the first element; EDX: elements per output; EBX: output stride.
    if (a.IsView()) {
      LoadAddress(in, kEAX);
      EncMov(I32, OpMem(kEAX), 0, OpReg(kESI), 0);
      EncMov(I32, OpMem(kEAX), 8, OpReg(kEBX), 0);
      EncMov(I32, OpMem(kEAX), 4, OpReg(kEAX), 0);
    } else {
      LoadValue(in, kESI);
      Deref(kESI, empty);
      EncMov(I32, OpMem(kESI), 0, OpReg(kEAX), 0);
      EncAlu(kAluAdd, I32, kOpImm, a.header, OpReg(kESI), 0);
      EncMov(I32, kOpImm, a.esize, OpReg(kEBX), 0);
    }
    DivideEAX(m);
    EncMov(I32, OpReg(kEAX), 0, OpReg(kEDX), 0);
    for (int32 i = 0; i < m; ++i) {
      if (!wired[size_t(i)]) continue;
      LoadAddress(out[size_t(i)], kEDI);
      EncMov(I32, OpReg(kEBX), 0, OpReg(kEAX), 0);
      GenMul(I32, kOpImm, i, OpReg(kEAX), 0);
      EncAlu(kAluAdd, I32, OpReg(kESI), 0, OpReg(kEAX), 0);
      EncMov(I32, OpReg(kEAX), 0, OpMem(kEDI), 0);
      EncMov(I32, OpReg(kEDX), 0, OpMem(kEDI), 4);
      EncMov(I32, OpReg(kEBX), 0, OpReg(kEAX), 0);
      GenMul(I32, kOpImm, m, OpReg(kEAX), 0);
      EncMov(I32, OpReg(kEAX), 0, OpMem(kEDI), 8);
    }
    Jmp(done);
    Here(empty);
    for (int32 i = 0; i < m; ++i) {
      if (!wired[size_t(i)]) continue;
      LoadAddress(out[size_t(i)], kEDI);
      for (int32 w = 0; w < 3; ++w) Imm(0, OpMem(kEDI), 4 * w);
    }
    Here(done);
    return 0;
  }

  // Array outputs: per output its element pointer, then rounds of one
  // element each.
  const int32 ptrs = Temps(m), count = Temps(1), rounds = Temps(1), step = Temps(1);
  if (ptrs < 0 || count < 0 || rounds < 0 || step < 0) return 0;
  const int32 counted = GenNewLabel();
  if (a.IsView()) {
    LoadAddress(in, kEAX);
    EncMov(I32, OpMem(kEAX), 4, OpReg(kEAX), 0);
  } else {
    LoadValue(in, kEAX);
    Deref(kEAX, counted);
    EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
  }
  Here(counted);
  DivideEAX(m);
  // Fixed-size outputs hold no more than their size.
  int32 bound = -1;
  for (int32 i = 0; i < m; ++i)
    if (wired[size_t(i)] && shape[size_t(i)].fixed)
      bound = bound < 0 ? shape[size_t(i)].FixedSize(0) : std::min(bound, shape[size_t(i)].FixedSize(0));
  if (bound >= 0) {
    const int32 within = GenNewLabel();
    EncCmp(I32, kOpImm, bound, OpReg(kEAX), 0);
    Jcc(kCcBE, within);
    EncMov(I32, kOpImm, bound, OpReg(kEAX), 0);
    Here(within);
  }
  EncMov(I32, OpReg(kEAX), 0, T(count), count);
  for (int32 i = 0; i < m; ++i) {
    const int32 at = ptrs + 4 * i;
    Imm(0, T(at), at);
    if (!wired[size_t(i)]) continue;
    const Shape &s = shape[size_t(i)];
    const int32 null = GenNewLabel();
    Resize1D(node, out[size_t(i)], s, count);
    LoadValue(out[size_t(i)], kEAX);
    Deref(kEAX, null);
    if (!s.fixed) {
      EncMov(I32, T(count), count, OpReg(kECX), 0);
      EncMov(I32, OpReg(kECX), 0, OpMem(kEAX), 0);
    }
    EncAlu(kAluAdd, I32, kOpImm, s.header, OpReg(kEAX), 0);
    EncMov(I32, OpReg(kEAX), 0, T(at), at);
    Here(null);
  }
  EncCmp(I32, kOpImm, 0, T(count), count);
  Jcc(kCcLE, done);
  // The input's elements, a view's by its stride.
  if (a.IsView()) {
    LoadAddress(in, kEAX);
    EncMov(I32, OpMem(kEAX), 0, OpReg(kESI), 0);
    Mov(OpMem(kEAX), 8, T(step), step);
  } else {
    LoadValue(in, kESI);
    EncMov(I32, OpMem(kESI), 0, OpReg(kESI), 0);
    EncAlu(kAluAdd, I32, kOpImm, a.header, OpReg(kESI), 0);
    Imm(a.esize, T(step), step);
  }
  Mov(T(count), count, T(rounds), rounds);
  const int32 top = GenNewLabel();
  Here(top);
  for (int32 i = 0; i < m; ++i) {
    if (wired[size_t(i)]) {
      const int32 at = ptrs + 4 * i, skip = GenNewLabel();
      EncMov(I32, T(at), at, OpReg(kEDI), 0);
      EncTest(I32, OpReg(kEDI), 0, OpReg(kEDI), 0);
      Jcc(kCcE, skip);
      CopyElem(heap, node, a.elem, a.elemTM, OpMem(kESI), 0, shape[size_t(i)].elem, shape[size_t(i)].elemTM,
               OpMem(kEDI), 0);
      EncAlu(kAluAdd, I32, kOpImm, shape[size_t(i)].esize, T(at), at);
      Here(skip);
    }
    EncAlu(kAluAdd, I32, T(step), step, OpReg(kESI), 0);
  }
  EncAlu(kAluSub, I32, kOpImm, 1, T(rounds), rounds);
  Jcc(kCcG, top);
  Here(done);
  return 0;
}
