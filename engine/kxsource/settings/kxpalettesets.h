// The palettes' view mode: whether palettes are shown as icon grids or as
// text menus, process-wide, kept in the configuration key paletteViewMode as
// one of the texts of string list 17002. The ring controls' picture menus
// read it too.
#pragma once

#include "hooktable.h"

#include "mgtypes.h"

enum PaletteViewModes : int32 {
  kPaletteViewPerPalette = 0,  // each palette as its own flag says
  kPaletteViewIcons = 1,
  kPaletteViewText = 2,
  kPaletteViewTextToo = 3  // text menus, reached only through the configuration file
};
enum : int32 {
  kPaletteTextList = 17002,
  kPaletteIconsText = 4,     // item of list 17002 naming mode 1
  kPaletteTextText = 5,      // ... mode 2
  kPaletteTextTooText = 7    // ... mode 3
};

struct PaletteSetNeighbours {
  // Closes every palette window, disposes the palettes and loads the
  // current menu set again in the mode now set. Empty: no palettes are
  // loaded, so there is nothing to reload.
  void (*reloadPalettes)() = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("reloadPalettes", kxplat::kHookOptional, reloadPalettes);
  }
};
PaletteSetNeighbours &PaletteSetHooks();

// The current mode (0 until read or set).
int32 PaletteViewMode();
// Sets the mode from the key paletteViewMode: the text of item 5 gives 2, of
// item 4 gives 1, of item 7 gives 3 (compared in that order, exactly);
// anything else, a missing key or a missing item gives 0.
void ReadPaletteViewMode();
// Stores the mode (0 to 3) and reloads the palettes in it; any other value
// is a consistency failure and changes nothing.
void SetPaletteViewMode(int32 mode);
