// The shared steps of the array and string node generators (genarray.h)
// and the registration of their GenCode methods (kxgenarray.h).
#include "genarray.h"

#include <new>

#include "genopnd.h"
#include "kxallocsup.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxdatatype.h"
#include "kxgenarray.h"
#include "kxgencopy.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypeprop.h"

namespace genarr {

// Ties the checks of the array generators to one module name in the report.
bool Check(bool ok, int32 line, const char *what) { return GenCheck(ok, "genanode", line, what); }

// ---- Objects ----

std::vector<int32> ListOf(OHeap heap, int32 list) {
  // An absent or invalid list gives an empty vector, so callers can loop without a test of their
  // own.
  std::vector<int32> v;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(heap, list, i));
  return v;
}

int32 FirstTerm(OHeap heap, int32 dco) {
  // The size of the object body is checked before it is viewed as a record; 0 is returned for
  // anything unusable.
  if (!dco || !kx::ObjBodyFits(heap, dco, int32(sizeof(DataControllerRec)))) return 0;
  const std::vector<int32> terms = ListOf(heap, kx::ObjRec<DataControllerRec>(heap, dco)->termList);
  return terms.empty() ? 0 : terms[0];
}

bool Wired(OHeap heap, int32 dco) {
  const int32 t = FirstTerm(heap, dco);
  return t && kx::ObjBodyFits(heap, t, int32(sizeof(TerminalRec))) && kx::ObjRec<TerminalRec>(heap, t)->ownerSig != 0;
}

Loc Where(OHeap heap, int32 dco) { return GenDCOLocation(heap, dco); }

// Returns 0 when there is no wired result and so nothing to generate, 1 when the result is a
// constant outside the fold pass, and -1 when the caller must go on. The result object is stored
// in each case, even when it is 0.
int32 Enter(OHeap heap, int32 node, int32 foldPass, int32 *result) {
  const int32 r = kxtp::W(heap, node, kGrowOutput);
  *result = r;
  if (!r || !Wired(heap, r)) return 0;
  if (!foldPass && (kx::ObjRec<DataControllerRec>(heap, r)->dsw & kDSWConstant)) return 1;
  return -1;
}

int32 InPlaceRow(OHeap heap, int32 result, const std::vector<int32> &rows) {
  // The stored input number counts from 1 and the returned row from 0, so 2 gives row 1. The row
  // counts as in place only if both really have the same operand and displacement.
  const int32 w = kxtp::H(heap, result, kDCOInPlaceInput);
  if (w < 1 || w > int32(rows.size())) return -1;
  const Loc a = Where(heap, result), b = Where(heap, rows[size_t(w - 1)]);
  return a.operand == b.operand && a.disp == b.disp ? w - 1 : -1;
}

// ---- Types ----

int32 Shape::FixedSize(int32 i) const {
  if (!IsArrayOrView() || i < 0 || i >= dims) return -1;
  // Dimension words start 6 bytes into the descriptor. A word with the top bit set gives a fixed
  // size in the other bits, so 0x8000000A means 10, while -1 means variable.
  const int32 w = kx::TDGet32(td + 6 + 4 * i);
  return w < -1 ? (w & 0x7FFFFFFF) : -1;
}

Shape ShapeOf(const Loc &l) {
  Shape s;
  // Without a type the default Shape is returned.
  if (!l.td) return s;
  s.td = TDStripNames(l.td);
  s.code = TDCode(s.td);
  if (!s.IsArrayOrView()) return s;
  s.dims = TDCount(s.td);
  s.elem = TDArrayElem(s.td);
  s.esize = DataSize(s.elem);
  // The elements follow one 4-byte length per dimension, adjusted by AlignDatum for the element
  // type.
  s.header = AlignDatum(s.elem, 4 * s.dims);
  s.flat = DataShape(s.elem) == 0;
  s.fixed = s.dims > 0 && kx::TDGet32(s.td + 6) < -1;
  // The element's type-map entry lies beside its array's, at the same
  // distance as in the descriptor.
  const int32 at = int32(s.elem - l.td);
  // The distance is taken from the unstripped descriptor. With the array's entry at 20 and the
  // element 14 bytes in, the element's entry is 34. Outside the descriptor elemTM keeps its
  // default.
  if (l.tmOffset > 0 && at > 0 && at < TDSize(l.td)) s.elemTM = l.tmOffset + at;
  return s;
}

std::vector<uInt8> ViewTypeOf(ConstTDPtr arrayTD) {
  std::vector<uInt8> v(arrayTD, arrayTD + TDSize(arrayTD));
  // Only the type code changes, so the dimensions and the element stay at the same offsets.
  v[2] = uInt8(kTDArrayView);
  return v;
}

