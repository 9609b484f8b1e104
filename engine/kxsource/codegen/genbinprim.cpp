// The nodes that feed the binary operators: the binary primitives (group 2
// and Max & Min of group 3), the Compound Arithmetic node, and the Cast
// Unit node's conversion on the x87 model (kxgenbinop.h).
#include <vector>

#include "genopnd.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxgenbinop.h"
#include "kxgencopy.h"
#include "kxgenprims.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxprim.h"
#include "kxtypeprop.h"
#include "kxufp.h"
#include "kxunitlabels.h"

// Turns operator nodes into machine code by resolving terminals to typed locations, choosing an
// operation code and handing both to an emitter. GenBinaryPrim and CpdArithGenCode pass inputs
// first and results last to GenWalkData, with a callback for the element code, while
// CastUnitGenCode emits its own load, arithmetic and store. In the two node methods, a return of 1
// in pass 0 means the output is already constant and no code was emitted. The table below maps a
// primitive's number to its operation code.
const int16 BinopCodes[29] = {0x22, 0x28, 0x23, 0x20, 0x26, 0x8F, 0x90, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                              0x48, 0x8E, 0x49, 0x4A, 0x4B, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x56, 0x57, 0x58};

namespace {

bool Check(bool ok, int32 line, const char *what) { return GenCheck(ok, "genbinop", line, what); }
int32 Word(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }

// Compare aggregates: a comparison node that treats whole arrays and
// clusters as single values.
constexpr int32 kNodeCompareAggregates = 0x80000;

}  // namespace

int32 GenBinaryPrim(OHeap heap, int32 node, int32 number, int32 pass) {
  // The number indexes BinopCodes directly, so the range must be checked before the table is read.
  if (!Check(number >= 0 && number <= kBinopMaxMinNumber, 40, "a binary primitive number outside the table")) return 0;
  const std::vector<PrimTerm> terms = PrimTerms(heap, node);
  auto wired = [&](int32 slot) { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].wired; };
  int32 code = BinopCodes[number];
  // Terminal roles by slot: x, y, the result and a second result.
  int32 xs = 2, ys = 1, r0 = 0, r1 = -1;
  // Both operand roles point at slot 1, so the later code can still treat the node as having two
  // typed inputs.
  if (number == 27) {
    // Convert Unit has one input: its unit comes with the node.
    xs = 1, ys = 1;
  } else if (number == 19 || number == kBinopMaxMinNumber) {
    xs = 3, ys = 2;
    const bool quot = number == 19;
    // With both outputs wired, slot 1 becomes the first result and slot 0 the second. Slot 1 alone
    // selects Rem or Min. Otherwise slot 0 with Quot or Max is assumed, and the test of r0 below
    // ends the work if that slot is unwired too.
    if (wired(0) && wired(1)) {
      code = quot ? kBopQuotRem : kBopMaxMin, r0 = 1, r1 = 0;
    } else if (wired(1)) {
      code = quot ? kBopRem : kBopMin, r0 = 1;
    } else {
      code = quot ? kBopQuot : kBopMax, r0 = 0;
    }
  }
  if (!wired(r0)) return 0;
  const int32 skip = GenPrimSkips(heap, terms, {r0}, pass);
  if (skip >= 0) return skip;
  TypedLocation locs[4] = {PrimSlotLocation(heap, terms, xs), PrimSlotLocation(heap, terms, ys),
                           PrimSlotLocation(heap, terms, r0), PrimSlotLocation(heap, terms, r1)};
  // The fourth location counts only when there is a second result; with r1 at -1 it is neither
  // checked nor walked.
  const int32 results = r1 >= 0 ? 2 : 1;
  for (int32 i = 0; i < 2 + results; ++i)
    if (!Check(locs[i].td != nullptr, 70, "a binary primitive without a typed terminal")) return 0;
  // A unit conversion whose result shares its input's storage has nothing
  // to copy.
  if (number == 27 && kx::ObjRec<ParameterRec>(heap, terms[size_t(r0)].dco)->ip) return 0;
  // The range test relies on the comparison codes from kBopEQ to kBopLT being contiguous. The
  // answer for the whole aggregate is a single value in EAX, stored once, so the element walk is
  // bypassed.
  if ((kx::ObjRec<FunctionRec>(heap, node)->flags & kNodeCompareAggregates) && code >= kBopEQ && code <= kBopLT) {
    GenAggregateCompare(heap, node, code, locs[0], locs[1]);
    GenStoreReg(kEAX, 0, 1, locs[2].operand, locs[2].disp);
    return 0;
  }
  const int32 rt = genop::NumCode(TDCode(locs[2].td));
  // Judged by the first result's type: an integer quotient or remainder passes 1 as the last walk
  // argument, while a floating one passes 3 like the other operators.
  const bool intDivision = genop::IsIntType(rt) && code >= kBopQuotRem && code <= kBopRem;
  GenWalkData(GenBinopElement, code, heap, node, 2, results, locs, intDivision ? 1 : 3);
  return 0;
}

