// A VI library's palettes as palette menus of the menu manager: the grid of
// 'PLM2' with the titles of 'CPST', each member's icon from the library in
// its cell, so that the functions and controls palettes can show and draw
// a library's VIs and controls.
#pragma once

#include "menu.h"
#include "mgtypes.h"

// The private data of each item: the member's id (0 for a free slot) and
// its item kind (5 VI, 1 control).
struct ArchivePaletteItemData {
  int32 memberId;
  int32 kind;
};

// Makes the palette menu `menuNumber` of the library's VIs (-1) or controls
// (-2): titled by 'STR ' 1 or 2, as many columns as 'PLM2' says (at least
// 1), one item per 'PLM2' item in order (a free slot is an empty cell),
// titled by its 'CPST' title, its image the member's 'ICON' (or none), its
// command the member id. 0, 13 when the palette resources do not hold
// together, or the resource or menu error.
MgErr ArchiveNewPaletteMenu(ResFileRefNum lib, int32 menuId, int32 menuNumber, Menu *out);
// Releases the items' images and disposes of the menu.
void ArchiveDisposePaletteMenu(Menu m);
