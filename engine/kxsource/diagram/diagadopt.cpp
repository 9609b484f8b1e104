// Adopt, Disavow and Dispose of the diagram classes (see kxdiagobjs.h):
// the ownership links of a diagram heap, kept through the undo layer so
// that one transaction undoes any of them.
#include <cstring>
#include <vector>

#include "kxcallbacks.h"
#include "kxclasses.h"
#include "kxdiagobjs.h"
#include "kxdiagrecs.h"
#include "kxinstrrec.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "kxwiretable.h"
#include "mgdebug.h"
#include "mgerrors.h"

using namespace kx::bd;

namespace {

// Keeps the ownership links of a diagram heap, where each link is held twice: as an entry in the
// parent's list and as a field in the child. Adopt writes both sides, Disavow takes them back, and
// Dispose cuts an object's links and releases what it holds, often by sending Disavow or Dispose
// on to its neighbours. Adopt and Disavow answer 1 for done, 0 for refused and 2 for a failure
// that the caller must pass on; a controller's Disavow also answers -1 when its last terminal has
// left. An object is backed up in the undo layer before its fields change, so the order is backup,
// change, then free. The methods are reached through class slots, which RegisterDiagAdoptMethods
// fills at the end.
constexpr int32 kKindNODE = kx::FourCC("NODE"), kKindTERM = kx::FourCC("TERM"), kKindSGNL = kx::FourCC("SGNL"),
                kKindDCO = kx::FourCC("DCO "), kKindDDO = kx::FourCC("DDO "), kKindCOSM = kx::FourCC("COSM");

// An object is named by its offset from *h, so the pointer holds only while the heap block stays
// where it is. Fetch it again after a call that can allocate, as the methods below do, and keep
// the offset instead.
template <class T>
T *R(OHeap h, int32 obj) {
  return kx::ObjRec<T>(h, obj);
}
// `at` is a byte offset inside the object. Offset 4, written as a bare number in many places
// below, is the owner word of nodes, controllers and diagrams alike, which lets Release clear it
// without knowing the class.
int32 &Word(OHeap h, int32 obj, int32 at) { return kx::OHeapWord(h, obj + at); }
int32 ClassOf(OHeap h, int32 obj) { return OHeapObjClass(h, obj); }
// Gives 0 for a zero object or a class without a record. That matches none of the kinds above, so
// the kind tests in Adopt and Disavow turn such a child away.
int32 KindOf(OHeap h, int32 obj) {
  const ObjClassRec *rec = obj ? ObjClassRecByIndex(ClassOf(h, obj)) : nullptr;
  return rec ? rec->kindCode : 0;
}
bool Backup(OHeap h, int32 obj) { return UndoBackupObj(h, obj) == mgNoErr; }
// A list field that is 0 (freed, or never made) holds nothing.
int32 Count(OHeap h, int32 obj, int32 at) { return Word(h, obj, at) ? ObjListCount(h, Word(h, obj, at)) : 0; }
int32 Entry(OHeap h, int32 obj, int32 at, int32 i) { return ObjListEntry(h, Word(h, obj, at), i); }
// Returns a copy of the list, not a view of it. Loops that release or disavow elements need this,
// because those calls can shorten or free the list while the loop is still running.
std::vector<int32> Entries(OHeap h, int32 obj, int32 at) {
  std::vector<int32> out;
  for (int32 i = 0, n = Count(h, obj, at); i < n; ++i) out.push_back(Entry(h, obj, at, i));
  return out;
}
// Inserts into the list at `at` of obj (the holder backed up by the caller).
// A list field that is still 0 (a diagram made before it had a drawing
// order) gets its list on first use.
bool Insert(OHeap h, int32 obj, int32 at, int32 item, int32 index) {
  if (!Word(h, obj, at)) {
    // A new list is just its 4-byte count, set to zero here; UndoListInsert adds the entries. The
    // field is written directly, which is why the caller must have backed up obj first.
    const int32 list = UndoNewObj(h, 4, kClassList);
    if (!list) return false;
    kx::OHeapWord(h, list) = 0;
    Word(h, obj, at) = list;
  }
  const int32 n = Count(h, obj, at);
  // Out-of-range places are pulled in rather than refused: in a list of three entries, -1 becomes
  // 0 and 10 becomes 3, which is after the last. Callers can therefore hand on the place they were
  // given unchecked.
  if (index < 0) index = 0;
  if (index > n) index = n;
  return UndoListInsert(h, &Word(h, obj, at), item, index) == mgNoErr;
}
// False means that the item was not there, or that there is no list at all, and in both cases
// nothing has changed. Callers use this to try one list after another until one of them holds the
// child.
bool Remove(OHeap h, int32 obj, int32 at, int32 item) {
  if (!Word(h, obj, at) || ObjListFind(h, Word(h, obj, at), item) < 0) return false;
  return UndoListRemove(h, &Word(h, obj, at), item) != 0;
}
// Entry 0 of a diagram's nodeList is its SelfRefNode, the node that holds the inner terminals of
// tunnels and registers. DiagramOAdopt keeps other nodes from being inserted ahead of it.
int32 SelfOf(OHeap h, int32 diagram) { return Entry(h, diagram, offsetof(DiagramRec, nodeList), 0); }
bool IsTunnelClass(int32 cls) {
  return cls == kClassLoopTunnel || cls == kClassSequenceTunnel || cls == kClassSelectTunnel;
}
// An adoption that must give 1: memory failures come back as 2 so that the
// transaction rolls back; anything else is a damaged diagram.
int32 MustAdopt(OHeap h, int32 owner, int32 child, int32 at, int line) {
  const int32 r = ObjSendAdopt(h, owner, child, at);
  if (r == 1 || r == 2) return r;
  DBAssert("diagobj", line, "an adoption that must succeed did not");
  return 2;
}

// Takes an object out: backed up, its owner cleared, disposed and freed.
MgErr Release(OHeap h, int32 obj) {
  if (!obj) return mgNoErr;
  if (!Backup(h, obj)) return mFullErr;
  // With the owner cleared, the object's Dispose finds no owner to send Disavow to, so the owner's
  // list still names it afterwards. The caller must drop that entry or free the whole list, as
  // ReleaseList does.
  Word(h, obj, 4) = 0;
  if (const int32 err = ObjSendDispose(h, obj)) return err;
  return UndoDisposeObj(h, obj);
}
// Disposes of an object that stays with its owner until its own Dispose
// lets go of it (a terminal leaves its node's termList that way).
MgErr DisposeHeld(OHeap h, int32 obj) {
  if (!Backup(h, obj)) return mFullErr;
  if (const int32 err = ObjSendDispose(h, obj)) return err;
  return UndoDisposeObj(h, obj);
}
// Frees the list held at `at` of obj (obj backed up by the caller).
MgErr FreeList(OHeap h, int32 obj, int32 at) {
  const int32 list = Word(h, obj, at);
  // The field is cleared before the list is freed, so that it does not go on naming freed storage.
  // Count reads 0 as empty, so later walks over the field, or a second FreeList, find nothing to
  // do.
  Word(h, obj, at) = 0;
  return list ? UndoDisposeObj(h, list) : mgNoErr;
}
// Releases every element of the list and frees it.
MgErr ReleaseList(OHeap h, int32 obj, int32 at) {
  for (int32 e : Entries(h, obj, at))
    if (MgErr err = Release(h, e)) return err;
  return FreeList(h, obj, at);
}

// ---- Adopt ----

int32 NodeOAdopt(OHeap h, int32 node, ObjArg childArg, ObjArg at) {
  const int32 t = childArg.Int();
  // 0 here means "not a child for this method", and nothing has been touched yet. StructOAdopt
  // relies on that: it calls this first and goes on to its own kinds only when the answer is 0.
  if (KindOf(h, t) != kKindTERM) return 0;
  if (!Backup(h, node) || !Backup(h, t)) return 2;
  // The old owner lets go before the new one is written, since its Disavow sets the owner field to
  // 0. When the old owner is this same node, the call moves the terminal, and the place counts
  // after removal: in A, B, C, adopting A at 2 first leaves B, C and then gives B, C, A.
  if (const int32 prev = R<TerminalRec>(h, t)->owner) {
    if (ObjSendDisavow(h, prev, t) == 2) return 2;
  }
  R<TerminalRec>(h, t)->owner = node;
  return Insert(h, node, offsetof(StandardNodeRec, termList), t, at.Int()) ? 1 : 2;
}

int32 SelfRefOAdopt(OHeap h, int32 node, ObjArg child, ObjArg at) {
  const int32 r = NodeOAdopt(h, node, child, at);
  // The terminal is written without another backup because NodeOAdopt made one before it answered
  // 1. On 0 or 2 the flag is left alone.
  if (r == 1) R<TerminalRec>(h, child.Int())->flags |= kTermFlagSecond;
  return r;
}

// A controller takes a terminal into its termList and names itself in it.
int32 DCOOAdopt(OHeap h, int32 dco, ObjArg childArg, ObjArg at) {
  const int32 t = childArg.Int();
  if (KindOf(h, t) != kKindTERM) return 0;
  if (!Backup(h, dco) || !Backup(h, t)) return 2;
  // Only the `dco` side is set; the terminal's `owner` belongs to the node that adopts it. A
  // terminal can thus stand in two termLists at once, its node's and its controller's, and each
  // has its own Disavow.
  R<TerminalRec>(h, t)->dco = dco;
  return Insert(h, dco, offsetof(DataControllerRec, termList), t, at.Int()) ? 1 : 2;
}

int32 DiagramOAdopt(OHeap h, int32 d, ObjArg childArg, ObjArg atArg) {
  const int32 child = childArg.Int();
  const int32 at = atArg.Int();
  if (!Backup(h, d) || !Backup(h, child)) return 2;
  const int32 kind = KindOf(h, child);
  // Names the object that goes into the drawing order at the end, or stays 0 when none does.
  // Signals and terminals without kTermFlagBorder stay out of zPlaneList, and DiagramODisavow
  // makes the same distinction when it takes them away.
  int32 shown = 0;
  if (kind == kKindDDO) {
    // A display object dropped on the diagram becomes a constant.
    int32 cst = kx::PartHdr(h, child)->owner, term = 0;
    // A display object that already belongs to a constant brings that constant and its first
    // terminal along. Otherwise a constant and a border terminal are built here, zeroed first so
    // that unset links and lists read as empty, and tied together by hand.
    if (cst && ClassOf(h, cst) == kClassBDConstant) {
      term = Entry(h, cst, offsetof(DataControllerRec, termList), 0);
    } else {
      const ObjClassRec *rec = ObjClassRecByIndex(kClassBDConstant);
      cst = UndoNewObj(h, rec->instanceSize, kClassBDConstant);
      if (!cst) return 2;
      std::memset(*h + cst, 0, size_t(GetOHeapObjSize(h, cst)));
      if (!ObjSendInit(h, cst, child)) return 2;
      term = UndoNewObj(h, sizeof(TerminalRec), kClassTerminal);
      if (!term) return 2;
      std::memset(*h + term, 0, sizeof(TerminalRec));
      R<TerminalRec>(h, term)->dco = cst;
      R<TerminalRec>(h, term)->flags = kTermFlagBorder;
      if (!Insert(h, cst, offsetof(DataControllerRec, termList), term, kAppendAt)) return 2;
    }
    if (!term || !Backup(h, cst)) return 2;
    R<DataControllerRec>(h, cst)->owner = SelfOf(h, d);
    // The terminal goes to the SelfRefNode, which is also named as the constant's owner. No list
    // of the diagram holds the constant itself: it is reached through its terminal, and only the
    // terminal is drawn.
    if (const int32 r = ObjSendAdopt(h, SelfOf(h, d), term, at); r != 1) return r == 2 ? 2 : 0;
    R<DataControllerRec>(h, cst)->flags |= kDCOFlagCopiedConstant;
    shown = term;
  } else if (kind == kKindNODE) {
    if (const int32 prev = R<StandardNodeRec>(h, child)->owner)
      if (ObjSendDisavow(h, prev, child) == 2) return 2;
    // Places below 1 become 1 so that the SelfRefNode keeps entry 0, where SelfOf looks for it. In
    // an empty nodeList, Insert pulls the 1 back to 0, so the first node adopted takes that entry.
    if (!Insert(h, d, offsetof(DiagramRec, nodeList), child, at < 1 ? 1 : at)) return 2;
    StandardNodeRec *n = R<StandardNodeRec>(h, child);
    n->owner = d;
    n->fireCount = n->shortCount = 0;
    shown = child;
  } else if (kind == kKindSGNL) {
    if (const int32 prev = Word(h, child, kSignalOwner))
      if (ObjSendDisavow(h, prev, child) == 2) return 2;
    if (!Insert(h, d, offsetof(DiagramRec, signalList), child, 0)) return 2;
    Word(h, child, kSignalOwner) = d;
  } else if (kind == kKindTERM) {
    if (const int32 r = ObjSendAdopt(h, SelfOf(h, d), child, at); r != 1) return r;
    if (R<TerminalRec>(h, child)->flags & kTermFlagBorder) shown = child;
  } else if (kind == kKindCOSM) {
    if (const int32 prev = kx::PartHdr(h, child)->owner)
      if (ObjSendDisavow(h, prev, child) == 2) return 2;
    kx::PartHdr(h, child)->owner = d;
    shown = child;
  } else {
    DBAssert("diagobj", 144, "a diagram adopts an object of a kind it does not take");
    return 0;
  }
  if (shown && !Insert(h, d, offsetof(DiagramRec, zPlaneList), shown, 0)) return 2;
  return 1;
}

int32 StructOAdopt(OHeap h, int32 s, ObjArg childArg, ObjArg at) {
  // Any answer but 0 settles the matter: a terminal was taken, or something failed. Only a child
  // that is not a terminal gets past this line, and only the tunnel classes are taken below.
  if (const int32 r = NodeOAdopt(h, s, childArg, at)) return r;
  const int32 tun = childArg.Int();
  if (!IsTunnelClass(ClassOf(h, tun))) return 0;
  if (!Backup(h, s) || !Backup(h, tun)) return 2;
  R<DataControllerRec>(h, tun)->owner = s;
  if (!Insert(h, s, offsetof(StructureNodeRec, tunnelList), tun, at.Int())) return 2;
  const std::vector<int32> diagrams = Entries(h, s, offsetof(StructureNodeRec, diagramList));
  const std::vector<int32> terms = Entries(h, tun, offsetof(DataControllerRec, termList));
  // A tunnel needs one terminal for each diagram and then one for the outside. With three diagrams
  // it needs four: terms 0 to 2 go to the SelfRefNodes of diagrams 0 to 2 in the same order, and
  // term 3 goes to the structure itself.
  if (terms.size() < diagrams.size() + 1) {
    DBAssert("diagobj", 209, "a tunnel without a terminal per diagram");
    return 0;
  }
  for (size_t i = 0; i < diagrams.size(); ++i)
    if (const int32 r = MustAdopt(h, SelfOf(h, diagrams[i]), terms[i], kAppendAt, 209); r != 1) return r;
  return ObjSendAdopt(h, s, terms[diagrams.size()], kAppendAt);
}

// Adopts a two-terminal controller's outer terminal into the structure and
// its inner one into the first diagram's SelfRefNode.
int32 AdoptEnds(OHeap h, int32 s, int32 dco, int line) {
  // The order in termList carries the meaning: entry 0 is the inner end and entry 1 the outer one.
  // `line` only labels the assertion, so a call with 238 reports 238 for the outer end and 241 for
  // the inner one.
  const int32 inner = Entry(h, dco, offsetof(DataControllerRec, termList), 0);
  const int32 outer = Entry(h, dco, offsetof(DataControllerRec, termList), 1);
  const int32 self = SelfOf(h, Entry(h, s, offsetof(StructureNodeRec, diagramList), 0));
  if (const int32 r = MustAdopt(h, s, outer, kAppendAt, line); r != 1) return r;
  return MustAdopt(h, self, inner, kAppendAt, line + 3);
}

int32 LoopOAdopt(OHeap h, int32 loop, ObjArg childArg, ObjArg at) {
  if (const int32 r = StructOAdopt(h, loop, childArg, at)) return r;
  const int32 sr = childArg.Int();
  if (KindOf(h, sr) != kKindDCO) return 0;
  if (!Backup(h, loop) || !Backup(h, sr)) return 2;
  R<DataControllerRec>(h, sr)->owner = loop;
  if (!Insert(h, loop, offsetof(LoopRec, srDCOList), sr, at.Int())) return 2;
  if (const int32 r = AdoptEnds(h, loop, sr, 238); r != 1) return r;
  // Left registers come along with their right one. They get the loop as owner and their ends are
  // adopted, but they are not put into srDCOList; the loop reaches them only through the right
  // register's lsrDCOList, so code that walks the loop's registers must follow both lists.
  if (ClassOf(h, sr) == kClassShiftRegister44)
    for (int32 left : Entries(h, sr, offsetof(ShiftRegRightRec, lsrDCOList))) {
      if (!Backup(h, left)) return 2;
      R<DataControllerRec>(h, left)->owner = loop;
      if (const int32 r = AdoptEnds(h, loop, left, 248); r != 1) return r;
    }
  return 1;
}

int32 SeqOAdopt(OHeap h, int32 seq, ObjArg childArg, ObjArg at) {
  if (const int32 r = StructOAdopt(h, seq, childArg, at)) return r;
  const int32 loc = childArg.Int();
  if (KindOf(h, loc) != kKindDCO) return 0;
  if (!Backup(h, seq) || !Backup(h, loc)) return 2;
  R<DataControllerRec>(h, loc)->owner = seq;
  if (!Insert(h, seq, offsetof(SequenceRec, seqLocDCOList), loc, at.Int())) return 2;
  const std::vector<int32> diagrams = Entries(h, seq, offsetof(StructureNodeRec, diagramList));
  const std::vector<int32> terms = Entries(h, loc, offsetof(DataControllerRec, termList));
  // Unlike a tunnel, this controller has no outer terminal: terminal i goes into diagram i, and
  // the walk ends with the shorter of the two lists.
  for (size_t i = 0; i < diagrams.size() && i < terms.size(); ++i)
    if (const int32 r = MustAdopt(h, SelfOf(h, diagrams[i]), terms[i], kAppendAt, 281); r != 1) return r;
  return 1;
}

int32 SignalOAdopt(OHeap h, int32 sig, ObjArg childArg, ObjArg at) {
  const int32 t = childArg.Int();
  if (KindOf(h, t) != kKindTERM) return 0;
  if (!Backup(h, sig) || !Backup(h, t)) return 2;
  if (!Insert(h, sig, kSignalTermList, t, at.Int())) return 2;
  R<TerminalRec>(h, t)->ownerSig = sig;
  // The call takes the table by address and may change which object it names, so the offset
  // travels in a local and is written back afterwards. A signal without a wire table just lists
  // the terminal and gets no joint.
  int32 table = Word(h, sig, kSignalWireTable);
  if (table) {
    if (!WTFindOrAddJoint(h, &table, WTTermHotPoint(h, t), kJInTerm)) return 2;
    Word(h, sig, kSignalWireTable) = table;
  }
  Word(h, sig, kSignalFlags) |= kSigGeometryChanged;
  return 1;
}

// ---- Disavow ----

int32 NodeODisavow(OHeap h, int32 node, ObjArg childArg) {
  const int32 t = childArg.Int();
  if (KindOf(h, t) != kKindTERM) return 0;
  if (!Backup(h, node) || !Backup(h, t)) return 2;
  if (!Remove(h, node, offsetof(StandardNodeRec, termList), t)) return 0;
  R<TerminalRec>(h, t)->owner = 0;
  return 1;
}

int32 DiagramODisavow(OHeap h, int32 d, ObjArg childArg) {
  // The child's owner field is not cleared here. The caller does that, or overwrites it:
  // NodeODispose sets it to 0, and DiagramOAdopt on the new diagram puts itself there.
  const int32 child = childArg.Int();
  if (!Backup(h, d) || !Backup(h, child)) return 2;
  const int32 kind = KindOf(h, child);
  if (kind == kKindNODE) {
    Remove(h, d, offsetof(DiagramRec, nodeList), child);
    R<StandardNodeRec>(h, child)->fireCount = R<StandardNodeRec>(h, child)->shortCount = 0;
  } else if (kind == kKindSGNL) {
    return Remove(h, d, offsetof(DiagramRec, signalList), child) ? 1 : 0;
  } else if (kind == kKindTERM) {
    if (!(R<TerminalRec>(h, child)->flags & kTermFlagBorder)) return 0;
  } else if (kind != kKindCOSM) {
    DBAssert("diagobj", 363, "a diagram disavows an object of a kind it does not hold");
    return 0;
  }
  return Remove(h, d, offsetof(DiagramRec, zPlaneList), child) ? 1 : 0;
}

int32 SelfRefODisavow(OHeap h, int32 self, ObjArg child) {
  if (KindOf(h, child.Int()) != kKindTERM) return 0;
  // The diagram is told first, because a border terminal also stands in its drawing order. For
  // other terminals it answers 0, which is no failure, so only 2 stops the removal from the node's
  // own list.
  if (const int32 d = R<StandardNodeRec>(h, self)->owner)
    if (ObjSendDisavow(h, d, child) == 2) return 2;
  return NodeODisavow(h, self, child);
}

int32 StructODisavow(OHeap h, int32 s, ObjArg childArg) {
  // The child is looked for in three places in turn: the terminals, the tunnels, then the
  // diagrams. Each step runs only if the one before did not hold it, and 0 at the end means that
  // the structure has no such child.
  if (const int32 r = NodeODisavow(h, s, childArg)) return r;
  const int32 child = childArg.Int();
  if (!Backup(h, s) || !Backup(h, child)) return 2;
  if (Remove(h, s, offsetof(StructureNodeRec, tunnelList), child)) {
    Word(h, child, 4) = 0;
    return 1;
  }
  const int32 i = Count(h, s, offsetof(StructureNodeRec, diagramList))
                      ? ObjListFind(h, R<StructureNodeRec>(h, s)->diagramList, child)
                      : -1;
  if (i < 0) return 0;
  UndoListDeleteAt(h, &R<StructureNodeRec>(h, s)->diagramList, i);
  Word(h, child, 4) = 0;
  StructureNodeRec *r = R<StructureNodeRec>(h, s);
  const int32 n = ObjListCount(h, r->diagramList);
  // Keeps visDiagram within the list after a diagram has gone. With three diagrams and visDiagram
  // 2, removing one leaves n at 2 and visDiagram becomes 1; with none left it keeps its value, and
  // StructODispose sets it to 0 itself.
  if (r->visDiagram >= n && n > 0) r->visDiagram = n - 1;
  return 1;
}

int32 LoopODisavow(OHeap h, int32 loop, ObjArg childArg) {
  if (const int32 r = StructODisavow(h, loop, childArg)) return r;
  const int32 sr = childArg.Int();
  if (!Remove(h, loop, offsetof(LoopRec, srDCOList), sr)) return 0;
  Word(h, sr, 4) = 0;
  if (ClassOf(h, sr) == kClassShiftRegister44)
    for (int32 left : Entries(h, sr, offsetof(ShiftRegRightRec, lsrDCOList))) {
      if (!Backup(h, left)) return 2;
      Word(h, left, 4) = 0;
    }
  return 1;
}

int32 SeqODisavow(OHeap h, int32 seq, ObjArg childArg) {
  if (const int32 r = StructODisavow(h, seq, childArg)) return r;
  if (!Remove(h, seq, offsetof(SequenceRec, seqLocDCOList), childArg.Int())) return 0;
  Word(h, childArg.Int(), 4) = 0;
  return 1;
}

int32 SignalODisavow(OHeap h, int32 sig, ObjArg childArg) {
  const int32 t = childArg.Int();
  if (KindOf(h, t) != kKindTERM) return 0;
  if (!Backup(h, sig) || !Backup(h, t)) return 2;
  if (!Remove(h, sig, kSignalTermList, t)) return 0;
  R<TerminalRec>(h, t)->ownerSig = 0;
  // The terminal is already out of the list, so the search below cannot match it against itself.
  // If another terminal of the signal sits at the same point, the joint there still serves it, and
  // both the table and the geometry flag stay as they are.
  const Point p = WTTermHotPoint(h, t);
  bool shared = false;
  for (int32 o : Entries(h, sig, kSignalTermList)) {
    const Point q = WTTermHotPoint(h, o);
    shared = shared || (q.v == p.v && q.h == p.h);
  }
  if (!shared) {
    int32 table = Word(h, sig, kSignalWireTable);
    if (table) {
      WTDetachTermJoint(h, &table, p);
      Word(h, sig, kSignalWireTable) = table;
    }
    Word(h, sig, kSignalFlags) |= kSigGeometryChanged;
  }
  return 1;
}

int32 DCOODisavow(OHeap h, int32 dco, ObjArg childArg) {
  const int32 t = childArg.Int();
  if (KindOf(h, t) != kKindTERM) return 0;
  if (!Backup(h, dco) || !Backup(h, t)) return 2;
  if (!Remove(h, dco, offsetof(DataControllerRec, termList), t)) return 0;
  if (const int32 sig = R<TerminalRec>(h, t)->ownerSig)
    if (ObjSendDisavow(h, sig, t) == 2) return 2;
  R<TerminalRec>(h, t)->dco = 0;
  // -1 tells the caller that the controller has no terminals left. TermODispose acts on it by
  // disposing of the controller; callers that test only for 2 treat it as done.
  return Count(h, dco, offsetof(DataControllerRec, termList)) ? 1 : -1;
}

int32 BDConstODisavow(OHeap h, int32 cst, ObjArg childArg) {
  const int32 child = childArg.Int();
  // The test for a nonzero child matters because ddo is 0 once it has been let go, and a child of
  // 0 would otherwise match it. The display object is handled first since DCOODisavow takes only
  // terminals.
  if (child && child == R<BDConstantRec>(h, cst)->ddo) {
    if (!Backup(h, cst) || !Backup(h, child)) return 2;
    R<BDConstantRec>(h, cst)->ddo = 0;
    kx::PartHdr(h, child)->owner = 0;
    return 1;
  }
  return DCOODisavow(h, cst, childArg);
}

int32 ShiftRegRODisavow(OHeap h, int32 sr, ObjArg childArg) {
  const int32 child = childArg.Int();
  // A left register is dropped from both sides, lsrDCOList here and rsrDCO in the child. Any other
  // child is left to the ordinary controller method.
  if (KindOf(h, child) == kKindDCO) {
    if (!Backup(h, sr) || !Backup(h, child)) return 2;
    if (!Remove(h, sr, offsetof(ShiftRegRightRec, lsrDCOList), child)) return 0;
    R<ShiftRegLeftRec>(h, child)->rsrDCO = 0;
    return 1;
  }
  return DCOODisavow(h, sr, childArg);
}

// ---- Dispose ----

int32 NodeODispose(OHeap h, int32 node) {
  if (!Backup(h, node)) return 2;
  if (const int32 owner = R<StandardNodeRec>(h, node)->owner) {
    // The owner is told while the node is still whole, since its Disavow looks at the node's kind
    // and writes to its record. When the call came through Release the owner is already 0 and this
    // step is skipped.
    if (ObjSendDisavow(h, owner, node) == 2) return 2;
    R<StandardNodeRec>(h, node)->owner = 0;
  }
  const int32 label = R<StandardNodeRec>(h, node)->label;
  R<StandardNodeRec>(h, node)->label = 0;
  if (MgErr err = Release(h, label)) return err;
  if (MgErr err = ReleaseList(h, node, offsetof(StandardNodeRec, termList))) return err;
  return 0;
}

int32 DiagramODispose(OHeap h, int32 d) {
  if (!Backup(h, d)) return 2;
  if (const int32 owner = R<DiagramRec>(h, d)->owner)
    if (ObjSendDisavow(h, owner, d) == 2) return 2;
  R<DiagramRec>(h, d)->owner = 0;
  // Wires go first, while the terminals they join still exist. The drawing order then releases the
  // nodes, and the SelfRefNode comes last because it holds the terminals that the loop below
  // passes over.
  if (MgErr err = ReleaseList(h, d, offsetof(DiagramRec, signalList))) return err;
  for (int32 z : Entries(h, d, offsetof(DiagramRec, zPlaneList))) {
    if (!Count(h, d, offsetof(DiagramRec, zPlaneList)) || ObjListFind(h, R<DiagramRec>(h, d)->zPlaneList, z) < 0)
      continue;  // gone with an earlier element
    if (KindOf(h, z) == kKindTERM) continue;
    if (MgErr err = Release(h, z)) return err;
  }
  if (MgErr err = FreeList(h, d, offsetof(DiagramRec, zPlaneList))) return err;
  // The nodes went with the drawing order; the SelfRefNode is released
  // with the list.
  const int32 self = Entry(h, d, offsetof(DiagramRec, nodeList), 0);
  if (MgErr err = FreeList(h, d, offsetof(DiagramRec, nodeList))) return err;
  if (self && ClassOf(h, self) == kClassSelfRefNode) return Release(h, self);
  return 0;
}

int32 StructODispose(OHeap h, int32 s) {
  if (!Backup(h, s)) return 2;
  if (MgErr err = ReleaseList(h, s, offsetof(StructureNodeRec, diagramList))) return err;
  R<StructureNodeRec>(h, s)->visDiagram = 0;
  // The tunnels are not disposed of here. Releasing the diagrams took their inner terminals, and
  // NodeODispose releases the outer ones; the last to go makes the tunnel's Disavow answer -1, and
  // TermODispose then disposes of the tunnel. Its owner is cleared first so that it does not turn
  // back to this structure.
  for (int32 t : Entries(h, s, offsetof(StructureNodeRec, tunnelList))) {
    if (!Backup(h, t)) return 2;
    Word(h, t, 4) = 0;
  }
  if (MgErr err = FreeList(h, s, offsetof(StructureNodeRec, tunnelList))) return err;
  return NodeODispose(h, s);
}

int32 SeqODispose(OHeap h, int32 s) {
  if (!Backup(h, s)) return 2;
  // This must come before StructODispose. These controllers have their terminals inside the
  // diagrams, so they go while the diagrams are released, and by then they must no longer name the
  // sequence as owner.
  for (int32 l : Entries(h, s, offsetof(SequenceRec, seqLocDCOList))) {
    if (!Backup(h, l)) return 2;
    Word(h, l, 4) = 0;
  }
  if (MgErr err = FreeList(h, s, offsetof(SequenceRec, seqLocDCOList))) return err;
  return StructODispose(h, s);
}

int32 SelectODispose(OHeap h, int32 s) {
  if (!Backup(h, s)) return 2;
  const int32 label = R<SelectRec>(h, s)->selString;
  R<SelectRec>(h, s)->selString = 0;
  if (MgErr err = Release(h, label)) return err;
  return StructODispose(h, s);
}

int32 LoopODispose(OHeap h, int32 loop) {
  if (!Backup(h, loop)) return 2;
  for (int32 sr : Entries(h, loop, offsetof(LoopRec, srDCOList))) {
    if (!Backup(h, sr)) return 2;
    Word(h, sr, 4) = 0;
    if (ClassOf(h, sr) != kClassShiftRegister44) continue;
    // The tie between right and left registers is cut on both sides before any terminal goes. Each
    // register can then go with its own last terminal: the right one finds no left ones to
    // release, and the left one has no rsrDCO to send Disavow to.
    for (int32 left : Entries(h, sr, offsetof(ShiftRegRightRec, lsrDCOList))) {
      if (!Backup(h, left)) return 2;
      R<ShiftRegLeftRec>(h, left)->rsrDCO = 0;
    }
    if (MgErr err = FreeList(h, sr, offsetof(ShiftRegRightRec, lsrDCOList))) return err;
  }
  if (MgErr err = FreeList(h, loop, offsetof(LoopRec, srDCOList))) return err;
  return StructODispose(h, loop);
}

int32 GrowNodeODispose(OHeap h, int32 node) {
  if (!Backup(h, node)) return 2;
  // The row controllers only lose their owner here. They go later, each with its last terminal,
  // when NodeODispose releases the node's termList.
  for (int32 d : Entries(h, node, offsetof(GrowableNodeRec, dcoList))) {
    if (!Backup(h, d)) return 2;
    Word(h, d, 4) = 0;
  }
  if (MgErr err = FreeList(h, node, offsetof(GrowableNodeRec, dcoList))) return err;
  if (const int32 agg = R<GrowableNodeRec>(h, node)->dcoAgg) {
    if (!Backup(h, agg)) return 2;
    Word(h, agg, 4) = 0;
    R<GrowableNodeRec>(h, node)->dcoAgg = 0;
  }
  for (int32 t : Entries(h, node, offsetof(StandardNodeRec, termList)))
    if (const int32 sig = R<TerminalRec>(h, t)->ownerSig)
      if (ObjSendDisavow(h, sig, t) == 2) return 2;
  return NodeODispose(h, node);
}

// The single controllers some growable nodes hold besides their rows.
template <int32 Field>
int32 DropOwnerOf(OHeap h, int32 node) {
  // Field is the byte offset of the controller's field in the node's record. The link is cut on
  // both sides and the controller is left to go with its terminals; the caller must have backed up
  // the node. The answer is 0 or 2, and an empty field counts as done.
  if (const int32 d = Word(h, node, Field)) {
    if (!Backup(h, d)) return 2;
    Word(h, d, 4) = 0;
    Word(h, node, Field) = 0;
  }
  return 0;
}
int32 IndexArrayODispose(OHeap h, int32 node) {
  if (!Backup(h, node) || DropOwnerOf<offsetof(IndexArrayRec, srcDCO)>(h, node)) return 2;
  return GrowNodeODispose(h, node);
}
int32 ReplaceEltODispose(OHeap h, int32 node) {
  if (!Backup(h, node) || DropOwnerOf<offsetof(ReplaceArrayEltRec, inArrDCO)>(h, node) ||
      DropOwnerOf<offsetof(ReplaceArrayEltRec, eltDCO)>(h, node))
    return 2;
  return GrowNodeODispose(h, node);
}
int32 SubsetODispose(OHeap h, int32 node) {
  if (!Backup(h, node)) return 2;
  for (int32 d : Entries(h, node, offsetof(ArraySubsetRec, lengthDCOList))) {
    if (!Backup(h, d)) return 2;
    Word(h, d, 4) = 0;
  }
  if (MgErr err = FreeList(h, node, offsetof(ArraySubsetRec, lengthDCOList))) return err;
  if (DropOwnerOf<offsetof(ArraySubsetRec, inArrDCO)>(h, node)) return 2;
  return GrowNodeODispose(h, node);
}

int32 CastUnitODispose(OHeap h, int32 node) {
  if (const int32 err = NodeODispose(h, node)) return err;
  // The record can still be read after NodeODispose because Dispose only empties an object;
  // Release or DisposeHeld frees it afterwards. The backup that NodeODispose made covers this
  // write too.
  const int32 unit = R<CastUnitRec>(h, node)->unit;
  R<CastUnitRec>(h, node)->unit = 0;
  return Release(h, unit);
}

int32 SubVICoreODispose(OHeap h, int32 node) {
  if (!Backup(h, node)) return 2;
  // Type IDs are shared by every object of the heap with the same type:
  // the list keeps them (a compaction drops the unused ones).
  R<SubVICoreRec>(h, node)->connectorTM = 0;
  return NodeODispose(h, node);
}

InstrHandle HeapVI(OHeap h) {
  return reinterpret_cast<InstrHandle>(kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootVIWord));
}

