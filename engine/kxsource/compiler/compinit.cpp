// Compile analysis of the nodes before their diagram is scheduled: records
// for the terminals' controllers and the in-place links of the nodes whose
// outputs reuse an input (kxclump.h).
#include "kxclump.h"

#include <cstddef>
#include <vector>

#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxdatatype.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

#include "clumpstate.h"

using kxtp::H;
using kxtp::List;
using kxtp::W;

namespace {

void InitBKOnTerms(OHeap heap, int32 node) {
  for (int32 t : NodeTerms(heap, node)) ObjSendCompInitBK(heap, t);
}

BookkeepRec *RecOfTerm(CompileContext &c, OHeap heap, int32 term, OHeap *dh, int32 *dco) {
  *dh = nullptr;
  *dco = 0;
  GetTermDataController(heap, term, dh, dco);
  return *dh && *dco ? DCOBookkeepRec(c, *dh, *dco) : nullptr;
}

int32 PlainCompInitTerms(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  InitBKOnTerms(heap, node);
  return 0;
}

// A primitive: its parameters' lending flags and in-place partners.
int32 FunctionCompInitTerms(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  InitBKOnTerms(heap, node);
  CompileContext *c = ActiveCompile();
  if (!c) return 0;
  const std::vector<int32> terms = NodeTerms(heap, node);
  std::vector<BookkeepRec *> recs(terms.size(), nullptr);
  for (size_t i = 0; i < terms.size(); ++i) {
    OHeap dh = nullptr;
    int32 dco = 0;
    BookkeepRec *r = recs[i] = RecOfTerm(*c, heap, terms[i], &dh, &dco);
    if (!r) continue;
    const int32 flags = W(dh, dco, 0);
    if (flags & kDCOLends) {
      r->flags |= (flags & 0x40000) ? 0xA000u : uInt32(kBKWritesInput);
      if (H(dh, dco, offsetof(DataControllerRec, dsw)) & kDSWCoerce) r->flags |= kBKNotACopy;
    } else if (flags & 0x20000) {
      r->flags |= kBKNeverInPlace;
    }
    if (!kxtp::Is(dh, dco, kClassParameter)) continue;
    const int32 ip = kx::ObjRec<ParameterRec>(dh, dco)->ip;
    if (!ip) continue;
    // A partner outside the node's terminals is a damaged node: no link.
    if (!COMP_CHECK(*c, ip <= int32(terms.size()) && ip - 1 != int32(i))) continue;
    OHeap ph = nullptr;
    int32 pdco = 0;
    GetTermDataController(heap, terms[size_t(ip - 1)], &ph, &pdco);
    if (!pdco) continue;
    kxtp::SetW(heap, terms[i], kTermInPlace, terms[size_t(ip - 1)]);
    r->inplaceHeap = ph;
    r->inplaceDCO = pdco;
  }
  // A terminal that writes its input makes the node's other reads of the
  // same wire shared reads.
  for (size_t i = 0; i < terms.size(); ++i) {
    if (!recs[i] || !(recs[i]->flags & kBKWritesInput)) continue;
    const int32 wire = W(heap, terms[i], offsetof(TerminalRec, ownerSig));
    if (!wire) continue;
    for (size_t j = 0; j < terms.size(); ++j)
      if (j != i && recs[j] && W(heap, terms[j], offsetof(TerminalRec, ownerSig)) == wire &&
          !(recs[j]->flags & kBKWritesInput))
        recs[j]->flags |= kBKSharedRead;
  }
  return 0;
}

bool Wired(OHeap heap, int32 term) { return term && W(heap, term, offsetof(TerminalRec, ownerSig)) != 0; }

// The break bit a structure sets for itself: a loop may run long, so its
// node ends a clump (a While Loop only when its condition is wired: one
// that is not runs once); a sequence of several frames too. A subroutine
// VI never breaks.
int32 StructureOwnBreak(OHeap heap, int32 node, size_t diagrams) {
  CompileContext *c = ActiveCompile();
  if (c && c->vi && (Rec(c->vi)->flags & kVIFlagSubroutine)) return 0;
  if (kxtp::Is(heap, node, kClassForLoop)) return kNodeBreakLoop;
  if (kxtp::Is(heap, node, kClassWhileLoop)) {
    const int32 end = W(heap, node, kLoopEndDCO);
    const std::vector<int32> terms =
        end ? List(heap, W(heap, end, offsetof(DataControllerRec, termList))) : std::vector<int32>{};
    return !terms.empty() && Wired(heap, terms[0]) ? kNodeBreakLoop : 0;
  }
  if (kxtp::Is(heap, node, kClassSequence)) return diagrams > 1 ? kNodeBreakLoop : 0;
  return 0;
}

// Structures: their terminals' records, then each of their diagrams
// scheduled completely (loops with 1); the structure takes its diagrams'
// break bits and its own.
int32 StructureCompInitTerms(OHeap heap, int32 node, ObjArg arg, ObjArg, ObjArg) {
  InitBKOnTerms(heap, node);
  const bool loop = kxtp::Is(heap, node, kClassForLoop) || kxtp::Is(heap, node, kClassWhileLoop);
  std::vector<int32> diagrams;
  for (int32 diagram : List(heap, W(heap, node, kStructDiagramList)))
    if (kxtp::Is(heap, diagram, kClassDiagram)) diagrams.push_back(diagram);
  int32 d = 0;
  for (int32 diagram : diagrams) {
    ScheduleDiagram(heap, diagram, loop ? 1 : arg.Int());
    d |= W(heap, diagram, 0) & kNodeBreakMask;
  }
  d |= StructureOwnBreak(heap, node, diagrams.size());
  // A shift register without an initial value keeps its value from one
  // call to the next: neither side's buffer is ever handed to a writer.
  if (CompileContext *c = ActiveCompile(); c && loop)
    for (int32 right : List(heap, W(heap, node, kLoopSRList))) {
      const std::vector<int32> left = List(heap, W(heap, right, kSRLinks));
      if (left.size() != 1) continue;
      const std::vector<int32> lt = List(heap, W(heap, left[0], offsetof(DataControllerRec, termList)));
      if (lt.size() < 2 || Wired(heap, lt[1])) continue;
      for (int32 sr : {right, left[0]})
        if (BookkeepRec *r = DCOBookkeepRec(*c, heap, sr)) r->flags |= kBKNeverInPlace;
    }
  kxtp::SetW(heap, node, 0, (W(heap, node, 0) & ~kNodeBreakMask) | d);
  return 0;
}

// A sub-VI call: the callee's connector modification words say which
// outputs reuse which inputs and which inputs the callee writes. The words
// come from a VI file: a link outside the node's terminals is ignored and
// the caller is marked "Bad SubVI link".
int32 SubVICompInitTerms(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  InitBKOnTerms(heap, node);
  CompileContext *c = ActiveCompile();
  CompilerNeighbours &n = CompilerHooks();
  if (!c || !n.subVIConnMods || (W(heap, node, 0) & 0x4000000)) return 0;
  const std::vector<int32> terms = NodeTerms(heap, node);
  std::vector<int16> mods(terms.size(), 0);
  const int32 count = n.subVIConnMods(heap, node, mods.data(), int32(mods.size()));
  if (count < 0) return 0;
  bool bad = count != int32(terms.size());
  for (size_t i = 0; i < terms.size() && int32(i) < count; ++i) {
    OHeap dh = nullptr;
    int32 dco = 0;
    BookkeepRec *r = RecOfTerm(*c, heap, terms[i], &dh, &dco);
    if (!r) continue;
    const int32 m = mods[i];
    if (m & 0x400) {
      const int32 to = m & 0xFF;
      if ((m & 0x80) || to >= int32(terms.size()) || to == int32(i)) {
        bad = true;
      } else {
        OHeap ph = nullptr;
        int32 pdco = 0;
        GetTermDataController(heap, terms[size_t(to)], &ph, &pdco);
        if (pdco) {
          r->inplaceHeap = ph;
          r->inplaceDCO = pdco;
          kxtp::SetW(heap, terms[i], kTermInPlace, terms[size_t(to)]);
        }
      }
    }
    const int16 dsw = H(dh, dco, offsetof(DataControllerRec, dsw));
    if ((m & 0x200) || (dsw & kDSWCoerce)) {
      r->flags |= kBKWritesInput;
      if (m & 0x200) {
        const TypeID id = W(dh, dco, offsetof(DataControllerRec, typeDesc));
        ConstTDPtr td = id > 0 ? TMGetTypeDescAt(dh, id, 0) : nullptr;
        const int32 code = td ? TDCode(td) : 0;
        if (code == 0x40 || code == 0x4F) r->flags |= kBKCarryToSource;
      }
      if (dsw & kDSWCoerce) r->flags |= 0x2100;
    }
  }
  if (bad) {
    if (InstrHandle vi = c->vi) Rec(vi)->flags |= kVIFlagBadSubVILink;
  }
  return 0;
}

// The controller behind a node's terminal i (0 when there is none).
int32 DCOAtTerm(OHeap heap, const std::vector<int32> &terms, size_t i) {
  OHeap dh = nullptr;
  int32 dco = 0;
  if (i < terms.size()) GetTermDataController(heap, terms[i], &dh, &dco);
  return dh == heap ? dco : 0;
}

// The terminal through which a node reaches the controller.
int32 TermOfDCO(OHeap heap, const std::vector<int32> &terms, int32 dco) {
  for (size_t i = 0; i < terms.size(); ++i)
    if (DCOAtTerm(heap, terms, i) == dco) return terms[i];
  return 0;
}

// An output that reuses an input's buffer: the output's record links to
// the input, the output's terminal to the input's terminal.
void LinkOutputToInput(CompileContext &c, OHeap heap, const std::vector<int32> &terms, int32 out, int32 in) {
  BookkeepRec *r = out && in && out != in ? DCOBookkeepRec(c, heap, out) : nullptr;
  const int32 outTerm = TermOfDCO(heap, terms, out), inTerm = TermOfDCO(heap, terms, in);
  if (!r || !outTerm || !inTerm) return;
  r->inplaceHeap = heap;
  r->inplaceDCO = in;
  kxtp::SetW(heap, outTerm, kTermInPlace, inTerm);
}

int32 FirstOutputDCO(OHeap heap, const std::vector<int32> &terms) {
  for (size_t i = 0; i < terms.size(); ++i)
    if (const int32 d = DCOAtTerm(heap, terms, i); d && (W(heap, d, 0) & kDCOOutput)) return d;
  return 0;
}

// Cast Unit: the output is the input with another unit, in its buffer.
int32 CastUnitCompInitTerms(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  CompileContext *c = ActiveCompile();
  const std::vector<int32> terms = NodeTerms(heap, node);
  if (terms.size() < 2) return 0;
  ObjSendCompInitBK(heap, terms[0]);
  ObjSendCompInitBK(heap, terms[1]);
  const int32 in = DCOAtTerm(heap, terms, 0), out = DCOAtTerm(heap, terms, 1);
  if (!c || !in || !out || in == out) return 0;
  if (BookkeepRec *r = DCOBookkeepRec(*c, heap, in)) r->flags |= kBKWritesInput;
  LinkOutputToInput(*c, heap, terms, out, in);
  return 0;
}

// Call By Reference: the callee may write every parameter input.
int32 CallByRefCompInitTerms(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  InitBKOnTerms(heap, node);
  CompileContext *c = ActiveCompile();
  if (!c) return 0;
  const std::vector<int32> terms = NodeTerms(heap, node);
  for (size_t i = 4; i < terms.size(); ++i) {
    const int32 d = DCOAtTerm(heap, terms, i);
    BookkeepRec *r = d && !(W(heap, d, 0) & kDCOOutput) ? DCOBookkeepRec(*c, heap, d) : nullptr;
    if (!r) continue;
    r->flags |= kBKWritesInput;
    if (H(heap, d, offsetof(DataControllerRec, dsw)) & kDSWCoerce) r->flags |= 0x2100;
  }
  return 0;
}

// Replace Array Element: the output array is the input array, written.
int32 ReplaceEltCompInitTerms(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  InitBKOnTerms(heap, node);
  CompileContext *c = ActiveCompile();
  if (!c) return 0;
  const std::vector<int32> terms = NodeTerms(heap, node);
  const int32 in = W(heap, node, kArrayNodeInput), out = FirstOutputDCO(heap, terms);
  if (!in || !TermOfDCO(heap, terms, in)) return 0;
  BookkeepRec *r = DCOBookkeepRec(*c, heap, in);
  if (!r) return 0;
  if (H(heap, in, offsetof(DataControllerRec, dsw)) & kDSWCoerce) r->flags |= kBKNotACopy;
  // The element is written into the output: only an input that is itself
  // written (its own buffer or one handed over) may be that output. An
  // input read in place of its source would put the element into a buffer
  // that other readers still read.
  if (r->flags & kBKWritesInput) LinkOutputToInput(*c, heap, terms, out, in);
  return 0;
}

// Array Subset: with flag 0x10000 the subset is taken in the input's buffer.
int32 ArraySubsetCompInitTerms(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  CompileContext *c = ActiveCompile();
  const int32 nf = W(heap, node, 0);
  if (c && !COMP_CHECK(*c, (nf & 0x30000) != 0x30000)) return 0;
  InitBKOnTerms(heap, node);
  if (!c || !(nf & 0x10000)) return 0;
  const std::vector<int32> terms = NodeTerms(heap, node);
  const int32 in = W(heap, node, kArrayNodeInput);
  if (TermOfDCO(heap, terms, in)) LinkOutputToInput(*c, heap, terms, FirstOutputDCO(heap, terms), in);
  return 0;
}

// Index Array: with flags 0x60000 (of 0x70000) the element is taken out
// of the input array's buffer, which is written.
int32 IndexArrayCompInitTerms(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  CompileContext *c = ActiveCompile();
  const int32 nf = W(heap, node, 0);
  if (c && !COMP_CHECK(*c, (nf & 0xC0000) != 0xC0000)) return 0;
  InitBKOnTerms(heap, node);
  if (!c || (nf & 0x70000) != 0x60000) return 0;
  const std::vector<int32> terms = NodeTerms(heap, node);
  const int32 in = W(heap, node, kArrayNodeInput);
  if (!TermOfDCO(heap, terms, in)) return 0;
  if (BookkeepRec *r = DCOBookkeepRec(*c, heap, in)) r->flags |= kBKWritesInput;
  LinkOutputToInput(*c, heap, terms, FirstOutputDCO(heap, terms), in);
  return 0;
}

// Until the structures' own pairing rules land, a structure refuses every
// in-place pairing across its boundary: its tunnels copy. The inner side
// of a loop's indexing output is no copy's destination: the loop reads
// the value from the wire's source at the end of each iteration, and the
// inner side has no datum of its own to copy into; it keeps its pairing.
int32 StructureCompKind(OHeap heap, int32 node, ObjArg, ObjArg sink, ObjArg) {
  if (!kxtp::Is(heap, node, kClassForLoop) && !kxtp::Is(heap, node, kClassWhileLoop)) return 0;
  OHeap dh = nullptr;
  int32 dco = 0;
  GetTermDataController(heap, sink.Int(), &dh, &dco);
  return dh == heap && kxtp::Is(heap, dco, kClassInnerLoopTunnel) && (W(heap, dco, 0) & kDCOOutput) ? 1 : 0;
}

}  // namespace

