// Adoption and ownership: the panel, clusters, arrays and refnums taking
// and letting go of children, the refusal rules, unique labels, the owner
// walks, and the Group, Lock, Ungroup and Unlock commands.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kxadopt.h"
#include "kxctrlrecs.h"
#include "kxdatatype.h"
#include "kxkeynav.h"
#include "kxtypemgr.h"
#include "kxpanelord.h"
#include "kxclasses.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgtextedit.h"

using namespace kx::panel;

namespace {

// Moves objects between owners in a panel or diagram heap, where an object is an int32 offset and
// ownership is held twice: in the child's owner word and in the owner's lists or element slot. An
// adopt handler backs up what it changes for undo, applies its refusal rules, has the old owner
// let go through LetGo, and then sets both sides of the new link; a disavow handler undoes both.
// On a panel a controller stands between the panel and each control, while clusters, arrays and
// refnums hold controls directly. The group commands move objects between an owner's z-plane list
// and a group's parts list.
constexpr int32 kFlagFixed = 0x100, kFlagTypeChanged = 0x8000, kGroupLocked = 0x10000, kGroupLockMade = 0x20000;
// The replies of the handlers: refused, done, or failed in a backup, allocation or similar step.
// The group commands use 0 for success and kAdoptMem for failure, so 0 does not mean refused
// there.
constexpr int32 kAdoptNo = 0, kAdoptDone = 1, kAdoptMem = 2;
constexpr int32 kLabelListId = 402, kPartTypeDefInner = 8010;
// Bounds the owner walks, so owner links that form a loop cannot hang them.
constexpr int32 kWalkLimit = kMaxNesting;

bool IsControl(OHeap heap, int32 obj) { return KindOf(heap, obj) == kx::FourCC("DDO "); }
bool IsDCO(OHeap heap, int32 obj) { return KindOf(heap, obj) == kx::FourCC("DCO "); }
bool IsDecoration(OHeap heap, int32 obj) { return KindOf(heap, obj) == kx::FourCC("COSM"); }
bool IsGroup(OHeap heap, int32 obj) { return ClassOf(heap, obj) == kClassGrouperObject; }
int32 Owner(OHeap heap, int32 obj) { return Word(heap, obj, 4); }
void SetOwner(OHeap heap, int32 obj, int32 owner) {
  // Does nothing when the body is too short to hold the owner word at offset 4.
  if (kx::ObjBodyFits(heap, obj, 8)) kx::OHeapWord(heap, obj + 4) = owner;
}
// Returns a reference into the heap block, so use it at once and do not keep it across a call that
// may allocate.
int32 &Flags(OHeap heap, int32 obj) { return kx::OHeapWord(heap, obj); }
int32 DCOControl(OHeap heap, int32 dco) { return Word(heap, dco, offsetof(FrontPanelDataControllerRec, ddo)); }

int32 TypeDefInner(OHeap heap, int32 td) { return ObjFindPart(heap, td, kPartTypeDefInner, 0); }

// True means the backup failed, so callers stop on true. Object 0 needs no backup and gives false.
bool Backup(OHeap heap, int32 obj) { return obj && kx::UndoBackupObj(heap, obj) != 0; }

// Inserts into the list held at owner + at (made when missing).
bool ListInsert(OHeap heap, int32 owner, int32 at, int32 value, int32 index) {
  int32 list = Word(heap, owner, at);
  if (!list) {
    list = NewOHeapObj(heap, 8, kClassList);
    if (!list) return false;
    // The first word of a list is its count, so the new list starts out empty.
    kx::OHeapWord(heap, list) = 0;
  }
  if (kx::UndoListInsert(heap, &list, value, index)) return false;
  // The undo call gets the list by address and may replace it, so the owner's word is written
  // again each time.
  kx::OHeapWord(heap, owner + at) = list;
  return true;
}

// Returns false, with nothing changed, when the value is not in the list; callers use that to tell
// which list held a child.
bool ListRemove(OHeap heap, int32 owner, int32 at, int32 value) {
  int32 list = Word(heap, owner, at);
  const int32 i = ListFind(heap, list, value);
  if (i < 0) return false;
  kx::UndoListDeleteAt(heap, &list, i);
  kx::OHeapWord(heap, owner + at) = list;
  return true;
}

// The previous owner lets the child go (nothing when it has none).
void LetGo(OHeap heap, int32 child) {
  const int32 old = Owner(heap, child);
  // The message goes out only if the old owner's class has a disavow method. Whatever it answers,
  // the owner word is cleared next, so a caller must set the new owner after this call.
  if (old && HasHdr(heap, old) && !ObjSlotIsErrorMethod(ClassOf(heap, old), kMsgDisavow)) ObjSendDisavow(heap, old, child);
  SetOwner(heap, child, 0);
}

// ---- Unique labels ----

std::string LabelText(OHeap heap, int32 control) {
  // No label part, no text record and no text all give an empty string. The text is taken by
  // count, as it carries no terminator.
  const int32 label = ObjFindPart(heap, control, kPartLabel, 0);
  TRec te = label ? TextRecOf(heap, label) : nullptr;
  LStrHandle h = te ? TGetText(te) : nullptr;
  if (!h || !*h) return {};
  return std::string(reinterpret_cast<const char *>((*h)->str), static_cast<size_t>((*h)->cnt));
}

std::string ListString(int32 n, const char *fallback) {
  uInt8 s[256] = {};
  // The built-in text is used when the resource cannot be read or is empty.
  if (GetMainResString(kLabelListId, n, s) || s[0] == 0) return fallback;
  return std::string(reinterpret_cast<const char *>(s + 1), s[0]);
}

// The next label after a clashing one: a counted label counts on, a first
// copy becomes the second, anything else a first copy.
std::string NextLabel(const std::string &label, const std::string &suffix, const std::string &sep) {
  // With suffix " copy" and separator " ", "Gain" becomes "Gain copy", then "Gain 2", then "Gain
  // 3". "Gain2" has no separator before its digit and becomes "Gain2 copy".
  size_t digits = label.size();
  while (digits > 0 && label[digits - 1] >= '0' && label[digits - 1] <= '9') --digits;
  // At most 8 digits are taken as a count, so the conversion and the addition below fit a 32-bit
  // long.
  if (digits < label.size() && digits >= sep.size() && !sep.empty() &&
      label.compare(digits - sep.size(), sep.size(), sep) == 0 && label.size() - digits < 9) {
    const long n = std::stol(label.substr(digits));
    return label.substr(0, digits) + std::to_string(n + 1);
  }
  if (label.size() >= suffix.size() && !suffix.empty() &&
      label.compare(label.size() - suffix.size(), suffix.size(), suffix) == 0)
    return label.substr(0, label.size() - suffix.size()) + sep + "2";
  return label + suffix;
}

// Set through SetKeepLabels; while it is true, GiveUniqueLabel changes nothing.
bool gKeepNames = false;

// Looks for another control in the owner's list with the same label. A panel lists controllers and
// a cluster lists controls, so controllers are first resolved to their control; the control itself
// is skipped.
bool Clashes(OHeap heap, int32 owner, int32 control, const std::string &label) {
  for (int32 other : ListEntries(heap, Word(heap, owner, kClusterDdoList))) {
    const int32 c = IsDCO(heap, other) ? DCOControl(heap, other) : other;
    if (c && c != control && LabelText(heap, c) == label) return true;
  }
  return false;
}

void GiveUniqueLabel(OHeap heap, int32 owner, int32 control) {
  if (gKeepNames) return;
  // Labels are made unique only under the heap's top object or an owner that has an owner itself;
  // a container not yet placed leaves them alone.
  const bool placed = owner == RootWord(heap, kRootTopWord) || Owner(heap, owner);
  std::string label = LabelText(heap, control);
  // Blank labels may repeat.
  if (!placed || label.find_first_not_of(" \t\r\n") == std::string::npos) return;
  const std::string suffix = ListString(1, " copy"), sep = ListString(2, " ");
  bool changed = false;
  // Steps on until no sibling has the label, with a limit so the loop ends in any case.
  for (int32 guard = 0; Clashes(heap, owner, control, label) && guard < 100000; ++guard) {
    label = NextLabel(label, suffix, sep);
    changed = true;
  }
  if (!changed) return;
  // The label part exists here, since text was read from it above.
  const int32 part = ObjFindPart(heap, control, kPartLabel, 0);
  kx::LabelSetText(heap, part, reinterpret_cast<const uInt8 *>(label.data()), static_cast<int32>(label.size()), 0, 0);
}

// ---- The refusal rules ----

// Up the chain of containers from obj: whether every step is one of the
// classes and the chain is not topped by a panel data controller (or a
// refnum when allowed).
bool UnderChainNotTopped(OHeap heap, int32 obj, bool refnumTops, bool arraysCount) {
  // The walk starts at obj itself. A cluster in a cluster on a panel reaches the controller and
  // gives false; a cluster without an owner runs off the chain and gives true. Callers refuse the
  // child on true.
  int32 o = obj;
  for (int32 depth = 0; o && depth < kWalkLimit; ++depth) {
    const int32 cls = ClassOf(heap, o);
    if (cls == kClassFPDataController || (refnumTops && cls == kClassRefNum)) return false;
    const bool chainClass = cls == kClassCluster || cls == kClassVariant || cls == kClassTypeDefinition ||
                            cls == kClassGrouperObject || (arraysCount && cls == kClassArray);
    if (!chainClass) return true;
    o = Owner(heap, o);
  }
  return true;
}

bool IsChartObj(OHeap heap, int32 obj) {
  if (ClassOf(heap, obj) != kClassGraphChart) return false;
  // Without the hook the kind is 0 and no graph counts as a chart; kinds 101 to 199 do.
  auto *kind = ObjEditHooks().graphKind;
  const int32 k = kind ? kind(heap, obj) : 0;
  return k > 100 && k < 200;
}

}  // namespace

