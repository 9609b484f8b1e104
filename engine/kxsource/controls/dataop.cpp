// The DataOp methods of the classes (kxdatamgr.h): each writes the programs
// that carry its object's values and data-space records from their old
// place and layout to the new one, under keys derived from its offset.
//
// Addresses: a program runs right after the controller or constant at the
// top of its walk has placed its entry anew, and nothing is placed between
// building and running, so records and values are named by the addresses
// they have while the programs are built (opcode 22, or opcode 2 through a
// cell that holds the address).
#include <cstring>
#include <vector>

#include "embed.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxctrlrecs.h"
#include "kxdataptr.h"
#include "kxdatamgr.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxparts.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

void Fault(int32 line, const char *what) { CtrlDataFault("dataop.cpp", line, what); }

constexpr int32 kPartTypeDefInner = 8010;
// The record offsets of the diagram and structure lists.
constexpr int32 kDiagramNodeList = 8;
constexpr int32 kStructDiagrams = offsetof(StructureNodeRec, diagramList);
// The compatibility mask of own value programs, and its unit bit.
constexpr int32 kCompatible = 0x899;
constexpr int32 kUnitsDiffer = kTDDiffUnits;

int32 A(const void *p) { return static_cast<int32>(reinterpret_cast<uintptr_t>(p)); }
UPtr AddressOf(int32 w) { return reinterpret_cast<UPtr>(static_cast<uintptr_t>(static_cast<uInt32>(w))); }

bool Fits(OHeap heap, int32 obj, size_t bytes) { return obj && kx::ObjBodyFits(heap, obj, static_cast<int32>(bytes)); }
int32 &Flags(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj)->flags; }
bool Moved(OHeap heap, int32 obj) { return Flags(heap, obj) & kObjFlagDataMoved; }
void SetMoved(OHeap heap, int32 obj, bool on) {
  if (on) Flags(heap, obj) |= kObjFlagDataMoved;
  else Flags(heap, obj) &= ~kObjFlagDataMoved;
}
int32 ClassOf(OHeap heap, int32 obj) { return OHeapObjClass(heap, obj); }
bool IsDDO(OHeap heap, int32 obj) {
  return Fits(heap, obj, sizeof(DataDisplayObjectRec)) && ObjIsA(heap, obj, kClassDataDisplayObject);
}
// A part of display kind: a display object, a scale, a plain grouper.
bool IsDisplayKind(OHeap heap, int32 obj) {
  if (!Fits(heap, obj, sizeof(ObjPartHeader))) return false;
  const ObjClassRec *rec = ObjClassRecByIndex(ClassOf(heap, obj));
  return rec && rec->kindCode == kx::FourCC("DDO ");
}
bool IsPanelHeap(OHeap heap) { return heap && *heap && OHeapKind(heap) == kOHeapKindFPHP; }

std::vector<int32> ListOf(OHeap heap, int32 list) {
  std::vector<int32> out;
  if (!list || !ObjListIsValid(heap, list)) return out;
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) out.push_back(ObjListEntry(heap, list, i));
  return out;
}

// The type of a display object's data; a backup copy's at its undo level.
ConstTDPtr TypeOf(OHeap heap, int32 obj, bool backup = false) {
  if (!Fits(heap, obj, sizeof(DataDisplayObjectRec))) return nullptr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  if (!id) return nullptr;
  return backup ? TMGetTypeDescForBackup(heap, obj, id) : TMGetTypeDescAt(heap, id, 0);
}
ConstTDPtr Stripped(ConstTDPtr td) { return td ? TDStripNames(td) : nullptr; }
int32 Keep(ConstTDPtr td) { return DataMgrKeepType(td); }
// Whether values of one type convert into another by representation.
bool Converts(ConstTDPtr from, ConstTDPtr to) {
  return from && to && !(TDCompare(Stripped(from), Stripped(to)) & ~kCompatible);
}

// The undo backup copy of an object in the open transaction (0 none).
int32 BackupOf(OHeap heap, int32 obj) {
  int32 so = 0, flags = 0;
  OHeap sh = nullptr;
  if (DataMgrFindSource(heap, obj, &sh, &so, nullptr, &flags)) return 0;
  return sh == heap ? so : 0;
}
bool IsBackupCopy(OHeap heap, int32 obj) {
  auto *live = ObjDataHooks().undoGetLiveObj;
  return live && live(heap, obj) != obj;
}

// ---- Children (the GrouperObject step) ----

int32 ChildrenStep(OHeap heap, int32 obj, int32 mode, const std::vector<int32> &children) {
  bool any = false;
  for (int32 child : children) {
    if (!IsDisplayKind(heap, child)) continue;
    const bool built = ObjSendDataOp(heap, child, mode) != 0;
    SetMoved(heap, child, built);
    any = any || built;
  }
  if (!any) return 0;
  DataMgrBeginProgram(obj + kDataKeyChildren, kProgOpen, nullptr);
  for (int32 child : children) {
    if (!IsDisplayKind(heap, child) || !Moved(heap, child)) continue;
    SetMoved(heap, child, false);
    DataMgrEmit(kOpCall, child + kDataKeyStruct);
  }
  DataMgrEmit(kOpEnd);
  return 1;
}
std::vector<int32> PartsOf(OHeap heap, int32 obj) { return ListOf(heap, kx::ObjPartsList(heap, obj)); }

int32 GrouperDataOp(OHeap heap, int32 obj, ObjArg mode) {
  const int32 r = ChildrenStep(heap, obj, mode.Int(), PartsOf(heap, obj));
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgEmpty, nullptr);
  return r;
}

// ---- The base display-object step ----

enum SourceKind { kOther, kSame, kDefault };
struct Source {
  SourceKind kind = kDefault;
  OHeap heap = nullptr;
  int32 obj = 0;
  int32 flags = 0;
  bool fromEntry = false;
  bool stopped = false;  // a backup waits for the class's own programs
};

// The source of a display object's values (the base step's rule).
Source FindBaseSource(OHeap heap, int32 obj, bool ownLayout) {
  Source s;
  OHeap sh = nullptr;
  int32 so = 0, rep = 0, fl = 0;
  const bool entry = DataMgrFindSource(heap, obj, &sh, &so, &rep, &fl) != 0;
  s.flags = fl;
  s.fromEntry = entry;
  if (Moved(heap, obj)) {
    if (entry) {
      SetMoved(heap, obj, false);
      ConstTDPtr mine = TypeOf(heap, obj), theirs = rep ? TypeOf(heap, rep) : nullptr;
      if (rep && mine && theirs && TDCompare(mine, theirs) == 0 && ClassOf(heap, rep) == ClassOf(heap, obj)) {
        s.kind = kSame;
        s.heap = heap;
        s.obj = rep;
      } else if (so) {
        s.kind = kOther;
        s.heap = sh;
        s.obj = so;
      }
      return s;
    }
    if (so) {
      // A backed-up object: a class with its own value layout converts from
      // the backup; a plain class copies from it as from its old place.
      if (ownLayout) {
        s.stopped = true;
        return s;
      }
      SetMoved(heap, obj, false);
      s.kind = kSame;
      s.heap = heap;
      s.obj = so;
      return s;
    }
    SetMoved(heap, obj, false);
    return s;
  }
  if (entry) {
    if (rep) Fault(__LINE__, "a replacement named for an unchanged object");
    s.kind = so ? kOther : kDefault;
    s.heap = sh;
    s.obj = so;
    return s;
  }
  if (so) {
    const int32 owner = kx::PartHdr(heap, obj)->owner;
    const int32 bowner = Fits(heap, so, sizeof(ObjPartHeader)) ? kx::PartHdr(heap, so)->owner : -1;
    s.kind = bowner == owner ? kSame : kOther;
    s.heap = heap;
    s.obj = so;
    return s;
  }
  s.kind = (fl & kDeferNoUndoInfo) ? kDefault : kSame;
  s.heap = heap;
  s.obj = obj;
  return s;
}