// Removes the node's link records of a class; true when one went. When a
// record goes (no other place names it), the VI-level link of the same
// callee goes too.
bool RemoveLinks(OHeap h, int32 node, int32 code, bool alsoVILevel) {
  InstrHandle vi = HeapVI(h);
  if (!vi) return false;
  uInt8 owner[256], target[256];
  const InstrRec *rec = reinterpret_cast<const InstrRec *>(*vi);
  // The name starts with its length byte, so a length of 5 copies 6 bytes, and the longest, 255,
  // just fills the 256-byte buffer. The copy means that the loop does not depend on the VI's block
  // staying where it is.
  std::memcpy(owner, rec->name, size_t(rec->name[0]) + 1);
  bool any = false;
  // Each turn finds one record and removes it, so the search moves on by itself. It ends when none
  // is found, when RemExtern gives 0 or less (the VI-level link then stays), or after 64 turns.
  for (int guard = 0; guard < 64 && LinkGetExternName(owner, kLinkCodeBDHP, node, code, target); ++guard) {
    any = true;
    if (RemExtern(reinterpret_cast<int32>(h), node, owner, kLinkCodeBDHP, target, code) <= 0) break;
    if (alsoVILevel) RemExtern(reinterpret_cast<int32>(vi), -1, owner, kLinkCodeKXIN, target, kLinkCodeKXIN);
  }
  return any;
}

