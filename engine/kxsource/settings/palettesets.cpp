// The palettes' view mode (see kxpalettesets.h).
#include "kxpalettesets.h"

#include <cstring>

#include "mainchain.h"
#include "kxcfgkeys.h"
#include "kxsettings.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgmemory.h"

namespace {

// Written and read on the user-interface thread only.
struct PaletteViewState {
  int32 mode = kPaletteViewPerPalette;
};
PaletteViewState gView;

// Both texts start with a length byte. The lengths are compared first, so memcmp reads only bytes
// that belong to both.
bool SameText(ConstPStr a, ConstPStr b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }

}  // namespace

PaletteSetNeighbours &PaletteSetHooks() {
  static PaletteSetNeighbours hooks;
  return hooks;
}

int32 PaletteViewMode() { return gView.mode; }

void ReadPaletteViewMode() {
  // Set before the read, so a missing key or a text that matches nothing leaves mode 0, whatever
  // an earlier call had set.
  gView.mode = kPaletteViewPerPalette;
  UHandle text = nullptr;
  if (CfgGetKey(kCfgString, kCfgPaletteViewMode, &text) != mgNoErr || !text) {
    if (text) AZDisposeHandle(text);
    return;
  }
  // Room for the length byte and up to 255 characters. The copy lets the handle go here, so the
  // returns in the loop own nothing.
  uInt8 value[256];
  std::memcpy(value, *text, 1u + **text);
  AZDisposeHandle(text);
  static const struct {
    int32 item, mode;
  } kModes[] = {{kPaletteTextText, kPaletteViewText},
                {kPaletteIconsText, kPaletteViewIcons},
                {kPaletteTextTooText, kPaletteViewTextToo}};
  for (const auto &m : kModes) {
    uInt8 name[256] = {0};
    if (GetMainResString(kPaletteTextList, m.item, name) == mgNoErr && SameText(value, name)) {
      gView.mode = m.mode;
      return;
    }
  }
}

void SetPaletteViewMode(int32 mode) {
  if (mode < kPaletteViewPerPalette || mode > kPaletteViewTextToo) {
    DBAssert(__FILE__, __LINE__, "a palette view mode outside 0 to 3");
    return;
  }
  // Stored before the hook runs, because the reload takes the mode now in force.
  gView.mode = mode;
  if (auto *reload = PaletteSetHooks().reloadPalettes) reload();
}
