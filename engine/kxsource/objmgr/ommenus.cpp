// Menus of the registered classes of one kind, and of the driver classes
// under a base class.
#include <cstring>

#include "kxobjmgr.h"
#include "listmenu.h"
#include "menu.h"
#include "mgerrors.h"

namespace {

MgErr AddClassItem(Menu menu, const OMClassRec *c, const void *currentId) {
  const void *id = OMClassId(c);
  const int32 size = OMIdSize(id);
  if (size > 256) return mgNoErr;  // too large to be an item's value
  const std::string name = OMClassNameOf(c);
  uInt8 text[256];
  const size_t n = name.size() < 255 ? name.size() : 255;
  text[0] = static_cast<uInt8>(n);
  std::memcpy(text + 1, name.data(), n);
  const int32 checked = currentId && !OMIdCmp(id, currentId) ? 1 : 0;
  return MInsertItem(menu, text, nullptr, checked, id, size, -1, 0);
}

}  // namespace

MgErr OMBuildClassMenu(Menu menu, int32 kind, const void *currentId) {
  if (!menu) return mgArgErr;
  // Make sure the classes of the kind are there before listing them.
  static const uInt8 kNone[] = {0};
  switch (kind) {
    case kOMIdVisa: case kOMIdIvi: {
      void *probe = OMIdNew(kind, kNone);
      if (!probe) return mFullErr;
      OMGetClass(probe);
      OMIdDispose(probe);
      break;
    }
    case kOMIdEngine: OMGetClass(OMStdId(kOMStdApp)); break;
    case kOMIdAutomation:
      if (currentId && kx::TDGet16(currentId) == kOMIdAutomation) OMGetClass(currentId);
      break;
    default: return mgArgErr;
  }
  for (int32 i = 0; i < OMCountClasses(); ++i) {
    const OMClassRec *c = OMGetIndClass(i);
    const void *id = OMClassId(c);
    if (kx::TDGet16(id) != kind) continue;
    // Strictly typed VI classes belong to the picture menu of connector
    // panes, not to this one.
    if (kind == kOMIdEngine && kx::TDGet16(static_cast<const uInt8 *>(id) + 2) == kOMEngineVI &&
        TDCode(static_cast<const uInt8 *>(id) + 4) == 0xF0)
      continue;
    if (MgErr err = AddClassItem(menu, c, currentId)) return err;
  }
  return mgNoErr;
}

MgErr OMBuildSubclassMenu(Menu menu, int32 kind, const void *baseId) {
  if (kind != kOMIdIvi || !menu) return mgArgErr;
  const OMClassRec *base = OMGetClass(baseId);
  if (!base) return mgNoErr;
  for (int32 i = 0; i < OMCountClasses(); ++i) {
    const OMClassRec *c = OMGetIndClass(i);
    if (kx::TDGet16(OMClassId(c)) == kOMIdIvi && OMIsSubclass(baseId, OMClassId(c)))
      if (MgErr err = AddClassItem(menu, c, nullptr)) return err;
  }
  return mgNoErr;
}
