// The drawing device of the window server: device contexts, bitmaps, pens,
// brushes, regions and the drawing calls, under the platform's names and
// with its pixel rules. The declarations are our own.
//
// Rules that every call keeps:
//   * Objects (pens, brushes, bitmaps, regions) are handles in tables
//     checked by generation; a stale handle fails cleanly.
//   * Coordinates are device units, the client area's or the bitmap's
//     (0, 0) at the top left. Rectangles exclude their right and bottom
//     edges; a line leaves out its last pixel.
//   * A colour is 0x00BBGGRR; the flag byte 2 (palette-relative) is taken
//     as the colour itself, since surfaces of 16 bits and more show every
//     colour exactly. Pixel operations (ROP2, ROP3) work on the pixel
//     values of the destination's format: 0x00RRGGBB at 32 and 24 bits,
//     5-5-5 at 16 bits, colour-table indexes at 1, 4 and 8 bits; a section
//     made with bit fields has its own masks at 16 or 32 bits.
//   * Drawing is clipped to the device context's clip region, to the part
//     being painted (BeginPaint), and to the window's client area or the
//     bitmap.
//   * A memory device context starts with a 1 x 1 monochrome bitmap; a
//     bitmap is selected into one device context at a time. Deleting a
//     bitmap that is selected fails; a pen or brush that is deleted while
//     selected stays usable by that device context until it is replaced.
#pragma once

#include <cstdint>

#include "winapi.h"

