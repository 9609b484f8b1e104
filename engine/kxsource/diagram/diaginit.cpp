// The Init method of every diagram class (see kxdiagobjs.h): which lists
// and sub-objects each makes, its defaults, flags and geometry, and how its
// terminals meet their controllers.
#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxdiagobjs.h"
#include "kxdiagrecs.h"
#include "kxinstrrec.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanelinit.h"
#include "kxprim.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "kxwiretable.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgtextedit.h"

using namespace kx::bd;

namespace {

// A typed view of an object, which is an offset into the heap's block. The pointer holds until
// something is allocated, since the block may move then. Code here fetches the record again after
// a call that makes objects, and keeps the offset rather than the pointer.
template <class T>
T *R(OHeap h, int32 obj) {
  return kx::ObjRec<T>(h, obj);
}

// The arguments run left, top, right, bottom, while Rect stores top, left, bottom, right.
// Coordinates are worked out in int32 and narrowed to 16 bits here.
Rect MakeRect(int32 left, int32 top, int32 right, int32 bottom) {
  return Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom),
              static_cast<int16>(right)};
}
Point Centre(const Rect &r) {
  return Point{static_cast<int16>((r.top + r.bottom) / 2), static_cast<int16>((r.left + r.right) / 2)};
}
Rect Inset(Rect r, int32 d) {
  return MakeRect(r.left + d, r.top + d, r.right - d, r.bottom - d);
}
// The rectangle of a cleared record, all zeros, counts as empty; StructCommon relies on this to
// tell that no bounds were given.
bool EmptyRect(const Rect &r) { return r.bottom <= r.top || r.right <= r.left; }

// A new object of a class, its body cleared, recorded in the transaction.
int32 NewObj(OHeap h, int32 cls) {
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  // A class without methods is refused like an unknown one. The object comes back cleared but
  // without its Init having run, so the caller sends that itself where the class needs it.
  if (!rec || !rec->methodCount) return 0;
  const int32 obj = UndoNewObj(h, rec->instanceSize, cls);
  if (obj) std::memset(*h + obj, 0, static_cast<size_t>(GetOHeapObjSize(h, obj)));
  return obj;
}
int32 NewList(OHeap h) {
  // Four bytes are the count word alone; room for entries comes as they are inserted.
  const int32 list = UndoNewObj(h, 4, kClassList);
  if (list) kx::OHeapWord(h, list) = 0;
  return list;
}
// Makes a list into the word at `at` of obj; false when memory ran out.
bool MakeList(OHeap h, int32 obj, int32 at) {
  // The list is made before the address of obj's word is worked out, so the store lands in the
  // block as it stands after the allocation.
  const int32 list = NewList(h);
  if (!list) return false;
  kx::OHeapWord(h, obj + at) = list;
  return true;
}
// Puts `value` into the list held at `at` of obj, at `index`.
bool ListPut(OHeap h, int32 obj, int32 at, int32 value, int32 index) {
  const int32 n = ObjListCount(h, kx::OHeapWord(h, obj + at));
  // An index past the end appends: with 2 entries, index 5 becomes 2.
  if (index > n) index = n;
  // Through the undo layer: a list that grows may move, and the history
  // follows the move.
  return UndoListInsert(h, &kx::OHeapWord(h, obj + at), value, index) == mgNoErr;
}
TypeID StdType(OHeap h, int32 index) { return TMAddStdType(h, index); }
// Extended mapped through the numeric-representation setting.
TypeID MappedExtType(OHeap h) {
  const int32 index = StdTypeIndexOfNumCode(TDMapNumCode(kTDExt));
  // When the mapped code has no standard type, the index is negative and entry 11 is used.
  return StdType(h, index < 0 ? 11 : index);
}
// Callers take 1 as success and treat other results as a failed Init.
int32 Adopt(OHeap h, int32 owner, int32 child, int32 at) { return ObjSendAdopt(h, owner, child, at); }

// A new Terminal with flags.
int32 NewTerm(OHeap h, int32 flags) {
  const int32 t = NewObj(h, kClassTerminal);
  if (t) R<TerminalRec>(h, t)->flags = flags;
  return t;
}

// ---- Controllers ----

// The DataController part: an empty termList and the type (0: the class
// default).
int32 DCOCommon(OHeap h, int32 obj, TypeID type) {
  if (!MakeList(h, obj, offsetof(DataControllerRec, termList))) return 0;
  if (!type) {
    // Type 0 asks for the class default. Some codes have none, and then the Init fails rather than
    // store an empty type.
    const int32 index = DCODefaultStdType(OHeapObjClass(h, obj));
    if (index < 0) {
      DBAssert(__FILE__, __LINE__, "a controller class whose default type code is 0x20");
      return 0;
    }
    type = StdType(h, index);
    if (!type) return 0;
  }
  R<DataControllerRec>(h, obj)->typeDesc = type;
  return obj;
}
int32 BDDCOCommon(OHeap h, int32 obj, TypeID type) {
  if (!DCOCommon(h, obj, type)) return 0;
  // termBMPs belongs to the block diagram controller's record, so the class is checked before the
  // field is written.
  if (ObjIsA(h, obj, kClassBlockDiagDataController))
    R<BDDataControllerRec>(h, obj)->termBMPs = TermImageGlyph(ObjClassRecByIndex(OHeapObjClass(h, obj))->defaultTypeWord);
  return obj;
}
void SetPicture(OHeap h, int32 obj, const Rect &r, Point hot) {
  R<BDDataControllerRec>(h, obj)->termBounds = r;
  R<BDDataControllerRec>(h, obj)->termHotPoint = hot;
}

// An Init returns its object, or 0 when a step failed. Most of what was made before a failure is
// left for the caller to deal with; SelectInit alone disposes of its half-made object itself.
int32 BDDCOInit(OHeap h, int32 obj, ObjArg type, ObjArg, ObjArg) { return BDDCOCommon(h, obj, type.Int()); }
// Element controllers: (type, rectangle, extra flags).
int32 ElemDCOInit(OHeap h, int32 obj, ObjArg type, ObjArg rect, ObjArg extra) {
  if (!BDDCOCommon(h, obj, type.Int())) return 0;
  // The flags are added to those already set. RowDCO passes kDCOFlagIndicator here to tell an
  // output from an input.
  R<DataControllerRec>(h, obj)->flags |= extra.Int();
  // The rectangle is optional: without one, the cleared picture stays until the caller sets it.
  // The wiring point is the rectangle's centre.
  if (const Rect *r = rect.Ptr<const Rect>()) SetPicture(h, obj, *r, Centre(*r));
  return obj;
}
// IUseDCO, GRefDCO: (type, rectangle).
int32 IUseDCOInit(OHeap h, int32 obj, ObjArg type, ObjArg rect, ObjArg) {
  if (!BDDCOCommon(h, obj, type.Int())) return 0;
  if (const Rect *r = rect.Ptr<const Rect>()) SetPicture(h, obj, *r, Centre(*r));
  return obj;
}
// Tunnels: (rectangle, wiring point).
int32 TunnelInit(OHeap h, int32 obj, ObjArg rect, ObjArg hot, ObjArg) {
  // Type 0 takes the class default. Unlike an element's, the wiring point is given by the caller
  // and need not be the centre.
  if (!BDDCOCommon(h, obj, 0)) return 0;
  if (const Rect *r = rect.Ptr<const Rect>()) SetPicture(h, obj, *r, DiagArgPoint(hot.Int()));
  return obj;
}
int32 ShiftRegLInit(OHeap h, int32 obj, ObjArg at, ObjArg, ObjArg) {
  if (!BDDCOCommon(h, obj, 0)) return 0;
  const Point p = DiagArgPoint(at.Int());
  // The point is the middle of the box's left edge. For v 50, h 100 the box runs from 100 to 116
  // across and 44 to 56 down, with the wiring point at h 112, towards the right side.
  SetPicture(h, obj, MakeRect(p.h, p.v - 6, p.h + 16, p.v + 6), Point{p.v, static_cast<int16>(p.h + 12)});
  return obj;
}
int32 ShiftRegRInit(OHeap h, int32 obj, ObjArg at, ObjArg, ObjArg) {
  if (!BDDCOCommon(h, obj, 0)) return 0;
  if (!MakeList(h, obj, offsetof(ShiftRegRightRec, lsrDCOList))) return 0;
  R<DataControllerRec>(h, obj)->flags |= kDCOFlagIndicator;
  const Point p = DiagArgPoint(at.Int());
  // Mirrors ShiftRegLInit: the point is the middle of the right edge. For v 50, h 100 the box runs
  // from 84 to 100 across, with the wiring point at h 88.
  SetPicture(h, obj, MakeRect(p.h - 16, p.v - 6, p.h, p.v + 6), Point{p.v, static_cast<int16>(p.h - 12)});
  return obj;
}
int32 SeqLocalInit(OHeap h, int32 obj, ObjArg rect, ObjArg, ObjArg) {
  if (!BDDCOCommon(h, obj, 0)) return 0;
  if (const Rect *r = rect.Ptr<const Rect>()) SetPicture(h, obj, *r, Centre(*r));
  R<SequenceLocalRec>(h, obj)->writer = -1;
  R<DataControllerRec>(h, obj)->flags |= kDCOFlagIndicator;
  return obj;
}
// Inner Loop Tunnel: the Loop Tunnel it serves.
int32 InnerTunnelInit(OHeap h, int32 obj, ObjArg tunnel, ObjArg, ObjArg) {
  const int32 lt = tunnel.Int();
  if (!lt || OHeapObjClass(h, lt) != kClassLoopTunnel) return 0;
  // The tunnel exists already and is about to change, so it is backed up first. The new object
  // needs no backup, because NewObj records its creation.
  if (MgErr err = UndoBackupObj(h, lt); err != mgNoErr) return 0;
  R<LoopTunnelRec>(h, lt)->innerLpTunDCO = obj;
  // Its terminals are the tunnel's (their DCO stays the tunnel).
  if (!MakeList(h, obj, offsetof(DataControllerRec, termList))) return 0;
  // The count is taken once, but the tunnel's list is looked up again on each turn, since ListPut
  // can move objects. Entry i of the tunnel's list becomes entry i here.
  for (int32 i = 0, n = ObjListCount(h, R<DataControllerRec>(h, lt)->termList); i < n; ++i)
    if (!ListPut(h, obj, offsetof(DataControllerRec, termList),
                 ObjListEntry(h, R<DataControllerRec>(h, lt)->termList, i), i))
      return 0;
  const TypeID v = StdType(h, 0);
  if (!v) return 0;
  R<DataControllerRec>(h, obj)->typeDesc = v;
  R<InnerLoopTunnelRec>(h, obj)->lpTunDCO = lt;
  return obj;
}

