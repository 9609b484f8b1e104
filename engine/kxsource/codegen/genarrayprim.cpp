// The array operations of group 5: reverse, rotate, split, search, the
// reductions (sum, product, OR, AND) and the sort through the run-time sort
// with a generated three-way comparison (kxgenmisc.h).
#include <vector>

#include "genprimhelp.h"
#include "kxgenbinop.h"
#include "kxgenmisc.h"
#include "kxufp.h"

using namespace primgen;

namespace {

bool Check(bool ok, int32 line, const char *what) { return GenCheck(ok, "genarrop", line, what); }

struct Node {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  bool wired(int32 s) const { return s >= 0 && s < int32(terms.size()) && terms[size_t(s)].wired; }
  TypedLocation at(int32 s) const { return PrimSlotLocation(heap, terms, s); }
  TypedLocation full(int32 s) const {
    if (s < 0 || s >= int32(terms.size()) || !terms[size_t(s)].dco) return {kOpDS, 0, 0, nullptr};
    return GenDCOLocation(heap, terms[size_t(s)].dco);
  }
  // The output shares its input's storage (the analysis paired them).
  bool inPlace(int32 s) const {
    return s >= 0 && s < int32(terms.size()) && terms[size_t(s)].dco &&
           kx::ObjRec<ParameterRec>(heap, terms[size_t(s)].dco)->ip != 0;
  }
};

bool IsArray(const TypedLocation &l) { return l.td && (IsHandleArray(l) || IsView(l)); }
// A bounded array of a fixed, non-zero size: its handle always exists.
bool BoundedNonEmpty(ConstTDPtr td) {
  const int32 size = kx::TDGet32(td + 6);
  return size < -1 && (size & 0x7FFFFFFF) != 0;
}
// The type-map offset of an array's element, where the controller's
// descriptor is the array itself (0 otherwise: the element is then a leaf
// or a cluster of leaves, which need none).
int32 ElemTM(const TypedLocation &full) {
  if (!full.td || !full.tmOffset) return 0;
  const int32 c = TDCode(full.td);
  if (c != kTDArray && c != kTDArrayView) return 0;
  return full.tmOffset + int32(TDArrayElem(full.td) - full.td);
}
// The value copy of the input into the output unless they share storage.
void CopyUnlessInPlace(const Node &n, int32 outSlot, int32 inSlot) {
  if (n.inPlace(outSlot)) return;
  const TypedLocation in = n.full(inSlot), out = n.full(outSlot);
  GenMoveData(n.heap, n.node, in.td, in.tmOffset, in.operand, in.disp, out.td, out.tmOffset, out.operand, out.disp);
}
void LoadInt(const TypedLocation &l, int32 reg) { genDRLoad(I32, TDCode(l.td), l.operand, l.disp, reg); }
// A descriptor copied with another code (an array's as a view's).
std::vector<uint8_t> WithCode(ConstTDPtr td, int32 code) {
  std::vector<uint8_t> v(td, td + TDSize(td));
  v[2] = uint8_t(code);
  return v;
}

// A leaf, or a cluster of leaves: data whose comparison and sort need no
// type map.
bool NeedsNoTypeMap(ConstTDPtr td) {
  const int32 c = TDCode(td);
  if (c == kTDCluster) {
    for (int32 k = 0; k < TDCount(td); ++k)
      if (!NeedsNoTypeMap(TDStripNames(TDElem(td, k)))) return false;
    return true;
  }
  return TDIsNumericCode(c) || c == kTDBool || c == kTDString || c == kTDPath || c == kTDRefnum;
}

// A view output of the whole input (unless it is the input's own place):
// a view input's pointer and {count, stride} pairs copied, an array
// input's view made.
void ViewOfWhole(const Node &n, const TypedLocation &out, const TypedLocation &in, int32 dims, int32 size) {
  if (n.inPlace(0)) return;
  if (IsView(in)) {
    AddrOf(in, kESI);
    AddrOf(out, kEDI);
    for (int32 k = 0; k < 4 + 8 * dims; k += 4) {
      Ld(kESI, k, kEAX);
      St(kEAX, kEDI, k);
    }
  } else {
    GenMakeSubarray(in.operand, in.disp, out.operand, out.disp, dims, FirstElementOffset(in.td), size);
  }
}

}  // namespace

