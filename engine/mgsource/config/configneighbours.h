// What the configuration file needs from the managers above it: the font
// manager, for settings of the font kind. The manager layer's start-up
// installs it (InstallManagerHooks).
#pragma once

#include "hooktable.h"
#include "mgtypes.h"

struct ConfigNeighbours {
  // A font of the given name, size, style and weight (TNewFont), and a
  // font's description (TGetFontInfo). Empty: font settings cannot be read
  // (malformed) nor written (bad argument).
  FontID (*newFont)(ConstPStr name, int32 size, int32 style, int32 weight) = nullptr;
  void (*fontInfo)(FontID font, PStr nameOut, int16 *size, int16 *style, int16 *weight) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("newFont", kxplat::kHookRequired, newFont);
    v("fontInfo", kxplat::kHookRequired, fontInfo);
  }
};
KX_HOOK_TABLE_LISTED(ConfigNeighbours);

ConfigNeighbours &ConfigNeighbourHooks();