int32 SubVIODispose(OHeap h, int32 node) {
  if (!Backup(h, node)) return 2;
  // The backup copy keeps the callee as an unresolved reference so that
  // undo links the node again.
  if (const int32 copy = UndoLookupBackup(h, node))
    if (UHandle vi = ObjGetLinkedVI(h, node)) ObjSetUnresolvedRef(h, copy, vi);
  // A node with kSubVIFlagDatalog has its kLinkCodeKXPR records removed and then its kLinkCodeKXIN
  // ones as well; other nodes have only the latter. This comes after the backup copy is given its
  // reference, because the callee is looked up through the node.
  const int32 code = (R<StandardNodeRec>(h, node)->flags & kSubVIFlagDatalog) ? kLinkCodeKXPR : kLinkCodeKXIN;
  RemoveLinks(h, node, code, true);
  if (code == kLinkCodeKXPR) RemoveLinks(h, node, kLinkCodeKXIN, true);
  return SubVICoreODispose(h, node);
}

int32 GlobalODispose(OHeap h, int32 node) {
  // The test has to come before SubVICoreODispose, which sets connectorTM to 0. Without a
  // connectorTM the link records are not searched.
  if (R<SubVICoreRec>(h, node)->connectorTM) return SubVIODispose(h, node);
  return SubVICoreODispose(h, node);
}