// Slots: the array out, the array. A view output runs backwards from its
// last element (its pointer and stride change, no element moves); a handle
// output is reversed in its block.
int32 GenReverseArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), in = n.at(1);
  if (!Check(IsArray(out) && IsArray(in) && TDCount(out.td) == 1, 120, "a reverse without one-dimensional arrays"))
    return 0;
  const int32 size = DataSize(ArrayElem(in.td));
  if (IsView(out)) {
    ViewOfWhole(n, out, in, 1, size);
    AddrOf(out, kEDI);
    Ld(kEDI, 8, kECX);
    Ld(kEDI, 4, kEAX);
    AluImm(kAluSub, 1, kEAX);
    GenMul(I32, R(kECX), 0, R(kEAX), 0);
    EncAlu(kAluAdd, I32, R(kEAX), 0, OpMem(kEDI), 0);
    EncUnary(kNeg, I32, R(kECX), 0);
    St(kECX, kEDI, 8);
    return 0;
  }
  if (!Check(IsHandleArray(out), 140, "a reverse into data that is no array")) return 0;
  CopyUnlessInPlace(n, 0, 1);
  const int32 end = GenNewLabel();
  Load32(out, kEAX);
  if (!BoundedNonEmpty(out.td)) {
    Test(kEAX);
    Jcc(kCcE, end);
  }
  Ld(kEAX, 0, kEAX);
  Ld(kEAX, 0, kECX);
  AluImm(kAluAdd, FirstElementOffset(out.td), kEAX);
  Call(kRtReverseArray, {Val(kECX), Val(kEAX), Imm(size)});
  GenDefineLabel(end);
  return 0;
}

// Slots: the array out, the array, n. A positive n moves the elements
// towards higher indices.
int32 GenRotateArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), in = n.at(1);
  if (!Check(IsArray(in) && out.td && IsHandleArray(out) && TDCount(out.td) == 1, 160,
             "a rotation without one-dimensional arrays"))
    return 0;
  CopyUnlessInPlace(n, 0, 1);
  const int32 end = GenNewLabel();
  if (n.wired(2))
    LoadInt(n.at(2), kEDX);
  else
    Alu(kAluXor, kEDX, kEDX);
  Load32(out, kEAX);
  if (!BoundedNonEmpty(out.td)) {
    Test(kEAX);
    Jcc(kCcE, end);
  }
  Ld(kEAX, 0, kEAX);
  Ld(kEAX, 0, kECX);
  AluImm(kAluAdd, FirstElementOffset(out.td), kEAX);
  Call(kRtRotateArray, {Val(kEDX), Val(kECX), Val(kEAX), Imm(DataSize(ArrayElem(out.td)))});
  GenDefineLabel(end);
  return 0;
}

// Slots: the first part out, the second part out, the array, the index. A
// negative index gives an empty first part, one beyond the size an empty
// second part.
int32 GenSplitArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0, 1}, pass);
  if (skip >= 0) return skip;
  const TypedLocation in = n.at(2);
  if (!Check(IsArray(in) && TDCount(in.td) == 1, 200, "a split without a one-dimensional array")) return 0;
  const int32 t = Temps(6);
  if (t == -1) return 0;
  // Two views {pointer, count, stride} in temporaries.
  const int32 first = t, second = t + 12;
  const int32 within = GenNewLabel();
  GenArrayLoad(in, kESI, kECX, kEDX);
  if (n.wired(3)) {
    const int32 ok = GenNewLabel();
    LoadInt(n.at(3), kEBX);
    Test(kEBX);
    Jcc(kCcGE, ok);
    Alu(kAluXor, kEBX, kEBX);
    GenDefineLabel(ok);
  } else {
    Alu(kAluXor, kEBX, kEBX);
  }
  EncCmp(I32, R(kECX), 0, R(kEBX), 0);
  Jcc(kCcLE, within);
  MovRR(kECX, kEBX);
  GenDefineLabel(within);
  Alu(kAluSub, kEBX, kECX);
  StT(kESI, first);
  StT(kEBX, first + 4);
  StT(kEDX, first + 8);
  StT(kECX, second + 4);
  StT(kEDX, second + 8);
  GenMul(I32, R(kEBX), 0, R(kEDX), 0);
  Alu(kAluAdd, kESI, kEDX);
  StT(kEDX, second);
  const std::vector<uint8_t> viewTD = WithCode(in.td, kTDArrayView);
  for (int32 s : {0, 1}) {
    if (!n.wired(s)) continue;
    const TypedLocation out = n.full(s);
    const int32 view = s == 0 ? first : second;
    if (!Check(out.td != nullptr, 230, "a split output without a type")) return 0;
    if (TDCode(TDStripNames(out.td)) == kTDArrayView) {
      AddrOf(out, kEDI);
      for (int32 k = 0; k < 12; k += 4) {
        LdT(view + k, kEAX);
        St(kEAX, kEDI, k);
      }
    } else {
      GenMoveData(heap, node, viewTD.data(), 0, kOpDS, view, out.td, out.tmOffset, out.operand, out.disp);
    }
  }
  return 0;
}

