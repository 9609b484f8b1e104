// The conversion's edits of diagrams and panels, recorded in order, with the
// part of each that the node and terminal records hold made at once.
#include "kxdiagedit.h"

#include <algorithm>
#include <cstring>

#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxprim.h"

namespace {

// Byte offsets from an object's start: a node keeps its terminal list word at 8 and its Rect at
// 16, a wire its terminal list word at 8. Code that reads them first asks Live for room up to the
// end of the field.
constexpr int32 kNodeTermList = 8, kNodeBounds = 16, kWireTerms = 8;

// Process-wide, in the order of the calls. Entries hold object numbers, not copies, and RemoveNode
// records a node just before it disposes of it, so a reader cannot assume that an entry's objects
// still exist.
std::vector<DiagEdit> gJournal;

bool Live(OHeap heap, int32 obj, int32 bytes) { return obj && kx::ObjLive(heap, obj, bytes); }

// Zero stands alike for a dead or too short object, an empty word and an invalid list. The size
// asked for covers the word itself: a list at offset 8 needs 12 live bytes.
int32 ListOf(OHeap heap, int32 obj, int32 at) {
  if (!Live(heap, obj, at + 4)) return 0;
  const int32 list = kx::OHeapWord(heap, obj + at);
  return list && ObjListIsValid(heap, list) ? list : 0;
}

// The wire leaves oldTerm and, when newTerm is given, reaches it.
void Rewire(OHeap heap, int32 oldTerm, int32 newTerm) {
  const int32 wire = TermWire(heap, oldTerm);
  if (!wire) return;
  // WireSource takes entry 0 of this list as the wire's source, so the order of entries matters.
  if (const int32 terms = ListOf(heap, wire, kWireTerms)) {
    if (newTerm) ObjListReplace(heap, terms, oldTerm, newTerm);
    else ObjListRemove(heap, terms, oldTerm);
  }
  // Cleared late, since TermWire finds the wire through this field. newTerm is written without a
  // Live check and must be 0 or a live terminal.
  kx::ObjRec<TerminalRec>(heap, oldTerm)->ownerSig = 0;
  if (newTerm) kx::ObjRec<TerminalRec>(heap, newTerm)->ownerSig = wire;
}

// A terminal goes with its parameter when the parameter is its own (owned
// by it), and the parameter's list when it names that terminal alone.
void DisposeTerm(OHeap heap, int32 term) {
  if (!Live(heap, term, sizeof(TerminalRec))) return;
  const int32 dco = kx::ObjRec<TerminalRec>(heap, term)->dco;
  // The owner test spares a parameter shared by several terminals: unless this terminal owns it,
  // just the terminal itself goes.
  if (OHeapObjClass(heap, term) == kClassTerminal && Live(heap, dco, sizeof(ParameterRec)) &&
      OHeapObjClass(heap, dco) == kClassParameter && kx::ObjRec<DataControllerRec>(heap, dco)->owner == term) {
    const int32 list = kx::ObjRec<DataControllerRec>(heap, dco)->termList;
    if (list && ObjListIsValid(heap, list) && ObjListCount(heap, list) <= 1 &&
        (ObjListCount(heap, list) == 0 || ObjListEntry(heap, list, 0) == term))
      kx::UndoDisposeObj(heap, list);
    kx::UndoDisposeObj(heap, dco);
  }
  kx::UndoDisposeObj(heap, term);
}

}  // namespace

std::vector<DiagEdit> &DiagEditJournal() { return gJournal; }

void DiagEditRecord(DiagEditKind kind, OHeap heap, int32 a, int32 b, int32 c, int32 value) {
  gJournal.push_back({kind, heap, a, b, c, value});
}

int32 NodeTermCount(OHeap heap, int32 node) {
  const int32 list = ListOf(heap, node, kNodeTermList);
  return list ? ObjListCount(heap, list) : 0;
}

int32 NodeTerm(OHeap heap, int32 node, int32 n) {
  const int32 list = ListOf(heap, node, kNodeTermList);
  if (!list || n < 0 || n >= ObjListCount(heap, list)) return 0;
  const int32 term = ObjListEntry(heap, list, n);
  // A dead entry gives 0 but keeps its place, so the indexes of later terminals do not shift.
  return Live(heap, term, sizeof(TerminalRec)) ? term : 0;
}

