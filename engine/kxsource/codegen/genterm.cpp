// Terminal access of the node generators: a terminal's value loaded,
// stored or addressed, defaults for unwired inputs, and moves between
// terminals (kxgensupp.h).
#include <vector>

#include "genopnd.h"
#include "kxclasses.h"
#include "kxgensupp.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

namespace {

// Bit of the data controller's dsw word that GenTermDataSource tests before it looks for another
// source.
constexpr int32 kDSWEnumSource = 0x400;

// A terminal whose record does not fit its heap object counts as unwired, so a bad reference gets
// the default and its ownerSig is not read.
bool Wired(OHeap heap, int32 term) {
  return kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec))) && kx::ObjRec<TerminalRec>(heap, term)->ownerSig != 0;
}

// The terminal's place: operand, displacement, type-map offset and type.
TypedLocation Where(OHeap heap, int32 term) {
  TypedLocation l{kOpDS, 0, 0, nullptr};
  l.operand = ObjSendGetDSOffset(heap, term, &l.disp);
  l.tmOffset = ObjSendGetDSTypeOffset(heap, term);
  l.td = TMGetTypeDesc(heap, ObjSendGetTypeID(heap, term));
  return l;
}

// Zero stands for a missing type, which fails the string and array tests of the callers instead of
// dereferencing null.
int32 CodeOf(const TypedLocation &l) { return l.td ? TDCode(TDStripNames(l.td)) : 0; }

// For a pointer-indirect operand the data space word at disp already holds the address, so it is
// loaded as a value; other places need their address computed.
void AddressInto(const TypedLocation &l, int32 reg) {
  if (genop::IsPtrInd(l.operand))
    EncMov(3, kOpDS, l.disp, OpReg(reg), 0);
  else
    GenLoadAddress(l.operand, l.disp, OpReg(reg));
}

// The object a move into the terminal reports its errors for.
int32 ErrorObjectOf(OHeap heap, int32 term) {
  // The sign keeps the two terminal classes apart: a dco of 12 is reported as 12 for a
  // kClassTerminal and as -12 for a kClassFPTerminal. Objects of other classes are reported as
  // themselves.
  switch (OHeapObjClass(heap, term)) {
    case kClassTerminal: return kx::ObjRec<TerminalRec>(heap, term)->dco;
    case kClassFPTerminal: return -kx::ObjRec<TerminalRec>(heap, term)->dco;
    default: return term;
  }
}

}  // namespace

namespace {
// The __LINE__ here is the same for each caller, so the text in `what` is what tells the failures
// apart.
bool ArgsOK(bool ok, const char *what) { return GenCheck(ok, "gen80386", __LINE__, what); }
}  // namespace

