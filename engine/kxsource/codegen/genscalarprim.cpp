// The group-3 generators of conversions, time and scalars: Booleans to a
// number and back, an array into a cluster, array sizes, Stop, the random
// number, Select, the tick count and the date and time calls, and the
// rotations through a carry (kxgenmisc.h).
#include <vector>

#include "genprimhelp.h"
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
