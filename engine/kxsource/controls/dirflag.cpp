// SetDirFlag of the control classes: a control becomes an indicator (flag
// 1) or a control again (0); 1 when anything changed.
#include "kxclasses.h"
#include "kxctrlop.h"
#include "kxctrlrecs.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgdebug.h"

namespace {

// Switches an object between control and indicator through the message kMsgSetDirFlag, for which
// RegisterDirFlagMethods installs a handler per class. A handler flips the object's own flag bit,
// and the classes with inner objects pass the message on through Send or SendToParts, so the
// change runs down the object tree. The results are or-ed on the way back up, which tells an owner
// that something inside it changed. An object already in the wanted state makes no undo backup and
// keeps its flag.
constexpr int32 kFlagIndicator = 0x1, kFlagHidden = 0x8, kSlideManyThumbs = 0x800000;
constexpr int32 kPartIncrement = 2, kPartDecrement = 3, kPartSlideArrowUp = 6, kPartSlideArrowDown = 7;
constexpr int32 kPartSubScale = 8001, kPartTypeDefCtl = 8010;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// Id 0 counts as not live, so callers can hand on an absent inner object without testing it first.
bool Live(OHeap heap, int32 obj) { return obj && kx::ObjLive(heap, obj, int32(sizeof(ObjPartHeader))); }
void Inval(OHeap heap, int32 obj) {
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgInval)) ObjSendInval(heap, obj, 1);
}
// The area is invalidated on both sides of the bounds message: the first call covers the place the
// object had, the second the place it has afterwards.
void Refit(OHeap heap, int32 obj) {
  Inval(heap, obj);
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgSetBounds)) ObjSendSetBounds(heap, obj, nullptr, 0);
  Inval(heap, obj);
}
// A dead object or a class without a handler counts as unchanged, and a handler's result is
// reduced to 0 or 1 so that callers can or it into theirs.
int32 Send(OHeap heap, int32 obj, int32 indicator) {
  if (!Live(heap, obj) || ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgSetDirFlag)) return 0;
  return ObjSendSetDirFlag(heap, obj, indicator) ? 1 : 0;
}

// Each part of the id shown (show) or hidden; 1 when any changed.
int32 ShowParts(OHeap heap, int32 obj, int32 id, bool show) {
  const int32 parts = kx::ObjPartsList(heap, obj);
  int32 changed = 0;
  for (int32 i = 0; ObjListIsValid(heap, parts) && i < ObjListCount(heap, parts); ++i) {
    const int32 p = ObjListEntry(heap, parts, i);
    // Parts already in the wanted state are skipped, so the toggle below can only move the bit the
    // right way. With show true, a hidden part compares true with false and is toggled; a visible
    // one compares false with false and is passed over.
    if (!Live(heap, p) || H(heap, p)->partID != id || bool(H(heap, p)->flags & kFlagHidden) == !show) continue;
    H(heap, p)->flags ^= kFlagHidden;
    changed = 1;
  }
  return changed;
}
int32 SendToParts(OHeap heap, int32 obj, int32 id, int32 indicator) {
  const int32 parts = kx::ObjPartsList(heap, obj);
  int32 changed = 0;
  for (int32 i = 0; ObjListIsValid(heap, parts) && i < ObjListCount(heap, parts); ++i) {
    const int32 p = ObjListEntry(heap, parts, i);
    if (Live(heap, p) && H(heap, p)->partID == id) changed |= Send(heap, p, indicator);
  }
  return changed;
}

int32 DDODirFlag(OHeap heap, int32 obj, int32 indicator) {
  int32 &flags = H(heap, obj)->flags;
  if (bool(flags & kFlagIndicator) == bool(indicator)) return 0;
  // The backup has to come before the flip, so that undo gets the old flag. A failed backup is
  // reported but does not stop the change.
  if (kx::UndoBackupObj(heap, obj)) DBAssert("dirflag.cpp", __LINE__, "an undo backup of a control failed");
  flags ^= kFlagIndicator;
  return 1;
}
int32 DDOMethod(OHeap heap, int32 obj, ObjArg indicator, ObjArg) { return DDODirFlag(heap, obj, indicator.Int()); }

int32 NumDirFlag(OHeap heap, int32 obj, int32 indicator) {
  int32 changed = DDODirFlag(heap, obj, indicator);
  changed |= ShowParts(heap, obj, kPartIncrement, !indicator);
  changed |= ShowParts(heap, obj, kPartDecrement, !indicator);
  if (changed) Refit(heap, obj);
  return changed;
}
int32 NumMethod(OHeap heap, int32 obj, ObjArg indicator, ObjArg) { return NumDirFlag(heap, obj, indicator.Int()); }

int32 SlideMethod(OHeap heap, int32 obj, ObjArg indicatorArg, ObjArg) {
  const int32 indicator = indicatorArg.Int();
  int32 changed = 0;
  // With this flag set the two slide arrows keep whatever visibility they have; the scale and the
  // numeric parts still follow.
  if (!(H(heap, obj)->flags & kSlideManyThumbs)) {
    changed |= ShowParts(heap, obj, kPartSlideArrowUp, !indicator);
    changed |= ShowParts(heap, obj, kPartSlideArrowDown, !indicator);
  }
  changed |= SendToParts(heap, obj, kPartSubScale, indicator);
  changed |= NumDirFlag(heap, obj, indicator);
  // NumDirFlag refits only for the flag and the increment and decrement parts. A change confined
  // to the slide arrows or the scale is taken in here.
  if (changed) Refit(heap, obj);
  return changed;
}