// BDConstant: its display object, taken from its previous owner.
int32 BDConstInit(OHeap h, int32 obj, ObjArg ddoArg, ObjArg, ObjArg) {
  const int32 ddo = ddoArg.Int();
  if (!ddo) return 0;
  const int32 prev = kx::PartHdr(h, ddo)->owner;
  if (prev) {
    // A result of 2 from the previous owner stops the Init before the display object has been
    // given its new owner.
    if (ObjSendDisavow(h, prev, ddo) == 2) return 0;
  }
  const TypeID src = ObjSendGetTypeID(h, ddo);
  // The constant's type comes from its display object, not from a class default, which is why
  // DCOCommon is not used and the termList is made below.
  const TypeID type = src ? TMAddTypeFrom(h, h, src) : 0;
  if (!type) return 0;
  R<DataControllerRec>(h, obj)->typeDesc = type;
  // The display object predates this Init, so it is backed up before its owner changes.
  if (UndoBackupObj(h, ddo) != mgNoErr) return 0;
  kx::PartHdr(h, ddo)->owner = obj;
  if (!MakeList(h, obj, offsetof(DataControllerRec, termList))) return 0;
  R<DataControllerRec>(h, obj)->flags |= kDCOFlagConstant;
  R<BDConstantRec>(h, obj)->ddo = ddo;
  return obj;
}

// ---- Containers ----

int32 NodeInit(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  return MakeList(h, obj, offsetof(StandardNodeRec, termList)) ? obj : 0;
}

}  // namespace

// Gives obj, or 0 on failure. StructCommon calls this directly for the diagrams it makes. A
// diagram starts with three empty lists and one node, the self-reference node at index 0 of its
// node list.
int32 DiagramOInit(OHeap h, int32 obj) {
  for (int32 at : {offsetof(DiagramRec, zPlaneList), offsetof(DiagramRec, nodeList), offsetof(DiagramRec, signalList)})
    if (!MakeList(h, obj, at)) return 0;
  const int32 self = NewObj(h, kClassSelfRefNode);
  if (!self || !ObjSendInit(h, self)) return 0;
  R<StandardNodeRec>(h, self)->owner = obj;
  if (!ListPut(h, obj, offsetof(DiagramRec, nodeList), self, 0)) return 0;
  R<DiagramRec>(h, obj)->bkgndColor = DiagPrefs().diagramColor;
  return obj;
}

namespace {

// The StructureNode step of every structure.
int32 StructCommon(OHeap h, int32 obj, Point at, int32 diagrams) {
  // The lists come first, because the diagrams below are put into one of them and StructAttachDCO
  // later adopts terminals into the structure.
  for (int32 f : {offsetof(StructureNodeRec, termList), offsetof(StructureNodeRec, tunnelList),
                  offsetof(StructureNodeRec, diagramList)})
    if (!MakeList(h, obj, f)) return 0;
  for (int32 i = 0; i < diagrams; ++i) {
    const int32 d = NewObj(h, kClassDiagram);
    if (!d || !DiagramOInit(h, d)) return 0;
    // Owner is set after the diagram's Init and before it is listed, so a listed diagram already
    // names its structure.
    R<DiagramRec>(h, d)->owner = obj;
    if (!ListPut(h, obj, offsetof(StructureNodeRec, diagramList), d, i)) return 0;
  }
  R<StructureNodeRec>(h, obj)->visDiagram = 0;
  // Bounds set beforehand are kept. Otherwise the box is 64 by 64 around the point: for v 100, h
  // 200 it runs from 168 to 232 across and 68 to 132 down.
  if (EmptyRect(R<StructureNodeRec>(h, obj)->bounds))
    R<StructureNodeRec>(h, obj)->bounds = MakeRect(at.h - 32, at.v - 32, at.h + 32, at.v + 32);
  return obj;
}
int32 StructInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg) {
  // A count below 1 gives one diagram, so a structure has at least one to show.
  return StructCommon(h, obj, DiagArgPoint(at.Int()), n.Int() < 1 ? 1 : n.Int());
}

int32 SequenceInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg) {
  if (!StructCommon(h, obj, DiagArgPoint(at.Int()), n.Int() < 1 ? 1 : n.Int())) return 0;
  if (!MakeList(h, obj, offsetof(SequenceRec, seqLocDCOList))) return 0;
  SequenceRec *s = R<SequenceRec>(h, obj);
  Rect c = Inset(s->bounds, 6);
  // The contents lose 4 more at top and bottom than at the sides. The default box of 64 by 64
  // leaves 52 across and 44 down.
  c.top += 4, c.bottom -= 4;
  s->contRect = c;
  s->bkgndColor = 0xB3B3B3;
  s->flags |= kStructFlagFrames;
  return obj;
}

int32 SelectBuild(OHeap h, int32 obj, Point at, int32 cases) {
  if (!StructCommon(h, obj, at, cases)) return 0;
  SelectRec *s = R<SelectRec>(h, obj);
  s->contRect = Inset(s->bounds, 6);
  s->flags |= kStructFlagFrames;
  s->bkgndColor = 0;
  const int32 sel = NewObj(h, kClassCaseSelector);
  if (!sel) return 0;
  // Two cases leave the type at 0, which lets the selector's Init pick its class default; other
  // counts use standard type 3. The next line therefore treats 0 as a failure just when a type was
  // asked for.
  const TypeID type = cases == 2 ? 0 : StdType(h, 3);
  if (cases != 2 && !type) return 0;
  if (!ObjSendInit(h, sel, type)) return 0;
  // Mode 1 gives the selector a terminal in each case diagram and one on the structure, so a value
  // wired outside can be read in the cases.
  if (StructAttachDCO(h, obj, sel, 1) != mgNoErr) return 0;
  // Fetched again, because attaching made objects and may have moved the record.
  s = R<SelectRec>(h, obj);
  s->caseSelDCO = sel;
  const int32 mid = (s->bounds.top + s->bounds.bottom) / 2;
  // The box fills the gap between the left edge and the contents: 6 wide and 12 high, centred on
  // the structure's height.
  const Rect box = MakeRect(s->bounds.left, mid - 6, s->contRect.left, mid + 6);
  SetPicture(h, sel, box, Centre(box));
  // The selector label: a plain label until the case-selector code gives
  // it the visible case's values.
  const int32 label = NewObj(h, kClassSelLabel);
  if (!label) return 0;
  kx::PartHdr(h, label)->flags = 0x200020;
  kx::PartHdr(h, label)->owner = obj;
  R<SelectRec>(h, obj)->selString = label;
  if (DiagPrefs().caseSetting1 && DiagPrefs().caseSetting2) R<SelectRec>(h, obj)->flags |= kStructFlagSelectPrefs;
  return obj;
}
int32 SelectInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg) {
  // A Select has at least two cases: 0 or 1 asked for gives 2, and the selector then keeps its
  // default type.
  const int32 made = SelectBuild(h, obj, DiagArgPoint(at.Int()), n.Int() < 2 ? 2 : n.Int());
  if (made) return made;
  // A half-made Select goes at once.
  ObjSendDispose(h, obj);
  UndoDisposeObj(h, obj);
  return 0;
}