bool ViewFor(const Loc &result, std::vector<uInt8> *storage, Loc *view) {
  const Shape r = ShapeOf(result);
  if (r.IsView()) {
    *view = result;
    return true;
  }
  // The view's type points into *storage, so the caller must keep that vector alive and unchanged
  // while it uses the view.
  CodeGenState &g = GenState();
  try {
    *storage = ViewTypeOf(r.td);
  } catch (const std::bad_alloc &) {
    g.errors |= kGenErrLists;
    return false;
  }
  int32 tm = 0, at = -1;
  if (g.ctx) {
    at = DSAllocTD(*g.ctx, storage->data(), &tm, kTMEntryFlag);
  } else {
    // A view takes one word for the data pointer and two for each dimension, its count and its
    // stride.
    at = GenAllocTemps(1 + 2 * r.dims);
  }
  if (at < 0) {
    g.errors |= kGenErrLists;
    return false;
  }
  *view = Loc{kOpDS, at, tm, storage->data()};
  return true;
}

// ---- Emission ----

void Mov(Opnd src, int32 sd, Opnd dst, int32 dd) { GenMove(I32, src, sd, dst, dd); }
void Imm(int32 v, Opnd dst, int32 dd) { EncMov(I32, kOpImm, v, dst, dd); }
// The long form is used so that the distance to the label does not matter.
void Jcc(int32 cc, int32 label) { EncJcc(cc, 4, label); }
void Jmp(int32 label) { EncJmpLabel(4, label); }
void Here(int32 label) { GenDefineLabel(label); }

void LoadValue(const Loc &l, int32 reg) {
  // The frame slot holds a pointer to the value, so two loads are needed; both use the target
  // register and disturb no other.
  if (genop::IsPtrInd(l.operand)) {
    EncMov(I32, kOpDS, l.disp, OpReg(reg), 0);
    EncMov(I32, OpMem(reg), 0, OpReg(reg), 0);
  } else {
    GenMove(I32, l.operand, l.disp, OpReg(reg), 0);
  }
}

void LoadAddress(const Loc &l, int32 reg) {
  if (genop::IsPtrInd(l.operand))
    EncMov(I32, kOpDS, l.disp, OpReg(reg), 0);
  else
    EncLea(l.operand, l.disp, OpReg(reg));
}

// Turns a handle in reg into the data pointer. A null handle jumps away with reg still 0.
void Deref(int32 reg, int32 null) {
  EncTest(I32, OpReg(reg), 0, OpReg(reg), 0);
  Jcc(kCcE, null);
  EncMov(I32, OpMem(reg), 0, OpReg(reg), 0);
}

void LoadCount(const Loc &l, int32 null) {
  LoadValue(l, kEAX);
  // ECX is cleared before the test because XOR sets the flags. At the null label both EAX and ECX
  // are therefore 0; otherwise EAX holds the data pointer and ECX the first length.
  EncAlu(kAluXor, I32, OpReg(kECX), 0, OpReg(kECX), 0);
  EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
  Jcc(kCcE, null);
  EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
  EncMov(I32, OpMem(kEAX), 0, OpReg(kECX), 0);
}

// Leaves the address of the first element in temp t, the step between elements in t + 4 and the
// count in ECX, for views and arrays alike.
void InputCursor(const Loc &in, const Shape &s, int32 t) {
  if (s.IsView()) {
    LoadAddress(in, kEAX);
    Mov(OpMem(kEAX), 0, T(t), t);
    Mov(OpMem(kEAX), 8, T(t), t + 4);
    EncMov(I32, OpMem(kEAX), 4, OpReg(kECX), 0);
    return;
  }
  const int32 null = GenNewLabel();
  LoadCount(in, null);
  EncAlu(kAluAdd, I32, kOpImm, s.header, OpReg(kEAX), 0);
  // The label stands after the addition, so a null array gives cursor 0 and count 0 and not the
  // bare header size.
  Here(null);
  EncMov(I32, OpReg(kEAX), 0, T(t), t);
  Imm(s.esize, T(t), t + 4);
}

// Leaves the smaller of ECX and EDX in EDX, compared unsigned: ECX = 3 and EDX = 7 give 3. ECX is
// unchanged.
void KeepLower() {
  const int32 keep = GenNewLabel();
  EncCmp(I32, OpReg(kEDX), 0, OpReg(kECX), 0);
  Jcc(kCcAE, keep);
  EncMov(I32, OpReg(kECX), 0, OpReg(kEDX), 0);
  Here(keep);
}

void SatAdd(Opnd src, int32 sd, int32 t) {
  const int32 ok = GenNewLabel();
  // ADD has no memory-to-memory form, so such a source passes through EAX, which is lost.
  if (!genop::IsRegDir(src) && !genop::IsImm(src)) {
    Mov(src, sd, OpReg(kEAX), 0);
    src = OpReg(kEAX), sd = 0;
  }
  EncAlu(kAluAdd, I32, src, sd, T(t), t);
  Jcc(kCcNO, ok);
  // On signed overflow the total sticks at the largest int32: 0x7FFFFFF0 + 0x20 gives 0x7FFFFFFF.
  Imm(0x7FFFFFFF, T(t), t);
  Here(ok);
}

int32 Temps(int32 n) { return GenAllocTemps(n); }