int32 StringMethod(OHeap heap, int32 obj, ObjArg indicator, ObjArg) {
  // The text classes have no parts to show or hide here, so a redraw is enough and the bounds
  // stay.
  const int32 changed = DDODirFlag(heap, obj, indicator.Int());
  if (changed) Inval(heap, obj);
  return changed;
}

int32 ClusterMethod(OHeap heap, int32 obj, ObjArg indicator, ObjArg) {
  // The list word is read only when the body reaches past it; a shorter body leaves no list and
  // only the cluster's own flag is set.
  const int32 list = kx::ObjBodyFits(heap, obj, kClusterDdoList + 4) ? kx::OHeapWord(heap, obj + kClusterDdoList) : 0;
  int32 changed = 0;
  for (int32 i = 0; ObjListIsValid(heap, list) && i < ObjListCount(heap, list); ++i)
    changed |= Send(heap, ObjListEntry(heap, list, i), indicator.Int());
  if (changed) Refit(heap, obj);
  // The bitwise or matters: with a short-circuiting one in the other order, a changed element
  // would keep the cluster's own flag from being set.
  return DDODirFlag(heap, obj, indicator.Int()) | changed;
}

int32 ArrayMethod(OHeap heap, int32 obj, ObjArg indicator, ObjArg) {
  const int32 elem = kx::ObjLive(heap, obj, int32(sizeof(ArrayRec))) ? kx::ObjRec<ArrayRec>(heap, obj)->elementDdo : 0;
  const int32 changed = Send(heap, elem, indicator.Int());
  if (changed) Refit(heap, obj);
  return DDODirFlag(heap, obj, indicator.Int()) | changed;
}

int32 GraphMethod(OHeap heap, int32 obj, ObjArg indicator, ObjArg) {
  return SendToParts(heap, obj, kPartSubScale, indicator.Int()) | DDODirFlag(heap, obj, indicator.Int());
}

int32 RefNumMethod(OHeap heap, int32 obj, ObjArg indicator, ObjArg) {
  const int32 shown = kx::ObjLive(heap, obj, int32(sizeof(RefNumRec))) ? kx::ObjRec<RefNumRec>(heap, obj)->shownDdo : 0;
  const int32 changed = Send(heap, shown, indicator.Int());
  return DDODirFlag(heap, obj, indicator.Int()) | changed;
}

int32 TypeDefMethod(OHeap heap, int32 obj, ObjArg indicator, ObjArg) {
  const int32 changed = SendToParts(heap, obj, kPartTypeDefCtl, indicator.Int());
  // Only the bounds are set again here, without the invalidation Refit adds around them.
  if (changed && !ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgSetBounds)) ObjSendSetBounds(heap, obj, nullptr, 0);
  return DDODirFlag(heap, obj, indicator.Int()) | changed;
}

// Data controllers: their own flag word; a panel's controller passes the
// change to its control.
int32 DCOMethod(OHeap heap, int32 dco, ObjArg indicator, ObjArg) {
  // A controller keeps its flags in the first word of its body, not in a part header, so
  // DDODirFlag cannot serve it.
  int32 &flags = kx::OHeapWord(heap, dco);
  if (bool(flags & kFlagIndicator) == bool(indicator.Int())) return 0;
  if (kx::UndoBackupObj(heap, dco)) DBAssert("dirflag.cpp", __LINE__, "an undo backup of a controller failed");
  flags ^= kFlagIndicator;
  return 1;
}
int32 FPDCOMethod(OHeap heap, int32 dco, ObjArg indicator, ObjArg a2) {
  const int32 changed = DCOMethod(heap, dco, indicator, a2);
  const int32 ctl = kx::ObjLive(heap, dco, int32(sizeof(FrontPanelDataControllerRec)))
                        ? kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo
                        : 0;
  // The control gets the message even when the controller already had the wanted flag, which
  // brings the two back in line if they differed.
  return Send(heap, ctl, indicator.Int()) | changed;
}

}  // namespace

void RegisterDirFlagMethods() {
  ObjSetMethod<kMsgSetDirFlag>(kClassDataController, DCOMethod);
  ObjSetMethod<kMsgSetDirFlag>(kClassFPDataController, FPDCOMethod);
  for (int32 c : {kClassDataDisplayObject, kClassBoolean, kClassTable, kClassHandle, kClassPicture, kClassPixmap,
                  kClassUserItem, kClassListbox})
    ObjSetMethod<kMsgSetDirFlag>(c, DDOMethod);
  for (int32 c : {kClassNumeric, kClassColorBox, kClassRing, kClassColorRamp}) ObjSetMethod<kMsgSetDirFlag>(c, NumMethod);
  for (int32 c : {kClassSlide, kClassKnob}) ObjSetMethod<kMsgSetDirFlag>(c, SlideMethod);
  for (int32 c : {kClassString, kClassPath, kClassTag}) ObjSetMethod<kMsgSetDirFlag>(c, StringMethod);
  for (int32 c : {kClassCluster, kClassVariant}) ObjSetMethod<kMsgSetDirFlag>(c, ClusterMethod);
  ObjSetMethod<kMsgSetDirFlag>(kClassArray, ArrayMethod);
  ObjSetMethod<kMsgSetDirFlag>(kClassGraphChart, GraphMethod);
  ObjSetMethod<kMsgSetDirFlag>(kClassRefNum, RefNumMethod);
  ObjSetMethod<kMsgSetDirFlag>(kClassTypeDefinition, TypeDefMethod);
}
