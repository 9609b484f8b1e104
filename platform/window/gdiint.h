// Inside the drawing device: lookups shared by its files. Lock held.
#pragma once

#include <memory>
#include <vector>

#include "gdiobj.h"
#include "metafile.h"
#include "raster.h"

namespace kxplat::win {

// Coordinates and sizes of block transfers are taken within 27 bits, so
// that no sum of them overflows.
inline int Coord(int v) { return v < -(1 << 27) ? -(1 << 27) : v > (1 << 27) ? (1 << 27) : v; }

HGDIOBJ StockLocked(int which);
HBITMAP StockMonoBitmapLocked();
DeviceContext *DcLocked(HDC dc);
Bitmap *BitmapLocked(HBITMAP h);
// The device context's pen and brush (the stock black pen and white brush
// until others are selected).
const Pen &PenOfLocked(DeviceContext &dc);
const Brush &BrushOfLocked(DeviceContext &dc);
// A brush handle's record; system colour brushes are made on the fly.
std::shared_ptr<Brush> BrushOfHandleLocked(HBRUSH h);

// The colours of the device context's palette (the default palette's
// twenty colours when none is selected or there is no device context).
std::vector<std::uint32_t> PaletteColoursLocked(const DeviceContext *dc);
HPALETTE DefaultPaletteLocked();

// Bitmaps: the standard colour table of a depth (none above 8 bits), a
// fresh bitmap (null beyond the size limits), a new handle for one.
std::vector<std::uint32_t> StandardColours(int bpp);
std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bpp);
HBITMAP AddBitmapLocked(std::shared_ptr<Bitmap> b);

// Block transfers: a source block read in the destination's format, and
// a ROP3 applied over a destination rectangle with it (source may be null).
void ConvertBlock(const Surface &src, const DeviceContext &srcDc, int sx, int sy, int width, int height,
                  const Surface &dst, const DeviceContext &dstDc, std::vector<std::uint32_t> &out);
void ApplyRop3(const Target &t, const RECT &r, const std::uint32_t *source, int sourceStride, std::uint8_t rop3,
               const Ink &pattern);

// Records a block transfer into a metafile: the source rectangle's pixels
// as colours, drawn into the destination rectangle (a negative size flips).
void MetaRecordBlockLocked(DeviceContext &d, DeviceContext &sd, const RECT &to, const RECT &from, DWORD rop);

// Shapes in continuous coordinates: pixel (x, y) is the square from (x, y)
// to (x + 1, y + 1), and a pixel belongs to a shape when its centre does
// (left and top edges inclusive, right and bottom exclusive).
struct FPoint {
  double x, y;
};
using Path = std::vector<FPoint>;
// The spans of every row the closed paths cover (even-odd or non-zero
// winding), within the rows of `limit`: rows[k] is row top + k, as
// [x0, x1) pairs.
std::vector<std::vector<int>> ScanPaths(const std::vector<Path> &paths, bool winding, const RECT &limit, int *top);
void FillPaths(const Target &t, const std::vector<Path> &paths, bool winding, const Ink &ink, int rop2);

// Strokes: a cosmetic pen's one-pixel line (the last pixel left out, the
// style running on across calls through `stylePos`), and a geometric pen's
// outline of an open or closed polyline of pixel positions.
void CosmeticLine(const Target &t, const Pen &pen, int x0, int y0, int x1, int y1, int &stylePos);
void StrokeGeometric(const Target &t, const Pen &pen, const std::vector<POINT> &points, bool closed);

}  // namespace kxplat::win