// The address of the source controller's value for a program: opcode 2
// through a kept cell; 0 when it has none.
int32 SourceValueCell(OHeap heap, const Source &s, bool operate) {
  int32 sel = operate ? ((s.flags & kDeferFromDefault) ? kDataPtrDefault : 2) : kDataPtrDefault;
  // A source from a deferred entry in this heap, or one that is itself an
  // undo copy, shows the values of its backup.
  if (s.fromEntry && (s.heap == heap || IsBackupCopy(s.heap, s.obj))) sel += kDataPtrBackup;
  if (!s.heap || !s.obj) return 0;
  const int32 at = ObjSendGetDataPtr(s.heap, s.obj, 0, sel, static_cast<UPtr *>(nullptr));
  return at ? DataMgrKeepPointer(AddressOf(at)) : 0;
}

// The type of the values the base step reads: an undo copy's at its level,
// the values of another object's undo copy (deferred sources in this heap)
// at theirs, else the source object's own.
ConstTDPtr BaseSourceType(OHeap heap, int32 obj, const Source &s) {
  if (!s.heap || !s.obj) return nullptr;
  if (s.obj == obj) return TypeOf(heap, obj);
  auto *live = ObjDataHooks().undoGetLiveObj;
  if (s.heap == heap && !s.fromEntry && live && live(heap, s.obj) != s.obj) return TypeOf(heap, s.obj, true);
  if (s.fromEntry && (s.heap == heap || IsBackupCopy(s.heap, s.obj))) {
    auto *backup = ObjDataHooks().undoGetBackup;
    const int32 copy = backup ? backup(s.heap, s.obj) : 0;
    if (copy) return TypeOf(s.heap, copy, true);
  }
  return TypeOf(s.heap, s.obj);
}

// The base step: children, the source, key +0 and (mode 1) keys +1 and +2.
// The result is the children's or whether key +0 was written.
int32 BaseStep(OHeap heap, int32 obj, int32 mode, Source *out, bool ownLayout) {
  const int32 children = ChildrenStep(heap, obj, mode, PartsOf(heap, obj));
  Source s = FindBaseSource(heap, obj, ownLayout);
  if (out) *out = s;
  if (s.stopped) return children;
  int32 result = children;
  if (mode == 1 || children) {
    DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
    if (children) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
    DataMgrEmit(kOpEnd);
    result = 1;
    // The control inside a Type Definition tells its owner.
    if (kx::PartHdr(heap, obj)->partID == kPartTypeDefInner) {
      const int32 owner = kx::PartHdr(heap, obj)->owner;
      if (Fits(heap, owner, sizeof(ObjPartHeader))) Flags(heap, owner) |= kTypeDefFlagBuilt;
    }
  }
  if (mode != 1) return result;
  ConstTDPtr mine = TypeOf(heap, obj);
  const int32 type = Keep(mine);
  // The source's values are read by their own type: copied when it is the
  // new one, converted when it converts, else the new value is the default.
  ConstTDPtr theirs = s.kind == kDefault ? nullptr : BaseSourceType(heap, obj, s);
  const int32 how = !theirs || !mine ? kOpDefault
                    : TDCompare(Stripped(theirs), Stripped(mine)) == 0 ? kOpCopy
                    : Converts(theirs, mine)                             ? kOpConvert
                                                                         : kOpDefault;
  const int32 from = how == kOpConvert ? Keep(theirs) : 0;
  for (int32 key : {kDataKeyOperate, kDataKeyDefault}) {
    SourceKind kind = how == kOpDefault ? kDefault : s.kind;
    int32 cell = 0;
    if (kind == kOther) {
      cell = SourceValueCell(heap, s, key == kDataKeyOperate);
      if (!cell) kind = kDefault;
    }
    DataMgrBeginProgram(obj + key, kProgOpen, nullptr);
    if (kind == kOther) DataMgrEmit(kOpSourceAt, cell, 0);
    if (kind == kDefault) DataMgrEmit(kOpDefault, type);
    else if (how == kOpConvert) DataMgrEmit(kOpConvert, from, type);
    else DataMgrEmit(kOpCopy, type);
    DataMgrEmit(kOpEnd);
  }
  return result;
}

int32 DDODataOp(OHeap heap, int32 obj, ObjArg mode) { return BaseStep(heap, obj, mode.Int(), nullptr, false); }

// ---- Own value programs (the rule of classes with their own layouts) ----

// The source of a class's own programs, after the base step: a compatible
// replacement of the same class (through Type Definition wrappers), else
// the backup when the object was marked. Any other deferred source switches
// the own value programs off (`mode` drops to 0) but still feeds the
// structural ones: a pasted control keeps its records.
struct Own {
  bool has = false;
  OHeap heap = nullptr;
  int32 obj = 0;
  bool backup = false;     // the source is the object's undo copy
  bool fromEntry = false;
};

int32 InnerOfTypeDef(OHeap heap, int32 obj) {
  if (!Fits(heap, obj, sizeof(ObjPartHeader)) || ClassOf(heap, obj) != kClassTypeDefinition) return obj;
  return ObjFindPart(heap, obj, kPartTypeDefInner, 0x7fffffff);
}

bool SameClass(OHeap heap, int32 obj, OHeap sh, int32 so, int32 cls) {
  if (!Fits(sh, so, sizeof(ObjPartHeader))) return false;
  return cls < 0 ? ClassOf(sh, so) == ClassOf(heap, obj) : ObjIsA(sh, so, cls);
}

Own FindOwnSource(OHeap heap, int32 obj, int32 *mode, int32 cls, bool wasMoved) {
  Own o;
  OHeap sh = nullptr;
  int32 so = 0, rep = 0, fl = 0;
  if (DataMgrFindSource(heap, obj, &sh, &so, &rep, &fl)) {
    o.fromEntry = true;
    const int32 r = rep ? InnerOfTypeDef(heap, rep) : 0;
    const bool sameClass = r && SameClass(heap, obj, heap, r, cls);
    ConstTDPtr mine = TypeOf(heap, obj), theirs = sameClass ? TypeOf(heap, r) : nullptr;
    if (!((fl & kDeferReplacement) && mine && theirs && !(TDCompare(theirs, mine) & ~kCompatible))) *mode = 0;
    if (sameClass) {
      o.has = true;
      o.heap = heap;
      o.obj = r;
    } else if (so && sh) {
      const int32 inner = InnerOfTypeDef(sh, so);
      if (inner && SameClass(heap, obj, sh, inner, cls)) {
        o.has = true;
        o.heap = sh;
        o.obj = inner;
      }
    }
  } else if (wasMoved && so && sh == heap) {
    o.has = true;
    o.heap = heap;
    o.obj = so;
    o.backup = true;
  }
  if (wasMoved) SetMoved(heap, obj, false);
  if (Moved(heap, obj)) Fault(__LINE__, "a data-changed flag left once the source is settled");
  return o;
}

// A source's data type: a backup copy's at its undo level.
ConstTDPtr OwnSourceType(const Own &o) { return TypeOf(o.heap, o.obj, o.backup); }

// The address of a data-space record at an offset of the source's or the
// object's heap; null without one.
UPtr RecordAt(OHeap heap, int32 offset) { return offset ? DSOfstToPtr(heap, offset) : nullptr; }