int32 LoopCommon(OHeap h, int32 obj, Point at) {
  if (!StructCommon(h, obj, at, 1)) return 0;
  if (!MakeList(h, obj, offsetof(LoopRec, srDCOList))) return 0;
  const int32 count = NewObj(h, kClassLoopCount);
  if (!count || !ObjSendInit(h, count)) return 0;
  // Mode 2 makes a terminal inside the loop's one diagram and none on the structure, so the count
  // can be wired from within alone.
  if (StructAttachDCO(h, obj, count, 2) != mgNoErr) return 0;
  const Rect b = R<LoopRec>(h, obj)->bounds;
  // 16 by 16, set 10 in from the left and bottom edges. For left 168 and bottom 132 it runs from
  // 178 to 194 across and 106 to 122 down.
  const Rect box = MakeRect(b.left + 10, b.bottom - 26, b.left + 26, b.bottom - 10);
  SetPicture(h, count, box, Centre(box));
  R<LoopRec>(h, obj)->loopIndexDCO = count;
  return obj;
}
int32 WhileInit(OHeap h, int32 obj, ObjArg at, ObjArg, ObjArg) {
  if (!LoopCommon(h, obj, DiagArgPoint(at.Int()))) return 0;
  R<LoopRec>(h, obj)->contRect = Inset(R<LoopRec>(h, obj)->bounds, 6);
  R<LoopRec>(h, obj)->bkgndColor = 0x7F7F7F;
  const int32 test = NewObj(h, kClassLoopTest);
  if (!test || !ObjSendInit(h, test)) return 0;
  // Mode 2 again: the test is wired from inside the loop and has no outer terminal.
  if (StructAttachDCO(h, obj, test, 2) != mgNoErr) return 0;
  const Rect b = R<LoopRec>(h, obj)->bounds;
  // The mirror of the count's box, 10 in from the right and bottom edges.
  const Rect box = MakeRect(b.right - 26, b.bottom - 26, b.right - 10, b.bottom - 10);
  SetPicture(h, test, box, Centre(box));
  R<DataControllerRec>(h, test)->flags |= kDCOFlagIndicator;
  // loopEndDCO serves both loops: here it holds the loop test, in ForInit the loop maximum. Code
  // that reads it has to look at the loop's class.
  R<LoopRec>(h, obj)->loopEndDCO = test;
  return obj;
}
int32 ForInit(OHeap h, int32 obj, ObjArg at, ObjArg, ObjArg) {
  if (!LoopCommon(h, obj, DiagArgPoint(at.Int()))) return 0;
  const Rect b = R<LoopRec>(h, obj)->bounds;
  // The contents lie 1 in from the left and top but 5 in from the right and bottom, unlike the
  // even margin of a While loop.
  R<LoopRec>(h, obj)->contRect = MakeRect(b.left + 1, b.top + 1, b.right - 5, b.bottom - 5);
  R<LoopRec>(h, obj)->bkgndColor = 0;
  const int32 max = NewObj(h, kClassLoopMax);
  if (!max || !ObjSendInit(h, max)) return 0;
  // Mode 1 gives the maximum a terminal inside and one outside, so the number of turns is wired
  // from outside and can be read within.
  if (StructAttachDCO(h, obj, max, 1) != mgNoErr) return 0;
  const Rect box = MakeRect(b.left, b.top, b.left + 16, b.top + 16);
  SetPicture(h, max, box, Centre(box));
  R<LoopRec>(h, obj)->loopEndDCO = max;
  return obj;
}

int32 SignalInit(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  if (!MakeList(h, obj, kSignalTermList)) return 0;
  const int32 table = UndoNewObj(h, kWTInitialSize, kClassWireTable);
  if (!table) return 0;
  // The table is cleared and initialised before its word at 4 is pointed back at the signal. The
  // signal's own link comes last, when the table is ready.
  std::memset(*h + table, 0, kWTInitialSize);
  WireTableInit(h, table);
  kx::OHeapWord(h, table + 4) = obj;
  kx::OHeapWord(h, obj + kSignalWireTable) = table;
  return obj;
}

// ---- Growable nodes ----

// One controller of `cls` with its Terminal (flag 0x40, owner the node),
// the terminal adopted by the controller. The controller, or 0.
int32 RowDCO(OHeap h, int32 node, int32 cls, TypeID type, const Rect &r, int32 flags, int32 *term) {
  const int32 dco = NewObj(h, cls);
  // The address of r travels through the message and is read during the Init, so r must live in
  // the caller until this returns. A type of 0 takes the class default.
  if (!dco || !ObjSendInit(h, dco, type, &r, flags)) return 0;
  R<DataControllerRec>(h, dco)->owner = node;
  const int32 t = NewTerm(h, kTermFlagBorder);
  if (!t) return 0;
  R<TerminalRec>(h, t)->owner = node;
  // The node has not adopted the terminal yet. It is handed back through term because the caller
  // decides its place among the node's terminals.
  if (Adopt(h, dco, t, kAppendAt) != 1) return 0;
  *term = t;
  return dco;
}

// Rows default to `def` below 1.
int32 Rows(ObjArg n, int32 def) { return n.Int() < 1 ? def : n.Int(); }

