// Type-change methods of panel objects (slot 40): a control, one of its
// parts or a diagram constant takes a new type. The object installs it,
// forgets the data it held for the old type when the change is structural
// (the allocation pass gives it data of the new type) and passes the change
// to its owner, so that a cluster or array that holds it rebuilds its own
// type and the front-panel controller above them all takes the result.
//
// SetType(heap, object, part, newType, force): 0; 2 when an undo backup or
// a type allocation fails; mgArgErr for an object or part that does not
// hold together (the inconsistent cases also assert); or the error of the
// owner's SetType. Controls come from VI files: every record, list and
// type read is checked first.
#include <cstring>
#include <string>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxinstr.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "primnode.h"

using namespace kxtp;

namespace {

// Marks an object whose data no longer fits its type. RetypeDisplay, ClusterSetType and
// RetypeController set it only for a structural change, FixedConstantSetType for every change it
// accepts.
constexpr int32 kTypeChanged = 0x8000;
// The TDCompare bits that count as a layout change. The controller's mask has 0x4000 on top of the
// display's, so a result of 0x4000 alone is structural for a controller but not for a display
// object, and 0x20 alone is structural for neither.
constexpr int32 kStructuralMask = 0x1718, kControllerStructuralMask = 0x5718;
constexpr int32 kPartIndexDisplay = 8002, kPartTypeDefContent = 8010;
constexpr int32 kMemory = 2;
constexpr uInt32 kDocModRetype = 0x22000000u;
constexpr int16 kDCORecordsRetype = 0x100;

// Asserts and hands back mgArgErr, so that a caller can report and leave in one return statement.
int32 Inconsistent(int32 line, const char *what) {
  DBAssert("allocate", line, what);
  return mgArgErr;
}

// Callers that go on to read a derived record pass its size; the default vouches only for the
// fields of DataDisplayObjectRec.
bool IsDDO(OHeap heap, int32 obj, int32 bytes = int32(sizeof(DataDisplayObjectRec))) {
  return Is(heap, obj, kClassDataDisplayObject) && Live(heap, obj, bytes);
}
DataDisplayObjectRec *DDO(OHeap heap, int32 obj) { return kx::ObjRec<DataDisplayObjectRec>(heap, obj); }

// The descriptor of a type ID that reads whole; empty otherwise.
Bytes Readable(OHeap heap, TypeID id) {
  // An ID of 0 is never readable, so methods that take 0 to mean "the part is deleted" must test
  // for it before they call this.
  if (id <= 0) return {};
  Bytes t = TypeOfID(heap, id);
  return kxprimnode::Readable(t) ? t : Bytes{};
}

// Whether going from `oldID` to `newID` changes how the data is laid out.
bool Structural(OHeap heap, TypeID oldID, TypeID newID, int32 force, int32 mask) {
  if (force) return true;
  if (oldID == newID) return false;
  const Bytes a = Readable(heap, oldID), b = Readable(heap, newID);
  // A type that cannot be read cannot be compared, so it counts as a new layout and the old data
  // is dropped.
  if (a.empty() || b.empty()) return true;
  const int32 r = TDCompare(a.data(), b.data());
  // The sign bit makes the change structural whatever the mask.
  return (r & int32(0x80000000u)) || (r & mask);
}

// The type ID of these bytes in the heap's type list; 0 when memory fails.
TypeID Register(OHeap heap, Bytes td) {
  // The size is kept in a 16-bit word, hence the limit of 0x7FFF; the smallest descriptor accepted
  // is 4 bytes.
  if (td.size() < 4 || td.size() > 0x7FFF) return 0;
  // A descriptor spliced together from an old one may still carry the old size, so the word is
  // written again from the real length.
  kx::TDPut16(td.data(), int32(td.size()));
  return TMAddTypeDesc(heap, td.data());
}

int32 OwnerOf(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj)->owner; }