// ---- Owner queries ----

void SetKeepLabels(bool on) { gKeepNames = on; }

int32 IsTopLevelDDO(OHeap heap, int32 obj) {
  // True for a control held directly by a controller; a scale does not count.
  return IsControl(heap, obj) && ClassOf(heap, obj) != kClassScale && IsDCO(heap, Owner(heap, obj)) ? 1 : 0;
}

int32 IsObjOwnedBy(OHeap heap, int32 owner, int32 obj) {
  // The walk starts at the owner, so an object is not owned by itself.
  int32 o = Owner(heap, obj);
  for (int32 depth = 0; o && depth < kWalkLimit; ++depth, o = Owner(heap, o))
    if (o == owner) return 1;
  return 0;
}

int32 IsInTypeDef(OHeap heap, int32 obj) {
  int32 o = Owner(heap, obj);
  for (int32 depth = 0; o && depth < kWalkLimit; ++depth, o = Owner(heap, o))
    if (ClassOf(heap, o) == kClassTypeDefinition) return 1;
  return 0;
}

int32 IsInNonStrictTypeDef(OHeap heap, int32 obj) {
  int32 o = Owner(heap, obj);
  for (int32 depth = 0; o && depth < kWalkLimit && HasHdr(heap, o); ++depth, o = Owner(heap, o)) {
    // Only a type definition with a zero stamp and flag 0x20000 clear answers yes. Another one
    // does not end the walk by itself; the test below decides whether to climb on.
    if (ClassOf(heap, o) == kClassTypeDefinition && kx::ObjBodyFits(heap, o, sizeof(TypeDefinitionRec)) &&
        kx::ObjRec<TypeDefinitionRec>(heap, o)->stamp == 0 && !(kx::PartHdr(heap, o)->flags & 0x20000))
      return 1;
    // Climbing continues through controls and through decorations whose part id is 0 or 8010. Any
    // other object on the way cuts the link to a type definition further out.
    const int32 id = kx::PartHdr(heap, o)->partID;
    if (!IsDDOKind(heap, o) && !(IsCosmKind(heap, o) && (id == 0 || id == 8010))) return 0;
  }
  return 0;
}

namespace {
bool IsDDOOrCosm(OHeap heap, int32 obj) { return IsDDOKind(heap, obj) || IsCosmKind(heap, obj); }
ConstTDPtr TypeOf(OHeap heap, int32 obj) {
  // Null for anything that is not a control, is too short, or has no type yet; the code tests
  // below accept null and answer false.
  if (!IsDDOKind(heap, obj) || !kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec))) return nullptr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  return id ? TMGetTypeDesc(heap, id) : nullptr;
}
bool NumericCode(ConstTDPtr td) { return td && TDCode(td) >= 1 && TDCode(td) <= 30; }
bool EnumCode(ConstTDPtr td) { return td && TDCode(td) >= 21 && TDCode(td) <= 23; }
bool ComplexCode(ConstTDPtr td) { return td && TDCode(td) >= 12 && TDCode(td) <= 14; }
}  // namespace