int32 GrowInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg) {
  // The element class and defaults of each growable class.
  struct Row {
    int32 cls, elem, rows;
    bool left;
    int32 aggStd;  // -1: the class default
  };
  static constexpr Row kRows[] = {
      {kClassBuildArray, kClassABuildDCO, 1, true, 26},
      {kClassBuildClusterArray, kClassCABuildDCO, 1, true, 32},
      {kClassConcatenateStrings, kClassConcatDCO, 2, true, -1},
      {kClassInterleave1DArrays, kClassInterLeaveDCO, 2, true, -1},
      {kClassDecimate1DArray, kClassDecimateDCO, 2, false, -1},
      {kClassBundle, kClassMuxDCO, 2, true, 18},
      {kClassUnbundle, kClassDemuxDCO, 2, false, 18},
  };
  // One Init serves several classes, told apart by the class of the object itself. An object whose
  // class has no row gets just an empty terminal list from NodeInit.
  const int32 cls = OHeapObjClass(h, obj);
  for (const Row &r : kRows) {
    if (r.cls != cls) continue;
    TypeID agg = 0;
    // aggStd -1 leaves agg at 0, so the aggregate takes its class default. Creating a type is
    // tried, and can fail the Init, just when a row names one.
    if (r.aggStd >= 0 && !(agg = StdType(h, r.aggStd))) return 0;
    // A Bundle asked for 0 rows gets 2 on the left and an aggregate of type 18 on the right;
    // Unbundle is the same with the sides swapped.
    return GrowNodeBuild(h, obj, DiagArgPoint(at.Int()), Rows(n, r.rows), r.elem, r.left, agg);
  }
  return NodeInit(h, obj, at, n, {});
}
int32 BuildClusterArrayInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg option) {
  if (!GrowInit(h, obj, at, n, {})) return 0;
  // The flag is the reverse of the option: it is set when the option is 0.
  if (!option.Int()) R<GrowableNodeRec>(h, obj)->flags |= 0x10000;
  return obj;
}
int32 BundleInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg) {
  if (!GrowInit(h, obj, at, n, {})) return 0;
  const int32 agg = R<GrowableNodeRec>(h, obj)->dcoAgg;
  // The cluster input: a second aggregate terminal, kept beside the first
  // so that the node lists its aggregate's terminals before its rows.
  const int32 t = NewTerm(h, kTermFlagSecond | kTermFlagBorder);
  if (!t) return 0;
  // Index 1 follows the first aggregate terminal, which GrowNodeBuild put at 0, so the rows begin
  // at 2. The aggregate controller lists both terminals in the same order.
  if (Adopt(h, obj, t, 1) != 1 || Adopt(h, agg, t, kAppendAt) != 1) return 0;
  BDDataControllerRec *a = R<BDDataControllerRec>(h, agg);
  // The aggregate's picture gives up its left half. For a box from 200 to 216, centre 208, this
  // leaves 208 to 216, and moving the wiring point by half as much keeps it centred at 212.
  a->termBounds.left += 8;
  a->termHotPoint.h += 4;
  return obj;
}
// Moves the node's top and its aggregate's picture up by `by` (its wiring
// point by half).
void RaiseTop(OHeap h, int32 obj, int32 by) {
  // The bottom stays put, so the node grows upwards. Half the amount keeps the wiring point in the
  // middle of the taller picture.
  R<GrowableNodeRec>(h, obj)->bounds.top -= by;
  const int32 agg = R<GrowableNodeRec>(h, obj)->dcoAgg;
  R<BDDataControllerRec>(h, agg)->termBounds.top -= by;
  R<BDDataControllerRec>(h, agg)->termHotPoint.v -= by / 2;
}
int32 IndexArrayInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg modeArg) {
  const int32 mode = modeArg.Int() & 3;
  // The aggregate has type 10 in mode 0 and 69 otherwise; the source below has type 10 in mode 1
  // and 69 otherwise.
  const TypeID agg = StdType(h, mode == 0 ? 10 : 69);
  if (!agg) return 0;
  Point p = DiagArgPoint(at.Int());
  // Makes up for RaiseTop(18) below. With one row at v 100, the node is built from 105 to 114 and
  // raised to 87, which centres it on 100 again.
  p.v += 9;
  if (!GrowNodeBuild(h, obj, p, Rows(n, 1), kClassArrayIndexerDCO, 1, agg)) return 0;
  // The mode stays readable in bits 16 and 17 of the node's flags.
  R<IndexArrayRec>(h, obj)->flags |= mode << 16;
  const TypeID src = StdType(h, mode == 1 ? 10 : 69);
  if (!src) return 0;
  const Rect b = R<IndexArrayRec>(h, obj)->bounds;
  int32 t = 0;
  const int32 dco = RowDCO(h, obj, kClassArrayIndexerDCO, src, b, 0x20000, &t);
  // Taking index 0 moves the others up: the node lists the source first, then the aggregate, then
  // the rows.
  if (!dco || Adopt(h, obj, t, 0) != 1) return 0;
  R<IndexArrayRec>(h, obj)->srcDCO = dco;
  RaiseTop(h, obj, 18);
  return obj;
}
int32 ReplaceEltInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg) {
  const TypeID arr = StdType(h, 26);
  if (!arr) return 0;
  Point p = DiagArgPoint(at.Int());
  // Half of the 24 that RaiseTop adds at the end, so the finished node is centred on the given
  // point.
  p.v += 12;
  if (!GrowNodeBuild(h, obj, p, Rows(n, 1), kClassArrayEltReplacerDCO, 1, arr)) return 0;
  const Rect b = R<ReplaceArrayEltRec>(h, obj)->bounds;
  int32 t1 = 0, t2 = 0;
  const int32 in = RowDCO(h, obj, kClassArrayEltReplacerDCO, arr, b, 0x10000, &t1);
  // Appended, unlike the source in IndexArrayInit: the order is aggregate, rows, input array, new
  // element. The two controllers are reached through inArrDCO and eltDCO and are not in dcoList.
  if (!in || Adopt(h, obj, t1, kAppendAt) != 1) return 0;
  R<ReplaceArrayEltRec>(h, obj)->inArrDCO = in;
  const TypeID ext = StdType(h, 11);
  if (!ext) return 0;
  const int32 elt = RowDCO(h, obj, kClassArrayEltReplacerDCO, ext, b, 0x20000, &t2);
  if (!elt || Adopt(h, obj, t2, kAppendAt) != 1) return 0;
  R<ReplaceArrayEltRec>(h, obj)->eltDCO = elt;
  RaiseTop(h, obj, 24);
  return obj;
}
// The type a caller leaves for the next by-name node (taken and cleared).
TypeID gNextByNameType = 0;

int32 NamedBundleInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg optionArg) {
  const int32 option = optionArg.Int() & 3;
  // Bit 0 of the option clear means bundling, with rows on the left as inputs; set, the rows are
  // outputs on the right.
  const bool bundling = !(option & 1);
  TypeID agg = gNextByNameType;
  // Taken and cleared at once, so a failure further down cannot leave the type behind for an
  // unrelated node.
  gNextByNameType = 0;
  if (!agg && !(agg = StdType(h, 18))) return 0;
  if (!GrowNodeBuild(h, obj, DiagArgPoint(at.Int()), Rows(n, 1), kClassNamedMuxDCO, bundling, agg)) return 0;
  NamedBundleRec *r = R<NamedBundleRec>(h, obj);
  r->flags |= option * 0x10000;
  // Bound nodes get flag 0x80; the others get 0x40000 and have 0x80 cleared.
  if (r->flags & kNamedBundleBound) r->flags |= 0x80;
  else r->flags = (r->flags | 0x40000) & ~0x80;
  // Each row names the element of its index while the aggregate has one,
  // and takes that element's type.
  const int32 aggDCO = R<NamedBundleRec>(h, obj)->dcoAgg;
  std::vector<uInt8> td;
  // The descriptor is copied out, by the length in its first word, because adding types in the
  // loop below may move the type manager's data.
  if (TDPtr t = TMGetTypeDesc(h, agg)) td.assign(t, t + static_cast<uInt16>(kx::TDGet16(t)));
  // An aggregate that is not a cluster counts as having no elements, and its rows stay unnamed.
  const int32 elems = td.size() >= 6 && td[2] == kTDCluster ? kx::TDGet16(td.data() + 4) : 0;
  for (int32 k = 0, rows = ObjListCount(h, R<NamedBundleRec>(h, obj)->dcoList); k < rows; ++k) {
    const int32 dco = ObjListEntry(h, R<NamedBundleRec>(h, obj)->dcoList, k);
    ConstTDPtr e = k < elems ? TDElem(td.data(), k) : nullptr;
    const TypeID et = e ? TMAddTypeDesc(h, const_cast<TDPtr>(e)) : 0;
    // A row beyond the last element gets -1 and keeps its default type: a cluster of 2 elements
    // with 3 rows gives 0, 1 and -1.
    R<NamedMuxDCORec>(h, dco)->i = static_cast<int16>(et ? k : -1);
    if (et) R<DataControllerRec>(h, dco)->typeDesc = et;
  }
  if (R<NamedBundleRec>(h, obj)->flags & kNamedBundleBound) {
    // Bound to a control: the aggregate's terminal is hidden.
    const int32 t = ObjListEntry(h, R<DataControllerRec>(h, aggDCO)->termList, 0);
    R<TerminalRec>(h, t)->flags |= kObjFlagHidden;
    R<BDDataControllerRec>(h, aggDCO)->termBounds = Rect{};
  } else if (bundling) {
    // The cluster input: a second aggregate terminal beside the first.
    const int32 t = NewTerm(h, kTermFlagSecond | kTermFlagBorder);
    if (!t || Adopt(h, obj, t, 1) != 1 || Adopt(h, aggDCO, t, kAppendAt) != 1) return 0;
  }
  return obj;
}

