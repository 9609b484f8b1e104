// The group-3 generators of conversions, time and scalars: Booleans to a
// number and back, an array into a cluster, array sizes, Stop, the random
// number, Select, the tick count and the date and time calls, and the
// rotations through a carry (kxgenmisc.h).
#include <vector>

#include "genprimhelp.h"
#include "kxgenbinop.h"
#include "kxgenmisc.h"

using namespace primgen;

namespace {

bool Check(bool ok, int32 line, const char *what) { return GenCheck(ok, "genmscop", line, what); }

constexpr int32 kStopCode = 43;

struct Node {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  bool wired(int32 s) const { return s >= 0 && s < int32(terms.size()) && terms[size_t(s)].wired; }
  // Names stripped (for shapes and leaves).
  TypedLocation at(int32 s) const { return PrimSlotLocation(heap, terms, s); }
  // As the controller has it (for typed moves, whose type-map offsets name
  // the whole descriptor).
  TypedLocation full(int32 s) const {
    if (s < 0 || s >= int32(terms.size()) || !terms[size_t(s)].dco) return {kOpDS, 0, 0, nullptr};
    return GenDCOLocation(heap, terms[size_t(s)].dco);
  }
};

int32 NumOf(const TypedLocation &l) { return genop::NumCode(Code(l)); }
void Store(int32 reg, const TypedLocation &l) { GenStoreReg(reg, 0, Code(l), l.operand, l.disp); }

// Outputs first, then the generation goes on (-1) or answers.
int32 Opening(const Node &n, std::initializer_list<int32> outs, int32 pass) {
  return GenPrimSkips(n.heap, n.terms, outs, pass);
}

}  // namespace

// Slots: the number out, the Boolean array. Element 0 is the least
// significant bit; at most 8 x size elements count.
int32 GenBoolsToNumber(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(1);
  if (!Check(out.td && arr.td && (IsHandleArray(arr) || IsView(arr)), 185, "bits to a number without its terminals"))
    return 0;
  const int32 size = GenNumSize(NumOf(out));
  if (!Check(size >= 1 && size <= 4, 189, "bits to a 64-bit number")) return 0;
  const int32 loop = GenNewLabel(), bitClear = GenNewLabel(), store = GenNewLabel(), within = GenNewLabel();
  const bool view = IsView(arr);
  GenArrayLoad(arr, kESI, kECX, view ? kEBX : -1);
  MovImm(1, kEDX);
  Alu(kAluXor, kEAX, kEAX);
  EncCmp(I32, kOpImm, 8 * size, R(kECX), 0);
  Jcc(kCcLE, within);
  MovImm(8 * size, kECX);
  GenDefineLabel(within);
  GenDefineLabel(loop);
  Test(kECX);
  Jcc(kCcLE, store);
  EncCmp(U8, kOpImm, 0, OpMem(kESI), 0);
  Jcc(kCcE, bitClear);
  Alu(kAluAdd, kEDX, kEAX);
  GenDefineLabel(bitClear);
  if (view)
    Alu(kAluAdd, kEBX, kESI);
  else
    AluImm(kAluAdd, 1, kESI);
  Alu(kAluAdd, kEDX, kEDX);
  AluImm(kAluSub, 1, kECX);
  Jmp(loop);
  GenDefineLabel(store);
  Store(kEAX, out);
  return 0;
}

