// The selection methods of the panel classes: SelectWhole, DragFrame and
// the align step of TrackSelect, and the wiring of the selection into the
// areas below.
#include <vector>

#include "execneighbours.h"
#include "kxclasses.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgrect.h"
#include "wport.h"

using namespace kx::panel;

namespace {

constexpr int32 kFlagDependent = 0x10, kFlagFixed = 0x100, kFlagLocked = 0x10000;
constexpr int32 kReplyBounds = 0x80, kReplyStop = 0x10000000;
constexpr int32 kReplyMem = kDVMemFull, kReplyDisposeMe = 0x8000, kActionAlign = 17, kActionDelete = 16, kActionDrop = 12, kActionReorder = 23;
constexpr DColor kLockedGroupColour = 0x7F7F7F, kGroupColour = 0xFFFF00;

int32 Flags(OHeap heap, int32 obj) { return HasHdr(heap, obj) ? kx::PartHdr(heap, obj)->flags : 0; }

int32 Control(OHeap heap, int32 dco) { return Word(heap, dco, offsetof(FrontPanelDataControllerRec, ddo)); }

int32 Element(OHeap heap, int32 obj) {
  const int32 cls = ClassOf(heap, obj);
  return cls == kClassArray ? Word(heap, obj, kArrayDdo) : cls == kClassRefNum ? Word(heap, obj, kRefNumDdo) : 0;
}

bool Sends(OHeap heap, int32 obj, int slot) {
  return HasHdr(heap, obj) && !ObjSlotIsErrorMethod(ClassOf(heap, obj), slot);
}

// ---- SelectWhole ----

int32 SelectWholeParts(OHeap heap, int32 obj) {
  int32 any = 0;
  for (int32 part : ListEntries(heap, Parts(heap, obj)))
    if (Sends(heap, part, kMsgSelectWhole)) any |= ObjSendSelectWhole(heap, part);
  return any;
}

int32 StdSelectWhole(OHeap heap, int32 obj) {
  HeapHideSelection(heap);
  if (HeapDeselectObj(heap, obj)) return 1;
  int32 any = SelectWholeParts(heap, obj);
  // Containers: their inner objects too.
  for (int32 inner : ListEntries(heap, ZPlane(heap, obj)))
    if (Sends(heap, inner, kMsgSelectWhole)) any |= ObjSendSelectWhole(heap, inner);
  if (int32 elt = Element(heap, obj); elt && Sends(heap, elt, kMsgSelectWhole)) any |= ObjSendSelectWhole(heap, elt);
  return any ? 1 : 0;
}

int32 DCOSelectWhole(OHeap heap, int32 dco) {
  int32 any = HeapDeselectObj(heap, dco);
  const int32 c = Control(heap, dco);
  if (c && Sends(heap, c, kMsgSelectWhole)) any |= ObjSendSelectWhole(heap, c);
  return any ? 1 : 0;
}

// ---- DragFrame ----

void InvalEdges(OHeap port, const Rect &r) {
  Wind w = PanelWindow(port);
  if (!w) return;
  const Rect edges[4] = {{r.top, r.left, static_cast<int16>(r.top + 1), r.right},
                         {static_cast<int16>(r.bottom - 1), r.left, r.bottom, r.right},
                         {r.top, r.left, r.bottom, static_cast<int16>(r.left + 1)},
                         {r.top, static_cast<int16>(r.right - 1), r.bottom, r.right}};
  for (const Rect &e : edges) WInvalRect(w, &e);
}

Rect Shifted(Rect r, const Point *d) {
  if (d) {
    r.top += d->v; r.bottom += d->v;
    r.left += d->h; r.right += d->h;
  }
  return r;
}

OHeap PortHeap(OHeap heap, ObjArg a) {
  OHeap p = a.Ptr<UPtr>();
  return p ? p : heap;
}

void FrameParts(OHeap heap, int32 obj, ObjArg port, ObjArg offset, int32 flags) {
  for (int32 part : ListEntries(heap, Parts(heap, obj)))
    if (!(Flags(heap, part) & (int32{kPFlagHidden} | kFlagDependent)) && Sends(heap, part, kMsgDragFrame))
      ObjSendDragFrame(heap, part, port, offset, flags & 0x20);
}

int32 StdDragFrame(OHeap heap, int32 obj, ObjArg port, ObjArg offset, ObjArg flagArg) {
  const int32 flags = flagArg.Int();
  if ((flags & 7) && (Flags(heap, obj) & kFlagFixed)) return 0;
  const Rect r = Shifted(kx::PartHdr(heap, obj)->bounds, offset.Ptr<const Point>());
  if (!(flags & 0x10)) FrameParts(heap, obj, port, offset, flags);
  if (flags & 0x20)
    InvalEdges(PortHeap(heap, port), r);
  else
    DFrameRect(&r);
  return 0;
}

int32 CosmDragFrame(OHeap heap, int32 obj, ObjArg port, ObjArg offset, ObjArg flagArg) {
  const int32 flags = flagArg.Int();
  if ((flags & 7) && (Flags(heap, obj) & kFlagFixed)) return 0;
  Rect r = Shifted(kx::PartHdr(heap, obj)->bounds, offset.Ptr<const Point>());
  r.top -= 1; r.left -= 1; r.bottom += 1; r.right += 1;
  if (flags & 0x20) {
    if (Wind w = PanelWindow(PortHeap(heap, port))) WInvalRect(w, &r);
  } else {
    DFrameRect(&r);
  }
  return 0;
}

int32 DCODragFrame(OHeap heap, int32 dco, ObjArg port, ObjArg offset, ObjArg flags) {
  const int32 c = Control(heap, dco);
  return c && Sends(heap, c, kMsgDragFrame) ? ObjSendDragFrame(heap, c, port, offset, flags) : 0;
}

// A group outlined as locked makes its inner groups outline as locked and
// draw no frame of their own.
int32 gGroupDepth = 0;
bool gGroupLocked = false;

int32 GroupDragFrame(OHeap heap, int32 group, ObjArg port, ObjArg offset, ObjArg flagArg) {
  const int32 flags = flagArg.Int();
  if (flags & 0x10) {
    DBPrintf("grouper was asked to drawsel tabbed\n");
    return 0;
  }
  const bool locked = gGroupLocked || (Flags(heap, group) & kFlagLocked);
  const Point none{0, 0};
  ObjArg off = locked ? ObjArg(&none) : offset;
  const bool erase = flags & 0x20;
  const bool outer = gGroupDepth == 0;
  const bool wasLocked = gGroupLocked;
  DPenSave pen;
  DSavePen(&pen);
  if (!erase) SelectMarqueePen(heap, locked ? kLockedGroupColour : kGroupColour);
  ++gGroupDepth;
  gGroupLocked = locked;
  FrameParts(heap, group, port, off, flags);
  --gGroupDepth;
  gGroupLocked = wasLocked;
  if (outer) {
    Rect r = Shifted(kx::PartHdr(heap, group)->bounds, off.Ptr<const Point>());
    r.top -= 1; r.left -= 1; r.bottom += 1; r.right += 1;
    const Rect corners[4] = {{r.top, r.left, static_cast<int16>(r.top + 3), static_cast<int16>(r.left + 3)},
                             {r.top, static_cast<int16>(r.right - 3), static_cast<int16>(r.top + 3), r.right},
                             {static_cast<int16>(r.bottom - 3), r.left, r.bottom, static_cast<int16>(r.left + 3)},
                             {static_cast<int16>(r.bottom - 3), static_cast<int16>(r.right - 3), r.bottom, r.right}};
    if (erase) {
      InvalEdges(PortHeap(heap, port), r);
      if (Wind w = PanelWindow(PortHeap(heap, port)))
        for (const Rect &c : corners) WInvalRect(w, &c);
    } else {
      DFrameRect(&r);
      if (!locked) {
        DSelectNormPen(kDColorBlack, kDColorBlack);
        for (const Rect &c : corners) DPaintRect(&c);
      }
    }
  }
  DRestorePen(&pen);
  return 0;
}

// ---- TrackSelect: the align step ----

int32 AlignSelf(OHeap heap, int32 obj, const void *table) {
  Point d{0, 0};
  if (!FindAlignDelta(table, obj, &d)) {
    DBAssert(__FILE__, __LINE__, "a selected object without an entry in the offset table");
    return 0;
  }
  if (kx::UndoBackupObj(heap, obj)) return kDVMemFull;
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  OffsetObj(heap, obj, d.v, d.h);
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  kx::VIDocMod(kx::HeapVI(heap), 0x80001000);
  return kReplyBounds;
}

// Delete of a selected object: a fixed one stays; otherwise it is
// invalidated, told it goes, deselected and asks its owner to dispose it.
int32 DeleteSelf(OHeap heap, int32 obj) {
  if (Flags(heap, obj) & kFlagFixed) return 0;
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  if (Sends(heap, obj, kMsgDispose) && ObjSendDispose(heap, obj)) return kReplyMem;
  HeapDeselectObj(heap, obj);
  kx::VIDocMod(kx::HeapVI(heap), 0x80000002);
  return kReplyDisposeMe | kReplyBounds;
}

int32 StdTrackSelect(OHeap heap, int32 obj, ObjArg param, ObjArg action) {
  if (!HeapIsObjSelected(heap, obj)) return 0;
  if (action.Int() == kActionAlign) return AlignSelf(heap, obj, param.Ptr<const void>());
  if (action.Int() == kActionDelete) return DeleteSelf(heap, obj);
  if (action.Int() == kActionDrop) return DropSelf(heap, obj, param.Ptr<DropParam>());
  return 0;
}

int32 GroupTrackSelect(OHeap heap, int32 group, ObjArg param, ObjArg action) {
  if (HeapIsObjSelected(heap, group))
    return (Flags(heap, group) & kFlagLocked) ? 0 : StdTrackSelect(heap, group, param, action);
  int32 result = 0;
  for (int32 part : ListEntries(heap, Parts(heap, group))) {
    if (!Sends(heap, part, kMsgTrackSelect)) continue;
    result |= ObjSendTrackSelect(heap, part, param, action) & ~(0x4000 | 0x8000 | 0x4000000);
    if (result & (kReplyMem | kReplyStop)) break;
  }
  return result;
}

// Action 23: the selected objects of the owner's zPlaneList move one place
// or to an end (the mode is the record's sub-code); 0x80 when any moved.
int32 ReorderZPlane(OHeap heap, int32 owner, ObjArg param) {
  const HitReply *r = param.Ptr<const HitReply>();
  if (!r || !ZPlane(heap, owner)) return 0;
  int32 list = ZPlane(heap, owner);
  if (kx::UndoBackupDataObj(heap, &list)) return kReplyMem;
  const int32 moved = ObjListReorderSelected(heap, &list, r->subCode);
  kx::OHeapWord(heap, owner + kClusterZPlaneList) = list;
  return moved ? kReplyBounds : 0;
}

int32 ClusterTrackSelect(OHeap heap, int32 cluster, ObjArg param, ObjArg action) {
  int32 result = StdTrackSelect(heap, cluster, param, action);
  if ((result & (kReplyMem | 0x8000 | kReplyStop)) || HeapIsObjSelected(heap, cluster)) return result;
  if (action.Int() == kActionReorder) result |= ReorderZPlane(heap, cluster, param);
  const std::vector<int32> inner = ListEntries(heap, ZPlane(heap, cluster));
  for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
    if (!Sends(heap, *it, kMsgTrackSelect)) continue;
    int32 child = *it;
    const int32 r = ClusterCheckReply(heap, cluster, &child, ObjSendTrackSelect(heap, *it, param, action));
    result |= (r & kReplyBounds) ? (r & ~kReplyBounds) | 0x10000 : r;
    if (result & (kReplyMem | kReplyStop)) break;
  }
  return result;
}