int32 CINODispose(OHeap h, int32 node) {
  if (!Backup(h, node)) return 2;
  RemoveLinks(h, node, kLinkCodeKXSB, false);
  return GrowNodeODispose(h, node);
}

int32 DCOODispose(OHeap h, int32 dco) {
  if (!Backup(h, dco)) return 2;
  if (const int32 owner = R<DataControllerRec>(h, dco)->owner) {
    if (ObjSendDisavow(h, owner, dco) == 2) return 2;
    R<DataControllerRec>(h, dco)->owner = 0;
  }
  // Takes entry 0 each time instead of walking a copy, and removes it before anything else is
  // sent, so the list is one shorter after each turn and the loop ends.
  while (Count(h, dco, offsetof(DataControllerRec, termList)) > 0) {
    const int32 t = Entry(h, dco, offsetof(DataControllerRec, termList), 0);
    if (!Backup(h, t)) return 2;
    UndoListDeleteAt(h, &R<DataControllerRec>(h, dco)->termList, 0);
    if (const int32 sig = R<TerminalRec>(h, t)->ownerSig) {
      if (ObjSendDisavow(h, sig, t) == 2) return 2;
      // A signal left as a stub goes with it.
      if (Count(h, sig, kSignalTermList) <= 1 && WTIsSimple(h, Word(h, sig, kSignalWireTable), nullptr))
        if (MgErr err = Release(h, sig)) return err;
    }
    // The terminal must forget this controller before it is released. Otherwise its own Dispose
    // would send Disavow back here and could start disposing of the controller a second time.
    R<TerminalRec>(h, t)->dco = 0;
    if (MgErr err = Release(h, t)) return err;
  }
  if (MgErr err = FreeList(h, dco, offsetof(DataControllerRec, termList))) return err;
  R<DataControllerRec>(h, dco)->typeDesc = 0;
  return 0;
}