// Slots: the index out, the array, the element, the start index. The
// elements are compared with the equality of whole values; an empty array
// or a start at or past the size gives -1, a negative start searches from 0.
int32 GenSearchArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(1), elem = n.at(2);
  if (!Check(out.td && IsArray(arr) && TDCount(arr.td) == 1 && elem.td, 260, "a search without its terminals"))
    return 0;
  const TypedLocation start = n.at(3);
  GenSearchCode(heap, node, out, arr, ElemTM(n.full(1)), elem, n.wired(3) ? &start : nullptr);
  return 0;
}

namespace {

// An integer or Boolean element of at most 32 bits: compared in registers.
int32 FlatIntType(ConstTDPtr td) {
  if (!td) return 0;
  const int32 c = TDCode(td);
  if (c == kTDBool) return U8;
  const int32 t = genop::NumCode(c);
  return TDIsNumericCode(c) && genop::IsIntType(t) && GenNumSize(t) <= 4 ? t : 0;
}

// The search of an integer among integers of the same type: the value in
// EDI, the elements walked in registers.
void SearchInts(int32 type, const TypedLocation &out, const TypedLocation &arr, const TypedLocation &elem,
                const TypedLocation *start) {
  const int32 notFound = GenNewLabel(), loop = GenNewLabel(), found = GenNewLabel(), done = GenNewLabel();
  GenArrayLoad(arr, kESI, kEDX, kECX);
  Test(kEDX);
  Jcc(kCcLE, notFound);
  Alu(kAluXor, kEBX, kEBX);
  if (start) {
    const int32 ok = GenNewLabel();
    LoadInt(*start, kEBX);
    Test(kEBX);
    Jcc(kCcGE, ok);
    Alu(kAluXor, kEBX, kEBX);
    GenDefineLabel(ok);
    EncCmp(I32, R(kEDX), 0, R(kEBX), 0);
    Jcc(kCcGE, notFound);
    MovRR(kEBX, kEAX);
    GenMul(I32, R(kECX), 0, R(kEAX), 0);
    Alu(kAluAdd, kEAX, kESI);
  }
  genDRLoad(type, TDCode(elem.td), elem.operand, elem.disp, kEDI);
  GenDefineLabel(loop);
  genDRLoad(type, type == U8 ? U8 : type, OpMem(kESI), 0, kEAX);
  EncCmp(I32, R(kEDI), 0, R(kEAX), 0);
  Jcc(kCcE, found);
  Alu(kAluAdd, kECX, kESI);
  AluImm(kAluAdd, 1, kEBX);
  EncCmp(I32, R(kEDX), 0, R(kEBX), 0);
  Jcc(kCcL, loop);
  GenDefineLabel(notFound);
  MovImm(-1, kEBX);
  GenDefineLabel(found);
  GenDefineLabel(done);
  GenStoreReg(kEBX, 0, Code(out), out.operand, out.disp);
}

}  // namespace

void GenSearchCode(OHeap heap, int32 node, const TypedLocation &out, const TypedLocation &arr, int32 elemTM,
                   const TypedLocation &elem, const TypedLocation *start) {
  const int32 flat = FlatIntType(ArrayElem(arr.td));
  if (flat && flat == FlatIntType(elem.td)) {
    SearchInts(flat, out, arr, elem, start);
    return;
  }
  const int32 t = Temps(4);
  if (t == -1) return;
  const int32 tPtr = t, tIdx = t + 4, tCnt = t + 8, tStride = t + 12;
  const int32 notFound = GenNewLabel(), loop = GenNewLabel(), found = GenNewLabel(), done = GenNewLabel();
  GenArrayLoad(arr, kESI, kEDX, kECX);
  Test(kEDX);
  Jcc(kCcLE, notFound);
  if (start) {
    const int32 ok = GenNewLabel();
    LoadInt(*start, kEBX);
    Test(kEBX);
    Jcc(kCcGE, ok);
    Alu(kAluXor, kEBX, kEBX);
    GenDefineLabel(ok);
    EncCmp(I32, R(kEDX), 0, R(kEBX), 0);
    Jcc(kCcGE, notFound);
    MovRR(kEBX, kEAX);
    GenMul(I32, R(kECX), 0, R(kEAX), 0);
    Alu(kAluAdd, kEAX, kESI);
  } else {
    Alu(kAluXor, kEBX, kEBX);
  }
  StT(kESI, tPtr);
  StT(kEBX, tIdx);
  StT(kEDX, tCnt);
  StT(kECX, tStride);
  GenDefineLabel(loop);
  const TypedLocation at{kOpPtrInd, tPtr, elemTM, ArrayElem(arr.td)};
  GenAggregateCompare(heap, node, kBopEQ, at, elem);
  Test(kEAX);
  Jcc(kCcNE, found);
  LdT(tIdx, kEAX);
  AluImm(kAluAdd, 1, kEAX);
  StT(kEAX, tIdx);
  EncCmp(I32, kOpDS, tCnt, R(kEAX), 0);
  Jcc(kCcGE, notFound);
  LdT(tStride, kEAX);
  EncAlu(kAluAdd, I32, R(kEAX), 0, kOpDS, tPtr);
  Jmp(loop);
  GenDefineLabel(notFound);
  MovImm(-1, kEAX);
  Jmp(done);
  GenDefineLabel(found);
  LdT(tIdx, kEAX);
  GenDefineLabel(done);
  GenStoreReg(kEAX, 0, Code(out), out.operand, out.disp);
}

