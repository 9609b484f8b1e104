// Colours: the application colour table and palette, nearest-colour lookup
// in the application's colour cubes, the standard 16- and 256-colour tables,
// the device form of a colour and the companions of three-dimensional edges.
#include "colortables.h"

#include <cstring>

#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgcolor.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "wevent.h"
#include "wport.h"

namespace kx::draw {
namespace {

// Application indexes: 129 on 4-bit displays (a 5-level cube and 4 greys),
// 221 on 8-bit and deeper ones (a 6-level cube and 5 greys).
constexpr int32 kIndexes4 = 129;
constexpr int32 kIndexes8 = 221;
constexpr int32 kAppTableWords = 1 + 2 * kIndexes8;

// The 6-level cube's channel levels: (c + 25) / 51.
struct Level6Table {
  uInt8 level[256];
  constexpr Level6Table() : level{} {
    for (int32 c = 0; c < 256; ++c) level[c] = static_cast<uInt8>((c + 25) / 51);
  }
};
constexpr Level6Table kLevel6;

// The upper bound of each cell of the cube's grey diagonal (cells 43 k).
constexpr int32 kGreyBound[6] = {25, 76, 127, 178, 229, 280};

int32 Red(DColor c) { return (c >> 16) & 0xFF; }
int32 Green(DColor c) { return (c >> 8) & 0xFF; }
int32 Blue(DColor c) { return c & 0xFF; }

// A table loaded from the resource file, with the number of entries it has.
struct Loaded {
  UHandle h = nullptr;
  void Free() {
    if (h) AZDisposeHandle(h);
    h = nullptr;
  }
};

struct ColourState {
  UHandle appTable = nullptr;  // the caller's: int32 words, processor order
  UHandle preferredTable = nullptr;  // the caller's preferred colours; null for none
  int32 paletteDepth = 0;      // 1, 4 or 8 as the palette was last built; 0 none
  kxplat::HPALETTE palette = 0;
  // What DLoadColorTables read; the words already in processor order.
  Loaded appWords, preferred, colourList, std16, std256, toStd4, toStd8, fromStd4, fromStd8;
};
ColourState g;

const int32 *AppWords() {
  return g.appTable ? reinterpret_cast<const int32 *>(*g.appTable) : nullptr;
}

bool HasBytes(UHandle h, int32 n) { return h && AZGetHandleSize(h) >= n; }

int32 DisplayDepth() {
  const int32 d = WGetDepth(nullptr);
  return d >= 8 ? 8 : d == 4 ? 4 : 1;
}

}  // namespace

int32 SmallestDisplayDepth() { return g.paletteDepth ? g.paletteDepth : DisplayDepth(); }

kxplat::HPALETTE AppPalette() { return g.palette; }

void DeleteAppPalette() {
  if (g.palette) kxplat::DeleteObject(g.palette);
  g.palette = 0;
}

// Reads the tables from the resource file: 32-bit words are turned to the
// processor's order, byte tables stay as they are. A table shorter than its
// layout is treated as missing, so no lookup can read past its end.
MgErr DLoadColorTables(ResFileRefNum rfn) {
  DUnloadColorTables();
  struct Want {
    Loaded *into;
    const char *type;
    int32 id;
    int32 bytes;   // the least size
    bool words;    // 32-bit big-endian words
    bool required;
  };
  const Want wants[] = {
      {&g.appWords, "PALT", 1001, kAppTableWords * 4, true, true},
      {&g.preferred, "PALT", 2000, 0, true, false},
      {&g.colourList, "CLR#", 1003, 0, true, true},
      {&g.std16, "4BCT", 401, 16 * 4, true, true},
      {&g.std256, "8BCT", 800, 256 * 4, true, true},
      {&g.toStd4, "4BIT", 401, kIndexes4, false, true},
      {&g.toStd8, "8BIT", 800, kIndexes8, false, true},
      {&g.fromStd4, "4BIT", 410, 16, false, false},
      {&g.fromStd8, "8BIT", 810, 256, false, false},
  };
  MgErr result = mgNoErr;
  for (const Want &w : wants) {
    const int32 type = LoadBE<int32>(w.type);
    UHandle h = nullptr;
    // Detached, the table is ours and outlives the file.
    MgErr err = RGet(rfn, type, w.id, &h);
    if (!err) err = RDetach(h);
    if (err) h = nullptr;
    if (!err && !HasBytes(h, w.bytes)) {
      AZDisposeHandle(h);
      h = nullptr;
      err = rFNotFound;
    }
    if (err) {
      if (w.into == &g.preferred) DBPrintf("can't get preferred colors %ld", static_cast<long>(err));
      if (w.required) {
        DBMgErr(__FILE__, __LINE__, err, DBSPrintf("the colour table '%s' %ld is missing or short", w.type, w.id));
        if (!result) result = err;
      }
      continue;
    }
    if (w.words) {
      const int32 n = AZGetHandleSize(h) / 4;
      for (int32 i = 0; i < n; ++i) RevBL(*h + 4 * i);
    }
    w.into->h = h;
  }
  if (result) return result;
  return DSetAppColors(g.colourList.h, g.appWords.h, g.preferred.h);
}

UHandle DPreferredColors() { return g.preferredTable; }

void DUnloadColorTables() {
  if (g.appTable == g.appWords.h) g.appTable = nullptr;
  if (g.preferredTable == g.preferred.h) g.preferredTable = nullptr;
  for (Loaded *l : {&g.appWords, &g.preferred, &g.colourList, &g.std16, &g.std256, &g.toStd4, &g.toStd8,
                    &g.fromStd4, &g.fromStd8})
    l->Free();
}

}  // namespace kx::draw