// Slots: the Boolean array out, the number: 8 x size Booleans, the least
// significant bit first.
int32 GenNumberToBools(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), in = n.at(1);
  if (!Check(out.td && in.td && IsHandleArray(out), 250, "a number to bits without its terminals")) return 0;
  const int32 size = GenNumSize(NumOf(in));
  if (!Check(size >= 1 && size <= 4, 256, "a 64-bit number to bits")) return 0;
  const int32 bits = 8 * size;
  const int32 bound = kx::TDGet32(out.td + 6);
  if (bound < -1 && !Check((bound & 0x7FFFFFFF) == bits, 261, "a bounded Boolean array of the wrong size")) return 0;
  const int32 resize = GenNewLabel(), sized = GenNewLabel(), loop = GenNewLabel();
  // A handle that already holds the count keeps its block.
  Load32(out, kEAX);
  Test(kEAX);
  Jcc(kCcE, resize);
  Ld(kEAX, 0, kEAX);
  EncCmp(I32, kOpImm, bits, OpMem(kEAX), 0);
  Jcc(kCcE, sized);
  GenDefineLabel(resize);
  Call(kRtFlatHandleResize, {Imm(1), Imm(4), Addr(out), Imm(bits)});
  ErrorExit(node);
  GenDefineLabel(sized);
  Load32(out, kEDI);
  Ld(kEDI, 0, kEDI);
  EncMov(I32, kOpImm, bits, OpMem(kEDI), 0);
  AluImm(kAluAdd, 4, kEDI);
  genDRLoad(size == 1 ? U8 : size == 2 ? 6 : U32, Code(in), in.operand, in.disp, kEDX);
  MovImm(bits, kECX);
  GenDefineLabel(loop);
  MovRR(kEDX, kEAX);
  AluImm(kAluAnd, 1, kEAX);
  EncMov(U8, R(kEAX), 0, OpMem(kEDI), 0);
  AluImm(kAluAdd, 1, kEDI);
  EncShift(kShr, I32, kOpImm, 1, R(kEDX), 0);
  AluImm(kAluSub, 1, kECX);
  Jcc(kCcNE, loop);
  return 0;
}

// Slots: the cluster out, the array. The first N elements fill the cluster
// of N (read at the array's stride, a view's included); the elements
// beyond the count are reset to their defaults, those beyond N ignored.
int32 GenArrayToCluster(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(1);
  if (!Check(out.td && arr.td && TDCode(out.td) == kTDCluster && (IsHandleArray(arr) || IsView(arr)) &&
                 TDCount(arr.td) == 1,
             300, "an array to a cluster without its terminals"))
    return 0;
  ConstTDPtr elem = ArrayElem(arr.td);
  const int32 ec = TDCode(elem);
  const bool leaf = TDIsNumericCode(ec) || ec == kTDBool || ec == kTDString || ec == kTDPath || ec == kTDRefnum;
  if (!Check(leaf, 305, "an array of structured elements to a cluster")) return 0;
  const int32 t = Temps(5);
  if (t == -1) return 0;
  const int32 tPtr = t, tCnt = t + 4, tStride = t + 8, tSrc = t + 12, tDst = t + 16;
  GenArrayLoad(arr, kESI, kECX, kEBX);
  StT(kESI, tPtr);
  StT(kECX, tCnt);
  StT(kEBX, tStride);
  const int32 count = TDCount(out.td);
  int32 offset = 0;
  ConstTDPtr field = TDElem(out.td, 0);
  for (int32 k = 0; k < count; ++k, field = TDElem(out.td, k)) {
    offset = AlignDatum(field, offset);
    const int32 reset = GenNewLabel(), next = GenNewLabel();
    AddrOf(out, kEAX);
    AluImm(kAluAdd, offset, kEAX);
    StT(kEAX, tDst);
    EncCmp(I32, kOpImm, k, kOpDS, tCnt);
    Jcc(kCcLE, reset);
    LdT(tPtr, kEAX);
    if (k) {
      LdT(tStride, kECX);
      if (k > 1) {
        MovImm(k, kEDX);
        GenMul(I32, R(kEDX), 0, R(kECX), 0);
      }
      Alu(kAluAdd, kECX, kEAX);
    }
    StT(kEAX, tSrc);
    GenMoveData(heap, node, elem, 0, kOpPtrInd, tSrc, TDStripNames(field), 0, kOpPtrInd, tDst);
    Jmp(next);
    GenDefineLabel(reset);
    GenResetData(heap, node, TDStripNames(field), 0, kOpPtrInd, tDst);
    GenDefineLabel(next);
    offset += DataSize(field);
  }
  return 0;
}