// The owner told: SetType(owner, this object, new type, force).
// A chain of owners that loops (a damaged file) ends the climb with
// mgArgErr rather than exhausting the stack.
int32 Forward(OHeap heap, int32 obj, TypeID newType, int32 force) {
  const int32 owner = OwnerOf(heap, obj);
  // Having no owner, or one whose class does not take the message, is the normal end of the climb
  // and not an error.
  if (!owner || !Live(heap, owner, 4) || ObjSlotIsErrorMethod(OHeapObjClass(heap, owner), kMsgSetType)) return 0;
  // Each owner's method may call Forward again, so this counts the nested sends on the current
  // thread. It must be lowered after each send, or later changes would start part of the way to
  // the limit.
  static thread_local int32 depth = 0;
  if (owner == obj || depth >= 256) return mgArgErr;
  ++depth;
  const int32 r = ObjSendSetType(heap, owner, obj, newType, force);
  --depth;
  return r;
}

// A data pair (data-space and type offsets) of an object's record.
struct Pair {
  // Pointers into the object's record, not copies. They are fetched again after the owner has been
  // told, because the heap may have moved its records by then.
  int32 *ds, *td;
};

// The common steps of a display object: backup, the pair cleared, the type
// installed, the owner told, and for a change that keeps the layout the
// pair restored.
int32 RetypeDisplay(OHeap heap, int32 obj, TypeID newType, int32 force, Pair (*pairs)(OHeap, int32, int32),
                    int32 pairCount) {
  // Decided before typeDesc is overwritten below, since it compares the old type with the new.
  const bool structural = Structural(heap, DDO(heap, obj)->typeDesc, newType, force, kStructuralMask);
  // The backup precedes every write, so undo gets the old type and offsets back, and a failure
  // here leaves the object as it was.
  if (kx::UndoBackupObj(heap, obj)) return kMemory;
  // Room for four pairs, which both loops enforce; the largest count passed is the graph's 2.
  int32 saved[4][2] = {};
  for (int32 i = 0; i < pairCount && i < 4; ++i) {
    Pair p = pairs(heap, obj, i);
    saved[i][0] = *p.ds, saved[i][1] = *p.td;
    *p.ds = *p.td = 0;
  }
  DataDisplayObjectRec *r = DDO(heap, obj);
  r->typeDesc = newType;
  r->rangeProcIdx = 0;
  if (structural) r->grouper.hdr.flags |= kTypeChanged;
  // An error from the owner does not roll this object back: it keeps newType and the error is
  // returned.
  const int32 err = Forward(heap, obj, newType, force);
  // The offsets come back even if the owner failed. With a pair of 120 and 8, a change that keeps
  // the layout ends with 120 and 8 again, while a structural one leaves 0 and 0.
  if (!structural)
    for (int32 i = 0; i < pairCount && i < 4; ++i) {
      Pair p = pairs(heap, obj, i);
      *p.ds = saved[i][0], *p.td = saved[i][1];
    }
  return err;
}

// Goes with a pair count of 0, so its null pointers are never followed.
Pair NoPair(OHeap, int32, int32) { return {nullptr, nullptr}; }
Pair NumericPair(OHeap heap, int32 obj, int32) {
  auto *n = kx::ObjRec<NumericRec>(heap, obj);
  return {&n->dsOffset, &n->tdOffset};
}
Pair ArrayPair(OHeap heap, int32 obj, int32) {
  auto *a = kx::ObjRec<ArrayRec>(heap, obj);
  return {&a->dsOffset, &a->tdOffset};
}
// Index 0 is the graph's main data and any other index its history data; both are cleared and
// restored together.
Pair GraphPairs(OHeap heap, int32 obj, int32 i) {
  auto *g = kx::ObjRec<GraphRec>(heap, obj);
  return i == 0 ? Pair{&g->dsOffset, &g->tdOffset} : Pair{&g->histDSOffset, &g->histTDOffset};
}

// ---- Controllers ----