int32 BDConstODispose(OHeap h, int32 cst) {
  if (!Backup(h, cst)) return 2;
  const int32 ddo = R<BDConstantRec>(h, cst)->ddo;
  R<BDConstantRec>(h, cst)->ddo = 0;
  if (MgErr err = Release(h, ddo)) return err;
  // The owner named here is the SelfRefNode, which has no list that holds the constant. Clearing
  // the field spares DCOODispose a Disavow that would only be refused.
  R<DataControllerRec>(h, cst)->owner = 0;
  return DCOODispose(h, cst);
}

int32 InnerTunnelODispose(OHeap h, int32 in) {
  if (!Backup(h, in)) return 2;
  // Only the list is freed; the terminals it named are not released, unlike in DCOODispose.
  if (MgErr err = FreeList(h, in, offsetof(DataControllerRec, termList))) return err;
  R<DataControllerRec>(h, in)->typeDesc = 0;
  R<InnerLoopTunnelRec>(h, in)->lpTunDCO = 0;
  return 0;
}

int32 LoopTunnelODispose(OHeap h, int32 lt) {
  if (!Backup(h, lt)) return 2;
  if (const int32 in = R<LoopTunnelRec>(h, lt)->innerLpTunDCO) {
    R<LoopTunnelRec>(h, lt)->innerLpTunDCO = 0;
    if (MgErr err = Release(h, in)) return err;
  }
  return DCOODispose(h, lt);
}