// Slots: the size out, the array. One dimension: an int32; several: an
// array of one int32 per dimension.
int32 GenArraySize(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(1);
  if (!Check(out.td && arr.td && (IsHandleArray(arr) || IsView(arr)), 320, "an array size without its terminals"))
    return 0;
  const int32 dims = TDCount(arr.td);
  const bool view = IsView(arr);
  if (dims == 1) {
    if (view) {
      AddrOf(arr, kEAX);
      Ld(kEAX, 4, kEAX);
    } else {
      const int32 null = GenNewLabel();
      Load32(arr, kEAX);
      Test(kEAX);
      Jcc(kCcE, null);
      Ld(kEAX, 0, kEAX);
      Ld(kEAX, 0, kEAX);
      GenDefineLabel(null);
    }
    Store(kEAX, out);
    return 0;
  }
  if (!Check(IsHandleArray(out), 335, "the sizes of several dimensions into other than an array")) return 0;
  Call(kRtFlatHandleResize, {Imm(4), Imm(4), Addr(out), Imm(dims)});
  ErrorExit(node);
  Load32(out, kEDI);
  Ld(kEDI, 0, kEDI);
  EncMov(I32, kOpImm, dims, OpMem(kEDI), 0);
  const int32 null = GenNewLabel(), done = GenNewLabel();
  if (view) {
    AddrOf(arr, kESI);
    for (int32 d = 0; d < dims; ++d) {
      Ld(kESI, 4 + 8 * d, kEAX);
      St(kEAX, kEDI, 4 + 4 * d);
    }
    return 0;
  }
  Load32(arr, kESI);
  Test(kESI);
  Jcc(kCcE, null);
  Ld(kESI, 0, kESI);
  for (int32 d = 0; d < dims; ++d) {
    Ld(kESI, 4 * d, kEAX);
    St(kEAX, kEDI, 4 + 4 * d);
  }
  Jmp(done);
  GenDefineLabel(null);
  for (int32 d = 0; d < dims; ++d) EncMov(I32, kOpImm, 0, OpMem(kEDI), 4 + 4 * d);
  GenDefineLabel(done);
  return 0;
}

// Slot 0: stop? (optional). Unwired it always stops; wired, a true value
// stops (the error exit with code 43).
int32 GenStop(OHeap heap, int32 node, int32) {
  const Node n{heap, node, PrimTerms(heap, node)};
  if (!n.wired(0)) {
    GenErrorExit(node, kErrAlways, kStopCode);
    return 0;
  }
  const TypedLocation in = n.at(0);
  GenMove(U8, in.operand, in.disp, R(kEAX), 0);
  AluImm(kAluAnd, 0xFF, kEAX);
  GenErrorExit(node, kCondEQ, kStopCode);
  return 0;
}

// Slot 0: a float64 in [0, 1).
int32 GenRandom(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  Call(kRtRandomGen, {Addr(n.at(0))});
  return 0;
}

// Slots: the result, s, t, f: s ? t : f, of any type.
int32 GenSelect(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.full(0), s = n.at(1), t = n.full(2), f = n.full(3);
  if (!Check(out.td && s.td && t.td && f.td, 360, "a selection without its terminals")) return 0;
  const int32 whenFalse = GenNewLabel(), done = GenNewLabel();
  GenMove(U8, s.operand, s.disp, R(kECX), 0);
  AluImm(kAluAnd, 0xFF, kECX);
  Jcc(kCcE, whenFalse);
  GenMoveData(heap, node, t.td, t.tmOffset, t.operand, t.disp, out.td, out.tmOffset, out.operand, out.disp);
  Jmp(done);
  GenDefineLabel(whenFalse);
  GenMoveData(heap, node, f.td, f.tmOffset, f.operand, f.disp, out.td, out.tmOffset, out.operand, out.disp);
  GenDefineLabel(done);
  return 0;
}

// Slot 0: the millisecond counter.
int32 GenTicks(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  Call(kRtMilliSecs, {});
  Store(kEAX, n.at(0));
  return 0;
}

// Slot 0: the time in seconds: a float64 output gets the fractional time,
// an integer one the whole seconds.
int32 GenSeconds(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0);
  if (NumOf(out) == 10) {
    Call(kRtGetFloat64Time, {Addr(out)});
  } else {
    Call(kRtTimeInSecs, {});
    Store(kEAX, out);
  }
  return 0;
}