int32 RetypeController(OHeap heap, int32 dco, TypeID newType, int32 force, bool panel) {
  const int32 bytes = panel ? int32(sizeof(FrontPanelDataControllerRec)) : int32(sizeof(BDConstantRec));
  // A type of 0 is refused here, so a controller cannot be left without a type by a deletion below
  // it.
  if (!Live(heap, dco, bytes) || Readable(heap, newType).empty()) return mgArgErr;
  auto *c = kx::ObjRec<DataControllerRec>(heap, dco);
  const bool structural = Structural(heap, c->typeDesc, newType, force, kControllerStructuralMask);
  UHandle vi = kx::HeapVI(heap);
  if (panel) {
    // Its terminals show the type (the icon pane of a connector terminal
    // is redrawn by the window when it is drawn again).
    OHeap bd = vi && *vi ? reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->bdHeap) : nullptr;
    if (bd && *bd)
      for (int32 t : List(heap, c->termList))
        if (Live(bd, t, 4) && !ObjSlotIsErrorMethod(OHeapObjClass(bd, t), kMsgInval)) ObjSendInval(bd, t);
  }
  // Only a structural change is backed up at this level; otherwise the type is replaced without a
  // backup.
  if (structural && kx::UndoBackupObj(heap, dco)) return kMemory;
  // The record is fetched again because the backup may have moved the heap.
  c = kx::ObjRec<DataControllerRec>(heap, dco);
  c->typeDesc = newType;
  // When the layout is kept, the data offsets stay valid and the document is not marked here. On
  // either path nothing is forwarded: the climb ends at the controller.
  if (!structural) return 0;
  if (panel) {
    auto *f = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco);
    f->dsOffset = f->tdOffset = 0;
  } else {
    auto *b = kx::ObjRec<BDConstantRec>(heap, dco);
    b->dsOffset = b->tdOffset = 0;
  }
  c->flags |= kTypeChanged;
  // Reached only after a structural change, and only for a panel controller whose dsw has the
  // 0x100 bit.
  if (panel && (c->dsw & kDCORecordsRetype) && vi) kx::VIDocMod(vi, kDocModRetype);
  return 0;
}

// The part that sent the message is ignored: the controller takes the type whole, whoever passes
// it up.
int32 FPDCOSetType(OHeap heap, int32 dco, ObjArg, ObjArg newType, ObjArg force) {
  return RetypeController(heap, dco, newType.Int(), force.Int(), true);
}
int32 ConstantSetType(OHeap heap, int32 dco, ObjArg, ObjArg newType, ObjArg force) {
  return RetypeController(heap, dco, newType.Int(), force.Int(), false);
}

// ---- Composites ----