// The controller passes the action to its control; a control that asks to
// be disposed is, and the controller left without one asks the same.
int32 DCOTrackSelect(OHeap heap, int32 dco, ObjArg param, ObjArg action) {
  int32 c = Control(heap, dco);
  if (!c || !Sends(heap, c, kMsgTrackSelect)) return 0;
  int32 r = ObjSendTrackSelect(heap, c, param, action);
  if (r & kReplyDisposeMe) {
    if (kx::UndoBackupObj(heap, dco) || kx::UndoDisposeObj(heap, c)) return kReplyMem;
    kx::OHeapWord(heap, dco + offsetof(FrontPanelDataControllerRec, ddo)) = 0;
    c = 0;
  }
  return FPDCOCheckReply(heap, dco, &c, r);
}

// The Front Panel passes the action to every object of a copy of its
// zPlaneList, last to first, and merges each reply.
int32 FPTrackSelect(OHeap heap, int32 fp, ObjArg param, ObjArg action) {
  int32 result = 0;
  if (action.Int() == kActionReorder) result = PanelCheckReply(heap, fp, nullptr, ReorderZPlane(heap, fp, param));
  const std::vector<int32> z = ListEntries(heap, ZPlane(heap, fp));
  for (auto it = z.rbegin(); it != z.rend(); ++it) {
    if (!Sends(heap, *it, kMsgTrackSelect)) continue;
    int32 child = *it;
    result |= PanelCheckReply(heap, fp, &child, ObjSendTrackSelect(heap, *it, param, action));
    if (result & (kReplyMem | kReplyStop)) break;
  }
  return result;
}