SelectTunnelChoice AssignSelectTunnels(int32 nCases, int32 nInputs, const std::vector<std::vector<int32>> &links) {
  const int32 nOutputs = int32(links.size());
  SelectTunnelChoice out{std::vector<int32>(size_t(nOutputs), -1), std::vector<bool>(size_t(nOutputs), false)};
  if (nOutputs == 0 || nInputs <= 0) return out;
  // Cells: 0x100000 per case in place (cases below 2048), plus an earlier
  // case's weight w - j so that ties go to the outputs reused in the first
  // cases.
  const int32 w = nCases < 1024 ? nCases : 1024;
  std::vector<int32> cell(size_t(nInputs) * size_t(nOutputs), 0);
  auto at = [&](int32 i, int32 o) -> int32 & { return cell[size_t(i) * size_t(nOutputs) + size_t(o)]; };
  for (int32 o = 0; o < nOutputs; ++o)
    for (int32 j = 0; j < int32(links[size_t(o)].size()); ++j) {
      const int32 i = links[size_t(o)][size_t(j)];
      if (i < 0 || i >= nInputs) continue;
      if (j < 2048) at(i, o) += 0x100000;
      if (j <= w) at(i, o) += w - j;
    }
  for (;;) {
    int32 bi = -1, bo = -1, best = 0;
    for (int32 i = 0; i < nInputs; ++i)
      for (int32 o = 0; o < nOutputs; ++o)
        if (at(i, o) > best) best = at(i, o), bi = i, bo = o;
    if (best <= 0) break;
    at(bi, bo) = -1;
    for (int32 i = 0; i < nInputs; ++i)
      if (i != bi && at(i, bo) > 0) at(i, bo) = 0;
    for (int32 o = 0; o < nOutputs; ++o) {
      if (o == bo || at(bi, o) <= 0) continue;
      at(bi, o) = at(bi, o) == best && ((best >> 20) & 0x7FF) >= nCases ? -1 : 0;
    }
  }
  for (int32 o = 0; o < nOutputs; ++o) {
    for (int32 i = 0; i < nInputs && out.input[size_t(o)] < 0; ++i)
      if (at(i, o) == -1) out.input[size_t(o)] = i;
    const int32 chosen = out.input[size_t(o)];
    if (chosen < 0) continue;
    bool all = int32(links[size_t(o)].size()) >= nCases;
    for (int32 i : links[size_t(o)]) all = all && i == chosen;
    out.modified[size_t(o)] = !all;
  }
  return out;
}