namespace kxplat {

using HGDIOBJ = std::uint32_t;
using HPEN = std::uint32_t;
using HBITMAP = std::uint32_t;
using HPALETTE = std::uint32_t;
using HENHMETAFILE = std::uint32_t;
constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

constexpr COLORREF RGB(int r, int g, int b) {
  return COLORREF(std::uint32_t(r & 0xFF) | std::uint32_t(g & 0xFF) << 8 | std::uint32_t(b & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF c) { return int(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return int((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return int((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
// A colour by its index in the device context's palette, and a colour
// that the palette should come close to (exact here).
constexpr COLORREF PALETTEINDEX(WORD index) { return 0x01000000u | index; }
constexpr COLORREF PALETTERGB(int r, int g, int b) { return 0x02000000u | RGB(r, g, b); }

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void *bmBits;
};
struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom up; negative: top down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  std::uintptr_t lbHatch;
};
struct PALETTEENTRY {
  BYTE peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE {
  WORD palVersion;  // 0x300
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};
struct ENHMETAHEADER {
  DWORD iType;
  DWORD nSize;
  RECT rclBounds;  // device units, right and bottom excluded
  RECT rclFrame;   // hundredths of a millimetre
  DWORD dSignature;
  DWORD nVersion;
  DWORD nBytes;
  DWORD nRecords;
  WORD nHandles;
  WORD sReserved;
  DWORD nDescription;
  DWORD offDescription;
  DWORD nPalEntries;
  SIZE szlDevice;
  SIZE szlMillimeters;
};
static_assert(sizeof(ENHMETAHEADER) == 88, "a metafile header is 88 bytes");
static_assert(sizeof(BITMAP) == 24, "a bitmap description is 24 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "a bitmap information header is 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "a colour-table entry is 4 bytes");

// --- Device contexts ------------------------------------------------------------

// A memory device context for drawing into bitmaps, of the same kind as the
// given one (null: the screen's).
HDC CreateCompatibleDC(HDC dc);
// Memory and printer device contexts; FALSE for a window's (ReleaseDC
// ends those).
BOOL DeleteDC(HDC dc);
// "DISPLAY" (any case) gives a device context of the screen; any other
// driver the printer's (winserver.h: pages of 300 dots per inch). The
// output and device mode are not used.
HDC CreateDCA(const char *driver, const char *device, const char *output, const void *deviceMode);

// --- Printing ----------------------------------------------------------------------

struct DOCINFOA {
  int cbSize;
  const char *lpszDocName;
  const char *lpszOutput;
  const char *lpszDatatype;
  DWORD fwType;
};
static_assert(sizeof(DOCINFOA) == 20, "a document record is 20 bytes");
constexpr int SP_ERROR = -1;
// The job's number, SP_ERROR on a device context that is not a printer's
// or is in a document already.
int StartDocA(HDC dc, const DOCINFOA *info);
// A page is a white surface of the printer's size; EndPage hands it to the
// printer (PrintedPages). Outside a document, or a page open twice: SP_ERROR.
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);   // ends an open page first
int AbortDoc(HDC dc);  // drops the open page
constexpr int NEXTBAND = 3, QUERYESCSUPPORT = 8, PASSTHROUGH = 19, BANDINFO = 24;
// Printer escapes: QUERYESCSUPPORT (the int code in `in`: 1 when offered),
// NEXTBAND (out RECT: the whole page as the one band, then an empty one,
// which ends the page), BANDINFO (accepted), PASSTHROUGH (a WORD count and
// the bytes, kept with the page; the count). 0 for others, -1 on failure.
int Escape(HDC dc, int escape, int inSize, const void *in, void *out);

// --- Objects ------------------------------------------------------------------------

constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
              NULL_BRUSH = 5, HOLLOW_BRUSH = NULL_BRUSH, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8,
              DEFAULT_PALETTE = 15;
// Stock objects are never deleted (DeleteObject answers TRUE and keeps them).
HGDIOBJ GetStockObject(int which);
// Pens, brushes and bitmaps: the previous object of the kind. A region
// selects a copy of itself as the clip (as SelectClipRgn) and answers the
// clip's kind. 0 when the object or the device context is not valid, or a
// bitmap is selected elsewhere or does not fit the device context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// FALSE for a stale handle, a system colour brush, or a bitmap that is
// selected into a device context.
BOOL DeleteObject(HGDIOBJ object);
constexpr DWORD OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_DC = 3, OBJ_PAL = 5, OBJ_BITMAP = 7, OBJ_REGION = 8,
                OBJ_MEMDC = 10;
DWORD GetObjectType(HGDIOBJ object);
// The bitmap description (BITMAP) of a bitmap (bmBits set for a DIB
// section), or a palette's entry count (a WORD). The size written, 0 for
// other objects.
int GetObjectA(HGDIOBJ object, int size, void *out);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

// --- Bitmaps ----------------------------------------------------------------------------

// Rows of the initial bits are padded to 16 bits. 1, 4, 8, 16, 24 or 32
// bits per pixel, one plane; at most 16384 on a side and 64 MB of pixels.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void *bits);
// Of the device context's depth: 32 bits for windows and the screen, the
// selected bitmap's for a memory device context. A zero size gives the
// 1 x 1 monochrome stock bitmap.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
constexpr DWORD BI_RGB = 0, BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1;

// One colour channel of a bit-field pixel (BI_BITFIELDS: a red, a green
// and a blue mask after the 40-byte header, each one run of bits; the
// masks may share bits, as grey images give all three the same one). The
// one rule for bit fields everywhere: a field of 8 bits or more gives its
// high 8 bits, a narrower one repeats its bits to fill 8 (5 bits v give
// v << 3 | v >> 2, as 5-5-5 pixels do); back from 8 bits a narrower field
// keeps the high bits, a wider one scales.
struct BitFieldChannel {
  int shift = 0, width = 0;
  explicit BitFieldChannel(std::uint32_t mask) {
    for (std::uint32_t m = mask; m && !(m & 1); m >>= 1) ++shift;
    for (std::uint32_t m = mask >> shift; m & 1; m >>= 1) ++width;
  }
  std::uint32_t Unpack(std::uint32_t pixel) const {
    if (width == 0) return 0;
    const std::uint32_t v = std::uint32_t((pixel >> shift) & ((std::uint64_t(1) << width) - 1));
    if (width >= 8) return v >> (width - 8);
    if (width >= 4) return (v << (8 - width)) | (v >> (2 * width - 8));
    return v * 255 / ((std::uint32_t(1) << width) - 1);
  }
  std::uint32_t Pack(std::uint32_t channel8) const {
    if (width == 0) return 0;
    const std::uint32_t v = width <= 8 ? channel8 >> (8 - width)
                                       : std::uint32_t(std::uint64_t(channel8) * ((std::uint64_t(1) << width) - 1) / 255);
    return v << shift;
  }
};

// A bitmap whose pixels the caller reaches at *bits (rows padded to 32
// bits, bottom up for a positive height) until it is deleted. BI_RGB, or
// BI_BITFIELDS at 16 and 32 bits (masks that are not one run of bits, lie
// beyond the depth or are all empty give 0); DIB_RGB_COLORS only, no file
// section. Drawing into it and copying from it follow its masks.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD offset);

// Device-independent bitmaps given by the caller: BI_RGB of 1 to 32 bits
// (and BI_BITFIELDS of 16 and 32 bits, as for sections),
// rows padded to 32 bits, bottom up for a positive height; colour tables
// of RGBQUADs (DIB_RGB_COLORS) or of WORD indexes into the device
// context's palette (DIB_PAL_COLORS). A source's y counts from the bottom
// of a bottom-up bitmap. The bits hold scan lines first .. first + count
// - 1 (SetDIBits, SetDIBitsToDevice) or the whole image (StretchDIBits).
// Results: the scan lines used, 0 on failure.
int StretchDIBits(HDC dc, int x, int y, int width, int height, int xs, int ys, int ws, int hs, const void *bits,
                  const BITMAPINFO *info, UINT usage, DWORD rop);
int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int xs, int ys, UINT first, UINT count,
                      const void *bits, const BITMAPINFO *info, UINT usage);
// Reads scan lines of a bitmap in the header's format (DIB_RGB_COLORS),
// writing the colour table (the bitmap's own at its depth, else the
// standard one) after the header. With no bits and a bit count of 0 it
// fills the header with the bitmap's own format.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT first, UINT count, void *bits, BITMAPINFO *info, UINT usage);
int SetDIBits(HDC dc, HBITMAP bitmap, UINT first, UINT count, const void *bits, const BITMAPINFO *info, UINT usage);
constexpr DWORD CBM_INIT = 4;
// A bitmap of the device context's kind, with the pixels when CBM_INIT.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER *header, DWORD init, const void *bits, const BITMAPINFO *info,
                       UINT usage);

// --- Palettes --------------------------------------------------------------------------

// Up to 4096 entries, version 0x300.
HPALETTE CreatePalette(const LOGPALETTE *palette);
// The previous palette (the default palette of twenty colours at first).
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
// The entries that changed in the system palette: none, every screen being
// of 32 bits.
UINT RealizePalette(HDC dc);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *out);  // null: the count
UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY *entries);
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);
// The colour the device context's surface holds nearest the colour.
COLORREF GetNearestColor(HDC dc, COLORREF colour);

// --- Pens and brushes ------------------------------------------------------------------

constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5,
              PS_INSIDEFRAME = 6, PS_STYLE_MASK = 0x0000000F;
constexpr DWORD PS_ENDCAP_ROUND = 0x000, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200,
                PS_ENDCAP_MASK = 0xF00, PS_JOIN_ROUND = 0x0000, PS_JOIN_BEVEL = 0x1000,
                PS_JOIN_MITER = 0x2000, PS_JOIN_MASK = 0xF000, PS_COSMETIC = 0x00000000,
                PS_GEOMETRIC = 0x00010000, PS_TYPE_MASK = 0x000F0000;
// Width 0 or 1: a one-pixel cosmetic pen (styles dash and dot drawn with
// the background colour in their gaps when the background mode is
// OPAQUE). Wider: a geometric pen with round ends and joins, solid.
HPEN CreatePen(int style, int width, COLORREF colour);
// Cosmetic pens (width 1, a solid brush) or geometric ones: a solid brush,
// the styles solid to dash-dot-dot (their dashes measured in pen widths)
// or null, round, square or flat ends, round or bevel joins (miter joins
// are not offered). No user styles.
HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH *brush, DWORD styleCount, const DWORD *styles);
constexpr UINT BS_SOLID = 0, BS_NULL = 1, BS_HOLLOW = BS_NULL, BS_PATTERN = 3;
// FillRect takes a system colour (COLOR_* + 1) as a brush too.
HBRUSH CreateSolidBrush(COLORREF colour);
// The top-left 8 x 8 pixels of the bitmap (which must be at least that
// large). A monochrome pattern draws its 0 bits in the text colour and its
// 1 bits in the background colour of the device context it paints in.
HBRUSH CreatePatternBrush(HBITMAP bitmap);
HBRUSH CreateBrushIndirect(const LOGBRUSH *brush);
// Patterns start at the brush origin (device units, 0..7 kept).
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT *previous);
BOOL GetBrushOrgEx(HDC dc, POINT *out);
// Accepted for any brush: patterns are aligned at each use.
BOOL UnrealizeObject(HGDIOBJ object);