int32 ArraySubsetInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg) {
  const int32 rows = Rows(n, 1);
  const Point p = DiagArgPoint(at.Int());
  for (int32 f : {offsetof(ArraySubsetRec, termList), offsetof(ArraySubsetRec, dcoList),
                  offsetof(ArraySubsetRec, lengthDCOList)})
    if (!MakeList(h, obj, f)) return 0;
  // Height is 18 for the array input, 16 per row and 1 more. One row at v 100 runs from 83 to 118.
  const Rect b = MakeRect(p.h - 16, p.v - 8 * rows - 9, p.h + 16, p.v + 8 * rows + 10);
  R<ArraySubsetRec>(h, obj)->bounds = b;
  const TypeID arr = StdType(h, 26);
  if (!arr) return 0;
  int32 t = 0;
  const int32 in = RowDCO(h, obj, kClassSubsetDCO, arr, MakeRect(b.left, b.top, b.left + 16, b.top + 18), 0, &t);
  // Terminals are appended as they are made, which fixes their order: array input, output, then
  // two per row.
  if (!in || Adopt(h, obj, t, kAppendAt) != 1) return 0;
  R<ArraySubsetRec>(h, obj)->inArrDCO = in;
  const int32 agg = RowDCO(h, obj, kClassSubsetDCO, arr, MakeRect(b.left + 16, b.top, b.right, b.bottom),
                           kDCOFlagIndicator, &t);
  if (!agg || Adopt(h, obj, t, kAppendAt) != 1) return 0;
  R<ArraySubsetRec>(h, obj)->dcoAgg = agg;
  for (int32 row = 0; row < rows; ++row) {
    // Each row holds two boxes of 8, one above the other. With 2 rows at v 100 the top is 75, so
    // row 1 has boxes from 109 to 117 and 117 to 125.
    const int32 top = b.top + 18 + 16 * row;
    for (int32 k = 0; k < 2; ++k) {
      const int32 dco = RowDCO(h, obj, kClassSubsetDCO, 0,
                               MakeRect(b.left, top + 8 * k, b.left + 16, top + 8 * k + 8), 0, &t);
      if (!dco || Adopt(h, obj, t, kAppendAt) != 1) return 0;
      // The upper box goes into dcoList and the lower into lengthDCOList, both at the row's
      // number, so equal indexes in the two lists belong together.
      if (!ListPut(h, obj, k ? offsetof(ArraySubsetRec, lengthDCOList) : offsetof(ArraySubsetRec, dcoList), dco,
                   row))
        return 0;
    }
  }
  return obj;
}
int32 CINInit(OHeap h, int32 obj, ObjArg at, ObjArg n, ObjArg) {
  const int32 rows = Rows(n, 1);
  const Point p = DiagArgPoint(at.Int());
  for (int32 f : {offsetof(CINNodeRec, termList), offsetof(CINNodeRec, dcoList)})
    if (!MakeList(h, obj, f)) return 0;
  // Height is 8 per row and 13 more, of which 12 lie above the first row. One row at v 100 gives a
  // node from 90 to 111 with its box from 102 to 110.
  const Rect b = MakeRect(p.h - 16, p.v - 4 * rows - 6, p.h + 16, p.v + 4 * rows + 7);
  R<CINNodeRec>(h, obj)->bounds = b;
  CINSetCodeRef(h, obj, nullptr);
  for (int32 row = 0; row < rows; ++row) {
    const Rect r = MakeRect(b.left, b.top + 12 + 8 * row, b.left + 16, b.top + 20 + 8 * row);
    const int32 dco = NewObj(h, kClassCINParameter);
    if (!dco || !ObjSendInit(h, dco, 0, &r, 0)) return 0;
    R<DataControllerRec>(h, dco)->owner = obj;
    // A parameter has two terminals on one controller, the second marked kTermFlagSecond.
    // Parameter i therefore owns the node's terminals 2i and 2i + 1.
    for (int32 side = 0; side < 2; ++side) {
      const int32 t = NewTerm(h, kTermFlagBorder | (side ? kTermFlagSecond : 0));
      if (!t || Adopt(h, dco, t, kAppendAt) != 1 || Adopt(h, obj, t, kAppendAt) != 1) return 0;
    }
    if (!ListPut(h, obj, offsetof(CINNodeRec, dcoList), dco, row)) return 0;
  }
  return obj;
}

// ---- Cast Unit ----

int32 CastUnitInit(OHeap h, int32 obj, ObjArg at, ObjArg, ObjArg) {
  if (!NodeInit(h, obj, {}, {}, {})) return 0;
  const Point p = DiagArgPoint(at.Int());
  const int32 unit = NewObj(h, kClassLabel);
  if (!unit) return 0;
  kx::PartHdr(h, unit)->owner = obj;
  R<CastUnitRec>(h, obj)->unit = unit;
  // An empty box at the point for now; the real one is set below, once the terminals exist.
  R<CastUnitRec>(h, obj)->bounds = MakeRect(p.h, p.v, p.h, p.v);
  for (int32 k = 0; k < 2; ++k) {
    const TypeID ext = MappedExtType(h);
    const int32 dco = NewObj(h, kClassBlockDiagDataController);
    if (!ext || !dco || !ObjSendInit(h, dco, ext)) return 0;
    // Written after the Init, which put the class's default image there.
    R<BDDataControllerRec>(h, dco)->termBMPs = 25;
    R<DataControllerRec>(h, dco)->owner = obj;
    // The first controller is the input, the second the output. The terminals are appended in that
    // order, which the sizing loop below depends on.
    if (k) R<DataControllerRec>(h, dco)->flags |= kDCOFlagIndicator;
    const int32 t = NewTerm(h, kTermFlagBorder);
    if (!t || Adopt(h, dco, t, kAppendAt) != 1 || Adopt(h, obj, t, kAppendAt) != 1) return 0;
  }
  // The node is sized around its terminals: the input left, the output right.
  const Rect b = MakeRect(p.h - 16, p.v - 8, p.h + 16, p.v + 8);
  R<CastUnitRec>(h, obj)->bounds = b;
  const int32 terms = R<CastUnitRec>(h, obj)->termList;
  for (int32 k = 0; k < 2; ++k) {
    // The controllers are reached through the node's terminals, where entry 0 is the input and
    // entry 1 the output.
    const int32 dco = R<TerminalRec>(h, ObjListEntry(h, terms, k))->dco;
    const Rect r = k ? MakeRect(b.right - 8, b.top, b.right, b.bottom) : MakeRect(b.left, b.top, b.left + 8, b.bottom);
    SetPicture(h, dco, r, Centre(r));
  }
  return obj;
}

// ---- Subroutine nodes ----

// Connector descriptors are kept in native order by the type manager; the
// stored form is big-endian. Both readers take native order here.
int16 Native16(const uInt8 *p) {
  // Copied as bytes, so p need not be aligned. The result is signed, and callers cast it to uInt16
  // where it is a length or a flag word.
  int16 v;
  std::memcpy(&v, p, 2);
  return v;
}

// The VI record of a diagram heap; null when none.
InstrHandle HeapVI(OHeap h) {
  // The handle is kept as a 32-bit word in the heap's root object.
  return reinterpret_cast<InstrHandle>(kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootVIWord));
}
// The record pointer holds until the handle's block moves, so callers go through the handle again
// for each use.
InstrRec *VIRec(InstrHandle vi) { return reinterpret_cast<InstrRec *>(*vi); }