// Points the source at the source controller's value for a value program
// when the source lies in another heap (opcode 2).
void PointAtOtherHeapValue(OHeap heap, const Own &o, int32 key) {
  if (o.heap == heap) return;
  const int32 at = ObjSendGetDataPtr(o.heap, o.obj, 0, key == kDataKeyOperate ? 2 : kDataPtrDefault,
                                     static_cast<UPtr *>(nullptr));
  if (at) DataMgrEmit(kOpSourceAt, DataMgrKeepPointer(AddressOf(at)), 0);
}

// Keys +1 and +2 of a class whose value converts as a whole from the
// source's type to its own (opcode 11; a copy when they are equal); a type
// that does not convert takes its default.
void WholeValuePrograms(OHeap heap, int32 obj, const Own &o) {
  ConstTDPtr fromType = OwnSourceType(o), toType = TypeOf(heap, obj);
  const bool converts = Converts(fromType, toType);
  const int32 from = Keep(fromType), to = Keep(toType);
  for (int32 key : {kDataKeyOperate, kDataKeyDefault}) {
    DataMgrBeginProgram(obj + key, kProgOpen, nullptr);
    if (converts) {
      PointAtOtherHeapValue(heap, o, key);
      DataMgrEmit(kOpConvert, from, to);
    } else {
      DataMgrEmit(kOpDefault, to);
    }
    DataMgrEmit(kOpEnd);
  }
}

// ---- Elements called from a container's programs ----

// Whether an element object's value programs read data laid out as the
// container's old element type: the type the element had (its backup's,
// its replacement's, or its own when nothing changed it) is that type.
bool ElementReadsOld(OHeap heap, int32 elem, ConstTDPtr oldType) {
  OHeap sh = nullptr;
  int32 so = 0, rep = 0, fl = 0;
  ConstTDPtr had = nullptr;
  if (DataMgrFindSource(heap, elem, &sh, &so, &rep, &fl)) {
    if (rep) had = TypeOf(heap, InnerOfTypeDef(heap, rep));
    else if (so && sh) had = TypeOf(sh, InnerOfTypeDef(sh, so));
  } else if (so && sh == heap) {
    had = TypeOf(heap, so, true);
  } else {
    had = TypeOf(heap, elem);
  }
  had = Stripped(had);
  oldType = Stripped(oldType);
  return had && oldType && TDCompare(had, oldType) == 0;
}

// One element's value carried by the element object's program under the
// key when it reads the old layout and writes the new one, else converted
// by representation, else (types that do not convert) its default.
void EmitElementValue(OHeap heap, int32 elem, int32 key, ConstTDPtr oldType, ConstTDPtr newType) {
  ConstTDPtr own = elem ? Stripped(TypeOf(heap, elem)) : nullptr;
  if (elem && DataMgrHasProgram(elem + key) && ElementReadsOld(heap, elem, oldType) && own && newType &&
      TDCompare(own, Stripped(newType)) == 0) {
    DataMgrEmit(kOpCall, elem + key);
  } else if (Converts(oldType, newType)) {
    DataMgrEmit(kOpConvert, Keep(oldType), Keep(newType));
  } else if (newType) {
    DataMgrEmit(kOpDefault, Keep(newType));
  }
}

// ---- Data controllers and constants ----

MgErr Realloc(OHeap heap, int32 obj) {
  auto *f = DataMgrHooks().dsReallocObject;
  return f ? f(heap, obj) : mgNoErr;
}

UPtr ValueAt(OHeap heap, int32 obj, int32 mode) {
  return AddressOf(ObjSendGetDataPtr(heap, obj, 0, mode, static_cast<UPtr *>(nullptr)));
}

int32 FPDCODataOp(OHeap heap, int32 dco, ObjArg) {
  if (!Fits(heap, dco, sizeof(FrontPanelDataControllerRec))) return 0;
  if (Realloc(heap, dco) != mgNoErr) {
    DataMgrLatchMemoryError();
    return 0;
  }
  const bool moved = Moved(heap, dco);
  if (!moved && !kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dsOffset)
    Fault(__LINE__, "an unchanged controller without a data-space entry");
  const int32 ddo = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  const int32 answer = IsDDO(heap, ddo) ? ObjSendDataOp(heap, ddo, moved ? 1 : 0) : 0;
  if (moved) {
    SetMoved(heap, dco, false);
    const UPtr newValue = ValueAt(heap, dco, kDataPtrValue), newDefault = ValueAt(heap, dco, kDataPtrDefault);
    const int32 backup = BackupOf(heap, dco);
    if (backup && ClassOf(heap, backup) != kClassFPDataController)
      Fault(__LINE__, "a controller's backup that is no front-panel controller");
    const UPtr oldValue = backup ? ValueAt(heap, dco, kDataPtrBackup) : newValue;
    const UPtr oldDefault = backup ? ValueAt(heap, dco, kDataPtrBackup + kDataPtrDefault) : newDefault;
    DataMgrBeginRootProgram(dco, kProgOpen, nullptr);
    if (answer) DataMgrEmit(kOpCall, ddo + kDataKeyStruct);
    if (newValue) {
      DataMgrEmit(kOpPointers, A(oldValue), A(newValue));
      DataMgrEmit(kOpCall, ddo + kDataKeyOperate);
      DataMgrEmit(kOpPointers, A(oldDefault), A(newDefault));
      DataMgrEmit(kOpCall, ddo + kDataKeyDefault);
    }
    DataMgrEmit(kOpEnd);
  } else if (answer) {
    DataMgrBeginRootProgram(dco, kProgOpen, nullptr);
    DataMgrEmit(kOpCall, ddo + kDataKeyStruct);
    DataMgrEmit(kOpEnd);
  }
  return 0;
}

// The point of a constant's terminal (its first), saved before its display
// object may change size.
int32 TermSpot(OHeap heap, int32 constant) {
  const int32 terms = kx::ObjRec<DataControllerRec>(heap, constant)->termList;
  const std::vector<int32> t = ListOf(heap, terms);
  if (t.empty() || !Fits(heap, t[0], 4) || ObjSlotIsErrorMethod(ClassOf(heap, t[0]), kMsgGetTermSpot)) return 0;
  Point spot{};
  ObjSendGetTermSpot(heap, t[0], &spot, 0);
  return DataPackPoint(spot);
}

int32 ConstantDataOp(OHeap heap, int32 constant, ObjArg) {
  if (!Fits(heap, constant, sizeof(BDConstantRec))) return 0;
  if (Realloc(heap, constant) != mgNoErr) {
    DataMgrLatchMemoryError();
    return 0;
  }
  const int32 spot = TermSpot(heap, constant);
  const bool moved = Moved(heap, constant);
  const int32 ddo = kx::ObjRec<BDConstantRec>(heap, constant)->ddo;
  const int32 answer = IsDDO(heap, ddo) ? ObjSendDataOp(heap, ddo, moved ? 1 : 0) : 0;
  if (moved) {
    SetMoved(heap, constant, false);
    const UPtr newValue = ValueAt(heap, constant, kDataPtrValue);
    const int32 backup = BackupOf(heap, constant);
    if (backup && ClassOf(heap, backup) != kClassBDConstant) Fault(__LINE__, "a constant's backup of another class");
    const UPtr oldValue = backup ? ValueAt(heap, constant, kDataPtrBackup) : newValue;
    DataMgrBeginRootProgram(constant, kProgOpen, nullptr);
    if (answer) DataMgrEmit(kOpCall, ddo + kDataKeyStruct);
    if (newValue) {
      DataMgrEmit(kOpPointers, A(oldValue), A(newValue));
      DataMgrEmit(kOpCall, ddo + kDataKeyOperate);
    }
    DataMgrEmit(kOpRestoreSpot, A(heap), constant, spot);
    DataMgrEmit(kOpEnd);
  } else if (answer) {
    DataMgrBeginRootProgram(constant, kProgOpen, nullptr);
    DataMgrEmit(kOpCall, ddo + kDataKeyStruct);
    DataMgrEmit(kOpRestoreSpot, A(heap), constant, spot);
    DataMgrEmit(kOpEnd);
  }
  return 0;
}