int32 ClusterSetType(OHeap heap, int32 cl, ObjArg partArg, ObjArg newTypeArg, ObjArg force) {
  if (!IsDDO(heap, cl, int32(sizeof(ClusterRec)))) return mgArgErr;
  const int32 part = partArg.Int();
  const TypeID newType = newTypeArg.Int();
  const std::vector<int32> elems = List(heap, kx::ObjRec<ClusterRec>(heap, cl)->ddoList);
  int32 k = -1;
  // The position in ddoList is also the position in the cluster's type, so k selects the element
  // in both.
  for (size_t i = 0; i < elems.size(); ++i)
    if (elems[i] == part) k = int32(i);
  if (k < 0) return Inconsistent(__LINE__, "Cluster SetType: the part is not an element");
  const Bytes own = Readable(heap, DDO(heap, cl)->typeDesc);
  ConstTDPtr body = own.empty() ? nullptr : TDStripNames(own.data());
  // Equal counts are what make k usable in the type; without this check the walk below could
  // replace the wrong element or none.
  if (!body || TDCode(body) != kTDCluster || TDCount(body) != int32(elems.size()))
    return Inconsistent(__LINE__, "Cluster SetType: its type does not match its elements");
  Bytes elemType;
  // A newType of 0 asks for the element to be deleted; any other value must be readable.
  if (newType) {
    elemType = Readable(heap, newType);
    if (elemType.empty()) return mgArgErr;
  }
  // The cluster's new type: element k replaced, or deleted.
  Bytes made = {0, 0, uInt8(kTDCluster), 0, 0, 0};
  // The count goes at offset 4, before the elements. With elements of 4, 4 and 8 bytes, replacing
  // the second by one of 12 keeps a count of 3 and gives 6+4+12+8 = 30 bytes; deleting it gives a
  // count of 2 and 18 bytes, before the name is put back.
  kx::TDPut16(made.data() + 4, newType ? TDCount(body) : TDCount(body) - 1);
  ConstTDPtr e = body + 6;
  for (int32 i = 0; i < TDCount(body); ++i, e += TDSize(e)) {
    if (i != k) made.insert(made.end(), e, e + TDSize(e));
    else if (newType) made.insert(made.end(), elemType.begin(), elemType.end());
  }
  // Tested before the 16-bit size word is written, which would otherwise be cut short.
  if (made.size() > 0x7FFF) return mgArgErr;
  kx::TDPut16(made.data(), int32(made.size()));
  made = Renamed(made, NameOf(own));
  if (kx::UndoBackupObj(heap, cl)) return kMemory;
  // Registered before the lists are touched, so that a failure does not leave the cluster with
  // fewer elements than its type describes.
  const TypeID id = Register(heap, made);
  if (!id) return kMemory;
  if (!newType) {
    auto *c = kx::ObjRec<ClusterRec>(heap, cl);
    // Both list IDs are read first, because deleting from one list may move the record that c
    // points to.
    const int32 ddoList = c->ddoList, zList = c->zPlaneList;
    ObjListDeleteAt(heap, ddoList, k);
    if (zList) ObjListRemove(heap, zList, part);
  }
  const bool structural = Structural(heap, DDO(heap, cl)->typeDesc, id, force.Int(), kStructuralMask);
  if (structural) DDO(heap, cl)->grouper.hdr.flags |= kTypeChanged;
  // The owner gets the new ID as an argument while this record still holds the old type. The new
  // type is then installed whether or not the owner reported an error.
  const int32 err = Forward(heap, cl, id, force.Int());
  DDO(heap, cl)->typeDesc = id;
  DDO(heap, cl)->rangeProcIdx = 0;
  return err;
}

int32 ArraySetType(OHeap heap, int32 arr, ObjArg partArg, ObjArg newTypeArg, ObjArg force) {
  if (!IsDDO(heap, arr, int32(sizeof(ArrayRec)))) return mgArgErr;
  const int32 part = partArg.Int();
  const TypeID newType = newTypeArg.Int();
  // A part of 0 or the array itself is treated like the element: newType is still the element's
  // type, never a whole array type.
  if (part && part != arr && part != kx::ObjRec<ArrayRec>(heap, arr)->elementDdo) {
    // An index display takes 32-bit integers only.
    const Bytes t = Readable(heap, newType);
    // An index display that reports code 7 is accepted and changes nothing, since the array's type
    // does not depend on it; any other type is inconsistent.
    if (Live(heap, part, int32(sizeof(ObjPartHeader))) && kx::PartHdr(heap, part)->partID == kPartIndexDisplay &&
        !t.empty() && TDCode(TDStripNames(t.data())) == 7)
      return 0;
    return Inconsistent(__LINE__, "Array SetType: not its element or an index display");
  }
  const Bytes own = Readable(heap, DDO(heap, arr)->typeDesc), elem = Readable(heap, newType);
  ConstTDPtr body = own.empty() ? nullptr : TDStripNames(own.data());
  if (!body || (TDCode(body) != kTDArray && TDCode(body) != kTDArrayView))
    return Inconsistent(__LINE__, "Array SetType: its type is not an array");
  // Unlike a cluster, an array must keep an element type, so a newType of 0 ends here.
  if (elem.empty()) return mgArgErr;
  // The dimension words and the name kept, the element replaced.
  Bytes made(body, TDArrayElem(body));
  made.insert(made.end(), elem.begin(), elem.end());
  made = Renamed(made, NameOf(own));
  const TypeID id = Register(heap, made);
  if (!id) return kMemory;
  // The comparison inside covers the whole array type, so a new element layout makes the array's
  // own change structural and drops its data.
  return RetypeDisplay(heap, arr, id, force.Int(), ArrayPair, 1);
}

