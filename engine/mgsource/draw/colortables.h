// What the drawing manager's files share of the colour tables: loading them
// from the main resource file, the device form of a colour, the application
// palette.
#pragma once

#include "mgcolor.h"
#include "mgrsrc.h"
#include "winapi.h"

namespace kx::draw {

// Reads 'PALT' 1001 (and 2000 when present), 'CLR#' 1003, '4BCT' 401,
// '8BCT' 800, '4BIT' 401 and 410, '8BIT' 800 and 810 from the file and
// builds the application palette with them. A required table that is missing
// or shorter than its layout is reported and its error returned.
MgErr DLoadColorTables(ResFileRefNum rfn);
// Frees what DLoadColorTables read (the palette stays until
// DeleteAppPalette).
void DUnloadColorTables();
// The preferred colours last handed to DSetAppColors ('PALT' 2000 when the
// tables came from the main resource file); null when there were none.
UHandle DPreferredColors();

// The device form of a colour: the nearest application colour at the
// smallest display depth, palette-relative. Above 0xFFFFFF is a consistency
// failure (black is used).
kxplat::COLORREF DColorToDevice(DColor colour);
// A system colour 0x00BBGGRR as a DColor.
DColor DColorFromSystem(kxplat::COLORREF colour);

// The depth the application palette was built for (1, 4 or 8); before the
// first DSetAppColors, the displays' smallest depth taken the same way.
int32 SmallestDisplayDepth();
kxplat::HPALETTE AppPalette();
void DeleteAppPalette();

}  // namespace kx::draw