// Returns 0 when the replacement may take the object's place and 1 when it may not. Three cases
// are tried in order: inside a non-strict type definition, while a control's parts are edited, and
// everywhere else.
int32 ReplaceObjProb(OHeap heap, int32 owner, int32 obj, OHeap replHeap, int32 repl, Bool32 keepType) {
  // A null replacement heap means both objects lie in the same heap.
  if (!replHeap) replHeap = heap;
  if (!HasHdr(heap, obj) || !HasHdr(replHeap, repl) || !IsDDOOrCosm(heap, obj) || !IsDDOOrCosm(replHeap, repl))
    return 1;
  const bool control = IsDDOKind(heap, obj), replControl = IsDDOKind(replHeap, repl);
  ConstTDPtr td = TypeOf(heap, obj), rtd = TypeOf(replHeap, repl);
  if (!keepType && control && IsInNonStrictTypeDef(heap, obj)) {
    // An equal type is accepted at once. Otherwise both must be numeric and pass the flag tests,
    // and an enum code can be replaced only by another enum code.
    if (td && rtd && TDCompare(td, rtd) == 0) return 0;
    if (!NumericCode(td) || !replControl || !ObjIsA(replHeap, repl, kClassNumeric) || !NumericCode(rtd)) return 1;
    const int32 flags = kx::PartHdr(replHeap, repl)->flags;
    if (flags & 0x80000) return 1;
    if (ComplexCode(td) && !(flags & 0x20000)) return 1;
    return EnumCode(td) == EnumCode(rtd) ? 0 : 1;
  }
  if (owner && IsDDOKind(heap, owner) && gInCtlPart) {
    // Among a control's parts, a decoration needs one of the same class. A control needs an equal
    // type, must not become a type definition, and cannot change between graph and non-graph.
    if (!control) return ClassOf(heap, obj) == ClassOf(replHeap, repl) ? 0 : 1;
    if (!replControl || ClassOf(replHeap, repl) == kClassTypeDefinition) return 1;
    if ((ClassOf(heap, obj) == kClassGraphChart) != (ClassOf(replHeap, repl) == kClassGraphChart)) return 1;
    return td && rtd && TDCompare(td, rtd) == 0 ? 0 : 1;
  }
  // Elsewhere the one refusal is a control in place of a decoration.
  return control || !replControl ? 0 : 1;
}

int32 CopyKeyNavSlot(OHeap heap, int32 obj, OHeap dst, int32 copy, Bool32 force) {
  int32 slot = KeySlotOfControl(heap, obj);
  // The slot may be recorded for the controller instead of the control, so the owner is tried
  // second.
  if (slot < 0 && IsDCO(heap, Owner(heap, obj))) slot = KeySlotOfControl(heap, Owner(heap, obj));
  if (slot < 0 || !IsPanelHeap(dst)) return 0;
  const int32 fp = FrontPanelOf(dst);
  const int32 list = fp ? Word(dst, fp, kFPKeyMappingList) : 0;
  // The object now in that slot of the target panel, or 0 when the panel has no list or the list
  // is too short. Another object keeps its slot unless force is set.
  const int32 holder = list && ObjListIsValid(dst, list) && ObjListCount(dst, list) > slot ? ObjListEntry(dst, list, slot) : 0;
  if (holder && holder != copy && !force) return 0;
  return KeySlotBind(dst, copy, slot);
}

int32 FindOwnerArrayOfElt(OHeap heap, int32 obj) {
  // below trails one step behind o, so an array counts only when the walk arrives through its
  // element, not through a label or another part.
  int32 below = obj, o = Owner(heap, obj);
  for (int32 depth = 0; o && depth < kWalkLimit; ++depth, below = o, o = Owner(heap, o))
    if (ClassOf(heap, o) == kClassArray && Word(heap, o, kArrayDdo) == below) return o;
  return 0;
}

int32 FindOwnerRefNumOfElt(OHeap heap, int32 obj) {
  // The same trailing walk as for arrays, matched against the refnum's inner control.
  int32 below = obj, o = Owner(heap, obj);
  for (int32 depth = 0; o && depth < kWalkLimit; ++depth, below = o, o = Owner(heap, o))
    if (ClassOf(heap, o) == kClassRefNum && Word(heap, o, kRefNumDdo) == below) return o;
  return 0;
}

namespace {
// Searches downward for a chart or a refnum, collecting the inner objects by container class.
// Arrays are opened only in the refnum search. Past the depth limit the answer is no.
int32 ContainsDepth(OHeap heap, int32 obj, bool chart, int32 depth) {
  if (!obj || depth > kWalkLimit) return 0;
  const int32 cls = ClassOf(heap, obj);
  if (chart ? IsChartObj(heap, obj) : cls == kClassRefNum) return 1;
  std::vector<int32> inner;
  if (cls == kClassCluster || cls == kClassVariant) inner = ListEntries(heap, Word(heap, obj, kClusterDdoList));
  if (cls == kClassGrouperObject) inner = ListEntries(heap, Parts(heap, obj));
  if (cls == kClassTypeDefinition) inner.push_back(TypeDefInner(heap, obj));
  if (cls == kClassFPDataController) inner.push_back(DCOControl(heap, obj));
  if (!chart && cls == kClassArray) inner.push_back(Word(heap, obj, kArrayDdo));
  for (int32 i : inner)
    if (ContainsDepth(heap, i, chart, depth + 1)) return 1;
  return 0;
}
}  // namespace

int32 ContainsChart(OHeap heap, int32 obj) { return ContainsDepth(heap, obj, true, 0); }
int32 ContainsRefNum(OHeap heap, int32 obj) { return ContainsDepth(heap, obj, false, 0); }