void Resize1D(int32 errObj, const Loc &result, const Shape &r, int32 count) {
  if (r.fixed || r.FixedSize(0) != -1) return;
  const int32 counted = GenNewLabel(), same = GenNewLabel();
  LoadCount(result, counted);
  // The null case joins here with ECX = 0, so a null array that should have no elements skips the
  // call and stays null.
  Here(counted);
  EncCmp(I32, T(count), count, OpReg(kECX), 0);
  Jcc(kCcE, same);
  const ExtCallArg slot{-8, result.operand, result.disp, 0}, n{3, T(count), count, 0};
  // Flat elements need just their size and the header size; others are described to the runtime by
  // their type map entry.
  if (r.flat) {
    const ExtCallArg args[4] = {{3, kOpImm, r.esize, 0}, {3, kOpImm, AlignDatum(r.elem, 4), 0}, slot, n};
    GenCallKXRT(kRtFlatHandleResize, 4, args);
  } else {
    if (!Check(r.elemTM > 0, 120, "an array of data without a type map entry")) return;
    int32 tmDisp = 0;
    const Opnd tm = GenTypeMapOperand(2, &tmDisp);
    const ExtCallArg args[5] = {{3, tm, tmDisp, 0}, {3, kOpImm, r.elemTM, 0}, {3, kOpImm, 1, 0}, slot, n};
    GenCallKXRT(kRtSetArraySize, 5, args);
  }
  // The error test stands before the label, so the path that made no call does not reach it.
  GenErrorExit(errObj, kCondEQ, 0);
  Here(same);
}

void FirstElement(const Loc &result, const Shape &r, int32 count, int32 none) {
  LoadValue(result, kEDI);
  Deref(kEDI, none);
  // The length is written while EDI still points at the start of the array; fixed arrays skip this
  // store.
  if (!r.fixed) Mov(T(count), count, OpMem(kEDI), 0);
  EncAlu(kAluAdd, I32, kOpImm, r.header, OpReg(kEDI), 0);
}

void ResetRun(OHeap heap, int32 errObj, const Shape &r, int32 count) {
  const int32 top = GenNewLabel(), test = GenNewLabel();
  // Entering at the test means that a count of zero or less resets nothing. The loop uses up
  // T(count) and leaves EDI past the last element reset, so a caller that needs either again must
  // keep a copy.
  Jmp(test);
  Here(top);
  GenResetData(heap, errObj, r.elem, r.elemTM, OpMem(kEDI), 0);
  EncAlu(kAluAdd, I32, kOpImm, r.esize, OpReg(kEDI), 0);
  EncAlu(kAluSub, I32, kOpImm, 1, T(count), count);
  Here(test);
  EncCmp(I32, kOpImm, 0, T(count), count);
  Jcc(kCcG, top);
}

void CopyElem(OHeap heap, int32 errObj, ConstTDPtr srcTD, int32 srcTM, Opnd src, int32 sd, ConstTDPtr dstTD,
              int32 dstTM, Opnd dst, int32 dd) {
  // A flat datum of one, two or four bytes of the same type goes through
  // EAX, which the callers do not keep across a copy.
  if (srcTD && dstTD && DataShape(srcTD) == 0 && TDCompare(TDStripNames(srcTD), TDStripNames(dstTD)) == 0 &&
      !genop::BasedOn(dst, kEAX)) {
    const int32 size = DataSize(srcTD);
    // Other sizes, such as 8 bytes, give 0 and go on to GenMoveData.
    const int32 type = size == 1 ? 5 : size == 2 ? 6 : size == 4 ? 3 : 0;
    if (type) {
      // A source addressed through EAX is fine here, since the load is finished before EAX
      // changes; a destination through EAX was ruled out because the load would destroy its
      // address.
      GenMove(type, src, sd, OpReg(kEAX), 0);
      GenMove(type, OpReg(kEAX), 0, dst, dd);
      return;
    }
  }
  GenMoveData(heap, errObj, srcTD, srcTM, src, sd, dstTD, dstTM, dst, dd);
}

}  // namespace genarr

// Connects eight node classes to their generators; it has to run before GenCode is sent to any of
// them.
void RegisterArrayNodeMethods() {
  ObjSetMethod<kMsgGenCode>(kClassBuildArray, BuildArrayGenCode);
  ObjSetMethod<kMsgGenCode>(kClassIndexArray, IndexArrayGenCode);
  ObjSetMethod<kMsgGenCode>(kClassArraySubset, ArraySubsetGenCode);
  ObjSetMethod<kMsgGenCode>(kClassReplaceArrayElement, ReplaceEltGenCode);
  ObjSetMethod<kMsgGenCode>(kClassInterleave1DArrays, InterleaveGenCode);
  ObjSetMethod<kMsgGenCode>(kClassDecimate1DArray, DecimateGenCode);
  ObjSetMethod<kMsgGenCode>(kClassBuildClusterArray, BuildClusterArrayGenCode);
  ObjSetMethod<kMsgGenCode>(kClassConcatenateStrings, ConcatStringsGenCode);
}