int32 TermWire(OHeap heap, int32 term) {
  if (!Live(heap, term, sizeof(TerminalRec))) return 0;
  const int32 wire = kx::ObjRec<TerminalRec>(heap, term)->ownerSig;
  return Live(heap, wire, kWireTerms + 4) ? wire : 0;
}

int32 WireSource(OHeap heap, int32 wire) {
  const int32 terms = ListOf(heap, wire, kWireTerms);
  if (!terms || ObjListCount(heap, terms) < 1) return 0;
  const int32 src = ObjListEntry(heap, terms, 0);
  return Live(heap, src, sizeof(TerminalRec)) ? src : 0;
}

Point NodeCentre(OHeap heap, int32 node) {
  if (!Live(heap, node, kNodeBounds + 8)) return {0, 0};
  Rect b;
  std::memcpy(&b, *heap + node + kNodeBounds, sizeof b);
  return {static_cast<int16>((b.top + b.bottom) / 2), static_cast<int16>((b.left + b.right) / 2)};
}

Point TermHotSpot(OHeap heap, int32 term) {
  if (!Live(heap, term, sizeof(TerminalRec))) return {0, 0};
  const int32 dco = kx::ObjRec<TerminalRec>(heap, term)->dco;
  // A terminal without a live parameter has no wiring point of its own, so the centre of its node
  // stands in.
  if (OHeapObjClass(heap, term) != kClassTerminal || !Live(heap, dco, sizeof(ParameterRec)) ||
      OHeapObjClass(heap, dco) != kClassParameter)
    return NodeCentre(heap, kx::ObjRec<TerminalRec>(heap, term)->owner);
  return kx::ObjRec<ParameterRec>(heap, dco)->termHotPoint;
}

void MoveWire(OHeap heap, int32 oldTerm, int32 newTerm) {
  const int32 wire = TermWire(heap, oldTerm);
  if (!wire) return;
  // Recorded before Rewire clears oldTerm's link; an unwired terminal leaves no entry.
  DiagEditRecord(kEditMoveWire, heap, oldTerm, newTerm, wire);
  Rewire(heap, oldTerm, newTerm);
}

void UnbundleAtSource(OHeap heap, int32 oldTerm, int32 newTerm) {
  const int32 wire = TermWire(heap, oldTerm);
  if (!wire) return;
  DiagEditRecord(kEditUnbundleAtSource, heap, oldTerm, newTerm, wire);
  // newTerm goes into the journal entry alone: the wire loses oldTerm and is not joined to newTerm
  // in the records.
  Rewire(heap, oldTerm, 0);
}

void RemoveWire(OHeap heap, int32 term) {
  const int32 wire = TermWire(heap, term);
  if (!wire) return;
  DiagEditRecord(kEditRemoveWire, heap, term, 0, wire);
  // Just this end leaves; the wire object stays.
  Rewire(heap, term, 0);
}

void RemoveNode(OHeap heap, int32 node) {
  if (!Live(heap, node, 4)) return;
  DiagEditRecord(kEditRemoveNode, heap, node);
  if (const int32 list = ListOf(heap, node, kNodeTermList)) {
    // The entries are copied first, so the walk does not read the list while terminals are being
    // disposed of. Rewire comes before DisposeTerm because it finds the wire through the terminal.
    std::vector<int32> terms;
    for (int32 i = 0; i < ObjListCount(heap, list); ++i) terms.push_back(ObjListEntry(heap, list, i));
    for (int32 t : terms) {
      Rewire(heap, t, 0);
      DisposeTerm(heap, t);
    }
    kx::UndoDisposeObj(heap, list);
  }
  kx::UndoDisposeObj(heap, node);
}

void NodeReplaceKeepWires(OHeap heap, int32 oldNode, int32 newNode) {
  DiagEditRecord(kEditReplaceKeepWires, heap, oldNode, newNode);
  // Terminals pair by index. With 3 old and 2 new ones, the wires of 0 and 1 carry over and
  // RemoveNode detaches the third. The moves get no entries of their own, but RemoveNode adds one
  // after the replace entry.
  const int32 n = std::min(NodeTermCount(heap, oldNode), NodeTermCount(heap, newNode));
  for (int32 i = 0; i < n; ++i) Rewire(heap, NodeTerm(heap, oldNode, i), NodeTerm(heap, newNode, i));
  RemoveNode(heap, oldNode);
}

