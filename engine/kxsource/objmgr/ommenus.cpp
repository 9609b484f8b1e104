// Menus of the registered classes of one kind, and of the driver classes
// under a base class.
#include <cstring>

#include "kxobjmgr.h"
#include "listmenu.h"
#include "menu.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "palmenu.h"

namespace {

// Lists registered classes as menu items whose value is the class id. OMBuildClassMenu first has
// OMGetClass bring in the classes of the wanted kind, then walks the registry by index;
// OMBuildSubclassMenu makes the same walk for driver classes under a base. Both add text items
// through AddClassItem, but strictly typed VI classes become connector-pane pictures in
// gClassIcons, one menu shared by all kind-8 builds and emptied before each refill. An error from
// adding an item ends the walk and leaves the items already added.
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

Menu gClassIcons = nullptr;

// The tests go from kind to subkind to descriptor so that a shorter id, such as the six-byte
// application id, is not read past its end.
bool IsStrictVIClass(const void *id) {
  const auto *p = static_cast<const uInt8 *>(id);
  return kx::TDGet16(p) == kOMIdEngine && kx::TDGet16(p + 2) == kOMEngineVI && TDCode(p + 4) == 0xF0;
}

// Pop-up string n, or the fallback when the resource has none.
void PopupText(int32 n, const char *fallback, PStr out) {
  // Cleared first, so a hook that reports success without writing a string still leads to the
  // fallback.
  out[0] = 0;
  if (ObjMgrHooks().popupString && ObjMgrHooks().popupString(n, out) == mgNoErr && out[0]) return;
  const size_t len = std::strlen(fallback);
  out[0] = static_cast<uInt8>(len);
  std::memcpy(out + 1, fallback, len);
}

// A 32 x 32 image of a strict VI class's connector pane, with the class
// name after pop-up string 132.
MgErr AddClassIcon(Menu icons, const OMClassRec *c) {
  const Rect r{0, 0, 32, 32};
  ImageID image = 0;
  if (MgErr err = ICreatePixmap(nullptr, &r, 32, &image)) return err;
  IPortSave save;
  if (MgErr err = IOpen(image, &save)) {
    IRelease(image);
    return err;
  }
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&r);
  const auto *id = static_cast<const uInt8 *>(OMClassId(c));
  if (ObjMgrHooks().drawConnectorPane) {
    ObjMgrHooks().drawConnectorPane(&r, id + 4);
  } else {
    DSelectNormPen(kDColorBlack, kDColorBlack);
    DFrameRect(&r);
  }
  IClose(image, &save);
  uInt8 title[256];
  PopupText(132, "VI", title);
  const std::string name = OMClassNameOf(c);
  // One byte is kept for the space. With "VI" and "Pump", room is 252, the space goes to title[3],
  // the name starts at title[4] and the length becomes 2 + 1 + 4 = 7.
  const size_t room = 255 - title[0] - 1;
  const size_t n = name.size() < room ? name.size() : room;
  title[1 + title[0]] = ' ';
  std::memcpy(title + 2 + title[0], name.data(), n);
  title[0] = static_cast<uInt8>(title[0] + 1 + n);
  const int32 size = OMIdSize(id);
  const MgErr err = MAppendPictItem(icons, title, image, nullptr, nullptr, 0, id, size, 0);
  // Once appended, the image stays with the menu until ResetClassIcons releases it; after a failed
  // append it must be released here.
  if (err) IRelease(image);
  return err;
}

// Empties the shared picture menu (its images released), making it first.
MgErr ResetClassIcons() {
  if (!gClassIcons) {
    static const uInt8 kNoTitle[] = {0};
    return MNewPalMenu(&gClassIcons, kNoTitle, 0, 5);
  }
  // The images go first, while the items that refer to them still exist. Deleting from the last
  // item down keeps the numbers of the remaining items valid.
  MReleasePictImages(gClassIcons);
  for (int32 i = MCountItems(gClassIcons); i >= 1; --i) MDeleteItem(gClassIcons, i);
  return mgNoErr;
}

}  // namespace

Menu EngineClassMenuIcon() { return gClassIcons; }

MgErr OMBuildClassMenu(Menu menu, int32 kind, const void *currentId) {
  if (!menu) return mgArgErr;
  // Make sure the classes of the kind are there before listing them.
  static const uInt8 kNone[] = {0};
  switch (kind) {
    case kOMIdVisa: case kOMIdIvi: {
      // The probe only makes OMGetClass load the class files of this kind; the class it answers is
      // not used.
      void *probe = OMIdNew(kind, kNone);
      if (!probe) return mFullErr;
      OMGetClass(probe);
      OMIdDispose(probe);
      break;
    }
    case kOMIdEngine: OMGetClass(OMStdId(kOMStdApp)); break;
    case kOMIdAutomation:
      // Automation classes are made on demand, so only the current one is ensured; the rest of the
      // list is whatever is already registered.
      if (currentId && kx::TDGet16(currentId) == kOMIdAutomation) OMGetClass(currentId);
      break;
    default: return mgArgErr;
  }
  if (kind == kOMIdEngine)
    if (MgErr err = ResetClassIcons()) return err;
  for (int32 i = 0; i < OMCountClasses(); ++i) {
    const OMClassRec *c = OMGetIndClass(i);
    const void *id = OMClassId(c);
    if (kx::TDGet16(id) != kind) continue;
    // Strictly typed VI classes go to the picture menu of connector panes.
    if (kind == kOMIdEngine && IsStrictVIClass(id)) {
      if (MgErr err = AddClassIcon(gClassIcons, c)) return err;
      continue;
    }
    if (MgErr err = AddClassItem(menu, c, currentId)) return err;
  }
  if (kind != kOMIdEngine) return mgNoErr;
  uInt8 text[256];
  PopupText(312, "Strictly Typed VIs", text);
  if (MgErr err = MInsertItem(menu, text, nullptr, 0, nullptr, 0, -1, 0)) return err;
  // The item was just added at the end, so the count is its number.
  const int32 item = MCountItems(menu);
  MSetItemSubmenu(menu, item, gClassIcons);
  if (MCountItems(gClassIcons) == 0) MDisableItem(menu, item);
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