// Slots: the date and time record out, the seconds (now when unwired).
int32 GenSecsToDate(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  if (n.wired(1)) {
    const TypedLocation s = n.at(1);
    genDRLoad(U32, Code(s), s.operand, s.disp, kEAX);
  } else {
    Call(kRtTimeInSecs, {});
  }
  Call(kRtSecsToDate, {Val(kEAX), Addr(n.at(0))});
  return 0;
}

// Slots: the seconds out, the date and time record.
int32 GenDateToSecs(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  Call(kRtDateToSecs, {Addr(n.at(1))});
  Store(kEAX, n.at(0));
  return 0;
}

namespace {

// Slots: the rotated value out, the carry out, the value, the carry in.
int32 RotateCarry(OHeap heap, int32 node, int32 pass, bool left) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0, 1}, pass);
  if (skip >= 0) return skip;
  const TypedLocation v = n.at(2), c = n.at(3), out = n.at(0), carry = n.at(1);
  const int32 type = NumOf(v);
  if (!Check(v.td && genop::IsIntType(type) && GenNumSize(type) <= 4, 420, "a rotation through the carry of no integer"))
    return 0;
  genDRLoad(type, Code(v), v.operand, v.disp, kEAX);
  if (n.wired(3)) {
    GenMove(U8, c.operand, c.disp, R(kECX), 0);
    GenNormalizeBool(R(kECX), 0);
  } else {
    Alu(kAluXor, kECX, kECX);
  }
  if (left)
    GenRclBit(type, R(kEAX), 0, kECX, 0);
  else
    GenRcrBit(type, R(kEAX), 0, kECX, 0);
  if (n.wired(0)) GenStoreReg(kEAX, 0, Code(out), out.operand, out.disp);
  if (n.wired(1)) {
    AluImm(kAluAnd, 1, kECX);
    GenMove(U8, R(kECX), 0, carry.operand, carry.disp);
  }
  return 0;
}

}  // namespace

int32 GenRotateLeftCarry(OHeap heap, int32 node, int32 pass) { return RotateCarry(heap, node, pass, true); }
int32 GenRotateRightCarry(OHeap heap, int32 node, int32 pass) { return RotateCarry(heap, node, pass, false); }

// Slot 0: quit? (optional). Unwired, or wired and true: the engine is told
// to shut down and the VI stops (the error exit with code 43).
int32 GenQuit(OHeap heap, int32 node, int32) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenNewLabel();
  if (n.wired(0)) {
    const TypedLocation in = n.at(0);
    GenMove(U8, in.operand, in.disp, R(kECX), 0);
    AluImm(kAluAnd, 0xFF, kECX);
    Jcc(kCcE, skip);
  }
  Call(kRtShutDown, {});
  GenErrorExit(node, kErrAlways, kStopCode);
  GenDefineLabel(skip);
  return 0;
}

// Slots: the array out, the cluster of N elements of the array's element
// type: an array of N elements.
int32 GenClusterToArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), in = n.at(1), outFull = n.full(0);
  if (!Check(out.td && in.td && IsHandleArray(out) && TDCount(out.td) == 1 && TDCode(in.td) == kTDCluster, 500,
             "a cluster to an array without its terminals"))
    return 0;
  ConstTDPtr elem = ArrayElem(out.td);
  const int32 count = TDCount(in.td), size = DataSize(elem), first = FirstElementOffset(out.td);
  const int32 t = Temps(2);
  if (t == -1) return 0;
  if (DataShape(elem) == 0) {
    Call(kRtFlatHandleResize, {Imm(size), Imm(first), Addr(out), Imm(count)});
  } else {
    // The sizing routine reads the element's descriptor in the type map.
    const bool direct = outFull.td && TDCode(outFull.td) == kTDArray;
    if (!Check(outFull.tmOffset != 0 && direct, 505, "a cluster to an array of elements without a type map entry"))
      return 0;
    const int32 elemTM = outFull.tmOffset + int32(TDArrayElem(outFull.td) - outFull.td);
    int32 disp = 0;
    const Opnd tm = GenTypeMapOperand(2, &disp);
    EncMov(I32, tm, disp, R(kECX), 0);
    Call(kRtSetArraySize, {Val(kECX), Imm(elemTM), Imm(1), Addr(out), Imm(count)});
  }
  ErrorExit(node);
  Load32(out, kEAX);
  Ld(kEAX, 0, kEAX);
  EncMov(I32, kOpImm, count, OpMem(kEAX), 0);
  int32 offset = 0;
  ConstTDPtr field = TDElem(in.td, 0);
  for (int32 k = 0; k < count; ++k, field = TDElem(in.td, k)) {
    offset = AlignDatum(field, offset);
    Load32(out, kEAX);
    Ld(kEAX, 0, kEAX);
    AluImm(kAluAdd, first + k * size, kEAX);
    StT(kEAX, t + 4);
    AddrOf(in, kEAX);
    AluImm(kAluAdd, offset, kEAX);
    StT(kEAX, t);
    GenMoveData(heap, node, TDStripNames(field), 0, kOpPtrInd, t, elem, 0, kOpPtrInd, t + 4);
    offset += DataSize(field);
  }
  return 0;
}