int32 IUseOInit(OHeap h, int32 obj, ObjArg at, ObjArg nameArg, ObjArg linkArg) {
  const Point p = DiagArgPoint(at.Int());
  const uInt8 *name = nameArg.Ptr<const uInt8>();
  if (!name) return 0;
  uInt8 target[256];
  // A length byte and its text, at most 256 bytes, copied before any allocation so that later
  // steps do not depend on the caller's memory.
  std::memcpy(target, name, size_t(name[0]) + 1);
  // 1. The label, hidden unless subVI labels are shown.
  const int32 label = NewObj(h, kClassLabel);
  if (!label) return 0;
  kx::PartHdr(h, label)->owner = obj;
  if (!DiagPrefs().showSubVILabels) kx::PartHdr(h, label)->flags |= kObjFlagHidden;
  R<SubVINodeRec>(h, obj)->core.label = label;
  // 2. The links: the VI's own to the callee, and the node's.
  InstrHandle self = HeapVI(h);
  Path path = linkArg.Ptr<std::remove_pointer_t<Path>>();
  // Without a VI behind the heap no links are made, and the rest of the Init still runs.
  if (self) {
    uInt8 owner[256];
    std::memcpy(owner, VIRec(self)->name, size_t(VIRec(self)->name[0]) + 1);
    // Two nodes calling the same VI share the first link, which is checked for duplicates; the
    // node's own link below is added for each node.
    if (!LinkHasExtern(owner, kLinkCodeKXIN, target, kLinkCodeKXIN))
      AddExtern(reinterpret_cast<int32>(self), -1, owner, kLinkCodeKXIN, target, nullptr, kLinkCodeKXIN, path, path);
    AddExtern(reinterpret_cast<int32>(h), obj, owner, kLinkCodeBDHP, target, nullptr, kLinkCodeKXIN, path, path);
  }
  // 3. The callee and its connector type.
  UHandle vi = ObjGetLinkedVI(h, obj);
  if (!vi) {
    // The callee may be loaded already: its public value is then its handle, and it is linked
    // here. Otherwise vi stays null and the default connector is used.
    if (const int32 value = LinkPublicValue(target, kLinkCodeKXIN)) {
      vi = reinterpret_cast<UHandle>(value);
      ObjSetLinkedVI(h, obj, vi);
    }
  }
  InstrHandle callee = reinterpret_cast<InstrHandle>(vi);
  std::vector<uInt8> conn;
  // A missing callee, a control, or a VI without a connector type falls back to table entry 40, so
  // the node can still be built.
  if (!callee || VIRec(callee)->viType == kVITypeControl || !VIRec(callee)->connTM) {
    DBPrintf("IUseOInit:Couldn't get VI");
    ConstTDPtr std = TDTableEntry(40);
    if (std) conn.assign(std, std + static_cast<uInt16>(Native16(std)));
  } else {
    UHandle c = VIRec(callee)->connTM;
    // Copied out of the handle, since the steps below allocate and still need the bytes.
    conn.assign(*c, *c + DSGetHandleSize(c));
  }
  if (conn.empty()) return 0;
  // The descriptor comes from a file: it is checked before anything reads
  // it, and one that does not hold together fails the Init.
  SubVIConnector layout;
  if (!SubVIConnectorParse(conn.data(), static_cast<int32>(conn.size()), &layout)) {
    DBPrintf("IUseOInit: the connector type is not one");
    return 0;
  }
  const TypeID connType = TMAddTypeDesc(h, conn.data());
  if (!connType) {
    DBPrintf("IUseOInit: the connector type cannot be added");
    return 0;
  }
  const std::vector<int32> &offsets = layout.offsets;
  const int32 count = static_cast<int32>(offsets.size());
  const int32 pattern = layout.pattern;
  // 4. A global VI's node is a Global Variable.
  if (callee && VIRec(callee)->viType == kVITypeInDiagram) {
    SetOHeapObjClass(h, obj, kClassGlobalVariable);
    R<SubVICoreRec>(h, obj)->connectorTM = connType;
    // The first connector element supplies the variable's type. With no elements it is standard
    // type 0, and paramIdx below becomes -1.
    const TypeID type = count ? TMAddTypeDesc(h, conn.data() + offsets[0]) : StdType(h, 0);
    const int32 dco = NewObj(h, kClassGRefDCO);
    const Rect b = MakeRect(p.h - 16, p.v - 8, p.h + 16, p.v + 8);
    if (!type || !dco || !ObjSendInit(h, dco, type, &b)) return 0;
    R<IUseDCORec>(h, dco)->paramIdx = count ? 0 : -1;
    R<DataControllerRec>(h, dco)->owner = obj;
    R<SubVICoreRec>(h, obj)->bounds = b;
    if (!MakeList(h, obj, offsetof(SubVICoreRec, termList))) return 0;
    const int32 t = NewTerm(h, kTermFlagBorder);
    if (!t || Adopt(h, dco, t, kAppendAt) != 1 || Adopt(h, obj, t, kAppendAt) != 1) return 0;
    return obj;
  }
  // 5. The pattern of the connector pane.
  MgErr err = mgNoErr;
  UHandle pane = ConPaneLoadPattern(pattern, &err);
  if (!pane) {
    DBPrintf("IUseOInit: no connector pattern %ld (error %ld)", long(pattern), long(err));
    return 0;
  }
  // 6. The square, and each element's terminal rectangle in it.
  const Rect square = MakeRect(p.h - 16, p.v - 16, p.h + 16, p.v + 16);
  // The rectangles are worked out before the pane is disposed of, and the result is tested after,
  // so the handle is released whether they fit or not.
  const bool fits = SubVIPaneRects(*pane, AZGetHandleSize(pane), square, &layout);
  AZDisposeHandle(pane);
  if (!fits) {
    DBPrintf("IUseOInit: %ld connector elements do not fit pattern %ld", long(count), long(pattern));
    return 0;
  }
  // Bounds and connector type are written after the checks, so a connector that does not fit
  // leaves these two untouched.
  R<SubVICoreRec>(h, obj)->bounds = square;
  R<SubVICoreRec>(h, obj)->connectorTM = connType;
  if (!MakeList(h, obj, offsetof(SubVICoreRec, termList))) return 0;
  // 7. One IUseDCO and Terminal per element.
  const std::vector<int32> &flags = layout.flags;
  std::vector<Rect> &rects = layout.rects;
  for (int32 i = 0; i < count; ++i) {
    const TypeID type = TMAddTypeDesc(h, conn.data() + offsets[size_t(i)]);
    const int32 dco = NewObj(h, kClassIUseDCO);
    if (!type || !dco || !ObjSendInit(h, dco, type, &rects[size_t(i)])) return 0;
    // paramIdx, the controller's place and the node's terminal index are the same number, so
    // terminal i stands for connector element i.
    R<IUseDCORec>(h, dco)->paramIdx = i;
    R<DataControllerRec>(h, dco)->owner = obj;
    // Bit 0x100 of an element's flags marks an output of the callee.
    if (flags[size_t(i)] & 0x100) R<DataControllerRec>(h, dco)->flags |= kDCOFlagIndicator;
    const int32 t = NewTerm(h, kTermFlagBorder);
    if (!t || Adopt(h, dco, t, kAppendAt) != 1 || Adopt(h, obj, t, i) != 1) return 0;
  }
  return obj;
}

// The text of a panel control's label; empty when it has none.
std::string ControlLabel(OHeap fp, int32 ddo) {
  // Every step passes a missing piece on as 0 or null, so a control without a display object,
  // label or text gives an empty string.
  const int32 label = ddo ? ObjFindPart(fp, ddo, kPartLabel, 0) : 0;
  const TRec text = label ? reinterpret_cast<TRec>(kx::OHeapWord(fp, label + kLabelText)) : nullptr;
  LStrHandle t = text ? TGetText(text) : nullptr;
  return t && *t ? std::string(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt)) : std::string();
}

// Global Variable: (point, variable index, option bits). With option bit 0
// a local variable of this VI's panel; a global variable needs a new
// global VI, which the VI manager makes (not here: the Init fails).
int32 GlobalInit(OHeap h, int32 obj, ObjArg at, ObjArg indexArg, ObjArg optionArg) {
  const int32 option = optionArg.Int();
  if (!(option & 1)) {
    DBPrintf("GlobalInit: a global variable needs a new global VI");
    return 0;
  }
  const Point p = DiagArgPoint(at.Int());
  OHeap fp = reinterpret_cast<OHeap>(kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootLinkedHeapWord));
  // Heap, panel and control list are followed in turn; if one is missing, n is 0 and the search
  // below finds nothing.
  const int32 panel = fp ? kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) : 0;
  const int32 controls = panel ? kx::OHeapWord(fp, panel + kClusterDdoList) : 0;
  const int32 n = controls ? ObjListCount(fp, controls) : 0;
  int32 index = -1;
  std::string name;
  // Bit 1 means that the caller names the control by index, and one outside the list fails the
  // Init. Without it, the first control with a label is taken: labels "" and "Gain" give index 1.
  if (option & 2) {
    index = indexArg.Int();
    if (index < 0 || index >= n) {
      DBAssert("bdinit", 931, "a local variable's index outside the panel's control list");
      return 0;
    }
    name = ControlLabel(fp, R<FrontPanelDataControllerRec>(fp, ObjListEntry(fp, controls, index))->ddo);
  } else {
    for (int32 i = 0; i < n && index < 0; ++i) {
      name = ControlLabel(fp, R<FrontPanelDataControllerRec>(fp, ObjListEntry(fp, controls, i))->ddo);
      if (!name.empty()) index = i;
    }
  }
  TypeID type = 0;
  // index -1 is not an error: the node is then named "?" with standard type 0. Otherwise the type
  // is brought over from the panel's heap into this one.
  if (index >= 0) {
    type = TMAddTypeFrom(h, fp, R<DataControllerRec>(fp, ObjListEntry(fp, controls, index))->typeDesc);
  } else {
    // Appended, not assigned: gcc 12 at -O2 misreads the assignment of a
    // literal to a string that may hold a label (a false -Wrestrict).
    name.clear();
    name.push_back('?');
    type = StdType(h, 0);
  }
  if (!type) return 0;
  R<SubVICoreRec>(h, obj)->connectorTM = 0;
  // A hidden label, and a box sized to the variable's name (7 pixels a
  // character until the diagram font measures it) centred on the point.
  const int32 label = NewObj(h, kClassLabel);
  if (!label) return 0;
  kx::PartHdr(h, label)->owner = obj;
  kx::PartHdr(h, label)->flags |= kObjFlagHidden;
  R<SubVICoreRec>(h, obj)->label = label;
  // Half the width, with 8 pixels of margin in total: a name of 4 characters gives 18, so the box
  // is 36 wide.
  const int32 half = (7 * static_cast<int32>(name.size()) + 8) / 2;
  const Rect b = MakeRect(p.h - half, p.v - 8, p.h + half, p.v + 8);
  R<SubVICoreRec>(h, obj)->bounds = b;
  const int32 dco = NewObj(h, kClassGRefDCO);
  if (!dco || !ObjSendInit(h, dco, type, &b)) return 0;
  // Here paramIdx is the control's place in the panel's list, or -1 for none, not a connector
  // element.
  R<IUseDCORec>(h, dco)->paramIdx = index;
  R<DataControllerRec>(h, dco)->owner = obj;
  if (!MakeList(h, obj, offsetof(SubVICoreRec, termList))) return 0;
  const int32 t = NewTerm(h, kTermFlagBorder);
  if (!t || Adopt(h, dco, t, kAppendAt) != 1 || Adopt(h, obj, t, kAppendAt) != 1) return 0;
  // The node links to the VI that holds the diagram, as a local variable belongs to its own panel.
  ObjSetLinkedVI(h, obj, reinterpret_cast<UHandle>(HeapVI(h)));
  return obj;
}