namespace {

// Slots: the result, the array (of any dimension count for a handle, one
// for a view). Sum of none 0, product 1, OR false, AND true.
int32 Reduce(OHeap heap, int32 node, int32 pass, int32 kind) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(1);
  if (!Check(out.td && IsArray(arr), 300, "a reduction without its terminals")) return 0;
  GenReduceCode(kind, out, arr);
  return 0;
}

}  // namespace

void GenReduceCode(int32 kind, const TypedLocation &out, const TypedLocation &arr) {
  ConstTDPtr elem = ArrayElem(arr.td);
  const int32 ec = genop::NumCode(TDCode(elem)), size = DataSize(elem);
  const bool boolean = kind == kReduceAnd || kind == kReduceOr;
  if (boolean && !Check(TDCode(elem) == kTDBool, 305, "a Boolean reduction of other elements")) return;
  if (!boolean && !Check(TDIsNumericCode(TDCode(elem)), 310, "a numeric reduction of other elements")) return;
  if (!boolean && !Check(ec != 4 && ec != 8, kind == kReduceSum ? 327 : 345, "a 64-bit integer reduction")) return;
  const bool view = IsView(arr);
  const bool isFloat = !boolean && !genop::IsIntType(ec);
  const bool complex = isFloat && genop::IsComplexType(ec);
  const int32 end = GenNewLabel(), loop = GenNewLabel(), yes = GenNewLabel(), no = GenNewLabel();
  const int32 dims = TDCount(arr.td);
  // The accumulator: DL or EDX, or an extended (complex: two) in
  // temporaries.
  const int32 acc = isFloat ? Temps(complex ? 6 : 3) : 0;
  if (acc == -1) return;
  auto extended = [&](int32 at, bool one) {
    EncMov(I32, kOpImm, 0, kOpDS, at);
    EncMov(I32, kOpImm, one ? int32(0x80000000u) : 0, kOpDS, at + 4);
    EncMov(I32, kOpImm, one ? 0x3FFF : 0, kOpDS, at + 8);
  };
  if (isFloat) {
    extended(acc, kind == kReduceProduct);
    if (complex) extended(acc + 12, false);
  } else {
    MovImm(kind == kReduceAnd || kind == kReduceProduct ? 1 : 0, kEDX);
  }
  // ESI walks the elements, ECX counts them (the innermost dimension's of
  // a view of several), EBX steps (views).
  const bool odometer = view && dims > 1;
  const int32 carry = GenNewLabel();
  int32 tView = 0, tCounters = 0;
  if (odometer) {
    // One counter per outer dimension in temporaries; a dimension of no
    // element makes the view empty.
    tView = Temps(dims);
    if (tView == -1) return;
    tCounters = tView + 4;
    AddrOf(arr, kEDI);
    StT(kEDI, tView);
    for (int32 d = 0; d < dims; ++d) {
      Ld(kEDI, 4 + 8 * d, kEAX);
      Test(kEAX);
      Jcc(kCcLE, end);
      if (d < dims - 1) StT(kEAX, tCounters + 4 * d);
    }
    Ld(kEDI, 0, kESI);
    Ld(kEDI, 4 + 8 * (dims - 1), kECX);
    Ld(kEDI, 8 + 8 * (dims - 1), kEBX);
  } else if (view) {
    GenArrayLoad(arr, kESI, kECX, kEBX);
  } else {
    Load32(arr, kESI);
    Test(kESI);
    Jcc(kCcE, end);
    Ld(kESI, 0, kESI);
    Ld(kESI, 0, kECX);
    for (int32 d = 1; d < dims; ++d) GenMul(I32, OpMem(kESI), 4 * d, R(kECX), 0);
    AluImm(kAluAdd, FirstElementOffset(arr.td), kESI);
    MovImm(size, kEBX);
  }
  GenDefineLabel(loop);
  Test(kECX);
  Jcc(kCcLE, odometer ? carry : end);
  switch (kind) {
    case kReduceAnd:
      EncCmp(U8, kOpImm, 0, OpMem(kESI), 0);
      Jcc(kCcE, no);
      break;
    case kReduceOr:
      EncCmp(U8, kOpImm, 0, OpMem(kESI), 0);
      Jcc(kCcNE, yes);
      break;
    default:
      if (!isFloat) {
        genDRLoad(I32, TDCode(elem), OpMem(kESI), 0, kEAX);
        if (kind == kReduceSum)
          Alu(kAluAdd, kEAX, kEDX);
        else
          GenMul(I32, R(kEAX), 0, R(kEDX), 0);
      } else {
        const int32 accType = complex ? 14 : 11;
        UfpLoadOp(0, accType, kOpDS, acc, accType);
        UfpLoadOp(0, TDCode(elem), OpMem(kESI), 0, accType);
        if (complex && kind == kReduceProduct) {
          UfpComplexMultiply();
        } else {
          UfpBinop(kind == kReduceSum ? kBopAdd : kBopMul, 0, complex ? 2 : 1, 1);
          if (complex) UfpBinop(kBopAdd, 0, 2, 1);
        }
        UfpStore(accType, kOpDS, acc, 1);
      }
      break;
  }
  Alu(kAluAdd, kEBX, kESI);
  AluImm(kAluSub, 1, kECX);
  Jmp(loop);
  if (odometer) {
    // The innermost run is done: back to its start, one step in the next
    // outer dimension; a dimension that runs out resets and carries on.
    GenDefineLabel(carry);
    LdT(tView, kEDI);
    for (int32 d = dims - 2; d >= 0; --d) {
      const int32 restart = GenNewLabel();
      Ld(kEDI, 4 + 8 * (d + 1), kEAX);
      GenMul(I32, OpMem(kEDI), 8 + 8 * (d + 1), R(kEAX), 0);
      Alu(kAluSub, kEAX, kESI);
      EncAlu(kAluAdd, I32, OpMem(kEDI), 8 + 8 * d, R(kESI), 0);
      EncAlu(kAluSub, I32, kOpImm, 1, kOpDS, tCounters + 4 * d);
      Jcc(kCcG, restart);
      Ld(kEDI, 4 + 8 * d, kEAX);
      StT(kEAX, tCounters + 4 * d);
      const int32 next = GenNewLabel();
      Jmp(next);
      GenDefineLabel(restart);
      for (int32 e = d + 1; e < dims - 1; ++e) {
        Ld(kEDI, 4 + 8 * e, kEAX);
        StT(kEAX, tCounters + 4 * e);
      }
      Ld(kEDI, 4 + 8 * (dims - 1), kECX);
      Jmp(loop);
      GenDefineLabel(next);
    }
    Jmp(end);
  }
  GenDefineLabel(yes);
  MovImm(1, kEDX);
  Jmp(end);
  GenDefineLabel(no);
  Alu(kAluXor, kEDX, kEDX);
  GenDefineLabel(end);
  if (boolean) {
    GenMove(U8, R(kEDX), 0, out.operand, out.disp);
  } else if (!isFloat) {
    GenStoreReg(kEDX, 0, Code(out), out.operand, out.disp);
  } else {
    const int32 accType = complex ? 14 : 11;
    UfpLoadOp(0, accType, kOpDS, acc, accType);
    UfpStore(genop::NumCode(Code(out)), out.operand, out.disp, 1);
  }
}

