// Shared steps of the instrument primitives' code (geninstr.h).
#include "geninstr.h"

#include "kxgenprocs.h"

namespace instrgen {

// Gives 0 when the node's object is too small to hold a FunctionRec, so fields past its end are
// not read; flags() keeps the same rule.
int32 InstrNode::rsrc() const {
  return kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))) ? kx::ObjRec<FunctionRec>(heap, node)->resID : 0;
}

int32 InstrNode::flags() const {
  return kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))) ? kx::ObjRec<FunctionRec>(heap, node)->flags : 0;
}

bool InstrNode::Begin(int32 outSlot, int32 inSlot, const std::vector<int32> &outputs, bool runOnError) {
  errOut = outSlot;
  errIn = inSlot;
  cluster = at(errOut);
  if (!GenCheck(cluster.td != nullptr, "geninstr", 30, "an instrument primitive without its error out")) return false;
  const TypedLocation in = at(errIn);
  // Error in and error out may share one location; the copy is then left out because the value is
  // already in place.
  if (wired(errIn) && in.td && (in.operand != cluster.operand || in.disp != cluster.disp))
    GenMoveTermData(heap, terms[size_t(errIn)].term, terms[size_t(errOut)].term);
  std::vector<TypedLocation> outs;
  for (int32 s : outputs)
    if (has(s)) outs.push_back(at(s));
  skip = GenErrorInCheck(wired(errIn), cluster.operand, cluster.disp, runOnError,
                         ErrorOutputs{int32(outs.size()), outs.data()});
  return true;
}

// The slot's location is handed over as a 32-bit operand whatever its type, so a narrower input
// has to go through LoadInt.
Arg InstrNode::ValueOr(int32 slot, int32 dflt) const {
  if (!wired(slot) || !has(slot)) return Imm(dflt);
  const TypedLocation l = at(slot);
  return {I32, l.operand, l.disp};
}

void InstrNode::LoadInt(int32 slot, int32 reg, int32 dflt) const {
  if (!wired(slot) || !has(slot)) {
    MovImm(dflt, reg);
    return;
  }
  const TypedLocation l = at(slot);
  const int32 code = TDCode(l.td) & 0xFF;
  if (code == 1 || code == 2 || code == 5 || code == 6 || code == kTDBool) {
    const int32 type = code == kTDBool ? 5 : code;
    // reg holds the address first and then the value loaded through it, so no second register is
    // spent.
    GenAddressOf(l.operand, l.disp, reg);
    EncMovx(type == 1 || type == 2, type, OpMem(reg), 0, reg);
  } else {
    Load32(l, reg);
  }
}

void InstrNode::LoadBool(int32 slot, int32 reg, int32 dflt) const {
  if (!wired(slot) || !has(slot)) {
    MovImm(dflt ? 1 : 0, reg);
    return;
  }
  // The slot is known to be wired here, so the default of 0 is not used. Any nonzero value becomes
  // 1: a byte of 128 loads as 128, fails the zero test and is replaced by 1, while 0 jumps past
  // the move.
  LoadInt(slot, reg, 0);
  const int32 zero = GenNewLabel();
  Test(reg);
  Jcc(kCcE, zero);
  MovImm(1, reg);
  GenDefineLabel(zero);
}

void InstrNode::StoreInt(int32 reg, int32 slot) const {
  if (!has(slot)) return;
  const TypedLocation l = at(slot);
  const int32 code = TDCode(l.td) & 0xFF;
  // 1 and 2 are byte widths; 3 only marks everything stored as 32 bits.
  const int32 width = code == 1 || code == 5 || code == kTDBool ? 1 : code == 2 || code == 6 ? 2 : 3;
  if (width == 3) {
    Store32(reg, l);
    return;
  }
  // The scratch register must differ from reg, or the address would overwrite the value; its old
  // contents are lost.
  const int32 scratch = reg == kEDI ? kESI : kEDI;
  GenAddressOf(l.operand, l.disp, scratch);
  EncMov(width == 1 ? 5 : I16, R(reg), 0, OpMem(scratch), 0);
}

void GenInstrUnitAccess(int32 routine, const Arg &unit, int32 resultT, int32 mode, int32 done, int32 fail) {
  const int32 qe = GenState().clumpQE;
  if (mode == 0) {
    Call(routine, {unit, TempAddr(resultT), TempAddr(qe), Imm(0)});
    return;
  }
  if (!GenCheck(mode == 1 || mode == 2, "gengpib", 60, "a unit lock of an unknown mode")) return;
  const bool own = done == 0;
  if (own) done = GenNewLabel();
  if (mode == 1) {
    LdT(qe + kQEec, kEAX);
    StT(kEAX, qe + kQEHome);
  }
  // The resume point is set before the call, since the routine may queue this clump to be resumed
  // later.
  GenSetResumePC(done, qe);
  Call(routine, {unit, TempAddr(resultT), TempAddr(qe), Imm(mode)});
  EncCmp(I32, kOpImm, 0, R(kEAX), 0);
  Jcc(kCcNE, fail);
  // Reached only when the answer equals the mode: for a release, 2 yields here, while 0 or 1 has
  // already jumped to done.
  EncCmp(I32, kOpImm, mode, kOpDS, resultT);
  Jcc(kCcNE, done);
  GenReturnZero();
  if (own) GenDefineLabel(done);
}

}  // namespace instrgen