int32 GrouperSetType(OHeap heap, int32 obj, ObjArg, ObjArg newType, ObjArg force) {
  // A grouper has no type of its own to rebuild. It passes newType up unread, 0 included, naming
  // itself as the part.
  if (!Live(heap, obj, int32(sizeof(GrouperObjectRec)))) return mgArgErr;
  return Forward(heap, obj, newType.Int(), force.Int());
}

int32 TypeDefSetType(OHeap heap, int32 td, ObjArg partArg, ObjArg newTypeArg, ObjArg force) {
  if (!IsDDO(heap, td, int32(sizeof(TypeDefinitionRec)))) return mgArgErr;
  const int32 part = partArg.Int();
  // Only the content part may change the type; a part of 0 is refused here, though an array
  // accepts it.
  if (!part || !Live(heap, part, int32(sizeof(ObjPartHeader))) ||
      kx::PartHdr(heap, part)->partID != kPartTypeDefContent)
    return Inconsistent(__LINE__, "Type Definition SetType: not its content part");
  // A content type of 0 is unreadable and so refused: a type definition cannot lose its content
  // this way.
  const Bytes t = Readable(heap, newTypeArg.Int());
  if (t.empty()) return mgArgErr;
  // The definition keeps its name (or none) over the new content.
  const TypeID id = Register(heap, Renamed(t, NameOf(Readable(heap, DDO(heap, td)->typeDesc))));
  if (!id) return kMemory;
  return RetypeDisplay(heap, td, id, force.Int(), NoPair, 0);
}

int32 RefNumSetType(OHeap heap, int32 ref, ObjArg partArg, ObjArg newTypeArg, ObjArg force) {
  if (!IsDDO(heap, ref, int32(sizeof(RefNumRec)))) return mgArgErr;
  const int32 part = partArg.Int();
  const TypeID newType = newTypeArg.Int();
  const Bytes own = Readable(heap, DDO(heap, ref)->typeDesc);
  ConstTDPtr body = own.empty() ? nullptr : TDStripNames(own.data());
  // At least 8 bytes are required so that the six-byte header copied below exists with something
  // after it. A part of 0 passes only when shownDdo is 0 as well.
  if (!body || TDCode(body) != kTDRefnum || TDSize(body) < 8 || part != kx::ObjRec<RefNumRec>(heap, ref)->shownDdo)
    return Inconsistent(__LINE__, "RefNum SetType: not a refnum of one inner type, or not its inner part");
  // When the inner part is deleted, a 32-bit integer stands in for it, so the refnum still has an
  // inner type.
  Bytes inner = newType ? Readable(heap, newType) : Simple(kTDI32);
  if (inner.empty()) return mgArgErr;
  if (TDCode(TDStripNames(inner.data())) == kTDRefnum)
    return Inconsistent(__LINE__, "RefNum SetType: a refnum inside a refnum");
  // The six-byte header, the new inner type, the old name.
  Bytes made(body, body + 6);
  made.insert(made.end(), inner.begin(), inner.end());
  made = Renamed(made, NameOf(own));
  const TypeID id = Register(heap, made);
  if (!id) return kMemory;
  // Both ends of the link are cut: the part loses its owner if its record is still live, and
  // shownDdo is cleared in any case.
  if (!newType) {
    if (Live(heap, part, int32(sizeof(ObjPartHeader)))) kx::PartHdr(heap, part)->owner = 0;
    kx::ObjRec<RefNumRec>(heap, ref)->shownDdo = 0;
  }
  return RetypeDisplay(heap, ref, id, force.Int(), NoPair, 0);
}