int32 ShiftRegLODispose(OHeap h, int32 l) {
  if (!Backup(h, l)) return 2;
  // The right register's Disavow removes this one from lsrDCOList and clears rsrDCO. When the
  // right register or the loop is being disposed of, rsrDCO is already 0 and nothing is sent.
  if (const int32 r = R<ShiftRegLeftRec>(h, l)->rsrDCO)
    if (ObjSendDisavow(h, r, l) == 2) return 2;
  return DCOODispose(h, l);
}

int32 ShiftRegRODispose(OHeap h, int32 r) {
  if (!Backup(h, r)) return 2;
  for (int32 l : Entries(h, r, offsetof(ShiftRegRightRec, lsrDCOList))) {
    if (!Backup(h, l)) return 2;
    // Cleared before the release so that ShiftRegLODispose does not send Disavow to this register
    // while its list is being taken apart.
    R<ShiftRegLeftRec>(h, l)->rsrDCO = 0;
    if (MgErr err = Release(h, l)) return err;
  }
  if (MgErr err = FreeList(h, r, offsetof(ShiftRegRightRec, lsrDCOList))) return err;
  return DCOODispose(h, r);
}

int32 TermODispose(OHeap h, int32 t) {
  if (!Backup(h, t)) return 2;
  if (const int32 sig = R<TerminalRec>(h, t)->ownerSig) {
    if (ObjSendDisavow(h, sig, t) == 2) return 2;
    R<TerminalRec>(h, t)->ownerSig = 0;
  }
  if (const int32 owner = R<TerminalRec>(h, t)->owner) {
    if (ObjSendDisavow(h, owner, t) == 2) return 2;
    R<TerminalRec>(h, t)->owner = 0;
  }
  if (const int32 dco = R<TerminalRec>(h, t)->dco) {
    // For a controller with two terminals, disposing of the first gives 1 and the controller
    // stays; the second gives -1 and it goes too. Its termList is empty by then, so DCOODispose
    // does not come back to this terminal.
    const int32 r = ObjSendDisavow(h, dco, t);
    if (r == 2) return 2;
    R<TerminalRec>(h, t)->dco = 0;
    // A controller left without terminals goes with its last one.
    if (r == -1) {
      if (!Backup(h, dco)) return 2;
      if (const int32 err = ObjSendDispose(h, dco)) return err;
      if (MgErr err = UndoDisposeObj(h, dco)) return err;
    }
  }
  CBUnregister(h, t);
  R<TerminalRec>(h, t)->flags &= ~(int32{kTermFlagFlash} | int32{kObjFlagHidden});
  return 0;
}