// ---- SelectInRect ----

constexpr int32 kSelectCode = -1, kFlagAsWhole = 0x100000, kPartIndexArea = 30, kPartFrameId = 9;

bool Touches(const Rect &a, const Rect *b) {
  Rect out;
  return DSectRect(&a, b, &out) != 0;
}
const Rect &BoundsOf(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj)->bounds; }

// Make room: the object moves away from the corner by the rectangle's size.
int32 MakeRoom(OHeap heap, int32 obj, const Rect *r, int32 code) {
  const Point centre = RectCentroid(&BoundsOf(heap, obj));
  const Point d = CornerOffsetForPoint(r, centre, code);
  if (kx::UndoBackupObj(heap, obj)) return kReplyMem;
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  OffsetObj(heap, obj, d.v, d.h);
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  return 0;
}

// The part of the owner with the id (order 0), 0 when none.
int32 MasterOf(OHeap heap, int32 owner, int32 part) {
  const int32 id = kx::PartHdr(heap, part)->masterPart;
  return id ? ObjFindPart(heap, owner, id, 0) : 0;
}

int32 StdSelectInRect(OHeap heap, int32 obj, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  const Rect *r = rectArg.Ptr<const Rect>();
  const int32 code = codeArg.Int();
  if (!r) return 0;
  if (code != kSelectCode) return MakeRoom(heap, obj, r, code);
  const int32 flags = Flags(heap, obj);
  if (flags & kPFlagHidden) return 0;
  if (!(flags & kFlagDependent) && DRectInRect(&BoundsOf(heap, obj), r)) {
    HeapToggleSelectObj(heap, obj);
    return 0;
  }
  if (!Touches(BoundsOf(heap, obj), r)) return 0;
  int32 remembered = 0;
  for (int32 part : ListEntries(heap, Parts(heap, obj))) {
    if (!HasHdr(heap, part) || (Flags(heap, part) & kPFlagHidden)) continue;
    if (!(Flags(heap, part) & kFlagDependent)) {
      if (Sends(heap, part, kMsgSelectInRect)) remembered |= ObjSendSelectInRect(heap, part, r, code, 0);
      continue;
    }
    if (!Touches(BoundsOf(heap, part), r)) continue;
    int32 p = part;
    bool ends = false;
    for (int32 depth = 0; depth < kMaxNesting; ++depth) {
      const int32 m = MasterOf(heap, obj, p);
      if (!m || m == p) {
        ends = true;
        break;
      }
      if (!(Flags(heap, m) & kFlagDependent)) break;
      p = m;
    }
    if (ends) {
      if (!remembered && !(flags & kFlagDependent)) HeapToggleSelectObj(heap, obj);
      break;
    }
  }
  return remembered;
}