int32 FixedConstantDataOp(OHeap heap, int32 obj, ObjArg mode) {
  const int32 r = BaseStep(heap, obj, mode.Int(), nullptr, false);
  if (mode.Int() == 1) {
    DataMgrBeginProgram(obj + kDataKeyOperate, kProgEmpty, nullptr);
    DataMgrBeginProgram(obj + kDataKeyDefault, kProgEmpty, nullptr);
  }
  return r;
}

// ---- Lists of objects ----

int32 EachOf(OHeap heap, const std::vector<int32> &objs, int32 mode) {
  for (int32 o : objs)
    if (Fits(heap, o, 8)) ObjSendDataOp(heap, o, mode);
  return 0;
}
// The panel's controllers: its list names each control's controller, or the
// control whose owner is its controller.
int32 FrontPanelDataOp(OHeap heap, int32 obj, ObjArg mode) {
  for (int32 e : ListOf(heap, kx::ObjRec<FrontPanelRec>(heap, obj)->ddoList)) {
    if (!Fits(heap, e, sizeof(ObjPartHeader))) continue;
    int32 dco = e;
    if (ClassOf(heap, e) != kClassFPDataController) dco = kx::PartHdr(heap, e)->owner;
    if (Fits(heap, dco, sizeof(FrontPanelDataControllerRec)) && ClassOf(heap, dco) == kClassFPDataController)
      ObjSendDataOp(heap, dco, mode);
  }
  return 0;
}
int32 DiagramDataOp(OHeap heap, int32 obj, ObjArg mode) {
  return EachOf(heap, ListOf(heap, kx::OHeapWord(heap, obj + kDiagramNodeList)), mode.Int());
}
int32 StructureDataOp(OHeap heap, int32 obj, ObjArg mode) {
  return EachOf(heap, ListOf(heap, kx::OHeapWord(heap, obj + kStructDiagrams)), mode.Int());
}
int32 TerminalDataOp(OHeap heap, int32 term, ObjArg mode) {
  OHeap dh = nullptr;
  int32 dco = 0;
  GetTermDataController(heap, term, &dh, &dco);
  // A front-panel terminal's controller lies in the panel heap, reached by
  // the panel's own run.
  if (!dco || dh != heap) return 0;
  return ObjSendDataOp(dh, dco, mode);
}
int32 NothingDataOp(OHeap, int32, ObjArg) { return 0; }

// ---- Numerics ----

bool IsNumericKind(OHeap heap, int32 obj) {
  const int32 c = ClassOf(heap, obj);
  return c == kClassNumeric || c == kClassColorBox || c == kClassRing || c == kClassSlide || c == kClassKnob ||
         c == kClassColorRamp;
}
// The element type of a numeric's data (a cluster's first) and the count.
ConstTDPtr ElementOf(ConstTDPtr td, int32 *count) {
  td = Stripped(td);
  if (!td) return nullptr;
  if (TDCode(td) == kTDCluster) {
    if (count) *count = TDCount(td);
    return TDCount(td) > 0 ? Stripped(TDElem(td, 0)) : nullptr;
  }
  if (count) *count = 1;
  return td;
}
bool IsEnumCode(int32 code) { return code >= kTDEnum8 && code <= kTDEnum32; }
bool InArrayOrTypeDef(OHeap heap, int32 obj) {
  for (int32 o = kx::PartHdr(heap, obj)->owner, guard = 0; o && guard < 64; ++guard) {
    if (!Fits(heap, o, sizeof(ObjPartHeader))) return false;
    const int32 c = ClassOf(heap, o);
    if (c == kClassArray || c == kClassTypeDefinition) return true;
    if (!ObjIsA(heap, o, kClassDataDisplayObject)) return false;
    o = kx::PartHdr(heap, o)->owner;
  }
  return false;
}
// The scalar type of a range record's values.
std::vector<uInt8> ScalarOf(ConstTDPtr elem) {
  return {4, 0, static_cast<uInt8>(elem ? (TDCode(elem) & ~0x10) : kTDI32), 0};
}
// A unit's conversion worth writing: a factor other than 0 and 1, or an
// offset (a unit with an offset and factor 1 still converts).
bool ConvertsUnit(float64 offset, float64 factor) { return factor != 0 && (factor != 1 || offset != 0); }
bool UnitOf(OHeap heap, int32 obj, float64 *offset, float64 *factor) {
  auto *parse = DataMgrHooks().parseUnitLabel;
  const int32 label = ObjFindPart(heap, obj, kPartUnitLabel, 0);
  *offset = 0, *factor = 1;
  return parse && label && parse(heap, label, offset, factor);
}

// The slider a slide or knob lost: the first of the source's digital
// displays of sliders (part 8001) that the object's parts no longer hold,
// by its part order; -1 when none is missing.
int32 RemovedSlider(OHeap sh, int32 source, OHeap heap, int32 obj) {
  const std::vector<int32> now = PartsOf(heap, obj);
  for (int32 part : PartsOf(sh, source)) {
    if (!Fits(sh, part, sizeof(ObjPartHeader)) || kx::PartHdr(sh, part)->partID != kPartDigitalOf) continue;
    bool held = false;
    for (int32 p : now) held = held || (sh == heap && p == part);
    if (!held) return kx::PartHdr(sh, part)->partOrder;
  }
  return -1;
}