int32 IsArrayLike(OHeap heap, int32 obj) {
  const int32 cls = ClassOf(heap, obj);
  if (cls == kClassArray) return 1;
  // A type definition whose inner object is an array counts as one; this looks a single level in.
  return cls == kClassTypeDefinition && ClassOf(heap, TypeDefInner(heap, obj)) == kClassArray ? 1 : 0;
}

int32 CountGroupedCtls(OHeap heap, int32 group) {
  int32 n = 0;
  // Nested groups wait on a stack instead of recursing. Controls and controllers each count once,
  // decorations do not, and a cluster counts as one control whatever it holds.
  std::vector<int32> stack{group};
  for (int32 guard = 0; !stack.empty() && guard < 100000; ++guard) {
    const int32 g = stack.back();
    stack.pop_back();
    for (int32 m : ListEntries(heap, Parts(heap, g))) {
      if (IsGroup(heap, m))
        stack.push_back(m);
      else if (IsControl(heap, m) || IsDCO(heap, m))
        ++n;
    }
  }
  return n;
}

// ---- Adopt and Disavow ----

namespace {

// A control placed on the panel gets its own controller.
int32 NewController(OHeap heap, int32 panel, int32 control, int32 index) {
  const ObjClassRec *rec = ObjClassRecByIndex(kClassFPDataController);
  // The registered class may have larger instances than the struct, so its size is preferred when
  // known.
  const int32 size = rec && rec->instanceSize > 0 ? rec->instanceSize : int32(sizeof(FrontPanelDataControllerRec));
  const int32 dco = kx::UndoNewObj(heap, size, kClassFPDataController);
  if (!dco) return 0;
  kx::OHeapWord(heap, dco + offsetof(FrontPanelDataControllerRec, ddo)) = control;
  *reinterpret_cast<int16 *>(*heap + dco + offsetof(FrontPanelDataControllerRec, conNum)) = -1;
  // The chain becomes panel, controller, control. The control's old owner must have let go before
  // this, because its owner word is overwritten here.
  SetOwner(heap, dco, panel);
  SetOwner(heap, control, dco);
  // The controller takes over bit 0 of the control's flags and is marked as having a changed type.
  Flags(heap, dco) = (Flags(heap, control) & 1) | kFlagTypeChanged;
  // Only the panel's list of controllers is filled here; the caller puts the controller into the
  // z-plane list or a group's parts.
  if (!ListInsert(heap, panel, kClusterDdoList, dco, index)) return 0;
  return dco;
}

// Every control of a group (nested groups too) gets a controller that
// takes its place among the members.
bool GiveGroupControllers(OHeap heap, int32 panel, int32 group, int32 depth) {
  if (depth > kWalkLimit) return false;
  int32 parts = Parts(heap, group);
  // ListEntries returns a copy, so the loop is not disturbed when members are replaced or
  // allocations move the heap.
  for (int32 m : ListEntries(heap, parts)) {
    if (IsGroup(heap, m)) {
      if (!GiveGroupControllers(heap, panel, m, depth + 1)) return false;
      continue;
    }
    if (IsDCO(heap, m)) {
      // A controller copied with its group joins the panel's controllers.
      if (ListFind(heap, Word(heap, panel, kClusterDdoList), m) < 0 &&
          !ListInsert(heap, panel, kClusterDdoList, m, 0x7fffffff))
        return false;
      continue;
    }
    if (!IsControl(heap, m)) continue;
    GiveUniqueLabel(heap, panel, m);
    const int32 dco = NewController(heap, panel, m, 0x7fffffff);
    if (!dco) return false;
    // NewController made the panel the owner, but a group member belongs to its group.
    SetOwner(heap, dco, group);
    // Read again because making the controller allocates, and the replacement needs the current
    // list. The controller takes the control's place, so the order of members is kept.
    parts = Parts(heap, group);
    ObjListReplace(heap, parts, m, dco);
  }
  return true;
}

void ClearPlacement(OHeap heap, int32 child) {
  if (!HasHdr(heap, child)) return;
  ObjPartHeader *h = kx::PartHdr(heap, child);
  if (VIKind(heap) != 0) h->flags &= ~kPFlagHidden;
  // These fields describe a part's place inside its previous owner and mean nothing once it stands
  // on the panel itself.
  h->masterPart = h->howGrow = h->partID = h->partOrder = 0;
  h->flags &= ~kFlagFixed;
}

int32 FPAdopt(OHeap heap, int32 fp, ObjArg childArg, ObjArg indexArg) {
  const int32 child = childArg.Int(), index = indexArg.Int();
  // Both are backed up before the first change, so undo can restore them.
  if (Backup(heap, fp) || Backup(heap, child)) return kAdoptMem;
  // What the z-plane list will hold: the controller for a control, the child itself for a group or
  // decoration.
  int32 placed = child;
  if (IsGroup(heap, child)) {
    if (!GiveGroupControllers(heap, fp, child, 0)) return kAdoptMem;
    LetGo(heap, child);
    SetOwner(heap, child, fp);
  } else if (IsControl(heap, child)) {
    // Must come before NewController, since letting go clears the owner word that NewController
    // sets.
    LetGo(heap, child);
    GiveUniqueLabel(heap, fp, child);
    // index places the controller in the panel's data order only; in the z-plane list it goes to
    // index 0 below.
    placed = NewController(heap, fp, child, index);
    if (!placed) return kAdoptMem;
  } else if (IsDecoration(heap, child)) {
    LetGo(heap, child);
    SetOwner(heap, child, fp);
  } else {
    DBAssert(__FILE__, __LINE__, "the panel asked to adopt an object of another kind");
    return kAdoptNo;
  }
  if (!ListInsert(heap, fp, kClusterZPlaneList, placed, 0)) return kAdoptMem;
  ClearPlacement(heap, child);
  // A new controller, or a group that may hold some, changes the panel's list of controllers; a
  // decoration does not.
  if (placed != child || IsGroup(heap, child)) RenumberGlobalRefs(heap);
  return kAdoptDone;
}

int32 FPDisavow(OHeap heap, int32 fp, ObjArg childArg) {
  const int32 child = childArg.Int();
  if (Backup(heap, fp)) return kAdoptMem;
  // A control on the panel is known here by its controller, so that is the child to pass, and it
  // leaves both lists.
  if (IsDCO(heap, child)) {
    ListRemove(heap, fp, kClusterDdoList, child);
    SetOwner(heap, child, 0);
    RenumberGlobalRefs(heap);
  } else if (IsGroup(heap, child) || IsDecoration(heap, child)) {
    SetOwner(heap, child, 0);
  } else {
    DBAssert(__FILE__, __LINE__, "the panel asked to let go of an object of another kind");
  }
  // The reply depends on the z-plane list alone: a child not found there gives kAdoptNo.
  return ListRemove(heap, fp, kClusterZPlaneList, child) ? kAdoptDone : kAdoptNo;
}

bool FixedConstant(OHeap heap, int32 obj) { return ClassOf(heap, obj) == kClassFixedConstant; }

// ---- Constant styling in diagram heaps ----

// Whether an object of a diagram heap lies in a diagram constant's array:
// it is that array's element, or an element of a cluster inside one.
bool InConstantArray(OHeap heap, int32 obj) {
  if (IsPanelHeap(heap)) return false;
  int32 below = obj, o = Owner(heap, obj);
  // Clusters and variants are climbed through. The first array decides: it must be reached through
  // its element and be owned by a diagram constant. Any other owner means no.
  for (int32 depth = 0; o && depth < kWalkLimit && HasHdr(heap, o); ++depth, below = o, o = Owner(heap, o)) {
    const int32 cls = ClassOf(heap, o);
    if (cls == kClassArray)
      return Word(heap, o, kArrayDdo) == below && HasHdr(heap, Owner(heap, o)) &&
             ClassOf(heap, Owner(heap, o)) == kClassBDConstant;
    if (cls != kClassCluster && cls != kClassVariant) return false;
  }
  return false;
}

void SetFlags(OHeap heap, int32 obj, int32 bits, bool on) {
  if (!HasHdr(heap, obj)) return;
  int32 &f = kx::PartHdr(heap, obj)->flags;
  // Sets the bits when on is true and clears them otherwise; other flags stay as they are.
  f = on ? (f | bits) : (f & ~bits);
}

// A control inside a constant's array shows without the looks of a lone
// constant (its own and its frame's and text parts' flags cleared); one
// that leaves such an array takes them again. Arrays pass it to their
// element, clusters to their controls.
MgErr StyleAsConstant(OHeap heap, int32 ctl, bool insideArray, int32 depth) {
  // Anything but a control is passed over without an error, so groups and decorations in a
  // cluster's z-plane are skipped.
  if (!IsControl(heap, ctl) || depth > kWalkLimit) return mgNoErr;
  if (Backup(heap, ctl)) return kAdoptMem;
  // The looks of a lone constant are switched on exactly when the control is not inside such an
  // array.
  const bool on = !insideArray;
  if (ObjIsA(heap, ctl, kClassNumeric)) {
    SetFlags(heap, ctl, 0x50000, on);
    if (const int32 frame = ObjFindPart(heap, ctl, 9, 0)) {
      if (Backup(heap, frame)) return kAdoptMem;
      SetFlags(heap, frame, 0x20, on);
    }
  }
  for (int32 id : {10, 11, 12})
    if (const int32 part = ObjFindPart(heap, ctl, id, 0)) {
      if (Backup(heap, part)) return kAdoptMem;
      SetFlags(heap, part, 0x60000, on);
    }
  const int32 cls = ClassOf(heap, ctl);
  // An array's own flags are done above; the rest is up to its element, one level deeper.
  if (cls == kClassArray) return StyleAsConstant(heap, Word(heap, ctl, kArrayDdo), insideArray, depth + 1);
  if (cls == kClassCluster || cls == kClassVariant)
    for (int32 e : ListEntries(heap, ZPlane(heap, ctl)))
      if (MgErr err = StyleAsConstant(heap, e, insideArray, depth + 1)) return err;
  return mgNoErr;
}

int32 ClusterAdopt(OHeap heap, int32 cluster, ObjArg childArg, ObjArg indexArg) {
  const int32 child = childArg.Int(), index = indexArg.Int();
  if (Backup(heap, cluster) || Backup(heap, child)) return kAdoptMem;
  if (IsControl(heap, child) || IsGroup(heap, child)) {
    // A chart is refused unless the cluster's chain of containers leads to a panel controller or a
    // refnum. The chain here does not pass through arrays, so a cluster inside an array refuses
    // charts as well.
    if (ContainsChart(heap, child) && UnderChainNotTopped(heap, cluster, true, false)) return kAdoptNo;
    // For a refnum the chain may pass through arrays, but it must reach a panel controller; ending
    // in another refnum is not enough.
    if (ContainsRefNum(heap, child) && UnderChainNotTopped(heap, cluster, false, true)) return kAdoptNo;
    if (FixedConstant(heap, child)) return kAdoptNo;
    // A group joins the z-plane as one object, but the cluster's data needs each of its controls,
    // so they are listed singly.
    std::vector<int32> members{child};
    if (IsGroup(heap, child)) members = ListEntries(heap, Parts(heap, child));
    for (int32 m : members) {
      // A group coming from a panel holds controllers, while a cluster lists the controls
      // themselves.
      if (IsDCO(heap, m)) m = DCOControl(heap, m);
      if (!IsControl(heap, m)) continue;
      GiveUniqueLabel(heap, cluster, m);
      // A single control goes to the requested index; members of a group are given the last place,
      // one after another.
      if (!ListInsert(heap, cluster, kClusterDdoList, m, IsGroup(heap, child) ? 0x7fffffff : index)) return kAdoptMem;
    }
    LetGo(heap, child);
    SetOwner(heap, child, cluster);
  } else if (IsDecoration(heap, child)) {
    LetGo(heap, child);
    SetOwner(heap, child, cluster);
  } else {
    return kAdoptNo;
  }
  if (!ListInsert(heap, cluster, kClusterZPlaneList, child, 0)) return kAdoptMem;
  // Can be asked only after the owner is set, because the test climbs the owner links.
  if (InConstantArray(heap, child) && StyleAsConstant(heap, child, true, 0)) return kAdoptMem;
  return kAdoptDone;
}

int32 ClusterDisavow(OHeap heap, int32 cluster, ObjArg childArg) {
  const int32 child = childArg.Int();
  if (Backup(heap, cluster)) return kAdoptMem;
  const bool z = ListRemove(heap, cluster, kClusterZPlaneList, child);
  const bool d = ListRemove(heap, cluster, kClusterDdoList, child);
  // A child in neither list may still be one of the cluster's own parts, such as those kept in its
  // parts list; only if that fails too is the request refused.
  if (!z && !d) {
    const int32 parts = Parts(heap, cluster);
    if (ListFind(heap, parts, child) < 0 || !ObjListRemove(heap, parts, child)) return kAdoptNo;
  }
  // Tested before the owner is cleared, as the test could no longer find the array afterwards. A
  // child that leaves gets its lone look back.
  const bool styled = InConstantArray(heap, child);
  SetOwner(heap, child, 0);
  if (styled && StyleAsConstant(heap, child, false, 0)) return kAdoptMem;
  return kAdoptDone;
}

// An array's type once it has adopted `child`: its dimension words, the
// child's descriptor, and its own name when it has one. Without this, an
// array made around a new element kept the element-less type of its
// template, so its cells found every value at the first element's place.
// False when the new type could not be registered.
bool RetypeArrayForElement(OHeap heap, int32 array, int32 child) {
  const TypeID ownID = kx::ObjRec<DataDisplayObjectRec>(heap, array)->typeDesc;
  const TypeID elemID = kx::ObjRec<DataDisplayObjectRec>(heap, child)->typeDesc;
  if (!ownID || !elemID) return true;  // not typed yet: the compiler types it
  ConstTDPtr own = TMGetTypeDesc(heap, ownID);
  ConstTDPtr elem = TMGetTypeDesc(heap, elemID);
  if (!own || !elem || TDCode(own) != kTDArray) return true;
  ConstTDPtr oldElem = TDArrayElem(own);
  if (!oldElem) return true;
  // Everything before the old element is kept, which covers the header and the dimension words.
  // The new element follows, then the array's name.
  std::vector<uInt8> made(own, oldElem);
  made.insert(made.end(), elem, elem + TDSize(elem));
  // Cleared first and set again only if a name is really appended, so the flag agrees with the
  // bytes.
  made[3] = uInt8(made[3] & ~kTDFlagName);
  if (ConstPStr name = (TDFlags(own) & kTDFlagName) ? TDName(own) : nullptr; name && name[0]) {
    made.insert(made.end(), name, name + name[0] + 1);
    // Descriptors are kept to an even length: 12 bytes with a 4-letter name make 17, padded to 18.
    if (made.size() & 1) made.push_back(0);
    made[3] = uInt8(made[3] | kTDFlagName);
  }
  // The total size goes into the 16-bit first word, so anything above 0x7FFF is turned down.
  if (made.size() > 0x7FFF) return false;
  kx::TDPut16(made.data(), int32(made.size()));
  const TypeID id = TMAddTypeDesc(heap, made.data());
  if (!id) return false;
  kx::ObjRec<DataDisplayObjectRec>(heap, array)->typeDesc = id;
  return true;
}

// The element of an array or the inner control of a refnum.
int32 ElementAdopt(OHeap heap, int32 owner, int32 child, int32 at) {
  // Shared by arrays and refnums; at is the offset of the slot for the inner control. The checks
  // special to each kind are done by the callers before this.
  if (!IsControl(heap, child) || FixedConstant(heap, child)) return kAdoptNo;
  if (Backup(heap, owner) || Backup(heap, child)) return kAdoptMem;
  // There is room for one element, so a different one already there is replaced. It is unlinked on
  // both sides before it is disposed, which keeps the owner from pointing to a disposed object.
  if (const int32 old = Word(heap, owner, at); old && old != child) {
    SetOwner(heap, old, 0);
    kx::OHeapWord(heap, owner + at) = 0;
    if (kx::UndoDisposeObj(heap, old)) return kAdoptMem;
  }
  LetGo(heap, child);
  // The element's top-left goes to the content area's.
  if (const int32 content = ObjFindPart(heap, owner, kPartContent, 0)) {
    const Rect c = kx::PartHdr(heap, content)->bounds, b = kx::PartHdr(heap, child)->bounds;
    // With the content at top 10, left 20 and the child at top 50, left 65, it moves by -40 and
    // -45.
    OffsetObj(heap, child, c.top - b.top, c.left - b.left);
  }
  HeapSelectObj(heap, child);
  // Ends with the child deselected.
  HeapDeselectObj(heap, child);
  kx::OHeapWord(heap, owner + at) = child;
  SetOwner(heap, child, owner);
  if (ClassOf(heap, owner) == kClassArray) {
    // Runs after the slot and owner are set; a failure here is reported as kAdoptMem although the
    // link is already made, so the caller has to treat it as a failed step to undo.
    if (!RetypeArrayForElement(heap, owner, child)) return kAdoptMem;
    kx::OHeapWord(heap, owner + kArrayNRC) = 0;
    kx::OHeapWord(heap, owner + kArrayORC) = 0;
    if (InConstantArray(heap, child) && StyleAsConstant(heap, child, true, 0)) return kAdoptMem;
  }
  return kAdoptDone;
}

int32 ArrayAdopt(OHeap heap, int32 array, ObjArg childArg, ObjArg) {
  const int32 child = childArg.Int();
  // A refnum may enter an array only if the array's chain of containers reaches a panel
  // controller.
  if (ContainsRefNum(heap, child) && UnderChainNotTopped(heap, array, false, true)) return kAdoptNo;
  // An array of arrays is refused even when the inner one is wrapped in a type definition, and so
  // are groups and anything holding a chart.
  if (IsGroup(heap, child) || IsArrayLike(heap, child) || ContainsChart(heap, child)) {
    DBPrintf("DDOAdoptProb: can't have Array of Array or tried to adopt non-DDO\n");
    return kAdoptNo;
  }
  return ElementAdopt(heap, array, child, kArrayDdo);
}

int32 RefNumAdopt(OHeap heap, int32 refnum, ObjArg childArg, ObjArg) {
  const int32 child = childArg.Int();
  // Refuses a refnum at any depth inside the child that ContainsRefNum can reach, not just a
  // refnum itself.
  if (ContainsRefNum(heap, child) || IsGroup(heap, child)) return kAdoptNo;
  return ElementAdopt(heap, refnum, child, kRefNumDdo);
}

int32 ElementDisavow(OHeap heap, int32 owner, int32 child, int32 at) {
  // A child that is not the element may still be an ordinary part, such as an entry of the parts
  // list. Removing it leaves the element alone.
  if (Word(heap, owner, at) != child) {
    if (ListFind(heap, Parts(heap, owner), child) < 0 || !ObjListRemove(heap, Parts(heap, owner), child))
      return kAdoptNo;
    SetOwner(heap, child, 0);
    return kAdoptDone;
  }
  if (Backup(heap, owner)) return kAdoptMem;
  // Must be tested while both links stand: the test reads the owner word and compares the array's
  // slot with the child.
  const bool styled = InConstantArray(heap, child);
  kx::OHeapWord(heap, owner + at) = 0;
  SetOwner(heap, child, 0);
  if (styled && StyleAsConstant(heap, child, false, 0)) return kAdoptMem;
  return kAdoptDone;
}

int32 ArrayDisavow(OHeap heap, int32 array, ObjArg child) { return ElementDisavow(heap, array, child.Int(), kArrayDdo); }
int32 RefNumDisavow(OHeap heap, int32 refnum, ObjArg child) {
  return ElementDisavow(heap, refnum, child.Int(), kRefNumDdo);
}

int32 DCODisavow(OHeap heap, int32 dco, ObjArg childArg) {
  const int32 child = childArg.Int();
  // The controller lets go only of the control it holds.
  if (DCOControl(heap, dco) != child) return kAdoptNo;
  if (Backup(heap, dco)) return kAdoptMem;
  // Both links are cut before the controller is disposed, so the control is no longer attached to
  // it and lives on.
  SetOwner(heap, child, 0);
  kx::OHeapWord(heap, dco + offsetof(FrontPanelDataControllerRec, ddo)) = 0;
  // The controller goes with its control: it disposes itself (leaving the
  // panel's lists); whoever walks it (the panel's reply check) frees it.
  // Freeing it here freed it twice when its control was deleted.
  if (!ObjSlotIsErrorMethod(ClassOf(heap, dco), kMsgDispose)) return ObjSendDispose(heap, dco) ? kAdoptMem : kAdoptDone;
  // Used only when the controller's class has no dispose method: the panel is then asked directly
  // to drop the controller from its lists.
  if (const int32 panel = Owner(heap, dco); panel && HasHdr(heap, panel) &&
                                            !ObjSlotIsErrorMethod(ClassOf(heap, panel), kMsgDisavow))
    ObjSendDisavow(heap, panel, dco);
  return kAdoptDone;
}

// A group does not release a member itself. It logs the call and passes the request to its own
// owner, and answers 0, a refusal, when that owner cannot take it.
int32 GroupDisavow(OHeap heap, int32 group, ObjArg child) {
  DBPrintf("grouperDisavow was called???\n");
  const int32 owner = Owner(heap, group);
  return owner && !ObjSlotIsErrorMethod(ClassOf(heap, owner), kMsgDisavow) ? ObjSendDisavow(heap, owner, child) : 0;
}

// ---- Group, Lock, Ungroup, Unlock ----

// The object a selected one stands for in its owner's lists, and that
// owner.
int32 Standing(OHeap heap, int32 obj) { return IsTopLevelDDO(heap, obj) ? Owner(heap, obj) : obj; }
// The owner whose lists hold an object; a top-level object may carry 0.
int32 ListOwner(OHeap heap, int32 obj) {
  const int32 o = Owner(heap, obj);
  return o ? o : RootWord(heap, kRootTopWord);
}

// Groups the selected objects under a new group in their common owner; with lock set, the group is
// locked too. An empty or mixed-owner selection changes nothing and returns 0.
int32 PanelGroupSelection(OHeap heap, int32 lock) {
  const int32 n = HeapSelCount(heap);
  if (n <= 0) {
    DBAssert(__FILE__, __LINE__, "grouping an empty selection");
    return 0;
  }
  // A single selected group is not wrapped again. Lock only marks it kGroupLocked, without
  // kGroupLockMade, so a later Unlock keeps the group.
  if (n == 1 && IsGroup(heap, HeapSelEntry(heap, 0))) {
    if (!lock) return 0;
    const int32 g = HeapSelEntry(heap, 0);
    if (Backup(heap, g)) return kAdoptMem;
    Flags(heap, g) |= kGroupLocked;
    return 0;
  }
  // Copied first, because the loop below deselects objects and so changes the selection.
  std::vector<int32> objs;
  for (int32 i = 0; i < n; ++i) objs.push_back(HeapSelEntry(heap, i));
  const int32 owner = ListOwner(heap, Standing(heap, objs[0]));
  const int32 ownerCls = ClassOf(heap, owner);
  bool same = ownerCls == kClassFrontPanel || ownerCls == kClassCluster;
  // The owner is compared through Standing, since a control on a panel is owned by its controller
  // and not by the panel.
  for (int32 o : objs) same = same && ListOwner(heap, Standing(heap, o)) == owner;
  if (!same) {
    DBPrintf("owner other than cluster or supC\n");
    DBPrintf("problem with group was %ld\n", static_cast<long>(1));
    return 0;
  }
  int32 position = 0x7fffffff;
  for (int32 o : objs) {
    // Takes the lowest z-plane index among the objects: 5, 2 and 7 give 2. Those removed later lie
    // at or above it, so the index still fits when the group goes in.
    const int32 at = ListFind(heap, Word(heap, owner, kClusterZPlaneList), Standing(heap, o));
    if (at >= 0 && at < position) position = at;
  }
  if (position == 0x7fffffff) position = 0;
  const int32 group = kx::UndoNewObj(heap, static_cast<int32>(sizeof(GrouperObjectRec)), kClassGrouperObject);
  if (!group) {
    DBPrintf("in errExit\n");
    return kAdoptMem;
  }
  kx::VIDocMod(kx::HeapVI(heap), 0x80000008);
  const int32 shown = HeapHideSelection(heap);
  Rect u{};
  bool first = true;
  for (int32 o : objs) {
    // A locked group in the selection is not absorbed; it stays in the owner's list as it is.
    if (IsGroup(heap, o) && (Flags(heap, o) & kGroupLocked)) continue;
    const int32 s = Standing(heap, o);
    HeapDeselectObj(heap, o);
    if (Backup(heap, s)) return kAdoptMem;
    // Only the z-plane entry moves to the group. The owner's list of controls is not touched, so
    // the data order stays the same.
    ListRemove(heap, owner, kClusterZPlaneList, s);
    if (!ListInsert(heap, group, offsetof(GrouperObjectRec, partsList), s, 0x7fffffff)) return kAdoptMem;
    SetOwner(heap, s, group);
    // A controller has no bounds of its own here, so the control's are used.
    const Rect b = kx::PartHdr(heap, IsDCO(heap, s) ? DCOControl(heap, s) : s)->bounds;
    if (first) {
      u = b;
      first = false;
    } else {
      // Grows the rectangle to cover each member: top 10, left 10, bottom 30, right 30 joined with
      // 20, 5, 40, 25 gives 10, 5, 40, 30.
      u.top = std::min(u.top, b.top), u.left = std::min(u.left, b.left);
      u.bottom = std::max(u.bottom, b.bottom), u.right = std::max(u.right, b.right);
    }
    if (!ObjSlotIsErrorMethod(ClassOf(heap, o), kMsgInval)) ObjSendInval(heap, o, kInvalWhole);
  }
  kx::PartHdr(heap, group)->bounds = u;
  SetOwner(heap, group, owner);
  if (!ListInsert(heap, owner, kClusterZPlaneList, group, position)) return kAdoptMem;
  // The second flag records that Lock itself made the group, which tells Unlock to dissolve it
  // again.
  if (lock) Flags(heap, group) |= kGroupLocked | kGroupLockMade;
  HeapSelectObj(heap, group);
  if (shown) HeapShowSelection(heap);
  return 0;
}

// Returns a group's members to its owner at the group's place, selects them and disposes the
// group.
int32 Dissolve(OHeap heap, int32 group) {
  const int32 owner = ListOwner(heap, group);
  const int32 cls = ClassOf(heap, owner);
  const int32 at = ListFind(heap, Word(heap, owner, kClusterZPlaneList), group);
  // An unsuitable owner or a group missing from the list is logged and returns 0, so the command
  // goes on with the next group.
  if ((cls != kClassFrontPanel && cls != kClassCluster) || at < 0) {
    DBAssert(__FILE__, __LINE__, "a group outside a panel or cluster");
    return 0;
  }
  if (Backup(heap, owner) || Backup(heap, group)) return kAdoptMem;
  HeapDeselectObj(heap, group);
  const std::vector<int32> members = ListEntries(heap, Parts(heap, group));
  // Going backwards with a fixed index keeps the order. For a group at 3 with members A, B, C,
  // each insertion at 4 pushes the earlier ones up, leaving A at 4, B at 5, C at 6; once the group
  // is removed they stand at 3, 4 and 5.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (Backup(heap, *it)) return kAdoptMem;
    SetOwner(heap, *it, owner);
    if (!ListInsert(heap, owner, kClusterZPlaneList, *it, at + 1)) return kAdoptMem;
  }
  ListRemove(heap, owner, kClusterZPlaneList, group);
  // The parts list is emptied before the group is disposed, so its former members are not found in
  // it.
  kx::OHeapWord(heap, Parts(heap, group)) = 0;
  // The selection holds controls, while the lists hold their controllers.
  for (int32 m : members) HeapSelectObj(heap, IsDCO(heap, m) ? DCOControl(heap, m) : m);
  return kx::UndoDisposeObj(heap, group) ? kAdoptMem : 0;
}