int32 FPTermODispose(OHeap h, int32 t) {
  if (!Backup(h, t)) return 2;
  if (R<TerminalRec>(h, t)->dco && !DiagPrefs().disposePanelTerms) {
    // A panel control's terminal stays on the top-level diagram, unwired.
    if (const int32 sig = R<TerminalRec>(h, t)->ownerSig)
      if (ObjSendDisavow(h, sig, t) == 2) return 2;
    const int32 top = kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord);
    return ObjSendAdopt(h, top, t, kAppendAt) == 2 ? 2 : 0;
  }
  // The controller lies in the panel heap: this heap only lets go of it.
  R<TerminalRec>(h, t)->dco = 0;
  const int32 label = R<FPTerminalRec>(h, t)->label;
  R<FPTerminalRec>(h, t)->label = 0;
  if (MgErr err = Release(h, label)) return err;
  return TermODispose(h, t);
}

int32 SignalODispose(OHeap h, int32 sig) {
  if (!Backup(h, sig)) return 2;
  for (int32 t : Entries(h, sig, kSignalTermList)) {
    if (!Backup(h, t)) return 2;
    // Cleared while the signal's list still names the terminal. A terminal disposed of later on
    // then has no wire to leave and does not send Disavow to a signal that is going away.
    R<TerminalRec>(h, t)->ownerSig = 0;
    // An unwired tunnel end goes with the wire.
    const int32 dco = R<TerminalRec>(h, t)->dco;
    if (dco && IsTunnelClass(ClassOf(h, dco)) && R<DataControllerRec>(h, dco)->owner) {
      bool wired = false;
      // Only a different signal on another terminal keeps the tunnel. With terminals a and b and
      // this wire on a, the tunnel stays if b has another signal, and goes if b has none or has
      // this same one.
      for (int32 o : Entries(h, dco, offsetof(DataControllerRec, termList)))
        wired = wired || (o != t && R<TerminalRec>(h, o)->ownerSig && R<TerminalRec>(h, o)->ownerSig != sig);
      if (!wired) {
        const int32 tun = dco;
        const int32 s = R<DataControllerRec>(h, tun)->owner;
        // Every terminal of the tunnel goes; the last takes the tunnel.
        if (ObjSendDisavow(h, s, tun) == 2) return 2;
        for (int32 o : Entries(h, tun, offsetof(DataControllerRec, termList))) {
          if (!Backup(h, o)) return 2;
          if (o != t && R<TerminalRec>(h, o)->ownerSig) {
            if (ObjSendDisavow(h, R<TerminalRec>(h, o)->ownerSig, o) == 2) return 2;
          }
        }
        for (int32 o : Entries(h, tun, offsetof(DataControllerRec, termList)))
          if (o != t)
            if (MgErr err = DisposeHeld(h, o)) return err;
        // This terminal is kept for last: its Dispose empties the tunnel's termList, gets -1 and
        // disposes of the tunnel. DisposeHeld is used because the terminals are still in their
        // nodes' termLists and must leave them through their own Dispose.
        if (MgErr err = DisposeHeld(h, t)) return err;
      }
    }
  }
  if (MgErr err = FreeList(h, sig, kSignalTermList)) return err;
  const int32 table = Word(h, sig, kSignalWireTable);
  Word(h, sig, kSignalWireTable) = 0;
  if (table)
    if (MgErr err = UndoDisposeObj(h, table)) return err;
  if (const int32 owner = Word(h, sig, kSignalOwner)) {
    if (!Backup(h, owner)) return 2;
    // Both the diagram that held the wire and the top diagram are marked, so a change deep inside
    // nested structures also shows at the top.
    Word(h, owner, offsetof(DiagramRec, flags)) |= kDiagFlagWiringChanged;
    if (ObjSendDisavow(h, owner, sig) == 2) return 2;
    Word(h, sig, kSignalOwner) = 0;
  }
  const int32 top = kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord);
  if (top && Backup(h, top)) Word(h, top, offsetof(DiagramRec, flags)) |= kDiagFlagWiringChanged;
  CBUnregister(h, sig);
  return 0;
}

}  // namespace