// The list is a count word at listOffset followed by that many terminal words. The result is the
// number of bytes pushed, which is 0 for an empty list as well as for a failure. ESI is
// overwritten.
int32 GenPushNodeArgs(OHeap heap, int32 node, int32 listOffset, const ExtCallArg *operands) {
  if (GenState().errors) return 0;
  if (!ArgsOK(heap && listOffset >= 0 && kx::ObjBodyFits(heap, node, listOffset + 4),
             "a node's argument list outside its object"))
    return 0;
  const int32 n = kx::OHeapWord(heap, node + listOffset);
  // The bound of 256 is tested before 4 * n is formed, so a wild count cannot overflow the size.
  // With n = 3 the object must reach listOffset + 16.
  if (!ArgsOK(n >= 0 && n <= 256 && kx::ObjBodyFits(heap, node, listOffset + 4 + 4 * n),
             "a node's argument list outside its object"))
    return 0;
  // Every terminal's place and type first: a failure pushes nothing.
  std::vector<TypedLocation> where(size_t(n), TypedLocation{kOpDS, 0, 0, nullptr});
  for (int32 i = 0; i < n; ++i) {
    const int32 term = kx::OHeapWord(heap, node + listOffset + 4 + 4 * i);
    TypedLocation &l = where[size_t(i)];
    if (!ArgsOK(kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec))), "a node argument that is no terminal"))
      return 0;
    const TypeID id = ObjSendGetTypeID(heap, term);
    l.td = id ? TMGetTypeDesc(heap, id) : nullptr;
    if (!ArgsOK(l.td != nullptr, "a node argument without a type")) return 0;
    // Operands given by the caller replace the terminals' places, but the types still come from
    // the terminals, so `operands` must have n entries in list order.
    if (operands) {
      l.operand = operands[i].operand;
      l.disp = operands[i].disp;
    } else {
      l.operand = ObjSendGetDSOffset(heap, term, &l.disp);
    }
  }
  // Pushed last to first, which leaves the first argument at the lowest address.
  for (int32 i = n - 1; i >= 0; --i) {
    const TypedLocation &l = where[size_t(i)];
    const int32 c = CodeOf(l);
    // Strings and arrays pass the four-byte word stored in the terminal; other types pass the
    // address of their data.
    if ((c >= kTDString && c <= kTDByteStr) || c == kTDByteStr37 || c == kTDArray)
      GenMove(3, l.operand, l.disp, OpReg(kESI), 0);
    else
      GenAddressOf(l.operand, l.disp, kESI);
    EncPush(3, OpReg(kESI), 0);
  }
  return GenState().errors ? 0 : 4 * n;
}

// The terminal's own type code describes the source and `type` what the register is to hold. The
// last parameter is ignored.
void GenLoadTerm(OHeap heap, int32 term, int32 type, int32 reg, int32) {
  const TypedLocation l = Where(heap, term);
  genDRLoad(type, CodeOf(l), l.operand, l.disp, reg);
}

// Moves the four-byte word of a string or array terminal; another type is a compiler error and
// emits no move.
void genARLdVal(OHeap heap, int32 term, Opnd dst, int32 dstDisp) {
  const TypedLocation l = Where(heap, term);
  const int32 c = CodeOf(l);
  if (!((c >= kTDString && c <= kTDByteStr) || c == kTDByteStr37 || c == kTDArray)) {
    GenCompilerError("genARLdVal bad type: tc=0x%lx", long(c));
    return;
  }
  GenMove(3, l.operand, l.disp, dst, dstDisp);
}

void GenTermAddress(OHeap heap, int32 term, int32 reg, int32) { AddressInto(Where(heap, term), reg); }

// The terminal's type is not consulted: `type` alone describes the stored value, so it must agree
// with the terminal.
void GenStoreTerm(OHeap heap, int32 term, int32 type, int32 reg, int32) {
  const TypedLocation l = Where(heap, term);
  GenStoreReg(reg, 0, type, l.operand, l.disp);
}

void GenLoadInput(OHeap heap, int32 term, int32 type, int32 reg, int32 flags) {
  if (Wired(heap, term))
    GenLoadTerm(heap, term, type, reg, flags);
  else
    GenClear(3, OpReg(reg), 0);
}

// An unwired input yields address 0, which the generated code can test for.
void GenInputAddress(OHeap heap, int32 term, int32 reg, int32 flags) {
  if (Wired(heap, term))
    GenTermAddress(heap, term, reg, flags);
  else
    GenClear(3, OpReg(reg), 0);
}

// Emits no load here: an unwired input becomes an immediate operand whose value travels in *disp.
Opnd GenInputOperand(OHeap heap, int32 term, int32 *disp, int32 dflt) {
  if (!Wired(heap, term)) return GenSetDisp(disp, kOpImm, dflt);
  const TypedLocation l = Where(heap, term);
  return GenSetDisp(disp, l.operand, l.disp);
}

void GenLoadInputDefault(OHeap heap, int32 term, int32 type, int32 reg, int32 flags, int32 dflt) {
  if (Wired(heap, term))
    GenLoadTerm(heap, term, type, reg, flags);
  else if (dflt)
    EncMov(3, kOpImm, dflt, OpReg(reg), 0);
  else
    GenClear(3, OpReg(reg), 0);
}

