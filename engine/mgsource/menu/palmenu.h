// Picture palette menus: menus whose items are images in a grid of square
// cells, with optional titles, colours, sub-palettes and private data; the
// grid operations, the layout, the drawing and the palette procedure.
//
// The procedure's data follows the title: int16 column count, int16 names
// flag (some item has a title; set by the size computation), then the items
// one after another. The cell size, the disabled-items and browse flags and
// the owner of highlight events are fields of the menu record (menu.h).
#pragma once

#include "menu.h"

// One item's head; its variable part follows: the title (length byte and
// text, (length + 4) rounded down to a multiple of 4 bytes), then the
// caller's data rounded up to a multiple of 4.
struct PictMenuItem {
  Menu submenu;
  ImageID image;  // 0 empty cell, -1 not loaded (the palettes load it when drawn)
  int32 command;
  int16 size;  // bytes of the variable part
  uInt8 enabled;
  uInt8 flags;        // bit 0 checked, bit 1 button cell
  DColor colors[4];   // fore, back, black-and-white fore and back; kDColorMenuDefault = the menu's
  Rect rect;          // the image's own rectangle; empty = the whole image area
};
static_assert(sizeof(PictMenuItem) == 40, "a palette item's head is 40 bytes");

enum : uInt8 { kPictChecked = 0x01, kPictButton = 0x02 };

int32 PalMenuProc(WEvent *message, Menu m);

MgErr MNewPalMenu(Menu *out, ConstPStr title, int32 menuId, int32 columnsAndNames);
MgErr MAppendPictItem(Menu m, ConstPStr title, ImageID image, const DColor *colours, const Rect *r, int32 flags,
                      const void *data, int32 size, int32 command);
MgErr MSetPictItemAt(Menu m, ConstPStr title, ImageID image, const DColor *colours, const Rect *r, int32 flags,
                     const void *data, int32 size, int32 command, int32 row, int32 column, const void *filler,
                     int32 fillerSize);
MgErr MInsertPictRow(Menu m, const void *filler, int32 fillerSize, int32 row);
MgErr MDeletePictItemAt(Menu m, int32 row, int32 column, const void *filler, int32 fillerSize);
MgErr MCompactPictMenu(Menu m);
struct PictItemRec {
  int32 item;
  ConstPStr title;  // or null
  int32 dataSize;
  const void *data;  // or null
  ImageID image;
};
void MSetPictItem(Menu m, const PictItemRec *rec);
void MSetPictItemSubmenu(Menu m, int32 item, Menu submenu);
void MGetPictMenuGrid(Menu m, int32 *rows, int32 *columns, int32 *count);
void MPictCellsToPoint(Menu m, Point pt, int32 *rows, int32 *columns);
int32 MReleasePictImages(Menu m);
int32 MMaxPictMenuItems(Point pt, int32 columns, int32 cellSize);
Wind MOpenPalWindow(Menu m, Point topLeft, int32 parameter);
void MResizePalWindows(Menu m);
Menu MGetPalMenuOfWindow(Wind w);
int32 MIsPalMenu(Menu m);

// The item's head, or null.
PictMenuItem *MPictItem(Menu m, int32 item);
// The cell rectangle of an item (menu coordinates).
Rect MPictCellRect(Menu m, int32 item);
