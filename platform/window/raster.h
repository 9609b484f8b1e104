// The rasteriser of the drawing device: pixel formats, the mix of ROP2 and
// ROP3 operations, and clipped spans, rectangles and points. Everything
// here runs with the server's lock held.
#pragma once

#include <array>
#include <cstdint>

#include "gdiobj.h"

namespace kxplat::win {

struct DeviceContext;

// A device context made ready to draw: its surface and the clip that holds
// for this call (the clip region, the painted part and what exists).
struct Target {
  DeviceContext *dc = nullptr;
  Surface s;
  Region clip;
  bool Empty() const { return clip.Empty(); }
};
// False when the device context draws nothing at all (the screen's, a
// window gone); the target is then empty.
bool PrepareTargetLocked(DeviceContext &dc, Target *t);
// The surface alone (for reading), and the rectangle of device units that
// exists on it.
bool SurfaceOfLocked(DeviceContext &dc, Surface *s, RECT *exists);

// 0x00RRGGBB of a colour as the device context takes it (palette-relative
// and palette-index forms resolved).
std::uint32_t RgbOfColour(const DeviceContext &dc, COLORREF colour);
inline COLORREF ColorRefOfRgb(std::uint32_t rgb) {
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// Pixel formats.
std::uint32_t PixelMask(int bpp);  // the standard format of a depth
std::uint32_t PixelMaskOf(const Surface &s);  // the bits a pixel of the surface holds
// Bit-field masks (red, green, blue) for a depth: each a run of bits within
// the depth's bits, not all empty (they may share bits). Standard masks are
// those the depth has without bit fields.
bool ValidBitFields(int bpp, const std::uint32_t masks[3]);
bool StandardBitFields(int bpp, const std::uint32_t masks[3]);
// The masks of a BI_BITFIELDS header (they follow the 40-byte header, or
// are its next fields in the longer headers); false when they are not
// valid for the header's depth.
bool BitFieldsOfInfo(const BITMAPINFO *info, std::array<std::uint32_t, 3> *masks);
// Whether pixel values of one surface mean the same colours on the other
// (deep formats with the same masks).
bool SameColourFormat(const Surface &a, const Surface &b);
// The surface of a bitmap (its pixels, format and colours).
Surface SurfaceOfBitmap(Bitmap &b);
std::uint32_t PixelOfRgb(const Surface &s, std::uint32_t rgb);  // nearest the format holds
std::uint32_t RgbOfPixel(const Surface &s, std::uint32_t pixel);
std::uint32_t ReadPixel(const Surface &s, int px, int py);  // surface coordinates
void WritePixel(const Surface &s, int px, int py, std::uint32_t value);
// Nearest entry of a colour table (the first of equals).
int NearestIndex(const std::uint32_t *colours, int count, std::uint32_t rgb);

// The pattern operand P of a fill: one pixel value, or 8 x 8 of them
// repeating from the brush origin.
struct Ink {
  bool patterned = false;
  std::uint32_t solid = 0;
  std::array<std::uint32_t, 64> pattern{};
  int orgX = 0, orgY = 0;
  std::uint32_t At(int x, int y) const {
    return patterned ? pattern[std::size_t(((y - orgY) & 7) * 8 + ((x - orgX) & 7))] : solid;
  }
};
Ink SolidInk(const Surface &s, std::uint32_t rgb);
// The device context's brush, or the given one, as pixel values of the
// surface (a monochrome pattern through the text and background colours).
// False for a null brush.
bool BrushInk(const Target &t, const Brush &b, Ink *out);

// Mixes: ROP2 codes 1..16 over (pen, destination); ROP3 truth tables over
// (pattern, source, destination). Bitwise over the format's bits.
std::uint32_t MixRop2(int rop2, std::uint32_t p, std::uint32_t d);
std::uint32_t MixRop3(std::uint8_t rop3, std::uint32_t p, std::uint32_t s, std::uint32_t d);
// Whether a ROP3 reads the source, the pattern, the destination.
bool Rop3UsesSource(std::uint8_t rop3);
bool Rop3UsesPattern(std::uint8_t rop3);
bool Rop3UsesDest(std::uint8_t rop3);
// The ROP3 that applies a ROP2 to the pattern.
std::uint8_t Rop3OfRop2(int rop2);

// Clipped drawing in device units.
void FillRectRop3(const Target &t, const RECT &r, const Ink &ink, std::uint8_t rop3);
// The same for a rectangle already within the clip (a rectangle of the
// clip region or of a region cut to it): filled as it is.
void FillRectWithinClip(const Surface &s, const RECT &c, const Ink &ink, std::uint8_t rop3);
inline void FillRectRop2(const Target &t, const RECT &r, const Ink &ink, int rop2) {
  FillRectRop3(t, r, ink, Rop3OfRop2(rop2));
}
void FillSpanRop2(const Target &t, int y, int x0, int x1, const Ink &ink, int rop2);
void PlotRop2(const Target &t, int x, int y, std::uint32_t pixel, int rop2);

}  // namespace kxplat::win
