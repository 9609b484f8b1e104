// A VI library's palettes as palette menus (see kxarchpalmenu.h).
#include "bigendian.h"
#include "kxarchpalmenu.h"

#include <algorithm>
#include <vector>

#include "kxarchive.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "palmenu.h"

namespace {
// Turns a library's stored palette into a menu: the palette is read, its title looked up, and one
// picture item appended per cell, each carrying the member's id and kind. The caller owns the
// finished menu and gives it back through ArchiveDisposePaletteMenu.
constexpr int32 kSTR = kx::FourCC("STR ");
}  // namespace

MgErr ArchiveNewPaletteMenu(ResFileRefNum lib, int32 menuId, int32 menuNumber, Menu *out) {
  *out = nullptr;
  if (menuId != kPaletteVIs && menuId != kPaletteControls) return mgArgErr;
  ArchivePalette pal;
  if (MgErr err = ArchiveReadPalette(lib, menuId, &pal)) return err;
  uInt8 title[256] = {};
  UHandle str = nullptr;
  if (RGet(lib, kSTR, menuId == kPaletteVIs ? 1 : 2, &str) == mgNoErr && str) {
    const int32 size = AZGetHandleSize(str);
    if (size > 0) {
      // The length byte is held to the bytes present: 5 bytes starting with a length of 9 give 4
      // characters.
      const int32 n = std::min<int32>((*str)[0], size - 1);
      title[0] = uInt8(n);
      std::copy(*str + 1, *str + 1 + n, title + 1);
    }
    RRelease(str);
  }
  Menu m = nullptr;
  if (MgErr err = MNewPalMenu(&m, title, menuNumber, std::max<int32>(pal.columns, 1))) return err;
  for (size_t i = 0; i < pal.items.size(); ++i) {
    const ArchivePaletteItem &it = pal.items[i];
    // An id of 0 is an empty cell; it is still appended so that later cells keep their places.
    ArchivePaletteItemData data{it.id, it.id ? it.kind : 0};
    uInt8 name[256] = {};
    ImageID image = 0;
    if (it.id) {
      const std::vector<uInt8> &t = i < pal.titles.size() ? pal.titles[i] : std::vector<uInt8>();
      name[0] = uInt8(std::min<size_t>(t.size(), 255));
      std::copy(t.begin(), t.begin() + name[0], name + 1);
      // The member's icon, owned by the menu: a missing one leaves the cell
      // without an image.
      if (IGet(lib, kIconImage, it.id, &image, 1) != mgNoErr) image = 0;
    }
    if (MgErr err = MAppendPictItem(m, name, image, nullptr, nullptr, 0, &data, int32(sizeof data), it.id)) {
      // The failed append did not take this image, so it is released separately from those already
      // in the menu.
      if (image) IRelease(image);
      ArchiveDisposePaletteMenu(m);
      return err;
    }
  }
  *out = m;
  return mgNoErr;
}

void ArchiveDisposePaletteMenu(Menu m) {
  if (!m) return;
  // The images are reached through the menu, so they go first.
  MReleasePictImages(m);
  MDisposeMenu(m);
}