// --- Device context state ------------------------------------------------------------

constexpr int R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4, R2_MASKPENNOT = 5,
              R2_NOT = 6, R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9, R2_NOTXORPEN = 10, R2_NOP = 11,
              R2_MERGENOTPEN = 12, R2_COPYPEN = 13, R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16;
int SetROP2(HDC dc, int mode);  // previous mode, 0 for a bad one
int GetROP2(HDC dc);
constexpr int TRANSPARENT = 1, OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);  // previous, CLR_INVALID on failure
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
constexpr int ALTERNATE = 1, WINDING = 2;
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4;
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
// Extra spacing of text characters, kept for text output.
int SetTextCharacterExtra(HDC dc, int extra);
int GetTextCharacterExtra(HDC dc);

// Saves the state (objects, modes, colours, positions, clip; not the
// bitmap): the new level, 0 on failure. RestoreDC goes back to a level
// (negative: relative to the last), dropping those above it.
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int level);

// --- Clipping --------------------------------------------------------------------------

constexpr int ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;
using HRGN = std::uint32_t;
// The clip kind left: NULLREGION when nothing can be drawn, SIMPLEREGION
// for one rectangle, COMPLEXREGION for more.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
// A copy of the region becomes the clip; null removes the clip.
int SelectClipRgn(HDC dc, HRGN region);
int OffsetClipRgn(HDC dc, int dx, int dy);
// The bounds of what can be drawn.
int GetClipBox(HDC dc, RECT *out);
// 1 and the clip copied into the region, 0 when there is no clip, -1 on
// failure.
int GetClipRgn(HDC dc, HRGN region);
// Whether any of the rectangle can be drawn: inside the clip, the painted
// part, the client area of a visible window or the bitmap.
BOOL RectVisible(HDC dc, const RECT *rect);
BOOL PtVisible(HDC dc, int x, int y);