int32 GenSumArray(OHeap heap, int32 node, int32 pass) { return Reduce(heap, node, pass, kReduceSum); }
int32 GenProductArray(OHeap heap, int32 node, int32 pass) { return Reduce(heap, node, pass, kReduceProduct); }
int32 GenOrArray(OHeap heap, int32 node, int32 pass) { return Reduce(heap, node, pass, kReduceOr); }
int32 GenAndArray(OHeap heap, int32 node, int32 pass) { return Reduce(heap, node, pass, kReduceAnd); }

// Slots: the sorted array out, the array. The run-time sort orders the
// elements with a generated three-way comparison (less, equal, greater).
int32 GenSortArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0);
  if (!Check(out.td && IsHandleArray(out) && TDCount(out.td) == 1, 400, "a sort into no one-dimensional array"))
    return 0;
  if (!Check(NeedsNoTypeMap(ArrayElem(out.td)), 405, "a sort of elements that hold arrays")) return 0;
  CopyUnlessInPlace(n, 0, 1);
  GenSortCode(heap, out);
  return 0;
}

namespace {

// The three-way comparison of two integers of `type` at the addresses of
// its two arguments, as the run-time sort calls it: it uses only EAX, ECX
// and EDX. Its entry label.
int32 IntCompareProc(int32 type) {
  const int32 after = GenNewLabel(), entry = GenNewLabel(), less = GenNewLabel(), greater = GenNewLabel();
  Jmp(after);
  {
    UfpSequenceLabels quiet;
    GenDefineLabel(entry);
    EncMov(I32, OpMem(kESP), 4, R(kECX), 0);
    EncMov(I32, OpMem(kESP), 8, R(kEDX), 0);
    genDRLoad(type, type, OpMem(kECX), 0, kEAX);
    genDRLoad(type, type, OpMem(kEDX), 0, kECX);
    const bool isUnsigned = type == U32;
    EncCmp(I32, R(kECX), 0, R(kEAX), 0);
    Jcc(isUnsigned ? kCcB : kCcL, less);
    Jcc(isUnsigned ? kCcA : kCcG, greater);
    Alu(kAluXor, kEAX, kEAX);
    EncRet(0);
    GenDefineLabel(less);
    MovImm(-1, kEAX);
    EncRet(0);
    GenDefineLabel(greater);
    MovImm(1, kEAX);
    EncRet(0);
  }
  GenDefineLabel(after);
  return entry;
}

}  // namespace

