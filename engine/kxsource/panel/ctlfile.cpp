// Control files: a control VI found or loaded by name and path, checked to
// be a control VI whose panel holds exactly one control (kxpanelinit.h).
#include "kxclasses.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanelinit.h"
#include "mgdebug.h"
#include "mgpath.h"

namespace {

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
  if (!kx::ObjLive(heap, ctl, static_cast<int32>(sizeof(FrontPanelDataControllerRec)))) return 0;
  if (OHeapObjClass(heap, ctl) == kClassFPDataController) ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, ctl)->ddo;
  return kx::ObjLive(heap, ctl, static_cast<int32>(sizeof(DataDisplayObjectRec))) ? ctl : 0;
}

InstrHandle LoadControlFile(ConstPStr name, Path path) {
  // A relative path counts as none: the name alone finds the VI.
  int32 type = kNotAPath;
  if (path && FGetPathType(path, &type) == mgNoErr && type == kRelPath) path = nullptr;
  uInt8 leaf[256] = {0};
  if (path && FIsAPath(path) && FNamePtr(path, leaf) == mgNoErr && leaf[0]) name = leaf;
  InstrHandle vi = nullptr;
  if (!name || !LoadVIWithSubVIs(name, path, &vi, 0) || !vi) {
    PostWakeUpEvent();
    return nullptr;
  }
  const bool control = Rec(vi)->viType == kVITypeControl;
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
