// The font table's entries and the helpers the font files share.
#pragma once

#include <vector>

#include "font.h"
#include "mgfont.h"
#include "mgmemory.h"

namespace kx {

struct FontEntry {
  UHandle name;  // AZ: length-byte string, then 256 widths when kFontWidthTable
  int32 refCount;
  uInt32 font;   // the system font object
  int16 size;
  uInt16 style;
  int16 weight;
  int16 ascent;
  int16 descent;
  int16 leading;
  int16 fixedWidth;
  uInt16 widthFlags;
  float32 scale;
  uInt32 unscaledFont;
  int16 baselineShift;
  // 1: a standard font asked for at size 0 and sized from the desktop's
  // description; the same request (size 0) finds it again.
  int16 described;
};

constexpr int32 kTableStep = 8;
constexpr uInt16 kMatchBits = 0x901F;

// The font manager's process-wide state: the table, its standard fonts, the
// save collection and the font map. Used on the user-interface thread only.
struct FontState {
  UHandle table = nullptr;  // AZ handle of FontEntry
  int32 count = 0;          // gFcnt
  uInt32 defaultFont = 0;   // the port's default font (stock)
  float32 ttSmaller = 1.05f, bitmapSmaller = 1.3f;
  int32 widthOverride = 0;  // TScaleFont's width for the next creation
  // Save collection: one use count per entry while a save runs.
  bool collecting = false;
  std::vector<int32> uses;
  // Font map: one file's saved indices as current FontIDs.
  bool mapValid = false;
  ResFileRefNum mapFile = 0;
  std::vector<FontID> mapFonts;
  std::vector<int32> mapFlags;
};

FontState &Fonts();
FontEntry *Entries();
bool ValidFont(FontID id);
// The entry of a valid id, or the application font's with status 16; null
// when not even that exists.
FontEntry *EntryOrApp(FontID *id);
ConstPStr EntryName(const FontEntry &e);
const uInt8 *EntryWidths(const FontEntry &e);
bool NameIsStandard(ConstPStr name);
// Widths through the system (the font object), tabs and zero bytes as
// spaces.
int32 SystemTextWidth(uInt32 font, const uInt8 *text, int32 len);
void DropFontMap();
// Loads a file's 'FTAB' into the font map (nothing when the map is the
// file's already); the resource manager's error when it is missing.
MgErr LoadFontMapOf(ResFileRefNum rfn);
// Gives a resource's memory back unless it holds changes not yet written.
void ReleaseResource(UHandle h);
// A mapped saved font with one more reference; -1 when unusable.
FontID MappedFontRef(int32 saved);

}  // namespace kx
