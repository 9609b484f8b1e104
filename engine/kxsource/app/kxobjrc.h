// Start-up colours, pens, pictures and fonts: the graphic vocabulary that the
// engine loads from the main resource chain before its first editor window
// is drawn, kept in process-wide tables that the drawing code of panels and
// diagrams indexes, and the editing choices the editor starts with.
#pragma once

#include "hooktable.h"

#include "kxpicc.h"

#include <vector>

#include "menu.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgrsrc.h"
#include "mgtypes.h"

// What these steps need from subsystems built apart from start-up.
struct ObjRcNeighbours {
  // The menu of an id (49 Alignment, 50 Distribution), when menus exist.
  // Empty: none, nothing is checked.
  Menu (*appMenu)(int32 id) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("appMenu", kxplat::kHookOptional, appMenu);
  }
};
ObjRcNeighbours &ObjRcHooks();

// Turns every int32 of a resource handle (its size divided by 4) from the
// file's big-endian order to the processor's, in place.
void SwapLongs(UHandle h);

// A rectangle list ('nrct'): a big-endian int16 count, then count rectangles
// of four int16 (top, left, bottom, right). The count, or -1 when the list
// is not one (a negative count, or fewer bytes than the count needs).
int32 RectListCount(const uInt8 *data, int32 size);
// Rectangle i of a list RectListCount accepted (0 <= i < count).
Rect RectListItem(const uInt8 *data, int32 i);

// The start-up steps, in the order AppInit calls them.
void InitAppColors();
void InitAppPens();
void InitDiagramGlyphs();
void InitFPImages();
void InitAppFonts();
void InitEditChoices();
// Fills table with size entries (0 where nothing was made) cut from picture
// imageId by 'nrct' listId; returns the number of rectangles used: the
// list's count, or fallback when the list is missing. A list whose count is
// not expected is a consistency failure.
int32 LoadGlyphList(std::vector<ImageID> *table, int32 imageId, int32 listId, int32 size, int32 expected,
                    int32 fallback);
// Forgets the tables (their images go with the image manager); the program
// does this when the image manager stops.
void DisposeStartupImages();
// Has the tables forgotten before the image manager stops; the program
// calls it after the drawing manager's wiring.
void InstallStartupImages();

// ---- The tables built ----

constexpr int32 kDiagramGlyphFallback = 178, kDiagramIconGlyphs = 28, kFirstDiagramIcon = 2010;
constexpr int32 kFPPictureCount = 94, kFPIconCount = 29, kFirstFPIcon = 140, kFirstListboxSymbol = 10000;

// The block-diagram glyphs: the cut-out glyphs, then the 28 icon families.
const std::vector<ImageID> &DiagramGlyphs();
// The front-panel pictures (94), the procedural images (375), the icon
// families 140-168 (29) and the listbox symbols.
const std::vector<ImageID> &FPPictures();
const std::vector<ImageID> &FPProcImages();
const std::vector<ImageID> &FPIcons();
const std::vector<ImageID> &ListboxSymbols();
// The four scroll-bar arrow glyphs: left, right, up, down.
const ImageID *ScrollArrowGlyphs();

// The editor's standard pens (indexes of the drawing manager's pen table).
constexpr int32 kTypePenCodes[] = {33, 48, 50, 80, 255, 0};
constexpr int32 kTypePenCount = 6, kMovingPenCount = 8, kPatternPenCount = 3;
struct AppPens {
  int32 thin = 0;                          // one pixel, black
  int32 thinWhite = 0;                     // one pixel, white
  int32 typePens[kTypePenCount] = {};      // the colours of the type codes above, solid
  int32 typeFillPens[kTypePenCount] = {};  // the same with the engine's grey fill pattern
  int32 grey = 0;                          // 0x7F7F7F, one pixel
  int32 greyWide = 0;                      // 0x7F7F7F, two pixels
  int32 selection = 0;                     // dashed, inverting
  int32 selectionInverse = 0;              // the selection pen with its pattern bytes inverted
  int32 moving[kMovingPenCount] = {};      // the moving outline: the pattern one step further each
  int32 pattern[kPatternPenCount] = {};    // the light, grey and dark fill patterns
};
const AppPens &AppPenTable();

// The three application font slots (0 application, 1 system, 2 dialog).
constexpr int32 kAppFontSlots = 3;
const FontID *AppFontSlots(int32 *count);

// The editor's current choices. The font and style come first: external
// code reaches them through the engine anchor.
struct EditFontStyle {
  FontID font;
  int32 style;
};
struct EditChoices {
  EditFontStyle fontStyle;
  int32 alignChoice;
  int32 distributeChoice;
  UHandle currentVI;
  int32 viInRunModeCount;
  int32 versionCode;  // the engine's, as the editor records it
};
EditChoices &CurrentEditChoices();