void GenSortCode(OHeap heap, const TypedLocation &out) {
  ConstTDPtr elem = ArrayElem(out.td);
  const int32 flat = FlatIntType(elem);
  const int32 compare = flat ? IntCompareProc(flat) : GenCompareProc(heap, elem, 0, elem, 0, kBopLT, true);
  if (!compare) return;
  const int32 end = GenNewLabel();
  Load32(out, kESI);
  Test(kESI);
  Jcc(kCcE, end);
  Ld(kESI, 0, kESI);
  Ld(kESI, 0, kECX);
  AluImm(kAluAdd, FirstElementOffset(out.td), kESI);
  GenLabelAddress(compare, kEAX);
  Call(kRtQSort, {Val(kESI), Val(kECX), Imm(DataSize(elem)), Val(kEAX)});
  GenDefineLabel(end);
}

// Slots: the transposed array out, the two-dimensional array. A view output
// swaps its two {count, stride} pairs; a handle output is transposed in its
// block through a scratch block the node keeps.
int32 GenTransposeArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), in = n.at(1);
  if (!Check(IsArray(out) && IsArray(in) && TDCount(out.td) == 2 && TDCount(in.td) == 2, 280,
             "a transpose without two-dimensional arrays"))
    return 0;
  const int32 size = DataSize(ArrayElem(in.td));
  if (IsView(out)) {
    ViewOfWhole(n, out, in, 2, size);
    AddrOf(out, kEBX);
    EncLea(OpMem(kEBX), 4, R(kEAX));
    EncLea(OpMem(kEBX), 12, R(kECX));
    Call(kRtSwapBlock, {Val(kEAX), Val(kECX), Imm(8)});
    return 0;
  }
  if (!Check(IsHandleArray(out), 282, "a transpose into data that is no array")) return 0;
  CopyUnlessInPlace(n, 0, 1);
  const int32 scratch = PersistentHandleSlot();
  if (scratch == -1) return 0;
  const int32 end = GenNewLabel();
  Load32(out, kEAX);
  Test(kEAX);
  Jcc(kCcE, end);
  Call(kRtTransposeArray, {Val(kEAX), TempAddr(scratch), Imm(size), Imm(FirstElementOffset(out.td))});
  ErrorExit(node);
  GenDefineLabel(end);
  return 0;
}

namespace {

// The type word of the run-time threshold and interpolation: the values'
// numeric code in the high half, for an array of points (clusters of x
// and y) the x code in the low half; 0 for other elements.
int32 SeriesTypeWord(ConstTDPtr elem) {
  const int32 c = TDCode(elem);
  if (TDIsNumericCode(c) && !genop::IsComplexType(genop::NumCode(c))) return c << 16;
  if (c != kTDCluster || TDCount(elem) != 2) return 0;
  const int32 x = TDCode(TDStripNames(TDElem(elem, 0))), y = TDCode(TDStripNames(TDElem(elem, 1)));
  if (!TDIsNumericCode(x) || !TDIsNumericCode(y)) return 0;
  return y << 16 | x;
}

// A number input into a float64 temporary.
void ToFloat64(const TypedLocation &l, int32 t) {
  UfpLoadOp(0, TDCode(l.td), l.operand, l.disp, kTDF64);
  UfpStore(kTDF64, kOpDS, t, 1);
}

// The float64 result in a temporary into the output's type.
void FromFloat64(int32 t, const TypedLocation &out) {
  UfpLoadOp(0, kTDF64, kOpDS, t, genop::NumCode(Code(out)));
  UfpStore(genop::NumCode(Code(out)), out.operand, out.disp, 1);
}

}  // namespace