bool ListMove(OHeap heap, int32 list, int32 from, int32 to) {
  if (!heap || !list || !ObjListIsValid(heap, list)) return true;
  const int32 n = ObjListCount(heap, list);
  if (from < 0 || from >= n || to < 0 || to >= n) return true;
  auto at = [&](int32 i) -> int32 & { return kx::OHeapWord(heap, list + 4 + 4 * i); };
  const int32 moved = at(from);
  if (from < to)
    for (int32 i = from; i < to; ++i) at(i) = at(i + 1);
  else
    for (int32 i = from; i > to; --i) at(i) = at(i - 1);
  at(to) = moved;
  return false;
}

bool TypesMatch(ConstTDPtr a, ConstTDPtr b) {
  if (!a || !b) return false;
  if (const int32 r = TDCompare(a, b); r >= 0 && (r & 0x1718) == 0) return true;
  ConstTDPtr sa = TDStripNames(a), sb = TDStripNames(b);
  if (!sa || !sb) return false;
  auto bytes = [](ConstTDPtr t) {
    const int32 code = TDCode(t);
    if ((code != kTDArray && code != kTDArrayView) || TDCount(t) != 1) return false;
    ConstTDPtr e = TDArrayElem(t);
    return e && TDCode(TDStripNames(e)) == kTDU8;
  };
  auto text = [](ConstTDPtr t) { return TDCode(t) == kTDString || TDCode(t) == 0x3F; };
  if ((bytes(sa) && text(sb)) || (text(sa) && bytes(sb))) return true;
  if (TDCode(sa) != kTDCluster || TDCode(sb) != kTDCluster || TDCount(sa) != TDCount(sb)) return false;
  for (int32 i = 0; i < TDCount(sa); ++i)
    if (!TypesMatch(TDElem(sa, i), TDElem(sb, i))) return false;
  return true;
}