// Run this after the other areas have set their methods, since it fills only the slots that are
// still free at that moment.
void RegisterDiagAdoptMethods() {
  struct AdoptRow {
    int32 cls;
    ObjMethodFor<kMsgAdopt> adopt;
    ObjMethodFor<kMsgDisavow> disavow;
  };
  static constexpr AdoptRow kAdopt[] = {
      {kClassDiagram, DiagramOAdopt, DiagramODisavow},
      {kClassStandardNode, NodeOAdopt, NodeODisavow},
      {kClassSelfRefNode, SelfRefOAdopt, SelfRefODisavow},
      {kClassStructureNode, StructOAdopt, StructODisavow},
      {kClassSelect, StructOAdopt, StructODisavow},
      {kClassForLoop, LoopOAdopt, LoopODisavow},
      {kClassWhileLoop, LoopOAdopt, LoopODisavow},
      {kClassSequence, SeqOAdopt, SeqODisavow},
      {kClassSignal, SignalOAdopt, SignalODisavow},
      // Disavow for every controller; Adopt only for the diagram's, so that
      // the panel's controller keeps refusing what is dropped on it.
      {kClassDataController, nullptr, DCOODisavow},
      {kClassBlockDiagDataController, DCOOAdopt, nullptr},
      {kClassInnerLoopTunnel, DCOOAdopt, nullptr},
      {kClassBDConstant, DCOOAdopt, BDConstODisavow},
      {kClassShiftRegister44, DCOOAdopt, ShiftRegRODisavow},
  };
  struct DisposeRow {
    int32 cls;
    ObjMethodFor<kMsgDispose> dispose;
  };
  static constexpr DisposeRow kDispose[] = {
      {kClassDiagram, DiagramODispose},
      {kClassStandardNode, NodeODispose},
      {kClassStructureNode, StructODispose},
      {kClassSequence, SeqODispose},
      {kClassSelect, SelectODispose},
      {kClassForLoop, LoopODispose},
      {kClassWhileLoop, LoopODispose},
      {kClassGrowableNode, GrowNodeODispose},
      {kClassIndexArray, IndexArrayODispose},
      {kClassReplaceArrayElement, ReplaceEltODispose},
      {kClassArraySubset, SubsetODispose},
      {kClassUnbundleByName, GrowNodeODispose},
      {kClassCastUnit, CastUnitODispose},
      {kClassSubVICore, SubVICoreODispose},
      {kClassSubVI, SubVIODispose},
      {kClassGlobalVariable, GlobalODispose},
      {kClassCodeInterfaceNode, CINODispose},
      {kClassDataController, DCOODispose},
      {kClassBDConstant, BDConstODispose},
      {kClassInnerLoopTunnel, InnerTunnelODispose},
      {kClassLoopTunnel, LoopTunnelODispose},
      {kClassShiftRegister, ShiftRegLODispose},
      {kClassShiftRegister44, ShiftRegRODispose},
      {kClassFPTerminal, FPTermODispose},
      {kClassTerminal, TermODispose},
      {kClassSignal, SignalODispose},
  };
  // Slots another area fills (the panel's controller, the formula box,
  // the library-call node) keep their methods: only free slots are filled,
  // decided before any is, since a filled slot is inherited at once.
  bool freeA[std::size(kAdopt)], freeD[std::size(kAdopt)], freeX[std::size(kDispose)];
  // All the answers are collected before the first slot is set. If each slot were tested just
  // before being filled, a class below one already filled would look taken and would keep its
  // parent's method instead of its own.
  for (size_t i = 0; i < std::size(kAdopt); ++i) {
    freeA[i] = ObjSlotIsErrorMethod(kAdopt[i].cls, kMsgAdopt);
    freeD[i] = ObjSlotIsErrorMethod(kAdopt[i].cls, kMsgDisavow);
  }
  for (size_t i = 0; i < std::size(kDispose); ++i) freeX[i] = ObjSlotIsErrorMethod(kDispose[i].cls, kMsgDispose);
  for (size_t i = 0; i < std::size(kAdopt); ++i) {
    // A null entry in the table leaves the slot to whatever the class inherits.
    // kClassInnerLoopTunnel, for one, gets DCOOAdopt here but no Disavow of its own.
    if (freeA[i] && kAdopt[i].adopt) ObjSetMethod<kMsgAdopt>(kAdopt[i].cls, kAdopt[i].adopt);
    if (freeD[i] && kAdopt[i].disavow) ObjSetMethod<kMsgDisavow>(kAdopt[i].cls, kAdopt[i].disavow);
  }
  for (size_t i = 0; i < std::size(kDispose); ++i)
    if (freeX[i]) ObjSetMethod<kMsgDispose>(kDispose[i].cls, kDispose[i].dispose);
}