int32 CosmSelectInRect(OHeap heap, int32 obj, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  const Rect *r = rectArg.Ptr<const Rect>();
  if (!r) return 0;
  if (codeArg.Int() != kSelectCode) return MakeRoom(heap, obj, r, codeArg.Int());
  if (!(Flags(heap, obj) & kPFlagHidden) && Touches(BoundsOf(heap, obj), r)) HeapToggleSelectObj(heap, obj);
  return 0;
}

int32 GroupSelectInRect(OHeap heap, int32 obj, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  const Rect *r = rectArg.Ptr<const Rect>();
  if (!r) return 0;
  if (codeArg.Int() != kSelectCode) return MakeRoom(heap, obj, r, codeArg.Int());
  if (!(Flags(heap, obj) & (int32{kPFlagHidden} | kFlagDependent)) && Touches(BoundsOf(heap, obj), r))
    HeapToggleSelectObj(heap, obj);
  return 0;
}

// The panel passes the message to every object, stopping at the first
// non-zero answer.
int32 ListSelectInRect(OHeap heap, int32 list, const Rect *r, int32 code) {
  for (int32 o : ListEntries(heap, list))
    if (Sends(heap, o, kMsgSelectInRect))
      if (int32 res = ObjSendSelectInRect(heap, o, r, code, 0)) return res;
  return 0;
}

int32 FPSelectInRect(OHeap heap, int32 fp, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  return rectArg.Ptr<const Rect>() ? ListSelectInRect(heap, ZPlane(heap, fp), rectArg.Ptr<const Rect>(), codeArg.Int())
                                   : 0;
}

int32 DCOSelectInRect(OHeap heap, int32 dco, ObjArg r, ObjArg code, ObjArg) {
  const int32 c = Control(heap, dco);
  return c && Sends(heap, c, kMsgSelectInRect) ? ObjSendSelectInRect(heap, c, r, code, 0) : 0;
}