int32 GraphSetType(OHeap heap, int32 g, ObjArg partArg, ObjArg newType, ObjArg force) {
  if (!IsDDO(heap, g, int32(sizeof(GraphRec)))) return mgArgErr;
  const int32 part = partArg.Int();
  // A change in one of the graph's own parts is accepted and goes no further. Only a message for
  // the graph itself (part 0 or g) carries a type to install.
  if (part && part != g) {
    for (int32 p : List(heap, DDO(heap, g)->grouper.partsList))
      if (p == part) return 0;
    return Inconsistent(__LINE__, "Graph SetType: not one of its parts");
  }
  if (Readable(heap, newType.Int()).empty()) return mgArgErr;
  return RetypeDisplay(heap, g, newType.Int(), force.Int(), GraphPairs, 2);
}

// A fixed constant shows numbers only.
int32 FixedConstantSetType(OHeap heap, int32 obj, ObjArg, ObjArg newTypeArg, ObjArg force) {
  if (!IsDDO(heap, obj)) return mgArgErr;
  const Bytes t = Readable(heap, newTypeArg.Int());
  // An unreadable type gets code 0 and so fails the range test below, as a non-number does.
  const int32 code = t.empty() ? 0 : TDCode(TDStripNames(t.data()));
  if (code < 1 || code > 30) return Inconsistent(__LINE__, "Fixed Constant SetType: the type is not a number");
  if (kx::UndoBackupObj(heap, obj)) return kMemory;
  // No comparison is made: even an equal type counts as changed.
  DDO(heap, obj)->grouper.hdr.flags |= kTypeChanged;
  const int32 err = Forward(heap, obj, newTypeArg.Int(), force.Int());
  DDO(heap, obj)->typeDesc = newTypeArg.Int();
  return err;
}

// ---- The numeric family ----

bool IsIntCode(int32 c) { return TDIsNumericCode(c) && (TypeClassBit(c & 0xEF) & 0x3); }
bool IsComplexCode(int32 c) { return (c >= kTDCF32 && c <= kTDCExt) || (c >= kTDCF32Unit && c <= kTDCExtUnit); }
// Complex codes count here too, so going from float to complex is not a change of family. A code
// that is not numeric is false both here and in IsIntCode.
bool IsFloatOrComplex(int32 c) { return TDIsNumericCode(c) && !IsIntCode(c); }

int32 CodeOf(OHeap heap, TypeID id) {
  const Bytes t = Readable(heap, id);
  return t.empty() ? 0 : TDCode(TDStripNames(t.data()));
}

int32 RetypeNumeric(OHeap heap, int32 num, TypeID newType, int32 force) {
  if (Readable(heap, newType).empty()) return mgArgErr;
  // The old code has to be read now, because RetypeDisplay overwrites typeDesc.
  const int32 oc = CodeOf(heap, DDO(heap, num)->typeDesc), nc = CodeOf(heap, newType);
  // On an error the format is left alone, even where the new type was already installed and only
  // the owner failed.
  if (int32 err = RetypeDisplay(heap, num, newType, force, NumericPair, 1)) return err;
  // Bound after RetypeDisplay, which may move the record; nothing between here and the assignment
  // touches the heap.
  int16 &format = kx::ObjRec<NumericRec>(heap, num)->format;
  format = NumericFormatAfterRetype(oc, nc, format);
  return 0;
}

int32 NumericSetType(OHeap heap, int32 num, ObjArg partArg, ObjArg newType, ObjArg force) {
  if (!IsDDO(heap, num, int32(sizeof(NumericRec)))) return mgArgErr;
  const int32 part = partArg.Int();
  // A numeric is the whole of its type, so a part has nothing to replace in it.
  if (part && part != num) return Inconsistent(__LINE__, "Numeric SetType: sent for one of its parts");
  return RetypeNumeric(heap, num, newType.Int(), force.Int());
}