// --- Regions ---------------------------------------------------------------------------

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT *rect);
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
// The destination may be one of the sources. The kind of the result.
int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
int GetRgnBox(HRGN region, RECT *out);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL RectInRegion(HRGN region, const RECT *rect);
BOOL EqualRgn(HRGN a, HRGN b);
// Regions of shapes, as the shapes drawn with a one-pixel pen cover.
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN CreateEllipticRgnIndirect(const RECT *rect);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
HRGN CreatePolygonRgn(const POINT *points, int count, int mode);
// The region's border of the given width and height in the brush.
BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);
// Painting a region with a brush (FillRgn), the device context's brush
// (PaintRgn) or inverting it; region in device units.
BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
BOOL PaintRgn(HDC dc, HRGN region);
BOOL InvertRgn(HDC dc, HRGN region);

// --- Scrolling -------------------------------------------------------------------------

// Moves the pixels of the scroll rectangle (null: all that can be drawn) by
// (dx, dy), writing only inside the clip rectangle (null: anywhere) and the
// device context's clip. The area of the scroll rectangle (cut to the clip
// rectangle) that moved pixels did not cover goes into the region and the
// rectangle (its bounds), when given.
BOOL ScrollDC(HDC dc, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN update, RECT *updateRect);
constexpr UINT SW_INVALIDATE = 0x0002, SW_ERASE = 0x0004;
// ScrollDC on the window's client area; with SW_INVALIDATE the uncovered
// area is invalidated (with SW_ERASE to be erased). Children are not moved
// (SW_SCROLLCHILDREN is not offered). The kind of the uncovered region.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN update, RECT *updateRect,
                   UINT flags);