int32 NumericDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  int32 mode = modeArg.Int();
  const bool wasMoved = Moved(heap, obj);
  Source base;
  const int32 result = BaseStep(heap, obj, mode, &base, true);
  const Own o = FindOwnSource(heap, obj, &mode, -1, wasMoved);
  if (o.has && !IsNumericKind(o.heap, o.obj) && ClassOf(o.heap, o.obj) != kClassFixedConstant)
    Fault(__LINE__, "a numeric's source of another kind");
  ConstTDPtr newType = TypeOf(heap, obj);
  int32 newCount = 1, oldCount = 1;
  ConstTDPtr newElem = ElementOf(newType, &newCount);
  if (!newElem) return result;
  const bool panel = IsPanelHeap(heap);
  if (!o.has) {
    // A diagram numeric with nothing to carry reads its text again.
    if (!panel && mode == 1 && base.kind == kDefault && !IsEnumCode(TDCode(newElem))) {
      DataMgrBeginProgram(obj + kDataKeyOperate, kProgOpen, nullptr);
      DataMgrEmit(kOpReadText, A(heap), obj);
      DataMgrEmit(kOpEnd);
    }
    return result;
  }
  ConstTDPtr oldType = OwnSourceType(o);
  ConstTDPtr oldElem = ElementOf(oldType, &oldCount);
  if (!oldElem) return result;
  const bool units = (TDCompare(oldType, newType) & kUnitsDiffer) != 0 && o.heap == heap && oldCount == newCount;
  const int32 oldSize = DataSize(oldElem), newSize = DataSize(newElem);
  // Key +4: one element.
  DataMgrBeginProgram(obj + kDataKeyElement, kProgOpen, nullptr);
  if (units) {
    float64 oo = 0, of = 1, no = 0, nf = 1;
    UnitOf(o.heap, o.obj, &oo, &of);
    UnitOf(heap, obj, &no, &nf);
    const int32 code = TDCode(newElem) & ~0x10;
    if (ConvertsUnit(oo, of)) DataMgrEmitUnitConvert(kOpUnitFromBase, TDCode(oldElem) & ~0x10, oo, of);
    if (ConvertsUnit(no, nf)) DataMgrEmitUnitConvert(kOpUnitToBase, code, no, nf);
    else DataMgrEmit(kOpConvert, Keep(oldElem), Keep(newElem));
  } else if (panel || IsEnumCode(TDCode(newElem)) || InArrayOrTypeDef(heap, obj)) {
    DataMgrEmit(kOpConvert, Keep(oldElem), Keep(newElem));
  } else {
    DataMgrEmit(kOpReadText, A(heap), obj);
  }
  DataMgrEmit(kOpEnd);
  // Key +0: the range record converted beside the children.
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  if (DataMgrHasProgram(obj + kDataKeyChildren)) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  const NumericRec *mine = kx::ObjRec<NumericRec>(heap, obj);
  const NumericRec *theirs = Fits(o.heap, o.obj, sizeof(NumericRec)) && IsNumericKind(o.heap, o.obj)
                                 ? kx::ObjRec<NumericRec>(o.heap, o.obj) : nullptr;
  const UPtr newRange = panel && mine->tdOffset ? RecordAt(heap, mine->dsOffset) : nullptr;
  const UPtr oldRange = theirs && theirs->tdOffset ? RecordAt(o.heap, theirs->dsOffset) : nullptr;
  if (newRange && oldRange) {
    const std::vector<uInt8> from = ScalarOf(oldElem), to = ScalarOf(newElem);
    const int32 fromType = Keep(from.data()), toType = Keep(to.data());
    DataMgrEmit(kOpPointers, A(oldRange), A(newRange));
    int32 fromAt = 0, toAt = 0;
    for (int32 i = 0; i < 3; ++i) {
      const int32 f = AlignDatum(from.data(), fromAt), t = AlignDatum(to.data(), toAt);
      DataMgrEmit(kOpAdvance, 0, f - fromAt, t - toAt);
      if (units) DataMgrEmit(kOpCall, obj + kDataKeyElement);
      else DataMgrEmit(kOpConvert, fromType, toType);
      DataMgrEmit(kOpAdvance, 0, DataSize(from.data()), DataSize(to.data()));
      fromAt = f + DataSize(from.data());
      toAt = t + DataSize(to.data());
    }
  }
  DataMgrEmit(kOpEnd);
  if (mode != 1) return 1;
  // Keys +1 and +2: every element through key +4, pairing old and new
  // elements across a slider added (the last) or removed.
  std::vector<std::pair<int32, int32>> pairs;  // (old element, new element)
  int32 removed = -1;
  if (newCount == oldCount - 1 && o.obj) removed = RemovedSlider(o.heap, o.obj, heap, obj);
  if (newCount > oldCount + 1) Fault(__LINE__, "a numeric with more than one element more than its source");
  for (int32 j = 0; j < newCount; ++j) {
    const int32 i = removed >= 0 && j >= removed ? j + 1 : j;
    if (i < oldCount) pairs.emplace_back(i, j);
  }
  // A slider added at a point takes the scale's value there.
  int32 addedAt = 0, scale = 0;
  if (newCount == oldCount + 1) {
    OHeap sh = nullptr;
    const int32 thumb = ObjFindPart(heap, obj, kPartThumb, 0x7fffffff);
    scale = ObjFindPart(heap, obj, kPartScale, 0);
    if (!thumb || !scale || !DataMgrFindSource(heap, thumb, &sh, &addedAt, nullptr, nullptr)) addedAt = 0;
  }
  ConstTDPtr oldCursor = Stripped(oldType), newCursor = Stripped(newType);
  const auto delta = [](ConstTDPtr cursor, int32 count, int32 k) {
    return count > 1 || TDCode(cursor) == kTDCluster ? TDClusterElemDelta(&cursor, k) : 0;
  };
  for (int32 key : {kDataKeyOperate, kDataKeyDefault}) {
    DataMgrBeginProgram(obj + key, kProgOpen, nullptr);
    PointAtOtherHeapValue(heap, o, key);
    for (const auto &[i, j] : pairs) {
      const int32 od = delta(oldCursor, oldCount, i), nd = delta(newCursor, newCount, j);
      if (od || nd) DataMgrEmit(kOpAdvance, 0, od, nd);
      DataMgrEmit(kOpCall, obj + kDataKeyElement);
      if (od || nd) DataMgrEmit(kOpAdvance, 0, -od, -nd);
    }
    if (addedAt) {
      const int32 nd = delta(newCursor, newCount, newCount - 1);
      DataMgrEmit(kOpAdvanceDest, nd);
      DataMgrEmit(kOpSliderAt, A(heap), scale, addedAt);
      DataMgrEmit(kOpAdvanceDest, -nd);
    }
    DataMgrEmit(kOpEnd);
  }
  (void)oldSize;
  (void)newSize;
  return 1;
}

// ---- Clusters and variants ----

int32 ClusterDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  int32 mode = modeArg.Int();
  const bool wasMoved = Moved(heap, obj);
  const int32 result = BaseStep(heap, obj, mode, nullptr, true);
  const Own o = FindOwnSource(heap, obj, &mode, -1, wasMoved);
  const std::vector<int32> elems = ListOf(heap, kx::ObjRec<ClusterRec>(heap, obj)->ddoList);
  bool any = false;
  for (int32 e : elems) {
    if (!IsDDO(heap, e)) continue;
    const bool built = ObjSendDataOp(heap, e, o.has ? mode : 0) != 0;
    SetMoved(heap, e, built);
    any = any || built;
  }
  if (!o.has && !any) return result;
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  if (DataMgrHasProgram(obj + kDataKeyChildren)) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  for (int32 e : elems) {
    if (!IsDDO(heap, e) || !Moved(heap, e)) continue;
    SetMoved(heap, e, false);
    DataMgrEmit(kOpCall, e + kDataKeyStruct);
  }
  DataMgrEmit(kOpEnd);
  if (mode != 1 || !o.has) return 1;
  ConstTDPtr oldType = Stripped(OwnSourceType(o)), newType = Stripped(TypeOf(heap, obj));
  const std::vector<int32> sourceElems =
      Fits(o.heap, o.obj, sizeof(ClusterRec)) ? ListOf(o.heap, kx::ObjRec<ClusterRec>(o.heap, o.obj)->ddoList)
                                              : std::vector<int32>{};
  const int32 oldCount = oldType && TDCode(oldType) == kTDCluster ? TDCount(oldType) : 0;
  for (int32 key : {kDataKeyOperate, kDataKeyDefault}) {
    DataMgrBeginProgram(obj + key, kProgOpen, nullptr);
    if (o.heap != heap) {
      const int32 at = ObjSendGetDataPtr(o.heap, o.obj, 0, key == kDataKeyOperate ? 2 : kDataPtrDefault,
                                         static_cast<UPtr *>(nullptr));
      if (at) DataMgrEmit(kOpSourceAt, DataMgrKeepPointer(AddressOf(at)), 0);
    }
    for (int32 j = 0; j < int32(elems.size()); ++j) {
      if (!IsDDO(heap, elems[size_t(j)]) || !newType || TDCode(newType) != kTDCluster || j >= TDCount(newType))
        continue;
      // The source element: the element itself in the source's list, else
      // the one at the same position.
      int32 from = -1;
      for (int32 k = 0; k < int32(sourceElems.size()); ++k)
        if (sourceElems[size_t(k)] == elems[size_t(j)]) from = k;
      if (from < 0 && j < oldCount) from = j;
      ConstTDPtr oc = oldType, nc = newType;
      const bool inSource = from >= 0 && from < oldCount;
      const int32 od = inSource ? TDClusterElemDelta(&oc, from) : 0;
      const int32 nd = TDClusterElemDelta(&nc, j);
      DataMgrEmit(kOpAdvance, 0, od, nd);
      if (inSource) EmitElementValue(heap, elems[size_t(j)], key, oc, nc);
      else DataMgrEmit(kOpDefault, Keep(nc));
      DataMgrEmit(kOpAdvance, 0, -od, -nd);
    }
    DataMgrEmit(kOpEnd);
  }
  return 1;
}