// Clusters and arrays: the frame (or the array's index area) inside the
// rectangle selects the container; a rectangle touching only its content
// area selects inside it.
int32 ContainerSelectInRect(OHeap heap, int32 obj, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  const Rect *r = rectArg.Ptr<const Rect>();
  if (!r) return 0;
  const int32 code = codeArg.Int();
  if (code != kSelectCode) return MakeRoom(heap, obj, r, code);
  const int32 flags = Flags(heap, obj);
  if (flags & kPFlagHidden) return 0;
  const bool isArray = ClassOf(heap, obj) != kClassCluster && ClassOf(heap, obj) != kClassVariant;
  const int32 content = ObjFindPart(heap, obj, kPartContent, 0);
  int32 frame = ObjFindPart(heap, obj, kPartFrameId, 0);
  if (!frame) frame = content;
  if (!(flags & kFlagDependent)) {
    const Rect &fb = frame ? BoundsOf(heap, frame) : BoundsOf(heap, obj);
    const int32 index = isArray ? ObjFindPart(heap, obj, kPartIndexArea, 0) : 0;
    const bool whole = (flags & kFlagAsWhole) && !isArray ? Touches(fb, r) : DRectInRect(&fb, r);
    if (whole || (index && DRectInRect(&BoundsOf(heap, index), r))) {
      HeapToggleSelectObj(heap, obj);
      return 0;
    }
  }
  if ((flags & kFlagAsWhole) || !content || !Touches(BoundsOf(heap, content), r)) return 0;
  HeapDeselectObj(heap, obj);
  Rect clipped;
  DSectRect(r, &BoundsOf(heap, content), &clipped);
  if (isArray) {
    const int32 elt = Element(heap, obj);
    return elt && Sends(heap, elt, kMsgSelectInRect) ? ObjSendSelectInRect(heap, elt, &clipped, code, 0) : 0;
  }
  return ListSelectInRect(heap, ZPlane(heap, obj), &clipped, code);
}

// ---- The seams ----

Bool32 SelectedHook(OHeap heap, int32 obj) { return HeapIsObjSelected(heap, obj); }

void ClearVISelection(UHandle vi) {
  if (!vi || !*vi) return;
  const InstrRec *r = reinterpret_cast<const InstrRec *>(*vi);
  OHeap fp = r->fpHeap, bd = r->bdHeap;
  HeapClearSelection(fp);
  HeapClearSelection(bd);
}

}  // namespace

void RegisterSelectMethods() {
  for (int32 c : {kClassDataDisplayObject, kClassScale, kClassCosmetic, kClassGrouperObject, kClassConnectorPane}) {
    ObjSetMethod<kMsgSelectWhole>(c, StdSelectWhole);
    ObjSetMethod<kMsgDragFrame>(c, StdDragFrame);
    ObjSetMethod<kMsgTrackSelect>(c, StdTrackSelect);
  }
  for (int32 c : {kClassDataDisplayObject, kClassScale, kClassConnectorPane})
    ObjSetMethod<kMsgSelectInRect>(c, StdSelectInRect);
  ObjSetMethod<kMsgSelectInRect>(kClassCosmetic, CosmSelectInRect);
  ObjSetMethod<kMsgSelectInRect>(kClassGrouperObject, GroupSelectInRect);
  ObjSetMethod<kMsgSelectInRect>(kClassFrontPanel, FPSelectInRect);
  ObjSetMethod<kMsgSelectInRect>(kClassFPDataController, DCOSelectInRect);
  for (int32 c : {kClassCluster, kClassVariant, kClassArray, kClassRefNum})
    ObjSetMethod<kMsgSelectInRect>(c, ContainerSelectInRect);
  ObjSetMethod<kMsgSelectWhole>(kClassFPDataController, DCOSelectWhole);
  ObjSetMethod<kMsgDragFrame>(kClassFPDataController, DCODragFrame);
  ObjSetMethod<kMsgTrackSelect>(kClassFPDataController, DCOTrackSelect);
  ObjSetMethod<kMsgDragFrame>(kClassCosmetic, CosmDragFrame);
  ObjSetMethod<kMsgDragFrame>(kClassGrouperObject, GroupDragFrame);
  ObjSetMethod<kMsgTrackSelect>(kClassGrouperObject, GroupTrackSelect);
  ObjSetMethod<kMsgTrackSelect>(kClassCluster, ClusterTrackSelect);
  ObjSetMethod<kMsgTrackSelect>(kClassVariant, ClusterTrackSelect);
  ObjSetMethod<kMsgTrackSelect>(kClassFrontPanel, FPTrackSelect);
  RegisterCopyMethods();
}

void InstallSelectionWiring() {
  ObjEditHooks().heapIsObjSelected = SelectedHook;
  ExecNeighboursOf().heapClearSelection = ClearVISelection;
}
