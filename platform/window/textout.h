// Text through a device context: a font object selected into it, metrics
// and extents of single-byte text, and glyphs drawn at a point. The fonts
// are the font layer's (platform/font); glyphs are one-bit masks, drawn in
// the text colour over the background colour's cell when the background
// mode is opaque, with synthetic underline and strikeout.
#pragma once

#include "font.h"
#include "winapi.h"

namespace kxplat {

// Selects a font into a device context; the previous one (the stock
// variable-pitch font until one is selected), 0 for a stale context or font.
HFONT SelectFont(HDC dc, HFONT font);
// The font selected into a device context.
HFONT GetCurrentFont(HDC dc);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA *out);
// Width of the text plus the context's character extra per character;
// height of the font's cell.
BOOL GetTextExtentPoint32A(HDC dc, const char *text, int count, SIZE *out);
int GetTextFaceA(HDC dc, int size, char *out);
// Draws the text with its cell's top left corner at (x, y).
BOOL TextOutA(HDC dc, int x, int y, const char *text, int count);

}  // namespace kxplat