// ---- Fixed constants ----

int32 FixedConstInit(OHeap h, int32 obj, ObjArg at, ObjArg nArg, ObjArg) {
  // A number outside the table gives null and fails the Init before anything is changed.
  const FixedConstEntry *e = FixedConstantEntry(nArg.Int());
  if (!e) return 0;
  const Point p = DiagArgPoint(at.Int());
  const int32 k = nArg.Int() - kFixedConstFirst;
  // The icon is 16 by 16, centred on the point.
  kx::PartHdr(h, obj)->bounds = MakeRect(p.h - 8, p.v - 8, p.h + 8, p.v + 8);
  // The table index is kept in the object at byte 40, which ties stored constants to the order of
  // the table.
  kx::OHeapWord(h, obj + 40) = k;
  kx::PartHdr(h, obj)->flags = 0x20;
  R<DataDisplayObjectRec>(h, obj)->dsw = 0xE0;
  int32 std = e->stdType;
  // Floating-point types follow the numeric-representation setting.
  if (std >= 9 && std <= 11) std = StdTypeIndexOfNumCode(TDMapNumCode(std));
  const TypeID type = StdType(h, std);
  if (!type) return 0;
  if (!MakeList(h, obj, offsetof(GrouperObjectRec, partsList))) return 0;
  const int32 part = NewObj(h, kClassCosmetic);
  if (!part) return 0;
  kx::PartHdr(h, part)->owner = obj;
  // The picture part covers the same 16 by 16 box as the constant itself.
  kx::PartHdr(h, part)->bounds = kx::PartHdr(h, obj)->bounds;
  // Glyph numbers follow the table: entry 4, PI, is drawn with glyph 8004.
  kx::OHeapWord(h, part + kCosmImage) = GetGlyphRef(8000 + k);
  kx::OHeapWord(h, part + kCosmFgColor) = 0;
  kx::OHeapWord(h, part + kCosmBgColor) = 0xFFFFFF;
  if (!ListPut(h, obj, offsetof(GrouperObjectRec, partsList), part, kAppendAt)) return 0;
  R<DataDisplayObjectRec>(h, obj)->typeDesc = type;
  return obj;
}

}  // namespace

// Holds for one node: the next NamedBundleInit takes the type and sets it back to 0. Setting it
// twice before that keeps the later type.
void DiagSetNextByNameType(TypeID type) { gNextByNameType = type; }

// One shared set of preferences, made on the first call. The reference lets callers change it, and
// the Init methods read it when they run.
DiagObjPrefs &DiagPrefs() {
  static DiagObjPrefs prefs;
  return prefs;
}

bool SubVIConnectorParse(const uInt8 *td, int32 size, SubVIConnector *out) {
  *out = SubVIConnector{};
  if (!td || size < 8) return false;
  // Lengths are read unsigned. The record's own length, not the buffer's, bounds the reads below,
  // and bytes after it are ignored.
  const int32 len = static_cast<uInt16>(Native16(td));
  if (len < 8 || len > size || td[2] != kTDFunction) return false;
  const int32 count = Native16(td + 4);
  // The head is 8 bytes and a 2-byte flag word per element, then the element descriptors. Count is
  // signed, so a negative one is refused before it is used in a size.
  if (count < 0 || 8 + 2 * count > len) return false;
  out->pattern = static_cast<uInt16>(Native16(td + 6));
  // With 2 elements the first starts at 12. If they are 4 and 6 bytes long, the offsets are 12 and
  // 16 and the walk ends at 22, which len must cover.
  int32 at = 8 + 2 * count;
  for (int32 i = 0; i < count; ++i) {
    if (at + 4 > len) return false;
    const int32 n = static_cast<uInt16>(Native16(td + at));
    if (n < 4 || at + n > len) return false;
    // Flags and offsets grow together, so they stay the same length. After a failure part way
    // through, out holds the elements read so far and must not be used.
    out->flags.push_back(static_cast<uInt16>(Native16(td + 8 + 2 * i)));
    out->offsets.push_back(at);
    at += n;
  }
  return true;
}

bool SubVIPaneRects(const uInt8 *pane, int32 size, Rect square, SubVIConnector *layout) {
  layout->rects.clear();
  const int32 count = static_cast<int32>(layout->offsets.size());
  // The pattern's terminal count is its byte 15; every entry it names must
  // lie inside the record, and every element needs one.
  const int32 terms = pane && size >= kConPaneHead ? pane[15] : 0;
  // Too few terminals or a record too short for its entries fails before a rectangle is read, with
  // rects left empty. A null pane counts as having no terminals.
  if (count > terms || kConPaneHead + kConPaneEntry * terms > size) return false;
  for (int32 i = 0; i < count; ++i) {
    Rect r;
    std::memcpy(&r, pane + kConPaneHead + kConPaneEntry * i + kConPaneEntryRect, sizeof r);
    // The pattern's rectangles are relative to its own corner: left 8 in a square whose left is
    // 184 becomes 192.
    layout->rects.push_back(
        MakeRect(r.left + square.left, r.top + square.top, r.right + square.left, r.bottom + square.top));
  }
  return true;
}

int32 DCODefaultStdType(int32 classIndex) {
  const ObjClassRec *rec = ObjClassRecByIndex(classIndex);
  // The code in the class's type word mostly is the standard type index already; the cases below
  // are the ones that differ, such as 0x21 giving 16. An unknown class gives 0.
  const int32 code = rec ? TermImageTypeCode(rec->defaultTypeWord) : 0;
  switch (code) {
    // No default: the caller has to supply the type, and DCOCommon fails without one.
    case 0x20: return -1;
    case 0x21: return 16;
    case 0x30: return 15;
    case 0x31: return 17;
    case 0x32: return 31;
    case 0x33: return 33;
    case 0x37: return 98;
    default: return code;
  }
}

MgErr StructAttachDCO(OHeap h, int32 structure, int32 dco, int32 how) {
  // Backed up before the owner changes. Later failures return mFullErr with the terminals made so
  // far still in place, and the Inits that call this then fail too.
  if (UndoBackupObj(h, dco) != mgNoErr) return mFullErr;
  R<DataControllerRec>(h, dco)->owner = structure;
  const int32 diagrams = R<StructureNodeRec>(h, structure)->diagramList;
  const int32 n = ObjListCount(h, diagrams);
  const int32 multi = n > 1 ? kTermFlagMultiFrame : 0;
  // Inner terminals are made for each diagram whatever how says; bit 2 just adds their border
  // flags, while bit 1 adds the outer terminal. A Select with 2 cases and mode 1 thus has
  // terminals 0 and 1 in its frames and 2 outside.
  for (int32 i = 0; i < n; ++i) {
    const int32 t = NewTerm(h, ((how & 2) ? kTermFlagBorder | kTermFlagInsideAlone : 0) | multi);
    if (!t) return mFullErr;
    // The list is looked up again on each turn, as making and adopting terminals may have moved
    // it.
    const int32 d = ObjListEntry(h, R<StructureNodeRec>(h, structure)->diagramList, i);
    // Index i keeps the controller's terminal i matched to diagram i.
    if (Adopt(h, dco, t, i) != 1 || Adopt(h, d, t, kAppendAt) != 1) return mFullErr;
  }
  if (how & 1) {
    const int32 t = NewTerm(h, kTermFlagBorder | multi);
    if (!t) return mFullErr;
    if (Adopt(h, dco, t, kAppendAt) != 1 || Adopt(h, structure, t, kAppendAt) != 1) return mFullErr;
  }
  return mgNoErr;
}