// A wired byte is normalised to 0 or 1, so a stored 5 loads as 1. The default is loaded unchanged,
// so callers pass it already normalised.
void GenLoadBoolInput(OHeap heap, int32 term, int32 reg, int32 flags, int32 dflt) {
  if (!Wired(heap, term)) {
    EncMov(3, kOpImm, dflt, OpReg(reg), 0);
    return;
  }
  const TypedLocation l = Where(heap, term);
  const int32 zero = GenNewLabel();
  genDRLoad(3, kTDU8, l.operand, l.disp, reg);
  EncTest(3, OpReg(reg), 0, OpReg(reg), 0);
  // On this jump the register is already 0, the other valid result.
  EncJcc(kCcE, 1, zero);
  EncMov(3, kOpImm, 1, OpReg(reg), 0);
  GenDefineLabel(zero);
}

void GenOrFlagInput(OHeap heap, int32 term, Opnd dst, int32 dstDisp, int32 mask, int32 dflt) {
  if (!Wired(heap, term)) {
    // The default is decided while generating, so an unwired input costs either one OR or nothing.
    if (dflt) GenOr(3, kOpImm, mask, dst, dstDisp);
    return;
  }
  const TypedLocation l = Where(heap, term);
  const int32 off = GenNewLabel();
  EncPush(3, OpReg(kEAX), 0);
  genDRLoad(3, kTDU8, l.operand, l.disp, kEAX);
  EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
  // POP leaves the flags of the test alone. Restoring EAX and ESP before the jump also lets dst be
  // based on either register.
  EncPop(3, OpReg(kEAX), 0);
  EncJcc(kCcE, 1, off);
  GenOr(3, kOpImm, mask, dst, dstDisp);
  GenDefineLabel(off);
}

// Gives the first terminal on the signal's list when the data controller has the flag and an enum
// type; in the remaining cases the terminal stands for itself.
int32 GenTermDataSource(OHeap heap, int32 term) {
  if (!Wired(heap, term)) return term;
  OHeap dh = nullptr;
  int32 d = 0;
  GetTermDataController(heap, term, &dh, &d);
  if (!dh || !d || !(kx::ObjRec<DataControllerRec>(dh, d)->dsw & kDSWEnumSource)) return term;
  ConstTDPtr td = TMGetTypeDesc(dh, kx::ObjRec<DataControllerRec>(dh, d)->typeDesc);
  const int32 c = td ? TDCode(TDStripNames(td)) : 0;
  if (c < kTDEnum8 || c > kTDEnum32) return term;
  const int32 sig = kx::ObjRec<TerminalRec>(heap, term)->ownerSig;
  const int32 list = kx::OHeapWord(heap, sig + kSigTermList);
  // A missing or empty list gives 0, which falls back to the terminal below.
  const int32 source = list && ObjListCount(heap, list) > 0 ? ObjListEntry(heap, list, 0) : 0;
  return source ? source : term;
}

void GenMoveTermData(OHeap heap, int32 srcTerm, int32 dstTerm) {
  const TypedLocation s = Where(heap, srcTerm), d = Where(heap, dstTerm);
  // Errors are reported against the destination, whichever terminal the data comes from.
  GenMoveData(heap, ErrorObjectOf(heap, dstTerm), s.td, s.tmOffset, s.operand, s.disp, d.td, d.tmOffset, d.operand,
              d.disp);
}

void GenMoveToTerm(OHeap heap, ConstTDPtr srcTD, int32 srcTM, Opnd src, int32 srcDisp, int32 dstTerm) {
  const TypedLocation d = Where(heap, dstTerm);
  GenMoveData(heap, ErrorObjectOf(heap, dstTerm), srcTD, srcTM, src, srcDisp, d.td, d.tmOffset, d.operand, d.disp);
}