int32 PanelUngroupSelection(OHeap heap, int32 unlock) {
  // Gathered before any work, because dissolving a group changes the selection.
  std::vector<int32> groups;
  for (int32 i = 0, n = HeapSelCount(heap); i < n; ++i)
    if (IsGroup(heap, HeapSelEntry(heap, i))) groups.push_back(HeapSelEntry(heap, i));
  for (int32 g : groups) {
    int32 err = 0;
    const int32 f = Flags(heap, g);
    if (!unlock) {
      // Plain Ungroup leaves locked groups as they are.
      if (!(f & kGroupLocked)) err = Dissolve(heap, g);
    } else if (f & kGroupLockMade) {
      err = Dissolve(heap, g);
    } else if (f & kGroupLocked) {
      if (Backup(heap, g)) err = kAdoptMem;
      else Flags(heap, g) &= ~kGroupLocked;
    }
    if (err) {
      DBPrintf("%ld in errExit\n", static_cast<long>(err));
      // The first failure ends the command; groups already handled stay dissolved or unlocked.
      return err;
    }
  }
  return 0;
}

int32 GroupCommand(OHeap heap, int32 subCode) {
  // Codes 1 and 2 group and ungroup, 4 and 5 lock and unlock; any other code does nothing and
  // returns 0.
  switch (subCode) {
    case 1: return PanelGroupSelection(heap, 0);
    case 2: return PanelUngroupSelection(heap, 0);
    case 4: return PanelGroupSelection(heap, 1);
    case 5: return PanelUngroupSelection(heap, 1);
    default: return 0;
  }
}

}  // namespace