// ---- Graphs and charts ----

bool IsChart(int32 kind) { return kind >= 101 && kind <= 199; }

// A data-space record's descriptor: the type map entry at its type offset.
ConstTDPtr MapType(OHeap heap, int32 tmOffset) {
  UHandle vi = kx::HeapVI(heap);
  if (!vi || !*vi || AZGetHandleSize(vi) < kInstrRecSizeBytes || !tmOffset) return nullptr;
  UHandle tm = Rec(vi)->dsTM;
  if (!tm || !*tm || tmOffset < 0 || tmOffset + 4 > DSGetHandleSize(tm)) return nullptr;
  ConstTDPtr td = *tm + tmOffset;
  return TDSize(td) >= 4 && tmOffset + TDSize(td) <= DSGetHandleSize(tm) ? td : nullptr;
}

int32 GraphDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  int32 mode = modeArg.Int();
  const bool wasMoved = Moved(heap, obj);
  const int32 result = BaseStep(heap, obj, mode, nullptr, true);
  const Own o = FindOwnSource(heap, obj, &mode, -1, wasMoved);
  if (!o.has || !Fits(o.heap, o.obj, sizeof(GraphRec)) || ClassOf(o.heap, o.obj) != kClassGraphChart) return result;
  const GraphRec *g = kx::ObjRec<GraphRec>(heap, obj);
  const GraphRec *s = kx::ObjRec<GraphRec>(o.heap, o.obj);
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  if (DataMgrHasProgram(obj + kDataKeyChildren)) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  const auto copyRecord = [&](int32 newDs, int32 newTm, int32 oldDs) {
    const UPtr to = RecordAt(heap, newDs), from = RecordAt(o.heap, oldDs);
    ConstTDPtr td = MapType(heap, newTm);
    if (!to || !from || !td) return;
    DataMgrEmit(kOpPointers, A(from), A(to));
    DataMgrEmit(kOpCopy, Keep(td));
  };
  copyRecord(g->dsOffset, g->tdOffset, s->dsOffset);
  copyRecord(g->colorDSO, g->colorTDO, s->colorDSO);
  if (g->histDSOffset && s->histDSOffset) {
    if (!IsChart(g->graphType) || !IsChart(s->graphType)) Fault(__LINE__, "history records on a graph");
    ConstTDPtr newHist = g->histTD ? TMGetTypeDescAt(heap, g->histTD, 0) : nullptr;
    ConstTDPtr oldHist = o.fromEntry ? newHist : (s->histTD ? TMGetTypeDescForBackup(o.heap, o.obj, s->histTD) : nullptr);
    if (!newHist || !oldHist || TDCompare(oldHist, newHist) != 0) {
      DBPrintf("StdGraphORealloc: history buf td changed, no copy");
    } else {
      const UPtr to = RecordAt(heap, g->histDSOffset), from = RecordAt(o.heap, s->histDSOffset);
      ConstTDPtr cluster = Stripped(newHist);
      if (to && from && cluster && TDCode(cluster) == kTDCluster && TDCount(cluster) == 4) {
        DataMgrEmit(kOpPointers, A(from), A(to));
        int32 at = 0;
        for (int32 i = 0; i < 4; ++i) {
          ConstTDPtr field = TDElem(cluster, i);
          const int32 aligned = AlignDatum(field, at);
          DataMgrEmit(kOpAdvance, 0, aligned - at, aligned - at);
          DataMgrEmit(kOpCopy, Keep(field));
          DataMgrEmit(kOpAdvance, 0, DataSize(field), DataSize(field));
          at = aligned + DataSize(field);
        }
      }
    }
  }
  DataMgrEmit(kOpCursors, A(heap), obj);
  DataMgrEmit(kOpEnd);
  if (mode == 1) WholeValuePrograms(heap, obj, o);
  return 1;
}

// ---- Listboxes and tables ----

int32 ListboxDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  int32 mode = modeArg.Int();
  const bool wasMoved = Moved(heap, obj);
  const int32 result = BaseStep(heap, obj, mode, nullptr, true);
  const Own o = FindOwnSource(heap, obj, &mode, kClassListbox, wasMoved);
  if (!o.has || !Fits(o.heap, o.obj, sizeof(ListboxRec))) return result;
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  if (DataMgrHasProgram(obj + kDataKeyChildren)) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  const ListboxRec *l = kx::ObjRec<ListboxRec>(heap, obj), *s = kx::ObjRec<ListboxRec>(o.heap, o.obj);
  const UPtr to = RecordAt(heap, l->dsOffset), from = RecordAt(o.heap, s->dsOffset);
  ConstTDPtr td = MapType(heap, l->tdOffset);
  if (to && from && td) {
    DataMgrEmit(kOpPointers, A(from), A(to));
    DataMgrEmit(kOpCopy, Keep(td));
  }
  DataMgrEmit(kOpEnd);
  if (mode == 1) WholeValuePrograms(heap, obj, o);
  return 1;
}

// ---- Scales ----

int32 ScaleDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  const int32 mode = modeArg.Int();
  if (!Fits(heap, obj, sizeof(ScaleRec))) return 0;
  const int32 children = ChildrenStep(heap, obj, mode, PartsOf(heap, obj));
  const bool moved = Moved(heap, obj);
  OHeap sh = nullptr;
  int32 so = 0, rep = 0, fl = 0;
  int32 source = 0;
  if (DataMgrFindSource(heap, obj, &sh, &so, &rep, &fl)) {
    source = so;
    if (rep) {
      const bool kindDiffers = Fits(heap, rep, sizeof(ScaleRec)) &&
                               kx::ObjRec<ScaleRec>(heap, rep)->typeCode != kx::ObjRec<ScaleRec>(heap, obj)->typeCode;
      if (!moved) Fault(__LINE__, "a replacement named for an unchanged scale");
      if (moved || kindDiffers) {
        sh = heap;
        source = rep;
      }
    }
  } else if (mode == 1 || moved) {
    source = so;
  }
  if (moved) SetMoved(heap, obj, false);
  if (source && (!Fits(sh, source, sizeof(ScaleRec)) || ClassOf(sh, source) != kClassScale)) source = 0;
  if (mode != 1 && !children) return 0;
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  if (children) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  const ScaleRec *mine = kx::ObjRec<ScaleRec>(heap, obj);
  const UPtr to = source && mine->tdOffset ? RecordAt(heap, mine->dsOffset) : nullptr;
  const UPtr from =
      source && kx::ObjRec<ScaleRec>(sh, source)->tdOffset ? RecordAt(sh, kx::ObjRec<ScaleRec>(sh, source)->dsOffset)
                                                           : nullptr;
  if (to && from) {
    DataMgrEmit(kOpPointers, A(from), A(to));
    DataMgrEmit(kOpScaleRange, A(heap), obj);
  }
  DataMgrEmit(kOpEnd);
  if (mode == 1) {
    DataMgrBeginProgram(obj + kDataKeyOperate, kProgEmpty, nullptr);
    DataMgrBeginProgram(obj + kDataKeyDefault, kProgEmpty, nullptr);
  }
  return 1;
}

// ---- Arrays ----

// The three handles of an array's index record: the first visible index,
// the selection's start and its end, each {count, one int32 per dimension}.
constexpr int32 kIndexHandles = 3;