using namespace kx::draw;

extern "C" {

MgErr DSetAppColors(UHandle colorList, UHandle appTable, UHandle preferred) {
  // A table shorter than the layout counts as none: lookups read it unchecked.
  if (!colorList || !appTable || AZGetHandleSize(appTable) < kAppTableWords * 4) return 1;
  g.preferredTable = preferred;
  const int32 depth = DisplayDepth();
  const int32 *words = reinterpret_cast<const int32 *>(*appTable);
  const int32 entries = depth == 1 ? 2 : depth == 4 ? kIndexes4 : kIndexes8;
  UPtr description = DSNewPtr(static_cast<int32>(sizeof(kxplat::LOGPALETTE) +
                                                  entries * sizeof(kxplat::PALETTEENTRY)));
  if (!description) return 2;
  auto *lp = reinterpret_cast<kxplat::LOGPALETTE *>(description);
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<kxplat::WORD>(entries);
  for (int32 n = 0; n < entries; ++n) {
    // The 8-bit colours are listed from the last index down.
    DColor c;
    if (depth == 1)
      c = n ? kDColorWhite : kDColorBlack;
    else if (depth == 4)
      c = words[2 * n + 1];
    else
      c = words[2 * (kIndexes8 - 1 - n) + 2];
    kxplat::PALETTEENTRY &e = lp->palPalEntry[n];
    e.peRed = static_cast<kxplat::BYTE>(Red(c));
    e.peGreen = static_cast<kxplat::BYTE>(Green(c));
    e.peBlue = static_cast<kxplat::BYTE>(Blue(c));
    e.peFlags = 0;
  }
  const kxplat::HPALETTE palette = kxplat::CreatePalette(lp);
  DSDisposePtr(description);
  if (!palette) {
    DBAssert(__FILE__, __LINE__, "DSetAppColors: the palette could not be made");
    return mgNoErr;
  }
  DeleteAppPalette();
  g.palette = palette;
  g.appTable = appTable;
  g.paletteDepth = depth;
  return mgNoErr;
}

DColor DIndexToColor(int32 index, int32 depth) {
  if (depth < 4) return index ? kDColorWhite : kDColorBlack;
  if (depth > 4 && depth < 8) {
    DBPrintf("Weird depth (%d) in DIndexToColor", depth);
    return 0;
  }
  const int32 *words = AppWords();
  // An index from a damaged table or document gives black rather than a
  // read past the table.
  if (!words || index < 0 || index >= kIndexes8) return 0;
  return depth == 4 ? words[2 * index + 1] : words[2 * index + 2];
}

int32 DColorToIndex(DColor colour, int32 depth, DColor *exact) {
  const int32 r = Red(colour), gr = Green(colour), b = Blue(colour);
  int32 index;
  if (depth == 4) {
    index = ((r + 32) >> 6) * 25 + ((gr + 32) >> 6) * 5 + ((b + 32) >> 6);
  } else {
    index = kLevel6.level[r] * 36 + kLevel6.level[gr] * 6 + kLevel6.level[b];
    if (depth >= 8 && colour != kDColorBlack && colour != kDColorWhite) {
      // The extra greys take the colours near the cube's grey diagonal: the
      // diagonal cell itself and the six cells just above it.
      const int32 f = index % 43, k = index / 43, bound = kGreyBound[k], h = r - bound;
      bool grey = false;
      if (k < 5) {
        switch (f) {
          case 0: grey = gr + h + b > 2 * bound - 38; break;
          case 1: grey = gr + h - b >= -37; break;
          case 6: grey = b + h - gr >= -37; break;
          case 7: grey = h - b - gr > -2 * bound - 38; break;
          case 36: grey = h - b - gr < 38 - 2 * bound; break;
          case 37: grey = b + h - gr <= 37; break;
          case 42: grey = gr + h - b < 38; break;
          default: break;
        }
      }
      if (grey)
        index = 216 + k;
      else if (f == 0 && k > 0 && (h + 51) + gr + b < 2 * (bound - 51) + 38)
        index = 215 + k;
    }
  }
  if (exact) *exact = DIndexToColor(index, depth);
  return index;
}

DColor MIndexToDColor(int32 index, int32 depth) {
  if (depth < 4) return index ? kDColorBlack : kDColorWhite;
  const UHandle table = depth == 4 ? g.std16.h : g.std256.h;
  const int32 count = depth == 4 ? 16 : 256;
  if (!table || index < 0 || index >= count) return 0;
  return reinterpret_cast<const int32 *>(*table)[index];
}

int32 DColorToMIndex(DColor colour, int32 depth) {
  if (depth < 4) {
    const int32 r = Red(colour), gr = Green(colour), b = Blue(colour);
    return (gr >> 1) + (r >> 2) + (r >> 3) + (b >> 3) < 127 ? 1 : 0;
  }
  const UHandle map = depth == 4 ? g.toStd4.h : g.toStd8.h;
  const int32 index = DColorToIndex(colour, depth, nullptr);
  return map ? (*map)[index] : 0;
}

int32 MIndexToIndex(int32 index, int32 depth) {
  if (depth != 4 && depth != 8) return index ? 1 : 0;
  const UHandle map = depth == 4 ? g.fromStd4.h : g.fromStd8.h;
  const int32 count = depth == 4 ? 16 : 256;
  if (map && index >= 0 && index < count) return (*map)[index];
  return DColorToIndex(MIndexToDColor(index, depth), depth, nullptr);
}

void DCalcHiliteColor(DColor colour, DColor *light, DColor *dark) {
  DColor l = kDColorTransparent, d = kDColorTransparent;
  if (colour != kDColorTransparent) {
    l = d = 0;
    for (int32 shift = 0; shift <= 16; shift += 8) {
      const int32 c = (colour >> shift) & 0xFF;
      l |= ((c >> 1) + 0x80) << shift;
      d |= (c >> 1) << shift;
    }
  }
  if (light) *light = l;
  if (dark) *dark = d;
}

void DGetHilites(DColor colour, DColor *light, DColor *dark) {
  if (colour == kDColorTransparent) {
    if (light) *light = kDColorTransparent;
    if (dark) *dark = kDColorTransparent;
    return;
  }
  const Wind w = WPortWindow();
  const int32 depth = w ? WGetDepth(w) : 0;
  if (depth == 4) {
    if (light) *light = 0xE4E4E4;
    if (dark) *dark = 0x666666;
  } else if (depth > 4) {
    DCalcHiliteColor(colour, light, dark);
  } else {
    if (light) *light = kDColorBlack;
    if (dark) *dark = kDColorBlack;
  }
}

}  // extern "C"

namespace kx::draw {

kxplat::COLORREF DColorToDevice(DColor colour) {
  if (static_cast<uInt32>(colour) > kDColorWhite) {
    DBAssert(__FILE__, __LINE__, "DColorToDevice: not a colour");
    colour = kDColorBlack;
  }
  if (colour != kDColorBlack && colour != kDColorWhite) {
    const int32 depth = SmallestDisplayDepth();
    colour = DIndexToColor(DColorToIndex(colour, depth, nullptr), depth);
  }
  return kxplat::PALETTERGB(Red(colour), Green(colour), Blue(colour));
}

DColor DColorFromSystem(kxplat::COLORREF colour) {
  return static_cast<DColor>((colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF));
}

}  // namespace kx::draw