int32 GrowNodeBuild(OHeap h, int32 node, Point at, int32 rows, int32 elemClass, Bool32 elemsLeft, TypeID aggType) {
  for (int32 f : {offsetof(GrowableNodeRec, termList), offsetof(GrowableNodeRec, dcoList)})
    if (!MakeList(h, node, f)) return 0;
  // Height is 8 per row and 1 more. Two rows at v 100 give a node from 92 to 109, with boxes from
  // 92 to 100 and 100 to 108.
  const Rect b = MakeRect(at.h - 16, at.v - 4 * rows, at.h + 16, at.v + 4 * rows + 1);
  R<GrowableNodeRec>(h, node)->bounds = b;
  // Rows on the left are inputs, rows on the right outputs. The aggregate takes the other half of
  // the node and, by the XOR below, the opposite direction.
  const int32 elemDir = elemsLeft ? 0 : kDCOFlagIndicator;
  Rect row = elemsLeft ? MakeRect(b.left, b.top, b.left + 16, b.top + 8) : MakeRect(b.left + 16, b.top, b.right, b.top + 8);
  for (int32 i = 0; i < rows; ++i) {
    int32 t = 0;
    const int32 dco = RowDCO(h, node, elemClass, 0, row, elemDir, &t);
    if (!dco || Adopt(h, node, t, i) != 1) return 0;
    if (!ListPut(h, node, offsetof(GrowableNodeRec, dcoList), dco, i)) return 0;
    row.top += 8, row.bottom += 8;
  }
  const Rect aggRect = elemsLeft ? MakeRect(b.left + 16, b.top, b.right, b.bottom) : MakeRect(b.left, b.top, b.left + 16, b.bottom);
  int32 t = 0;
  const int32 agg = RowDCO(h, node, elemClass, aggType, aggRect, elemDir ^ kDCOFlagIndicator, &t);
  // Inserted at 0, which moves the rows up by one: row i ends as terminal i + 1 of the node but
  // stays entry i of dcoList.
  if (!agg || Adopt(h, node, t, 0) != 1) return 0;
  R<GrowableNodeRec>(h, node)->dcoAgg = agg;
  return node;
}

const FixedConstEntry *FixedConstantEntry(int32 n) {
  static constexpr long double kPi = 3.14159265358979323846264338327950288L;
  static constexpr long double kE = 2.71828182845904523536028747135266250L;
  // Code, value and standard type. An entry's position is its identity, since FixedConstInit
  // stores the index and picks the glyph by it, so entries cannot be reordered or inserted in the
  // middle.
  static const FixedConstEntry kTable[kFixedConstCount] = {
      {kx::FourCC("CRTN"), 0, 15},
      {kx::FourCC("LNFD"), 0, 15},
      {kx::FourCC("TAB "), 0, 15},
      {kx::FourCC("0STR"), 0, 15},
      {kx::FourCC("PI  "), kPi, 11},
      {kx::FourCC("2PI "), 2 * kPi, 11},
      {kx::FourCC("PI/2"), kPi / 2, 11},
      {kx::FourCC("1/PI"), 1 / kPi, 11},
      {kx::FourCC("LNPI"), 1.14472988584940017414342735135305871L, 11},
      {kx::FourCC("-INF"), -__builtin_huge_vall(), 11},
      {kx::FourCC("EEEE"), kE, 11},
      {kx::FourCC("1/E "), 1 / kE, 11},
      {kx::FourCC("LOGE"), 0.434294481903251827651128918916605082L, 11},
      {kx::FourCC("LN10"), 2.30258509299404568401799145468436421L, 11},
      {kx::FourCC("LN2 "), 0.693147180559945309417232121458176568L, 11},
      {kx::FourCC("+INF"), __builtin_huge_vall(), 11},
      // Planck's constant of the same vintage as the others.
      {kx::FourCC("PLNK"), 6.6260755e-34L, 70},
      {kx::FourCC("ECHG"), 1.60217733e-19L, 71},
      {kx::FourCC("LITE"), 299792458.0L, 72},
      {kx::FourCC("GRAV"), 6.672e-11L, 73},
      {kx::FourCC("AVGO"), 6.022045e+23L, 74},
      {kx::FourCC("RYDB"), 10973731.77L, 75},
      {kx::FourCC("MOLR"), 8.31441L, 76},
      {kx::FourCC("0PTH"), 0, 31},
      {kx::FourCC("!PTH"), 0, 31},
      {kx::FourCC("EOL "), 0, 15},
      {kx::FourCC("NREF"), 0, 39},
      {kx::FourCC("NTAG"), 0, 98},
  };
  const int32 k = n - kFixedConstFirst;
  // Numbers start at kFixedConstFirst; one below it or past the last entry gives null.
  return k >= 0 && k < kFixedConstCount ? &kTable[k] : nullptr;
}

void RegisterDiagInitMethods() {
  struct Row {
    int32 cls;
    ObjMethodFor<kMsgInit> init;
  };
  static constexpr Row kRows[] = {
      {kClassStandardNode, NodeInit},
      {kClassSelfRefNode, NodeInit},
      {kClassGrowableNode, GrowInit},
      {kClassStructureNode, StructInit},
      {kClassSelect, SelectInit},
      {kClassSequence, SequenceInit},
      {kClassWhileLoop, WhileInit},
      {kClassForLoop, ForInit},
      {kClassBuildArray, GrowInit},
      {kClassBuildClusterArray, BuildClusterArrayInit},
      {kClassConcatenateStrings, GrowInit},
      {kClassInterleave1DArrays, GrowInit},
      {kClassDecimate1DArray, GrowInit},
      {kClassBundle, BundleInit},
      {kClassUnbundle, GrowInit},
      {kClassIndexArray, IndexArrayInit},
      {kClassReplaceArrayElement, ReplaceEltInit},
      {kClassArraySubset, ArraySubsetInit},
      {kClassCodeInterfaceNode, CINInit},
      {kClassUnbundleByName, NamedBundleInit},
      {kClassCastUnit, CastUnitInit},
      {kClassSubVI, IUseOInit},
      {kClassGlobalVariable, GlobalInit},
      {kClassBlockDiagDataController, BDDCOInit},
      {kClassMuxDCO, ElemDCOInit},
      {kClassDemuxDCO, ElemDCOInit},
      {kClassCINParameter, ElemDCOInit},
      {kClassABuildDCO, ElemDCOInit},
      {kClassCABuildDCO, ElemDCOInit},
      {kClassConcatDCO, ElemDCOInit},
      {kClassDecimateDCO, ElemDCOInit},
      {kClassInterLeaveDCO, ElemDCOInit},
      {kClassArrayIndexerDCO, ElemDCOInit},
      {kClassArrayEltReplacerDCO, ElemDCOInit},
      {kClassSubsetDCO, ElemDCOInit},
      {kClassNamedMuxDCO, ElemDCOInit},
      {kClassEFNParameter, ElemDCOInit},
      {kClassCpdArithDCO, ElemDCOInit},
      {kClassIUseDCO, IUseDCOInit},
      {kClassGRefDCO, IUseDCOInit},
      {kClassLoopTunnel, TunnelInit},
      {kClassSequenceTunnel, TunnelInit},
      {kClassSelectTunnel, TunnelInit},
      {kClassShiftRegister, ShiftRegLInit},
      {kClassShiftRegister44, ShiftRegRInit},
      {kClassSequenceLocal, SeqLocalInit},
      {kClassInnerLoopTunnel, InnerTunnelInit},
      {kClassBDConstant, BDConstInit},
      {kClassSignal, SignalInit},
      {kClassFixedConstant, FixedConstInit},
  };
  // Classes whose Init another area already fills keep theirs.
  bool free[std::size(kRows)];
  // All slots are tested before one is filled, so that filling a class cannot change the answer
  // for another further down the table.
  for (size_t i = 0; i < std::size(kRows); ++i)
    free[i] = ObjSlotIsErrorMethod(kRows[i].cls, kMsgInit);
  // Just the slots that still held the error method are filled.
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (free[i]) ObjSetMethod<kMsgInit>(kRows[i].cls, kRows[i].init);
  // Terminals are used as allocated.
  ObjSetNullMethod(kClassTerminal, kMsgInit);
}