// Slots: the date text out, the time text out, the seconds (now when
// unwired), want seconds?, the date format.
int32 GenDateTimeTexts(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0, 1}, pass);
  if (skip >= 0) return skip;
  const int32 t = Temps(1);
  if (t == -1) return 0;
  if (n.wired(2)) {
    const TypedLocation s = n.at(2);
    genDRLoad(U32, Code(s), s.operand, s.disp, kEAX);
  } else {
    Call(kRtTimeInSecs, {});
  }
  StT(kEAX, t);
  if (n.wired(0)) {
    if (n.wired(4)) {
      const TypedLocation f = n.at(4);
      genDRLoad(I32, Code(f), f.operand, f.disp, kEAX);
    } else {
      Alu(kAluXor, kEAX, kEAX);
    }
    Call(kRtDateLStr, {Addr(n.at(0)), Temp(t), Val(kEAX)});
    ErrorExit(node);
  }
  if (n.wired(1)) {
    if (n.wired(3)) {
      const TypedLocation w = n.at(3);
      GenMove(U8, w.operand, w.disp, R(kEAX), 0);
      GenNormalizeBool(R(kEAX), 0);
    } else {
      Alu(kAluXor, kEAX, kEAX);
    }
    Call(kRtTimeLStr, {Addr(n.at(1)), Temp(t), Val(kEAX)});
    ErrorExit(node);
  }
  return 0;
}

namespace {

// The range test of one element: x, the lower and the upper limit, then
// the coerced value (mode bit 1) and the in-range Boolean (mode bit 2).
void RangeLeaf(OHeap heap, int32 errObj, int32 mode, int32 count, int32 hasOut, TypedLocation *l) {
  if (!Check(count == 3 && hasOut >= 1, 600, "a range test without its three values")) return;
  const int32 t = Temps(2);
  if (t == -1) return;
  const TypedLocation &x = l[0], &lo = l[1], &hi = l[2];
  GenCompareElements(heap, errObj, kBopLT, x, lo, false);
  StT(kEAX, t);
  GenCompareElements(heap, errObj, kBopLT, hi, x, false);
  StT(kEAX, t + 4);
  int32 next = 3;
  if (mode & 1) {
    TypedLocation &coerced = l[next++];
    const int32 notLow = GenNewLabel(), middle = GenNewLabel(), done = GenNewLabel();
    auto move = [&](const TypedLocation &from) {
      TypedLocation pair[2] = {from, coerced};
      GenMoveLeaf(heap, errObj, 0, 1, 1, pair);
    };
    EncCmp(I32, kOpImm, 0, kOpDS, t);
    Jcc(kCcE, notLow);
    move(lo);
    Jmp(done);
    GenDefineLabel(notLow);
    EncCmp(I32, kOpImm, 0, kOpDS, t + 4);
    Jcc(kCcE, middle);
    move(hi);
    Jmp(done);
    GenDefineLabel(middle);
    move(x);
    GenDefineLabel(done);
  }
  if (mode & 2) {
    const TypedLocation &in = l[next];
    LdT(t, kEAX);
    EncAlu(kAluOr, I32, kOpDS, t + 4, R(kEAX), 0);
    AluImm(kAluXor, 1, kEAX);
    GenMove(U8, R(kEAX), 0, in.operand, in.disp);
  }
}

}  // namespace