// Slots: the value out, the array (numbers or points), the fractional index
// (or x). An empty array gives NaN.
int32 GenInterpolateArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(1), x = n.at(2);
  const int32 word = arr.td && IsHandleArray(arr) ? SeriesTypeWord(ArrayElem(arr.td)) : 0;
  if (!Check(out.td && x.td && word && TDCount(arr.td) == 1, 804, "an interpolation without its terminals"))
    return 0;
  const int32 t = Temps(4);
  if (t == -1) return 0;
  ToFloat64(x, t);
  Load32(arr, kECX);
  Call(kRtInterpolate, {Imm(word), Val(kECX), TempAddr(t), TempAddr(t + 8)});
  FromFloat64(t + 8, out);
  return 0;
}

// Slots: the fractional index out, the array, the threshold, the start
// (0 when unwired; negative counts from 0). An empty array, or a start at
// or past its end, gives NaN.
int32 GenThresholdArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(1), y = n.at(2);
  const int32 word = arr.td && IsHandleArray(arr) ? SeriesTypeWord(ArrayElem(arr.td)) : 0;
  if (!Check(out.td && y.td && word && TDCount(arr.td) == 1, 984, "a threshold without its terminals")) return 0;
  const int32 t = Temps(4);
  if (t == -1) return 0;
  ToFloat64(y, t);
  if (n.wired(3))
    LoadInt(n.at(3), kEAX);
  else
    Alu(kAluXor, kEAX, kEAX);
  Load32(arr, kECX);
  Call(kRtThreshold, {Imm(word), Val(kECX), Val(kEAX), TempAddr(t), TempAddr(t + 8)});
  FromFloat64(t + 8, out);
  return 0;
}

namespace {

// Data that holds a floating-point or complex number somewhere.
bool HoldsFloats(ConstTDPtr td) {
  const int32 c = TDCode(td);
  if (c == kTDCluster) {
    for (int32 k = 0; k < TDCount(td); ++k)
      if (HoldsFloats(TDStripNames(TDElem(td, k)))) return true;
    return false;
  }
  if (c == kTDArray || c == kTDArrayView) return HoldsFloats(ArrayElem(td));
  return TDIsNumericCode(c) && !genop::IsIntType(genop::NumCode(c));
}

}  // namespace