int32 GroupSelection(OHeap heap, int32 subCode) { return GroupCommand(heap, subCode); }

void RegisterAdoptMethods() {
  ObjSetMethod<kMsgAdopt>(kClassFrontPanel, FPAdopt);
  ObjSetMethod<kMsgDisavow>(kClassFrontPanel, FPDisavow);
  ObjSetMethod<kMsgAdopt>(kClassCluster, ClusterAdopt);
  ObjSetMethod<kMsgDisavow>(kClassCluster, ClusterDisavow);
  ObjSetMethod<kMsgAdopt>(kClassArray, ArrayAdopt);
  ObjSetMethod<kMsgDisavow>(kClassArray, ArrayDisavow);
  ObjSetMethod<kMsgAdopt>(kClassRefNum, RefNumAdopt);
  ObjSetMethod<kMsgDisavow>(kClassRefNum, RefNumDisavow);
  // Controllers and groups get a disavow method but no adopt method here, as they are filled
  // directly by the code above.
  ObjSetMethod<kMsgDisavow>(kClassFPDataController, DCODisavow);
  ObjSetMethod<kMsgDisavow>(kClassGrouperObject, GroupDisavow);
  // Installed only when no handler is set, so one registered earlier keeps its place.
  if (!PanelHooks().groupSelection) PanelHooks().groupSelection = GroupCommand;
}