// A slide, knob or colour ramp: the numeric's rule, then its scale and
// digital displays follow.
int32 SlideSetType(OHeap heap, int32 num, ObjArg, ObjArg newType, ObjArg force) {
  if (!IsDDO(heap, num, int32(sizeof(NumericRec)))) return mgArgErr;
  if (int32 err = RetypeNumeric(heap, num, newType.Int(), force.Int())) return err;
  // Must follow RetypeNumeric, since it reads the type and the format just installed.
  return SyncNumericPartsToType(heap, num);
}
int32 ColorRampSetType(OHeap heap, int32 num, ObjArg part, ObjArg newType, ObjArg force) {
  // Checked here because SlideSetType ignores its part argument.
  if (part.Int() && part.Int() != num) return Inconsistent(__LINE__, "Color Ramp SetType: sent for one of its parts");
  return SlideSetType(heap, num, part, newType, force);
}

}  // namespace

int16 NumericFormatAfterRetype(int32 oldCode, int32 newCode, int16 format) {
  // Integer to float gives -2. Float to integer gives 64 or 65 by the new type's class bit 0x1.
  // Integer to integer re-chooses only between 64 and 65, so a format of 6 stays 6.
  if (IsFloatOrComplex(newCode) && !IsFloatOrComplex(oldCode)) format = -2;
  else if (IsIntCode(newCode) && (!IsIntCode(oldCode) || format == 64 || format == 65))
    format = int16((TypeClassBit(newCode & 0xEF) & 0x1) ? 64 : 65);
  // Applied last, to the result of the step above. Float to complex keeps 210 but turns 100 into
  // -2; integer to complex with 210 also ends at -2, since the first step has already replaced it.
  if (IsComplexCode(newCode) && !(format >= 200 && format <= 299) && !(format >= 512 && format <= 1536)) format = -2;
  return format;
}

int32 SyncNumericPartsToType(OHeap heap, int32 control) {
  if (!IsDDO(heap, control, int32(sizeof(NumericRec)))) return mgArgErr;
  const Bytes own = Readable(heap, DDO(heap, control)->typeDesc);
  if (own.empty()) return mgArgErr;
  ConstTDPtr body = TDStripNames(own.data());
  const int16 format = kx::ObjRec<NumericRec>(heap, control)->format;
  const int32 code = TDCode(body);
  // The scale labels its values in the control's representation.
  const int32 scale = ObjFindPart(heap, control, kPartScale, 0);
  if (scale && Live(heap, scale, int32(sizeof(ScaleRec)))) {
    auto *s = kx::ObjRec<ScaleRec>(heap, scale);
    // A cluster's scale follows the first element only.
    const int32 elemCode = code == kTDCluster && TDCount(body) > 0 ? TDCode(TDElem(body, 0)) : code;
    // The scale's format is replaced only when it crosses between integer and non-integer, so one
    // chosen within the same family survives. The scale uses 0 where the control has 64.
    if (IsIntCode(s->typeCode) != IsIntCode(elemCode)) s->format = int16(format == 64 ? 0 : format);
    s->typeCode = int16(elemCode);
  }
  // One digital display per element (one for a scalar).
  const int32 n = code == kTDCluster ? TDCount(body) : 1;
  for (int32 i = 0; i < n; ++i) {
    const int32 disp = ObjFindPart(heap, control, kPartDigitalOf, i);
    // A display that is missing or not live is skipped, leaving the remaining elements to be
    // handled.
    if (!disp || !IsDDO(heap, disp)) continue;
    ConstTDPtr e = code == kTDCluster ? TDElem(body, i) : body;
    if (!e) continue;
    const Bytes old = Readable(heap, DDO(heap, disp)->typeDesc);
    // The display takes the element's type but keeps its own former name, or none if its old type
    // could not be read.
    const TypeID id = Register(heap, Renamed(Unnamed(Bytes(e, e + TDSize(e))), old.empty() ? "" : NameOf(old)));
    // Displays handled before the failure keep their new types.
    if (!id) return kMemory;
    const int32 oc = old.empty() ? 0 : TDCode(TDStripNames(old.data()));
    // Written directly rather than sent as SetType, so the change does not climb back to the
    // control that is being synchronised.
    DDO(heap, disp)->typeDesc = id;
    if (IsIntCode(oc) != IsIntCode(TDCode(TDStripNames(e))) && Live(heap, disp, int32(sizeof(NumericRec))) &&
        Is(heap, disp, kClassNumeric))
      kx::ObjRec<NumericRec>(heap, disp)->format = format;
  }
  return 0;
}