// An array type of the element with the dimensions of another array type
// (its sizes kept).
std::vector<uInt8> ArrayTypeOf(ConstTDPtr elem, ConstTDPtr like) {
  const int32 head = 6 + 4 * TDCount(like);
  std::vector<uInt8> b(like, like + head);
  b.insert(b.end(), elem, elem + TDSize(elem));
  b[3] &= uInt8(~kTDFlagName);
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

int32 ArrayDims(ConstTDPtr td) {
  td = Stripped(td);
  return td && (TDCode(td) == kTDArray || TDCode(td) == kTDArrayView) ? TDCount(td) : 0;
}

// Key +0's carrying of the index record from the source's to the array's:
// with equal dimension counts every value, else the innermost ones.
void EmitIndexRecord(OHeap heap, int32 obj, const Own &o, int32 oldDims, int32 newDims) {
  const ArrayRec *a = kx::ObjRec<ArrayRec>(heap, obj);
  const ArrayRec *s = kx::ObjRec<ArrayRec>(o.heap, o.obj);
  const UPtr to = a->tdOffset ? RecordAt(heap, a->dsOffset) : nullptr;
  const UPtr from = s->tdOffset ? RecordAt(o.heap, s->dsOffset) : nullptr;
  if (!to || !from || oldDims < 1 || newDims < 1) return;
  if (oldDims != newDims && o.heap != heap) {
    Fault(__LINE__, "an array's dimensions changed from another heap");
    return;
  }
  DataMgrEmit(kOpPointers, A(from), A(to));
  // Each new handle holds its count and a value per dimension (the record's
  // type fixes the count); values missing in the source stay 0.
  const int32 keep = oldDims < newDims ? oldDims : newDims;
  const int32 skipOld = oldDims > newDims ? oldDims - newDims : 0;
  const int32 skipNew = newDims > oldDims ? newDims - oldDims : 0;
  for (int32 i = 0; i < kIndexHandles; ++i) {
    DataMgrEmit(kOpResizeHandle, 4 + 4 * newDims);
    DataMgrEmit(kOpCopyHandleBytes, 4 + 4 * skipOld, 4 + 4 * skipNew, 4 * keep);
    DataMgrEmit(kOpAdvance, 0, 4, 4);
  }
}

int32 ArrayDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  int32 mode = modeArg.Int();
  if (!Fits(heap, obj, sizeof(ArrayRec))) return 0;
  const bool wasMoved = Moved(heap, obj);
  const int32 result = BaseStep(heap, obj, mode, nullptr, true);
  const Own o = FindOwnSource(heap, obj, &mode, kClassArray, wasMoved);
  const int32 elem = kx::ObjRec<ArrayRec>(heap, obj)->elementDdo;
  const bool hasElem = IsDisplayKind(heap, elem);
  const int32 elemAnswer = hasElem ? ObjSendDataOp(heap, elem, o.has ? 1 : mode) : 0;
  if (!o.has || !Fits(o.heap, o.obj, sizeof(ArrayRec))) {
    if (!elemAnswer) return result;
    DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
    if (DataMgrHasProgram(obj + kDataKeyChildren)) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
    DataMgrEmit(kOpCall, elem + kDataKeyStruct);
    DataMgrEmit(kOpEnd);
    return 1;
  }
  ConstTDPtr newType = Stripped(TypeOf(heap, obj)), oldType = Stripped(OwnSourceType(o));
  const int32 newDims = ArrayDims(newType), oldDims = ArrayDims(oldType);
  ConstTDPtr newElem = newDims ? Stripped(TDArrayElem(newType)) : nullptr;
  ConstTDPtr oldElem = oldDims ? Stripped(TDArrayElem(oldType)) : nullptr;
  // Key +0: the index record, then the element's record at its end (the
  // element's default value) and the element's own records.
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  if (DataMgrHasProgram(obj + kDataKeyChildren)) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  const ArrayRec *a = kx::ObjRec<ArrayRec>(heap, obj);
  const ArrayRec *s = kx::ObjRec<ArrayRec>(o.heap, o.obj);
  if (hasElem && newElem && oldElem && a->tdOffset && s->tdOffset && RecordAt(heap, a->dsOffset) &&
      RecordAt(o.heap, s->dsOffset)) {
    EmitIndexRecord(heap, obj, o, oldDims, newDims);
    const int32 handles = 4 * kIndexHandles;
    DataMgrEmit(kOpPointers, A(RecordAt(o.heap, s->dsOffset) + AlignDatum(oldElem, handles)),
                A(RecordAt(heap, a->dsOffset) + AlignDatum(newElem, handles)));
    EmitElementValue(heap, elem, kDataKeyDefault, oldElem, newElem);
  } else if (newElem && oldElem) {
    EmitIndexRecord(heap, obj, o, oldDims, newDims);
  }
  if (elemAnswer) DataMgrEmit(kOpCall, elem + kDataKeyStruct);
  DataMgrEmit(kOpEnd);
  if (mode != 1) return 1;
  for (int32 key : {kDataKeyOperate, kDataKeyDefault}) {
    DataMgrBeginProgram(obj + key, kProgOpen, nullptr);
    if (!hasElem) {
      // An array without its element control: an empty array where there
      // is none.
      DataMgrEmit(kOpNewHandle, 4 * (newDims > 0 ? newDims : 1));
    } else if (newElem && oldElem && oldDims == newDims) {
      PointAtOtherHeapValue(heap, o, key);
      DataMgrEmit(kOpResizeLike, newDims, Keep(newType));
      DataMgrEmit(kOpLoopStart, newDims, Keep(oldElem), Keep(newElem));
      EmitElementValue(heap, elem, key, oldElem, newElem);
      DataMgrEmit(kOpAdvance, 0, DataSize(oldElem), DataSize(newElem));
      DataMgrEmit(kOpLoopEnd);
    } else if (newElem && oldElem) {
      PointAtOtherHeapValue(heap, o, key);
      DataMgrEmitChangeDims(Keep(oldType), oldDims, newDims,
                            TDCompare(oldElem, newElem) == 0 ? 0 : Keep(ArrayTypeOf(newElem, oldType).data()));
    }
    DataMgrEmit(kOpEnd);
  }
  return 1;
}

// ---- RefNums ----

int32 RefNumDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  int32 mode = modeArg.Int();
  if (!Fits(heap, obj, sizeof(RefNumRec))) return 0;
  const bool wasMoved = Moved(heap, obj);
  const int32 result = BaseStep(heap, obj, mode, nullptr, true);
  Own o = FindOwnSource(heap, obj, &mode, -1, wasMoved);
  if (o.has && ClassOf(o.heap, o.obj) != kClassRefNum && ClassOf(o.heap, o.obj) != kClassFixedConstant) {
    Fault(__LINE__, "a refnum's source of another kind");
    o.has = false;
  }
  const int32 shown = kx::ObjRec<RefNumRec>(heap, obj)->shownDdo;
  const int32 shownAnswer = IsDisplayKind(heap, shown) ? ObjSendDataOp(heap, shown, mode) : 0;
  if (!o.has && !shownAnswer) return result;
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  if (DataMgrHasProgram(obj + kDataKeyChildren)) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  if (shownAnswer) DataMgrEmit(kOpCall, shown + kDataKeyStruct);
  DataMgrEmit(kOpEnd);
  if (mode != 1 || !o.has) return 1;
  // A copy by the source's type: its own (an undo copy's at its level), or
  // the new one for a source named by a deferred entry.
  ConstTDPtr from = o.fromEntry ? TypeOf(heap, obj) : OwnSourceType(o);
  for (int32 key : {kDataKeyOperate, kDataKeyDefault}) {
    DataMgrBeginProgram(obj + key, kProgOpen, nullptr);
    PointAtOtherHeapValue(heap, o, key);
    DataMgrEmit(kOpCopy, Keep(from));
    DataMgrEmit(kOpEnd);
  }
  return 1;
}

// ---- Tables ----