// Invalidates the region's bounds (update regions are rectangles here).
BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase);

// --- Metafiles -------------------------------------------------------------------------

// A device context that records every drawing call instead of drawing. The
// frame (hundredths of a millimetre at 96 dots per inch; null: the bounds
// of what is drawn) becomes the metafile's bounds. The file, when named
// (any path form), is written at the close; the reference device context
// and the description are not used.
HDC CreateEnhMetaFileA(HDC reference, const char *file, const RECT *frame, const char *description);
// Ends the recording and deletes the device context; 0 when the file
// cannot be written.
HENHMETAFILE CloseEnhMetaFile(HDC dc);
// Plays the records into the device context, the metafile's bounds mapped
// onto the target rectangle, from the state of a fresh device context (as
// recorded); the device context's state is as before afterwards, and the
// metafile's clip stays inside its clip.
BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT *target);
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile);
HENHMETAFILE CopyEnhMetaFileA(HENHMETAFILE metafile, const char *file);  // null file: in memory
// The metafile's bytes (our own format; null buffer: the size), and a
// metafile made of bytes or of a file: 0 unless every part checks.
UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE *out);
HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE *bytes);
HENHMETAFILE GetEnhMetaFileA(const char *file);
UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER *out);

// Metafiles of the older form (little-endian: an 18-byte header {type 1 or
// 2, header size 9 words, version 0x100 or 0x300, size in words, objects,
// largest record, 0}, then records {size in words, function, parameters}
// ending with the end record). Such a metafile is only converted: an
// HMETAFILE is a memory block (GlobalAlloc) of its checked bits.
using HMETAFILE = std::uint32_t;
constexpr LONG MM_ANISOTROPIC = 8;
struct METAFILEPICT {
  LONG mm;
  LONG xExt, yExt;  // hundredths of a millimetre under MM_ANISOTROPIC
  HMETAFILE hMF;
};
HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE *bytes);  // 0 unless every record checks
UINT GetMetaFileBitsEx(HMETAFILE metafile, UINT size, void *out);  // null buffer: the size
BOOL DeleteMetaFile(HMETAFILE metafile);
// An enhanced metafile of the older form's drawing. Under MM_ANISOTROPIC
// the picture's window (its window origin and extent records) is mapped
// onto a frame of the picture's extent; otherwise coordinates are taken as
// device units. Records this layer does not draw (text, bitmaps, clipping,
// palettes, ...) are skipped; a record that does not fit the bits makes 0.
// The reference device context is not used.
HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE *bytes, HDC reference, const METAFILEPICT *pict);

// --- Device capabilities ---------------------------------------------------------------

constexpr int HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, NUMCOLORS = 24, RASTERCAPS = 38,
              LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104;
constexpr int RC_BITBLT = 0x0001, RC_BANDING = 0x0002, RC_PALETTE = 0x0100, RC_DIBTODEV = 0x0200, RC_STRETCHBLT = 0x0800;
// A window's or the screen's: the depth of its monitor; a memory device
// context's: its bitmap's.
int GetDeviceCaps(HDC dc, int index);

