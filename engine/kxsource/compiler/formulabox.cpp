// The Formula Box's typing and compile analysis: the node's PropType (the
// variables' types, the name check, the parse that learns the error and
// which outputs are assigned, the constant mark), the PropType of an input
// variable wired from a source, and the records of the variables in which
// an output takes over the storage of the input of the same name.
#include "kxformula.h"

#include <cstddef>
#include <string>

#include "clumpstate.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclump.h"
#include "kxdatatype.h"
#include "kxformularec.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

using kxtp::Bytes;
using kxtp::W;

namespace {

// Neither accessor tests the object's class here. Code that takes an id from a terminal or a
// message runs IsVar or ObjBodyFits on it first.
FormulaBoxDCORec *Var(OHeap heap, int32 dco) { return kx::ObjRec<FormulaBoxDCORec>(heap, dco); }
FormulaBoxRec *Box(OHeap heap, int32 node) { return kx::ObjRec<FormulaBoxRec>(heap, node); }

// The size test comes first, so a body too short for the record is rejected before its class is
// asked for.
bool IsVar(OHeap heap, int32 dco) {
  return kx::ObjBodyFits(heap, dco, int32(sizeof(FormulaBoxDCORec))) && OHeapObjClass(heap, dco) == kClassFormulaBoxDCO;
}

// The formula's float type named after the variable.
Bytes NamedFloat(const std::string &name) { return kxtp::Renamed(kxtp::Simple(FormulaFloatType()), name); }

// A type's code with name wrappers removed (0 for none).
int32 CodeOf(const Bytes &td) { return td.empty() ? 0 : TDCode(TDStripNames(td.data())); }

std::string NameString(OHeap heap, int32 dco) {
  const std::vector<uInt8> n = FormulaVariableName(heap, dco);
  return std::string(n.begin(), n.end());
}

// The terminal pass has to precede the parse: it resets the assignment flags of the variables, and
// the last loop reads what the parse has left in them.
int32 FormulaBoxPropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  if (!kx::ObjBodyFits(heap, node, int32(sizeof(FormulaBoxRec))))
    return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
  // The three flags are recomputed on each run, so an error from an earlier formula text does not
  // outlive its correction.
  Box(heap, node)->flags &= ~(kFBoxBroken | kFBoxUsesRand | kFBoxParseError);
  bool broken = false, constant = true;
  const bool checkOnly = kxtp::CheckOnly(heap);
  for (int32 term : kxtp::List(heap, W(heap, node, kNodeTermList))) {
    const int32 dco = W(heap, term, offsetof(TerminalRec, dco));
    if (!IsVar(heap, dco)) {
      // A terminal without a formula variable breaks the node, but the loop goes on so that the
      // remaining variables still get their flags reset.
      broken = true;
      continue;
    }
    const bool output = Var(heap, dco)->dco.flags & kFVarOutput;
    if (output && !checkOnly) {
      const Bytes now = kxtp::TypeOfDCO(heap, dco);
      const std::string name = NameString(heap, dco);
      // An output is retyped only when its code or name differs from the wanted one, so an
      // unchanged output causes no type change. A check-only run leaves the types alone.
      if (CodeOf(now) != FormulaFloatType() || kxtp::NameOf(now) != name) kxtp::SetDCOType(heap, dco, NamedFloat(name));
    }
    const int32 dir = TypePropTermDir(heap, term);
    if (!output) Var(heap, dco)->dco.flags &= ~kFVarInputAssigned;
    if (dir == 0) {
      broken = true;
    } else if (dir & 1) {
      // Each source starts out as unassigned. After the parse, an output that still carries the
      // mark breaks the node.
      Var(heap, dco)->dco.flags |= kFVarUnassigned;
    } else if (dir == 2 && !(Var(heap, dco)->dco.dsw & kFVarConstant)) {
      constant = false;
    }
  }
  if (FormulaCheckNames(heap, node)) broken = true;
  int32 offset = 0;
  const int32 code = FormulaParse(heap, node, &offset, FormulaNullEvent, nullptr);
  FormulaBoxRec *box = Box(heap, node);
  box->gErrCode = int16(code);
  // The short offset saturates: 40000 is stored as 32767 here, while errOfstLong keeps 40000.
  box->errOfst = int16(offset > 0x7FFF ? 0x7FFF : offset);
  box->errOfstLong = offset;
  // Codes above kFormulaUsesRand are errors. That code itself leaves the node runnable but still
  // clears the constant mark below, since a random result cannot be folded.
  if (code > kFormulaUsesRand) {
    box->flags |= kFBoxParseError;
    broken = true;
  }
  if (code) constant = false;
  if (code == kFormulaUsesRand) box->flags |= kFBoxUsesRand;
  for (int32 dco : FormulaVariables(heap, node)) {
    int16 &dsw = Var(heap, dco)->dco.dsw;
    // The mark is common to the whole node: if input a is constant and b is not, a, b and the
    // outputs all lose it.
    dsw = int16(constant ? dsw | kFVarConstant : dsw & ~kFVarConstant);
    if ((Var(heap, dco)->dco.flags & (kFVarOutput | kFVarUnassigned)) == (kFVarOutput | kFVarUnassigned)) broken = true;
  }
  if (broken) Box(heap, node)->flags |= kFBoxBroken;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// An input variable wired from a source controller.
int32 FormulaBoxDCOPropType(OHeap heap, int32 dco, ObjArg srcHeapArg, ObjArg srcArg) {
  OHeap src = srcHeapArg.Ptr<std::remove_pointer_t<OHeap>>();
  const int32 srcDCO = srcArg.Int();
  if (!IsVar(heap, dco)) return SetTermTypeFlags(heap, dco, 0x100);
  const bool checkOnly = kxtp::CheckOnly(heap);
  const Bytes from = kxtp::TypeOfDCO(src, srcDCO);
  int32 r = 0;
  const int32 code = CodeOf(from);
  // These ranges are tested before the unit test below, so a complex code with a unit gives 0x100
  // and not 0x800.
  if (from.empty() || !TDIsNumericCode(code) || (code >= kTDCF32 && code <= kTDCExt) ||
      (code >= kTDCF32Unit && code <= kTDCExtUnit)) {
    r = 0x100;
  } else if (code >= kTDF32Unit) {
    r = 0x800;
  } else if (!checkOnly && kxtp::SetDCOType(heap, dco, from) == kCmpFailed) {
    // A failed type change returns at once, without passing through SetTermTypeFlags.
    return kCmpFailed;
  }
  if (kx::ObjBodyFits(src, srcDCO, int32(sizeof(DataControllerRec))) && (kxtp::DSW(src, srcDCO) & kDSWConstant))
    r |= kCmpConstSource;
  // The type is read again because SetDCOType may just have replaced it. A variable that already
  // has the formula's float type needs no conversion.
  const Bytes now = kxtp::TypeOfDCO(heap, dco);
  if (CodeOf(now) == FormulaFloatType()) return SetTermTypeFlags(heap, dco, r & ~kCmpSecond);
  const int32 node = Var(heap, dco)->dco.owner;
  const std::vector<uInt8> name = FormulaVariableName(heap, dco);
  const int32 list = kx::ObjBodyFits(heap, node, int32(sizeof(FormulaBoxRec))) ? W(heap, node, kNodeTermList) : 0;
  if (FormulaFindVariable(name.data(), int32(name.size()), heap, list, 0)) {
    // The output of the same name is computed in this input's storage: the
    // input is converted where it enters the node.
    Var(heap, dco)->dco.dsw |= kFVarSharesOutput;
    r = (r | 0x10) & ~kCmpSecond;
    if (!checkOnly && !now.empty()) kxtp::SetDCOType(heap, dco, NamedFloat(kxtp::NameOf(now)));
  } else {
    // Without an output of the same name, the input keeps the source's type. An integer wired to x
    // stays an integer here, but is retyped to the formula's float when an output x exists.
    r |= kCmpSecond;
  }
  return SetTermTypeFlags(heap, dco, r);
}

// The terminal of a controller (its first).
int32 TermOf(OHeap heap, int32 dco) {
  const std::vector<int32> terms = kxtp::List(heap, Var(heap, dco)->dco.termList);
  return terms.empty() ? 0 : terms.front();
}

int32 FormulaBoxDCOCompInitBK(OHeap heap, int32 dco) {
  CompileContext *c = ActiveCompile();
  if (!c || !IsVar(heap, dco)) return 1;
  // This must be asked before the record is made, because MakeBookkeepRecMode also returns an
  // existing record, and the flags below are to be set only once.
  const bool fresh = DCOBookkeepRec(*c, heap, dco) == nullptr;
  BookkeepRec *r = MakeBookkeepRecMode(*c, heap, dco, CurrentInitBKMode());
  if (!r || !fresh) return 1;
  r->flags &= ~uInt32(kBKNotACopy | kBKWritesInput | kBKSharedRead);
  // In pass 0 of InplaceDecision, kBKNotACopy keeps such an input from being linked to its
  // source's buffer, even when it is the last reader.
  if (Var(heap, dco)->dco.dsw & kFVarSharesOutput) r->flags |= kBKWritesInput | kBKNotACopy;
  const bool output = Var(heap, dco)->dco.flags & kFVarOutput;
  const int32 node = Var(heap, dco)->dco.owner;
  const std::vector<uInt8> name = FormulaVariableName(heap, dco);
  const int32 list = kx::ObjBodyFits(heap, node, int32(sizeof(FormulaBoxRec))) ? W(heap, node, kNodeTermList) : 0;
  const int32 other = FormulaFindVariable(name.data(), int32(name.size()), heap, list, output ? 1 : 0);
  if (output && other) {
    // The output points at the input, so InplaceRoot started from the output walks on to the
    // input's record.
    r->inplaceHeap = heap;
    r->inplaceDCO = other;
    const int32 term = TermOf(heap, dco), otherTerm = TermOf(heap, other);
    // TermCompInitBK zeroes this word before it sends the message that leads here, so that call
    // does not wipe the link.
    if (term && otherTerm) kxtp::SetW(heap, term, kTermInPlace, otherTerm);
  }
  // The input's buffer is overwritten if an output shares it or if the formula assigns to the
  // input itself.
  if (!output && (other || (Var(heap, dco)->dco.flags & kFVarInputAssigned))) r->flags |= kBKWritesInput;
  return 1;
}

}  // namespace

void RegisterFormulaBoxTyping() {
  ObjSetMethod<kMsgPropType>(kClassFormulaBox, FormulaBoxPropType);
  ObjSetMethod<kMsgPropType>(kClassFormulaBoxDCO, FormulaBoxDCOPropType);
  ObjSetMethod<kMsgCompInitBK>(kClassFormulaBoxDCO, FormulaBoxDCOCompInitBK);
}