// Slots: the maximum out, its index out, the minimum out, its index out,
// the array (a handle of any dimension count, or a one-dimensional view).
// Leading elements unequal to themselves (NaN) are skipped; an array
// without another element gives -1 for every index and default values.
// An index of several dimensions is an int32 array, one per dimension.
int32 GenMaxMinArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0, 1, 2, 3}, pass);
  if (skip >= 0) return skip;
  const TypedLocation arr = n.at(4), arrFull = n.full(4);
  if (!Check(IsArray(arr) && (IsHandleArray(arr) || TDCount(arr.td) == 1), 900, "Array Max & Min without an array"))
    return 0;
  const int32 dims = TDCount(arr.td);
  ConstTDPtr elem = ArrayElem(arr.td);
  const int32 elemTM = ElemTM(arrFull);
  const int32 t = Temps(8);
  if (t == -1) return 0;
  const int32 tPtr = t, tCnt = t + 4, tIdx = t + 8, tStride = t + 12, tMaxPtr = t + 16, tMaxIdx = t + 20,
              tMinPtr = t + 24, tMinIdx = t + 28;
  const int32 first = GenNewLabel(), start = GenNewLabel(), loop = GenNewLabel(), notMax = GenNewLabel(),
              notMin = GenNewLabel(), finish = GenNewLabel(), empty = GenNewLabel(), done = GenNewLabel();
  // The elements: pointer, count (all dimensions), stride.
  if (IsView(arr)) {
    GenArrayLoad(arr, kESI, kECX, kEBX);
  } else {
    const int32 null = GenNewLabel(), loaded = GenNewLabel();
    Load32(arr, kESI);
    Test(kESI);
    Jcc(kCcE, null);
    Ld(kESI, 0, kESI);
    Ld(kESI, 0, kECX);
    for (int32 d = 1; d < dims; ++d) GenMul(I32, OpMem(kESI), 4 * d, R(kECX), 0);
    AluImm(kAluAdd, FirstElementOffset(arr.td), kESI);
    Jmp(loaded);
    GenDefineLabel(null);
    Alu(kAluXor, kECX, kECX);
    GenDefineLabel(loaded);
    MovImm(DataSize(elem), kEBX);
  }
  StT(kESI, tPtr);
  StT(kECX, tCnt);
  StT(kEBX, tStride);
  EncMov(I32, kOpImm, 0, kOpDS, tIdx);
  const TypedLocation cur{kOpPtrInd, tPtr, elemTM, elem}, maxAt{kOpPtrInd, tMaxPtr, elemTM, elem},
      minAt{kOpPtrInd, tMinPtr, elemTM, elem};
  auto next = [&] {
    LdT(tIdx, kEAX);
    AluImm(kAluAdd, 1, kEAX);
    StT(kEAX, tIdx);
    LdT(tStride, kEAX);
    EncAlu(kAluAdd, I32, R(kEAX), 0, kOpDS, tPtr);
  };
  // The first element equal to itself starts both.
  GenDefineLabel(first);
  LdT(tIdx, kEAX);
  EncCmp(I32, kOpDS, tCnt, R(kEAX), 0);
  Jcc(kCcGE, empty);
  if (HoldsFloats(elem)) {
    GenAggregateCompare(heap, node, kBopEQ, cur, cur);
    Test(kEAX);
    Jcc(kCcNE, start);
    next();
    Jmp(first);
  }
  GenDefineLabel(start);
  LdT(tPtr, kEAX);
  StT(kEAX, tMaxPtr);
  StT(kEAX, tMinPtr);
  LdT(tIdx, kEAX);
  StT(kEAX, tMaxIdx);
  StT(kEAX, tMinIdx);
  GenDefineLabel(loop);
  next();
  LdT(tIdx, kEAX);
  EncCmp(I32, kOpDS, tCnt, R(kEAX), 0);
  Jcc(kCcGE, finish);
  GenAggregateCompare(heap, node, kBopLT, maxAt, cur);
  Test(kEAX);
  Jcc(kCcE, notMax);
  LdT(tPtr, kEAX);
  StT(kEAX, tMaxPtr);
  LdT(tIdx, kEAX);
  StT(kEAX, tMaxIdx);
  GenDefineLabel(notMax);
  GenAggregateCompare(heap, node, kBopLT, cur, minAt);
  Test(kEAX);
  Jcc(kCcE, notMin);
  LdT(tPtr, kEAX);
  StT(kEAX, tMinPtr);
  LdT(tIdx, kEAX);
  StT(kEAX, tMinIdx);
  GenDefineLabel(notMin);
  Jmp(loop);
  // The values and their indices.
  auto index = [&](int32 slot, bool none, int32 idxTemp) {
    if (!n.wired(slot)) return;
    const TypedLocation out = n.at(slot);
    if (dims == 1 && !IsHandleArray(out)) {
      if (none)
        MovImm(-1, kEAX);
      else
        LdT(idxTemp, kEAX);
      GenStoreReg(kEAX, 0, Code(out), out.operand, out.disp);
      return;
    }
    if (!Check(IsHandleArray(out), 910, "the indices of several dimensions into no array")) return;
    Call(kRtFlatHandleResize, {Imm(4), Imm(4), Addr(out), Imm(dims)});
    ErrorExit(node);
    Load32(out, kEDI);
    Ld(kEDI, 0, kEDI);
    EncMov(I32, kOpImm, dims, OpMem(kEDI), 0);
    if (none) {
      for (int32 d = 0; d < dims; ++d) EncMov(I32, kOpImm, -1, OpMem(kEDI), 4 + 4 * d);
      return;
    }
    // The linear index into one index per dimension, the last fastest.
    Load32(arr, kESI);
    Ld(kESI, 0, kESI);
    LdT(idxTemp, kEAX);
    for (int32 d = dims - 1; d >= 0; --d) {
      Ld(kESI, 4 * d, kECX);
      Alu(kAluXor, kEDX, kEDX);
      EncUnary(kDiv, I32, R(kECX), 0);
      St(kEDX, kEDI, 4 + 4 * d);
    }
  };
  auto value = [&](int32 slot, int32 ptrTemp) {
    if (!n.wired(slot)) return;
    const TypedLocation out = n.full(slot);
    GenMoveData(heap, node, elem, elemTM, kOpPtrInd, ptrTemp, out.td, out.tmOffset, out.operand, out.disp);
  };
  GenDefineLabel(finish);
  value(0, tMaxPtr);
  value(2, tMinPtr);
  index(1, false, tMaxIdx);
  index(3, false, tMinIdx);
  Jmp(done);
  GenDefineLabel(empty);
  for (int32 slot : {0, 2})
    if (n.wired(slot)) {
      const TypedLocation out = n.full(slot);
      GenResetData(heap, node, out.td, out.tmOffset, out.operand, out.disp);
    }
  index(1, true, 0);
  index(3, true, 0);
  GenDefineLabel(done);
  return 0;
}