// Slots: the coerced x out, in range? out, the upper limit, x, the lower
// limit; element by element: in range when neither x < lower nor upper < x.
int32 GenInRange(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0, 1}, pass);
  if (skip >= 0) return skip;
  std::vector<TypedLocation> locs = {n.full(3), n.full(4), n.full(2)};
  int32 mode = 0;
  if (n.wired(0)) mode |= 1, locs.push_back(n.full(0));
  if (n.wired(1)) mode |= 2, locs.push_back(n.full(1));
  for (const TypedLocation &l : locs)
    if (!Check(l.td != nullptr, 610, "a range test terminal without a type")) return 0;
  GenWalkData(RangeLeaf, mode, heap, node, 3, int32(locs.size()) - 3, locs.data(), 0);
  return 0;
}

// Max & Min comparing whole values: the first (x) goes to the maximum
// unless it is less than the second (equal values: x the maximum, y the
// minimum). Slots: the maximum, the minimum, y, x.
int32 GenMaxMinWhole(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0, 1}, pass);
  if (skip >= 0) return skip;
  const TypedLocation x = n.full(3), y = n.full(2);
  if (!Check(x.td && y.td, 700, "Max & Min without its values")) return 0;
  const int32 xLess = GenNewLabel(), done = GenNewLabel();
  GenAggregateCompare(heap, node, kBopLT, x, y);
  Test(kEAX);
  Jcc(kCcNE, xLess);
  auto move = [&](const TypedLocation &from, int32 slot) {
    if (!n.wired(slot)) return;
    const TypedLocation to = n.full(slot);
    GenMoveData(heap, node, from.td, from.tmOffset, from.operand, from.disp, to.td, to.tmOffset, to.operand, to.disp);
  };
  move(x, 0);
  move(y, 1);
  Jmp(done);
  GenDefineLabel(xLess);
  move(y, 0);
  move(x, 1);
  GenDefineLabel(done);
  return 0;
}

namespace {

constexpr int32 kNodeOldForm = 0x400000;

int32 NodeFlags(OHeap heap, int32 node) {
  return kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))) ? kx::ObjRec<FunctionRec>(heap, node)->flags : 0;
}
bool IsHandleKind(ConstTDPtr td) {
  const int32 c = td ? TDCode(td) : 0;
  return c == kTDString || c == kTDArray;
}
// A text or one-dimensional array output that exists (made empty when
// null).
void EnsureHandle(int32 errObj, const TypedLocation &out) {
  const int32 have = GenNewLabel();
  Load32(out, kEAX);
  Test(kEAX);
  Jcc(kCcNE, have);
  if (TDCode(out.td) == kTDString)
    Call(kRtFlatHandleResize, {Imm(1), Imm(4), Addr(out), Imm(0)});
  else
    Call(kRtFlatHandleResize, {Imm(DataSize(ArrayElem(out.td))), Imm(FirstElementOffset(out.td)), Addr(out), Imm(0)});
  ErrorExit(errObj);
  GenDefineLabel(have);
}
// The pointer to the type map's descriptors (the map handle's block).
void TypeMapBase(int32 reg) {
  int32 disp = 0;
  const Opnd tm = GenTypeMapOperand(2, &disp);
  EncMov(I32, tm, disp, R(reg), 0);
  Ld(reg, 0, reg);
}

}  // namespace

// Slots: the result out, x, the type: x's bytes read as the result's type.
// Texts and arrays go by their handles, other data by address.
int32 GenTypeCast(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.full(0), x = n.full(1), outS = n.at(0), xS = n.at(1);
  if (!Check(out.td && x.td && out.tmOffset && x.tmOffset, 800, "a type cast without its types")) return 0;
  if (TDCode(outS.td) == kTDArray && !Check(TDCount(outS.td) == 1, 805, "a type cast into an array of dimensions"))
    return 0;
  if (IsHandleKind(outS.td)) EnsureHandle(node, outS);
  const int32 t = Temps(2);
  if (t == -1) return 0;
  if (IsHandleKind(xS.td)) {
    Load32(xS, kEAX);
  } else {
    AddrOf(xS, kEAX);
  }
  StT(kEAX, t);
  if (IsHandleKind(outS.td)) {
    Load32(outS, kEAX);
  } else {
    AddrOf(outS, kEAX);
  }
  StT(kEAX, t + 4);
  int32 disp = 0;
  const Opnd tm = GenTypeMapOperand(2, &disp);
  EncMov(I32, tm, disp, R(kECX), 0);
  Call(kRtTypeCastConvert, {Val(kECX), Imm(x.tmOffset), Val(kECX), Imm(out.tmOffset), Temp(t), Temp(t + 4),
                            Imm(NodeFlags(heap, node))});
  ErrorExit(node);
  return 0;
}