// Returns bits joined over the whole tree of parts: 0x10 for an object that does not check out or
// a scale whose backup failed, 0x10080 when a format was changed, 0 when everything already
// agreed.
int32 SyncNumericFormatToParts(OHeap heap, int32 object) {
  if (!IsDDO(heap, object, int32(sizeof(NumericRec)))) return 0x10;
  const int16 format = kx::ObjRec<NumericRec>(heap, object)->format;
  int32 r = 0;
  for (int32 p : List(heap, DDO(heap, object)->grouper.partsList)) {
    if (!Live(heap, p, int32(sizeof(ObjPartHeader)))) continue;
    const int32 id = kx::PartHdr(heap, p)->partID;
    if (id == kPartDigitalOf && Is(heap, p, kClassNumeric) && Live(heap, p, int32(sizeof(NumericRec)))) {
      if (kx::ObjRec<NumericRec>(heap, p)->format != format) {
        kx::ObjRec<NumericRec>(heap, p)->format = format;
        r |= 0x10080;
      }
      // Goes down even when this display already agreed, because its own parts may still differ.
      r |= SyncNumericFormatToParts(heap, p);
    } else if (id == kPartScale && Live(heap, p, int32(sizeof(ScaleRec)))) {
      const int16 want = int16(format == 64 ? 0 : format);
      // Compared after the mapping of 64 to 0, so a scale at 0 under a control at 64 counts as
      // equal and is neither backed up nor redrawn.
      if (kx::ObjRec<ScaleRec>(heap, p)->format == want) continue;
      if (kx::UndoBackupObj(heap, p)) {
        // This scale keeps its old format, but the other parts are still brought into line.
        r |= 0x10;
        continue;
      }
      kx::ObjRec<ScaleRec>(heap, p)->format = want;
      if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, p), kMsgInval)) ObjSendInval(heap, p);
      r |= 0x10080;
    }
  }
  return r;
}

// Forward stops at an owner whose slot holds an error method, so a class that must follow its
// parts' types needs a working method in that slot.
void RegisterSetTypeMethods() {
  ObjSetMethod<kMsgSetType>(kClassFPDataController, FPDCOSetType);
  ObjSetMethod<kMsgSetType>(kClassBDConstant, ConstantSetType);
  ObjSetMethod<kMsgSetType>(kClassGrouperObject, GrouperSetType);
  ObjSetMethod<kMsgSetType>(kClassCluster, ClusterSetType);
  ObjSetMethod<kMsgSetType>(kClassArray, ArraySetType);
  ObjSetMethod<kMsgSetType>(kClassTypeDefinition, TypeDefSetType);
  ObjSetMethod<kMsgSetType>(kClassRefNum, RefNumSetType);
  ObjSetMethod<kMsgSetType>(kClassGraphChart, GraphSetType);
  ObjSetMethod<kMsgSetType>(kClassFixedConstant, FixedConstantSetType);
  // These classes share one method, which refuses any object shorter than NumericRec; a class
  // added here must begin with that record.
  for (int32 cls : {kClassNumeric, kClassColorBox, kClassRing}) ObjSetMethod<kMsgSetType>(cls, NumericSetType);
  for (int32 cls : {kClassSlide, kClassKnob}) ObjSetMethod<kMsgSetType>(cls, SlideSetType);
  ObjSetMethod<kMsgSetType>(kClassColorRamp, ColorRampSetType);
}
