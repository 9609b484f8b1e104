// Inside the drawing device: the metafile recorder that a metafile's device
// context carries, and the record kinds. Lock held for every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gdiobj.h"

namespace kxplat::win {

// Record kinds. The arguments are 32-bit values (big-endian in the bytes);
// the comment gives them after the kind's name.
enum class MetaOp : std::uint16_t {
  SetROP2 = 1,           // mode
  SetBkMode = 2,         // mode
  SetBkColor = 3,        // colour
  SetTextColor = 4,      // colour
  SetPolyFillMode = 5,   // mode
  SetStretchBltMode = 6, // mode
  SetBrushOrg = 7,       // x, y
  SetCharExtra = 8,      // extra
  MoveTo = 10,           // x, y
  LineTo = 11,           // x, y
  Rectangle = 12,        // l, t, r, b
  Ellipse = 13,          // l, t, r, b
  RoundRect = 14,        // l, t, r, b, w, h
  Arc = 15,              // l, t, r, b, xs, ys, xe, ye
  Pie = 16,              // l, t, r, b, xs, ys, xe, ye
  Polyline = 17,         // n, then n points
  PolyPolygon = 18,      // polygons, their counts, then the points
  PatBlt = 19,           // x, y, w, h, rop
  SetPixel = 20,         // x, y, colour
  FillRect = 21,         // l, t, r, b, object
  FrameRect = 22,        // l, t, r, b, object
  DefinePen = 30,        // object, style, width, colour, geometric, end cap, join
  DefineBrush = 31,      // object, style, colour, monochrome, then 64 pattern values
  Select = 32,           // object
  SelectPalette = 33,    // n, then n colours
  IntersectClip = 40,    // l, t, r, b
  ExcludeClip = 41,      // l, t, r, b
  SelectClip = 42,       // n (-1: no clip), then n rectangles
  OffsetClip = 43,       // dx, dy
  FillRgn = 50,          // object, n, then n rectangles
  PaintRgn = 51,         // n, then n rectangles
  InvertRgn = 52,        // n, then n rectangles
  FrameRgn = 53,         // object, w, h, n, then n rectangles
  Bits = 60,             // x, y, w, h, source w, source h, rop, then the pixels (0x00RRGGBB)
  MaskBits = 61,         // x, y, w, h, rop, then w * h pixels, then the mask rows (one word per 32 pixels)
};

struct MetaRecorder {
  std::vector<std::uint8_t> records;
  std::uint32_t count = 0;
  bool haveFrame = false;
  RECT frame{};  // device units
  bool drewAny = false;
  RECT drawn{};  // the bounds of what was drawn
  std::string file;  // written at the close, when named
  std::map<const void *, std::int32_t> objects;  // pens and brushes defined
  std::int32_t nextObject = 0;
  std::vector<std::shared_ptr<void>> keep;  // the objects defined stay alive, so their keys stay unique
};

// Appends a record; `extent` (device units) widens the drawn bounds.
void MetaRecord(MetaRecorder &m, MetaOp op, const std::vector<std::int32_t> &args, const RECT *extent = nullptr);
// The object number of a pen or brush, defined in the recording first.
std::int32_t MetaPen(MetaRecorder &m, const std::shared_ptr<Pen> &pen);
std::int32_t MetaBrush(MetaRecorder &m, const std::shared_ptr<Brush> &brush);
// The rectangles of a region as arguments: n, then the rectangles.
void MetaAppendRects(std::vector<std::int32_t> &args, const Region &r);

}  // namespace kxplat::win