bool ClusterContainsType(ConstTDPtr element, ConstTDPtr cluster) {
  ConstTDPtr c = cluster ? TDStripNames(cluster) : nullptr;
  if (!element || !c || TDCode(c) != kTDCluster) return false;
  for (int32 i = 0; i < TDCount(c); ++i)
    if (TypesMatch(element, TDElem(c, i))) return true;
  return false;
}

void RegisterCompInitMethods() {
  ObjSetMethod<kSlotCompInitTerms>(kClassStandardNode, PlainCompInitTerms);
  ObjSetMethod<kSlotCompInitTerms>(kClassFunction, FunctionCompInitTerms);
  ObjSetMethod<kSlotCompInitTerms>(kClassSubVI, SubVICompInitTerms);
  ObjSetMethod<kSlotCompInitTerms>(kClassCastUnit, CastUnitCompInitTerms);
  ObjSetMethod<kSlotCompInitTerms>(kClassCallByReferenceNode, CallByRefCompInitTerms);
  ObjSetMethod<kSlotCompInitTerms>(kClassReplaceArrayElement, ReplaceEltCompInitTerms);
  ObjSetMethod<kSlotCompInitTerms>(kClassArraySubset, ArraySubsetCompInitTerms);
  ObjSetMethod<kSlotCompInitTerms>(kClassIndexArray, IndexArrayCompInitTerms);
  for (int32 cls : {kClassStructureNode, kClassForLoop, kClassWhileLoop, kClassSequence, kClassSelect}) {
    ObjSetMethod<kSlotCompInitTerms>(cls, StructureCompInitTerms);
    ObjSetMethod<kMsgCompKind>(cls, StructureCompKind);
  }
}