// Slots: the data string out, the type descriptor out (int16 array), the
// data. The descriptor is copied from the type map as the data space holds
// it.
int32 GenFlatten(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0, 1}, pass);
  if (skip >= 0) return skip;
  const TypedLocation in = n.full(2), inS = n.at(2);
  if (!Check(in.td && in.tmOffset, 820, "a flatten without its data's type")) return 0;
  const int32 t = Temps(1);
  if (t == -1) return 0;
  EncMov(I32, kOpImm, in.tmOffset, kOpDS, t);
  if (n.wired(0)) {
    const TypedLocation s = n.at(0);
    if (!Check(TDCode(s.td) == kTDString, 825, "a data string that is no text")) return 0;
    EnsureHandle(node, s);
    TypeMapBase(kECX);
    Load32(s, kEAX);
    Call(kRtFlattenOld, {Val(kEAX), TempAddr(t), Val(kECX), Addr(inS), Imm(NodeFlags(heap, node) & kNodeOldForm ? 1 : 0)});
    ErrorExit(node);
  }
  if (n.wired(1)) {
    const TypedLocation d = n.at(1);
    if (!Check(IsHandleArray(d), 830, "a type string that is no array")) return 0;
    const int32 size = TDSize(in.td);
    Call(kRtFlatHandleResize, {Imm(2), Imm(4), Addr(d), Imm(size / 2)});
    ErrorExit(node);
    Load32(d, kEDI);
    Ld(kEDI, 0, kEDI);
    EncMov(I32, kOpImm, size / 2, OpMem(kEDI), 0);
    AluImm(kAluAdd, 4, kEDI);
    TypeMapBase(kESI);
    AluImm(kAluAdd, in.tmOffset, kESI);
    Call(kRtMoveBlock, {Val(kESI), Val(kEDI), Imm(size)});
  }
  return 0;
}

// Slots: the value out, the type (for the typing), the binary string, the
// offset (0 when unwired). The bytes from the offset are read as the
// value's type; bytes that run out before the value is whole stop the VI
// with error 4 (the end of the data).
int32 GenUnflatten(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = Opening(n, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.full(0), outS = n.at(0), text = n.at(2);
  if (!Check(out.td && out.tmOffset && text.td && TDCode(text.td) == kTDString, 840,
             "an unflatten without its value's type or its text"))
    return 0;
  const int32 t = Temps(2);
  if (t == -1) return 0;
  EncMov(I32, kOpImm, out.tmOffset, kOpDS, t);
  if (n.wired(3)) {
    // The bytes from the offset, in a text the node keeps.
    const int32 tail = PersistentHandleSlot();
    if (tail == -1) return 0;
    const TypedLocation tailLoc{kOpDS, tail, 0, text.td};
    EnsureHandle(node, tailLoc);
    const TypedLocation off = n.at(3);
    genDRLoad(I32, Code(off), off.operand, off.disp, kECX);
    Load32(text, kEAX);
    Call(kRtSubString, {Val(kEAX), Val(kECX), Imm(0x7FFFFFFF), Temp(tail)});
    ErrorExit(node);
    LdT(tail, kEAX);
  } else {
    Load32(text, kEAX);
  }
  StT(kEAX, t + 4);
  TypeMapBase(kECX);
  Call(kRtUnflattenOld, {Temp(t + 4), TempAddr(t), Val(kECX), Addr(outS), Imm(NodeFlags(heap, node))});
  GenErrorExit(node, kCondEQ, 4);
  return 0;
}