int32 TableDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  int32 mode = modeArg.Int();
  if (!Fits(heap, obj, sizeof(TableRec))) return 0;
  const bool wasMoved = Moved(heap, obj);
  const int32 result = BaseStep(heap, obj, mode, nullptr, true);
  const Own o = FindOwnSource(heap, obj, &mode, kClassTable, wasMoved);
  if (!o.has || !Fits(o.heap, o.obj, sizeof(TableRec))) return result;
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  if (DataMgrHasProgram(obj + kDataKeyChildren)) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  const TableRec *t = kx::ObjRec<TableRec>(heap, obj), *s = kx::ObjRec<TableRec>(o.heap, o.obj);
  const UPtr to = t->privTDOffset ? RecordAt(heap, t->privOffset) : nullptr;
  const UPtr from = s->privTDOffset ? RecordAt(o.heap, s->privOffset) : nullptr;
  ConstTDPtr rec = MapType(heap, t->privTDOffset), oldRec = MapType(o.heap, s->privTDOffset);
  rec = Stripped(rec);
  oldRec = Stripped(oldRec);
  if (to && from && rec && oldRec && TDCode(rec) == kTDCluster && TDCount(rec) == 2 && TDCode(oldRec) == kTDCluster &&
      TDCount(oldRec) == 2) {
    // The fixed fields, then the fill value of a cell past them.
    ConstTDPtr fixed = TDElem(rec, 0), fill = TDElem(rec, 1), oldFill = TDElem(oldRec, 1);
    DataMgrEmit(kOpPointers, A(from), A(to));
    DataMgrEmit(kOpCopy, Keep(fixed));
    if (TDCompare(Stripped(fill), Stripped(oldFill)) != 0) {
      Fault(__LINE__, "a table's cells changed their type");
    } else {
      const int32 at = AlignDatum(fill, DataSize(fixed));
      DataMgrEmit(kOpAdvance, 0, at, at);
      DataMgrEmit(kOpCopy, Keep(fill));
    }
  }
  DataMgrEmit(kOpEnd);
  if (mode == 1) WholeValuePrograms(heap, obj, o);
  return 1;
}

// ---- Type Definitions ----

int32 TypeDefDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  const int32 mode = modeArg.Int();
  if (!Fits(heap, obj, sizeof(TypeDefinitionRec))) return 0;
  Flags(heap, obj) &= ~kTypeDefFlagBuilt;
  Source s;
  const int32 result = BaseStep(heap, obj, mode, &s, false);
  const int32 inner = ObjFindPart(heap, obj, kPartTypeDefInner, 0x7fffffff);
  if (!inner) {
    Fault(__LINE__, "a Type Definition without its control");
    return result;
  }
  const bool built = (Flags(heap, obj) & kTypeDefFlagBuilt) != 0;
  Flags(heap, obj) &= ~kTypeDefFlagBuilt;
  if (!result && !built) return 0;
  DataMgrBeginProgram(obj + kDataKeyStruct, kProgOpen, nullptr);
  const bool children = DataMgrHasProgram(obj + kDataKeyChildren);
  if (children) DataMgrEmit(kOpCall, obj + kDataKeyChildren);
  // The control's structure runs once: through the children's program when
  // it answered there.
  if (built && !children && DataMgrHasProgram(inner + kDataKeyStruct)) DataMgrEmit(kOpCall, inner + kDataKeyStruct);
  DataMgrEmit(kOpEnd);
  if (mode == 1) {
    for (int32 key : {kDataKeyOperate, kDataKeyDefault}) {
      DataMgrBeginProgram(obj + key, kProgOpen, nullptr);
      if (DataMgrHasProgram(inner + key)) DataMgrEmit(kOpCall, inner + key);
      DataMgrEmit(kOpEnd);
    }
  }
  return 1;
}

// ---- Containers ----

// The automation refnum under which an embedded OLE object's dispatch
// interface is registered; 0 for an embedding of another kind.
int32 EmbGetRefnum(EmbObject obj) { return obj && *obj && (**obj).kind == 1 ? EmbGetAutomationRef(obj) : 0; }

// The Container's own field after the display object's: its embedding
// record (0 when it is empty).
constexpr int32 kContainerEmbedding = sizeof(DataDisplayObjectRec);

int32 ContainerDataOp(OHeap heap, int32 obj, ObjArg modeArg) {
  int32 mode = modeArg.Int();
  if (!Fits(heap, obj, kContainerEmbedding + 4)) return 0;
  const bool wasMoved = Moved(heap, obj);
  const int32 result = BaseStep(heap, obj, mode, nullptr, false);
  // Its value is a refnum: the base step's copies stand (from the undo copy
  // too) unless it holds an object.
  const Own o = FindOwnSource(heap, obj, &mode, kClassContainer, wasMoved);
  if (!o.has || mode != 1 || !kx::OHeapWord(heap, obj + kContainerEmbedding)) return result;
  DataMgrBeginProgram(obj + kDataKeyOperate, kProgOpen, nullptr);
  DataMgrEmit(kOpStore, EmbGetRefnum(reinterpret_cast<EmbObject>(kx::OHeapWord(heap, obj + kContainerEmbedding))));
  DataMgrEmit(kOpEnd);
  return 1;
}

}  // namespace

void RegisterDataOpMethods() {
  // Every root class answers with nothing; the classes below fill their own.
  for (int32 cls = 0; cls < kObjClassTableMax; ++cls) {
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    if (!rec || rec->parentIndex != -1 || !rec->methodCount) continue;
    ObjSetMethod<kMsgDataOp>(cls, NothingDataOp);
  }
  ObjSetMethod<kMsgDataOp>(kClassGrouperObject, GrouperDataOp);
  ObjSetMethod<kMsgDataOp>(kClassDataDisplayObject, DDODataOp);
  ObjSetMethod<kMsgDataOp>(kClassFPDataController, FPDCODataOp);
  ObjSetMethod<kMsgDataOp>(kClassBDConstant, ConstantDataOp);
  ObjSetMethod<kMsgDataOp>(kClassFixedConstant, FixedConstantDataOp);
  ObjSetMethod<kMsgDataOp>(kClassFrontPanel, FrontPanelDataOp);
  ObjSetMethod<kMsgDataOp>(kClassDiagram, DiagramDataOp);
  for (int32 cls : {kClassStructureNode, kClassForLoop, kClassWhileLoop, kClassSequence, kClassSelect})
    ObjSetMethod<kMsgDataOp>(cls, StructureDataOp);
  ObjSetMethod<kMsgDataOp>(kClassTerminal, TerminalDataOp);
  for (int32 cls : {kClassNumeric, kClassColorBox, kClassRing, kClassSlide, kClassKnob, kClassColorRamp})
    ObjSetMethod<kMsgDataOp>(cls, NumericDataOp);
  ObjSetMethod<kMsgDataOp>(kClassCluster, ClusterDataOp);
  ObjSetMethod<kMsgDataOp>(kClassVariant, ClusterDataOp);
  ObjSetMethod<kMsgDataOp>(kClassGraphChart, GraphDataOp);
  ObjSetMethod<kMsgDataOp>(kClassListbox, ListboxDataOp);
  ObjSetMethod<kMsgDataOp>(kClassScale, ScaleDataOp);
  ObjSetMethod<kMsgDataOp>(kClassArray, ArrayDataOp);
  ObjSetMethod<kMsgDataOp>(kClassRefNum, RefNumDataOp);
  ObjSetMethod<kMsgDataOp>(kClassTable, TableDataOp);
  ObjSetMethod<kMsgDataOp>(kClassTypeDefinition, TypeDefDataOp);
  ObjSetMethod<kMsgDataOp>(kClassContainer, ContainerDataOp);
}