// --- Drawing -----------------------------------------------------------------------------

BOOL MoveToEx(HDC dc, int x, int y, POINT *previous);
BOOL GetCurrentPositionEx(HDC dc, POINT *out);
// From the current position to (x, y), leaving out the last pixel, with
// the pen and the ROP2 mode; the position moves to (x, y).
BOOL LineTo(HDC dc, int x, int y);
// The outline in the pen, the inside in the brush. With a one-pixel pen
// the outline runs along the rectangle's own pixels (left to right - 1,
// top to bottom - 1); without a pen the fill covers left to right - 1 and
// top to bottom - 1. A wide pen is centred on that outline; an inside-frame
// pen keeps within the rectangle.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// Polylines draw every segment with the pen, the style running on; the
// last point's pixel is left out. Polygons are filled with the brush by the
// polygon fill mode (the pixels whose centres lie inside, the vertices
// taken as pixel corners) and outlined with the pen, closed.
BOOL Polyline(HDC dc, const POINT *points, int count);
BOOL Polygon(HDC dc, const POINT *points, int count);
BOOL PolyPolygon(HDC dc, const POINT *points, const int *counts, int polygons);
// Ellipses, rounded rectangles (corner oval width and height), arcs and
// pies in a box whose right and bottom edges are excluded: an ellipse in
// (0, 0, 10, 10) covers pixels 0..9 both ways. Without a pen the fill keeps
// to (left, top, right - 1, bottom - 1). A one-pixel pen draws the shape's
// outermost pixels, a wide pen a ring centred on them, an inside-frame pen
// a ring inside the box. Dashed styles draw these outlines solid. Arcs and
// pies run anticlockwise from the radial through the start point to the
// radial through the end point; equal radials give the whole ellipse.
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
// Fills with the brush (ROP3 PATCOPY), whatever the device context's mode.
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);
// One pixel wide frame and inversion of a rectangle.
int FrameRect(HDC dc, const RECT *rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT *rect);
// Ternary raster operations: the code's high word is the truth table over
// pattern (0xF0), source (0xCC) and destination (0xAA).
constexpr DWORD SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
                SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008, NOTSRCERASE = 0x001100A6,
                MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226, PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09,
                PATINVERT = 0x005A0049, DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
// An operation without the source in its table; width and height may be
// negative (the rectangle then extends the other way).
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
// Copies through the raster operation. Pixels of another format are
// converted: a monochrome source's 0 bits become the destination's text
// colour and its 1 bits the background colour; a colour source on a
// monochrome destination gives 1 where it has the source's background
// colour and 0 elsewhere; others by colour (nearest in a colour table).
// Source and destination may be the same device context and overlap.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
// Stretches (or shrinks, or mirrors with a negative size: the rectangle
// then runs back from its first pixel, x + width + 1 .. x) the source onto
// the destination: nearest pixels, or under BLACKONWHITE and WHITEONBLACK
// the pixels a shrink drops are combined in (and, or).
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                DWORD rop);
// The foreground operation where the monochrome mask has 1 bits, the
// background operation (the code's high byte) elsewhere. The mask must
// cover the rectangle. Without a mask: BitBlt with the foreground one.
constexpr DWORD MAKEROP4(DWORD fore, DWORD back) { return ((back << 8) & 0xFF000000u) | fore; }
BOOL MaskBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, HBITMAP mask, int mx, int my,
             DWORD rop);
// Outside the clip or the surface: CLR_INVALID.
COLORREF GetPixel(HDC dc, int x, int y);
// The colour set (nearest the surface holds), CLR_INVALID when not drawn.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
BOOL SetPixelV(HDC dc, int x, int y, COLORREF colour);
// Ends batched drawing: drawing is never batched here.
BOOL GdiFlush();

}  // namespace kxplat