int32 CpdArithGenCode(OHeap heap, int32 node, int32 pass) {
  const int32 list = Word(heap, node, kGrowRowList), out = Word(heap, node, kGrowOutput);
  if (!Check(out && kx::ObjBodyFits(heap, out, int32(sizeof(DataControllerRec))), 90, "a compound node without an output"))
    return 0;
  if (pass == 0 && DCOIsConstant(heap, out)) return 1;
  // A missing or invalid list counts as zero inputs, which the check after the loop rejects.
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  std::vector<TypedLocation> locs;
  std::vector<uInt8> invert;
  // Runs one step past the inputs so that the output comes last in both vectors: three inputs give
  // four locations and four invert flags.
  for (int32 i = 0; i <= n; ++i) {
    const int32 d = i < n ? ObjListEntry(heap, list, i) : out;
    TypedLocation l = GenDCOLocation(heap, d);
    if (!Check(l.td != nullptr, 100, "a compound node controller without a type")) return 0;
    l.td = TDStripNames(l.td);
    locs.push_back(l);
    invert.push_back((kx::ObjRec<DataControllerRec>(heap, d)->flags & kCpdArithInvert) ? 1 : 0);
  }
  if (!Check(n >= 1, 106, "a compound node without inputs")) return 0;
  // Must come before the walk, because GenWalkData is given neither the mode nor the invert flags.
  SetCompoundArith(kx::OHeapWord(heap, node) & kCpdArithModeMask, invert);
  GenWalkData(GenCompoundArith, 0, heap, node, n, 1, locs.data(), 3);
  return 0;
}

int32 CastUnitGenCode(OHeap heap, int32 node, int32 pass) {
  const int32 terms = Word(heap, node, kNodeTermList);
  if (!terms || !ObjListIsValid(heap, terms) || ObjListCount(heap, terms) < 2) return 0;
  const int32 inTerm = ObjListEntry(heap, terms, 0), outTerm = ObjListEntry(heap, terms, 1);
  const auto *ot = kx::ObjRec<TerminalRec>(heap, outTerm);
  if (!ot->ownerSig) return 0;
  if (pass == 0 && DCOIsConstant(heap, ot->dco)) return 1;
  // The starting values mean no conversion: an offset of 0 and a factor of 1 emit no arithmetic
  // below.
  float64 offset = 0, factor = 1;
  ParseUnitLabel(heap, Word(heap, node, kCastUnitLabel), 0, &offset, &factor, nullptr, nullptr);
  TypedLocation in = GenDCOLocation(heap, kx::ObjRec<TerminalRec>(heap, inTerm)->dco);
  const TypedLocation outLoc = GenDCOLocation(heap, ot->dco);
  if (!Check(in.td && outLoc.td, 130, "a unit cast without types")) return 0;
  const int32 type = genop::NumCode(TDCode(TDStripNames(outLoc.td)));
  if (!Check(genop::IsNumeric(type), 132, "a unit cast of data that is not a number")) return 0;
  const bool complex = genop::IsComplexType(type);
  // The model holds a floating value: integers convert in extended.
  const int32 modelType = complex ? type : genop::IsFloatType(type) ? type : 11;
  // The constants are loaded in the type of one component, which for complex data is the type code
  // less 3.
  const int32 part = complex ? type - 3 : modelType;
  // The output normally shares the input's storage; loading the input keeps
  // a copy correct when it does not.
  UfpLoadOp(0, TDCode(TDStripNames(in.td)), in.operand, in.disp, modelType);
  auto scale = [&](int32 op) {
    UfpImmediate(part, 10, &factor);
    // A complex value has two parts, and one loaded factor serves both, so only the second
    // operation passes 1 as its last argument.
    if (complex) {
      UfpBinop(op, 0, 1, 0);
      UfpBinop(op, 0, 2, 1);
    } else {
      UfpBinop(op, 0, 1, 1);
    }
  };
  // Unlike the factor, the offset takes part in one operation even when the value is complex.
  auto shift = [&](int32 op) {
    UfpImmediate(part, 10, &offset);
    UfpBinop(op, 0, 1, 1);
  };
  // The inverse undoes the steps in reverse order. With offset 10 and factor 2, 5 becomes (5 + 10)
  // * 2 = 30, and the inverse gives 30 / 2 - 10 = 5.
  if (!(kx::OHeapWord(heap, node) & kCastUnitInverse)) {
    if (offset != 0) shift(kBopAdd);
    if (factor != 1) scale(kBopMul);
  } else {
    if (factor != 1) scale(kBopDivide);
    if (offset != 0) shift(kBopSub);
  }
  // Stores in the output's own type, so an integer worked on in extended is converted back only
  // here.
  UfpStore(type, outLoc.operand, outLoc.disp, 1);
  return 0;
}

namespace {
int32 CpdArithMethod(OHeap heap, int32 node, ObjArg pass, ObjArg, ObjArg) { return CpdArithGenCode(heap, node, pass.Int()); }
int32 CastUnitMethod(OHeap heap, int32 node, ObjArg pass, ObjArg, ObjArg) { return CastUnitGenCode(heap, node, pass.Int()); }
}  // namespace

// Until this has run, kMsgGenCode does not reach the two methods above. GenBinaryPrim is not
// registered here.
void RegisterOperatorNodeCode() {
  ObjSetMethod<kMsgGenCode>(kClassCompoundArithmeticNode, CpdArithMethod);
  ObjSetMethod<kMsgGenCode>(kClassCastUnit, CastUnitMethod);
}