void DoCreateObjFromTerm(OHeap heap, int32 node, int32 n, int32 mode) {
  DiagEditRecord(kEditCreateFromTerm, heap, node, n, mode);
}

int32 InsertConversionNode(OHeap heap, int32 node, int32 n, int32 conversionResID, int32 dx) {
  const int32 term = NodeTerm(heap, node, n);
  if (!term) return 0;
  const Point hot = TermHotSpot(heap, term);
  const int32 made = PrimNewNode(heap, conversionResID, {hot.v, static_cast<int16>(hot.h + dx)});
  if (!made) return 0;
  DiagEditRecord(kEditInsertConversion, heap, node, n, made, conversionResID);
  // The conversion's input (terminal 1) takes a wire that fed the terminal;
  // its output (terminal 0) takes the wire a terminal fed.
  const int32 dco = kx::ObjRec<TerminalRec>(heap, term)->dco;
  const bool output = Live(heap, dco, 4) && (kx::OHeapWord(heap, dco) & kParmFlagOutput);
  // With no live parameter output is false, so terminal 1 is used. If the terminal has no wire,
  // nothing moves.
  Rewire(heap, term, NodeTerm(heap, made, output ? 0 : 1));
  return made;
}

void DecimalPeriodConvert(OHeap heap, int32 node, int32 mode) { DiagEditRecord(kEditDecimalPeriod, heap, node, mode); }

int32 NewClassNodeAt(OHeap heap, int32 classIndex, Point at, int32 terms) {
  const ObjClassRec *rec = ObjClassRecByIndex(classIndex);
  if (!rec || rec->instanceSize < kNodeBounds + 8) return 0;
  const int32 node = kx::UndoNewObj(heap, rec->instanceSize, classIndex);
  if (!node) return 0;
  std::memset(*heap + node, 0, rec->instanceSize);
  const Rect b{static_cast<int16>(at.v - 16), static_cast<int16>(at.h - 16), static_cast<int16>(at.v + 16),
               static_cast<int16>(at.h + 16)};
  std::memcpy(*heap + node + kNodeBounds, &b, sizeof b);
  // One count word and a word per terminal, with room for at least one: 3 terminals take 16 bytes,
  // none take 8.
  int32 list = NewOHeapObj(heap, 4 + 4 * (terms > 0 ? terms : 1), kClassList);
  if (!list) {
    kx::UndoDisposeObj(heap, node);
    return 0;
  }
  kx::OHeapWord(heap, list) = 0;
  for (int32 i = 0; i < terms; ++i) {
    const int32 term = kx::UndoNewObj(heap, sizeof(TerminalRec), kClassTerminal);
    if (!term) {
      // The partly filled list is hooked on first, so that RemoveNode finds it and disposes of the
      // terminals made so far. That journals a removal although no kEditNewNode entry was made.
      kx::OHeapWord(heap, node + kNodeTermList) = list;
      RemoveNode(heap, node);
      return 0;
    }
    std::memset(*heap + term, 0, sizeof(TerminalRec));
    kx::ObjRec<TerminalRec>(heap, term)->owner = node;
    kx::OHeapWord(heap, list + 4 + 4 * i) = term;
    kx::OHeapWord(heap, list) = i + 1;
  }
  kx::OHeapWord(heap, node + kNodeTermList) = list;
  DiagEditRecord(kEditNewNode, heap, node, 0, classIndex);
  return node;
}

int32 CreateObjAtPoint(OHeap heap, int32 classIndex, int32 controlId, Point at) {
  const ObjClassRec *rec = ObjClassRecByIndex(classIndex);
  if (!rec || rec->instanceSize < 24) return 0;
  const int32 ctl = kx::UndoNewObj(heap, rec->instanceSize, classIndex);
  if (!ctl) return 0;
  std::memset(*heap + ctl, 0, rec->instanceSize);
  ObjPartHeader *h = kx::PartHdr(heap, ctl);
  h->bounds = {static_cast<int16>(at.v - 8), static_cast<int16>(at.h - 8), static_cast<int16>(at.v + 8),
               static_cast<int16>(at.h + 8)};
  // controlId is kept in the journal entry alone, not in the new control.
  DiagEditRecord(kEditCreateAtPoint, heap, ctl, controlId, 0, classIndex);
  return ctl;
}

void ReplaceControl(OHeap heap, int32 oldCtl, int32 newCtl) { DiagEditRecord(kEditReplaceControl, heap, oldCtl, newCtl); }
