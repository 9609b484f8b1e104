// The font, size and style menus of text: filled for a font or the
// selection of a text-edit record, and a chosen item turned into a sample
// font with the TModifyFont flags that apply it.
#pragma once

#include <cstdint>

#include "menu.h"

// One property of the source: whether every part of it shares it, the item
// that shows it (0 none) and its value.
struct TextMenuChoice {
  int32 common;
  int32 item;
  int32 value;
};

// `source` is a FontID, or a TRec when `sourceIsText` is non-zero. Any menu
// may be null. The font menu gets "__"-prefixed face names after `after`.
MgErr TSetupMenus(Menu fontMenu, int32 after, Menu sizeMenu, Menu styleMenu, intptr_t source, int32 sourceIsText,
                  int32 *mixed, TextMenuChoice *name, TextMenuChoice *size, TextMenuChoice *weight,
                  TextMenuChoice *style);
void TProcessMenus(Menu fontMenu, Menu sizeMenu, Menu styleMenu, int32 menuID, int32 item, FontID *font,
                   int32 *flags);
