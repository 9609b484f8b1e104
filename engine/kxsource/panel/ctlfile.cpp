// Control files: a control VI found or loaded by name and path, checked to
// be a control VI whose panel holds exactly one control (kxpanelinit.h).
#include "kxclasses.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxparts.h"
#include "mgdebug.h"
#include "mgpath.h"

namespace {

// Loads a control VI, checks that its panel holds a single control, and copies that control into a
// panel or builds a diagram object from its type. PlaceCustomControl runs the whole path:
// LoadControlFile finds and checks the VI, then CopyControlIn makes the object. ControlFileControl
// is the shared test, run after loading and again before copying. A successful copy into a panel
// also records the source heap in LastPlacedControlHeap.
constexpr uInt32 kVIStateNeedsCompile = 0x200000;

}  // namespace

int32 ControlFileControl(InstrHandle vi) {
  if (!vi || !Rec(vi)->fpHeap) return 0;
  OHeap heap = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  const int32 fp = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  if (!fp || !kx::ObjBodyFits(heap, fp, kClusterDdoList + 4)) return 0;
  const int32 list = kx::OHeapWord(heap, fp + kClusterDdoList);
  if (!ObjListIsValid(heap, list) || ObjListCount(heap, list) != 1) return 0;
  // The list holds the control's controller (or, in older panels, the
  // control itself).
  int32 ctl = ObjListEntry(heap, list, 0);
  // The entry is tested for the controller's size before its class and ddo are read; whichever
  // object results is tested again as a data display object.
  if (!kx::ObjLive(heap, ctl, static_cast<int32>(sizeof(FrontPanelDataControllerRec)))) return 0;
  if (OHeapObjClass(heap, ctl) == kClassFPDataController) ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, ctl)->ddo;
  return kx::ObjLive(heap, ctl, static_cast<int32>(sizeof(DataDisplayObjectRec))) ? ctl : 0;
}

InstrHandle LoadControlFile(ConstPStr name, Path path) {
  // A relative path counts as none: the name alone finds the VI.
  int32 type = kNotAPath;
  if (path && FGetPathType(path, &type) == mgNoErr && type == kRelPath) path = nullptr;
  uInt8 leaf[256] = {0};
  // A usable path overrides the name passed in: its last element becomes the name to load.
  if (path && FIsAPath(path) && FNamePtr(path, leaf) == mgNoErr && leaf[0]) name = leaf;
  InstrHandle vi = nullptr;
  if (!name || !LoadVIWithSubVIs(name, path, &vi, 0) || !vi) {
    PostWakeUpEvent();
    return nullptr;
  }
  const bool control = Rec(vi)->viType == kVITypeControl;
  // The panel heap is loaded only for a control VI. The failure exits post the wake-up event here;
  // after a success PlaceCustomControl posts it.
  if (!control || LoadFPHeap(vi) != mgNoErr) {
    DBPrintf("LoadControlFile: %s", control ? "its panel did not load" : "not a control file");
    PostWakeUpEvent();
    return nullptr;
  }
  if (Rec(vi)->state & kVIStateNeedsCompile)
    if (auto *compile = ObjEditHooks().compileVI) compile(reinterpret_cast<UHandle>(vi));
  if (!ControlFileControl(vi)) {
    DBPrintf("LoadControlFile: the panel does not hold exactly one control");
    PostWakeUpEvent();
    return nullptr;
  }
  return vi;
}

namespace {

constexpr uInt32 kVIFlagTypeDef = 0x100000;
constexpr int32 kDswRangeAction = 0x100;
constexpr uInt32 kModRangeSettings = 0x22000000;
constexpr int32 kLabelFlagShowWhenText = 0x100000;

// The copy's label, hidden only because it was blank, shown.
void ShowBlankLabel(OHeap heap, int32 copy) {
  const int32 label = ObjFindPart(heap, copy, kPartLabel, 0);
  if (!label) return;
  ObjPartHeader *h = kx::PartHdr(heap, label);
  // Both bits have to be set, so a label hidden for another reason stays hidden.
  if ((h->flags & (kLabelFlagShowWhenText | kObjFlagHidden)) != (kLabelFlagShowWhenText | kObjFlagHidden)) return;
  uInt8 text[256] = {0};
  ObjGetTextPart(heap, label, text);
  for (int32 i = 1; i <= text[0]; ++i)
    if (text[i] != ' ') return;
  kx::PartHdr(heap, label)->flags &= ~kObjFlagHidden;
}

}  // namespace

int32 CopyControlIn(OHeap heap, Point where, InstrHandle vi, int32 copyFlag) {
  const int32 control = ControlFileControl(vi);
  if (!control) return 0;
  OHeap source = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  if (!kx::panel::IsPanelHeap(heap)) {
    const TypeID type = kx::ObjRec<DataDisplayObjectRec>(source, control)->typeDesc;
    return StdCtrlForType(heap, source, type, source, control, kStyleDiagram);
  }
  const Rect b = kx::PartHdr(source, control)->bounds;
  // Moves the control's centre onto the point: with top 10, bottom 30 and where.v 100 the vertical
  // offset is 100 - 20 = 80.
  const Point offset{static_cast<int16>(where.v - (b.top + b.bottom) / 2),
                     static_cast<int16>(where.h - (b.left + b.right) / 2)};
  const int32 claimedSource = BeginOHeapMarks(source, 1);
  // A copy within one heap claims its marks once. Each claim is ended only if it was granted, the
  // destination's first.
  const int32 claimed = source != heap ? BeginOHeapMarks(heap, 1) : 0;
  int32 copy = 0;
  // The copy method leaves the new object in the original's scratch word, which is read while the
  // marks are still held.
  if (ObjSendCopy(source, control, heap, &offset, copyFlag) == 0) copy = kx::ObjScratch(source, control);
  if (claimed) EndOHeapMarks(heap);
  if (claimedSource) EndOHeapMarks(source);
  if (copy <= 0) return 0;
  auto *rec = kx::ObjRec<DataDisplayObjectRec>(heap, copy);
  if (rec->dsw & kDswRangeAction) {
    // Panels of kind 1 and 4 drop the range action from the copy; the others keep it and have
    // their VI marked as modified.
    const int32 kind = kx::panel::VIKind(heap);
    if (kind == 1 || kind == 4)
      rec->dsw = static_cast<int16>(rec->dsw & ~kDswRangeAction);
    else
      kx::VIDocMod(kx::HeapVI(heap), kModRangeSettings);
  }
  ShowBlankLabel(heap, copy);
  LastPlacedControlHeap() = source;
  return copy;
}

// Returns the slot itself, so that CopyControlIn can assign through it. It starts as null, and the
// diagram path leaves it unchanged.
OHeap &LastPlacedControlHeap() {
  static OHeap last = nullptr;
  return last;
}

int32 PlaceCustomControl(OHeap heap, Point where, ConstPStr name, Path path, int32 copyFlag) {
  InstrHandle vi = LoadControlFile(name, path);
  if (!vi) return 0;
  // A type definition's control comes in as a plain copy until the Type
  // Definition object is built.
  if (Rec(vi)->flags & kVIFlagTypeDef) DBPrintf("PlaceCustomControl: the type definition is placed as its control");
  const int32 copy = CopyControlIn(heap, where, vi, copyFlag);
  PostWakeUpEvent();
  return copy;
}
