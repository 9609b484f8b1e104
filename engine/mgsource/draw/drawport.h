// The drawing manager's shared state: the current port, the tables of
// drawing procedures, the pen table and what the later managers (images,
// pictures, text) plug into it.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "hooktable.h"
#include "mgdraw.h"
#include "wevent.h"
#include "winapi.h"

// Image kinds of the image manager that decide how a port draws.
enum : int32 {
  kNoImage = 0,
  kPixmapImage = 6,
  kPICTImage = 8,
  kKXPictImage = 9,
  kWindowImage = 13,
  kPSImage = 14,
  kEMFImage = 16,
};

// The record a bit copy is played through.
struct BitCopyRec {
  int32 rowBytes;
  Rect source;  // moved to 0,0
  Rect dest;
  int16 depth;
  DColor fore;
  DColor back;
  int16 colourCount;  // 0: no colour table
  int16 colourFlags;
};

// The drawing procedures, slot by slot; every front end calls its slot.
struct DrawProcTable {
  int32 (*getPortDepth)();
  int32 (*isBW)();
  int32 (*isScreenPort)();
  int32 (*selectNormPen)(DColor colour, DColor bwColour);
  int32 (*selectPen)(int32 index, DColor fore, DColor back);
  int32 (*setPixel)(int32 h, int32 v);
  int32 (*move)(int32 dh, int32 dv);
  int32 (*moveTo)(int32 h, int32 v);
  int32 (*line)(int32 dh, int32 dv);
  int32 (*lineTo)(int32 h, int32 v);
  int32 (*mhLine)(int32 dh, int32 dv, Bool32 verticalFirst);
  int32 (*mhLineTo)(int32 h, int32 v, Bool32 verticalFirst);
  int32 (*polyLine)(const Point *points, int32 n);
  int32 (*paintPoly)(const Point *points, int32 n, int32 flag);
  int32 (*frameRect)(const Rect *r);
  int32 (*paintRect)(const Rect *r);
  int32 (*frameRoundRect)(const Rect *r, int32 ovalWidth, int32 ovalHeight);
  int32 (*paintRoundRect)(const Rect *r, int32 ovalWidth, int32 ovalHeight);
  int32 (*frameOval)(const Rect *r);
  int32 (*paintOval)(const Rect *r);
  int32 (*frameArc)(const Rect *r, int32 start, int32 arc);
  int32 (*paintArc)(const Rect *r, int32 start, int32 arc);
  int32 (*grayOutRect)(const Rect *r, DColor colour);
  int32 (*portClip)(const Rect *r);
  int32 (*iDraw)(ImageID image, const Rect *src, const Rect *dst, DColor fore, DColor back, DColor bwFore,
                 DColor bwBack);
  int32 (*drawBits)(const BitCopyRec *rec, const void *colourTable, const void *pixels);
  int32 (*tBox)(const Rect *r, int32 mode, const uInt8 *text, int32 length, int32 font, DColor textColour,
                DColor back, DColor bwText, DColor bwBack);
  int32 (*tDraw)(void *textRecord);
  int32 (*hiliteRect)(const Rect *r, DColor c1, DColor c2, DColor c3, DColor c4, DColor c5);
  int32 (*scrollRect)(const Rect *r, int32 dh, int32 dv, Bool32 invalidate, DColor fill, DColor bwFill);
  int32 (*flush)();
  int32 (*open)(ImageID image);
  int32 (*portRect)(Rect *out);
  ImageID image;  // the port the table serves (set by open)
  int16 penV, penH;
};
static_assert(offsetof(DrawProcTable, image) == 33 * sizeof(void *), "33 procedure slots come first");
static_assert(sizeof(DrawProcTable) == 33 * 4 + 8, "the table ends with the image and a pen position");

// The one current drawing port of the process.
struct PortState {
  Wind window;               // the window the port belongs to, or none
  ImageID image;             // the port's image (0 for a window port the window layer opened)
  kxplat::HDC dc;            // the device context drawn into
  kxplat::HDC memDC;         // owned: made for a pixmap
  kxplat::HDC windowDC;      // owned: fetched for a window without one
  int32 originH, originV;
  int32 recording;           // a picture is being recorded
  int32 depth;
  Rect clipRect;
  kxplat::HRGN clipRgn;
  int32 printerPage;
  int32 bw;
  int16 penV, penH;
  int32 pen;                 // 0 none, 1 the normal pen, 2 and up a table pen
  int32 noDrawing;           // the normal pen is in the transparent colour
  const DrawProcTable *procs;
};

extern PortState gPort;
extern DrawProcTable gHostProcs;
extern DrawProcTable gNoPortProcs;

// What the later managers plug in. An empty hook does the neutral thing
// named beside it.
struct DrawNeighbours {
  // The image manager: an image's kind (0 for none), depth, rectangle and
  // window. Empty: only the window ports of the window layer exist.
  int32 (*imageKind)(ImageID image) = nullptr;
  int32 (*imageDepth)(ImageID image) = nullptr;
  void (*imageRect)(ImageID image, Rect *out) = nullptr;
  // The image manager's host drawing of an image (IDraw). Empty: nothing drawn.
  int32 (*drawImage)(ImageID image, const Rect *src, const Rect *dst, DColor fore, DColor back, DColor bwFore,
                     DColor bwBack) = nullptr;
  // The picture recorder: one call of a drawing procedure as a picture
  // record, its arguments as words (addresses included). Empty: not recorded.
  void (*record)(int32 opcode, const int32 *args, int32 count) = nullptr;
  // The text manager's host text box and text-record drawing. Empty: no text.
  int32 (*textBox)(const Rect *r, int32 mode, const uInt8 *text, int32 length, int32 font, DColor textColour,
                   DColor back, DColor bwText, DColor bwBack) = nullptr;
  int32 (*textDraw)(void *textRecord) = nullptr;
  // The bit reduction of deep pixels to one bit for one-bit ports (image
  // manager). Empty: the pixels are drawn as they are.
  int32 (*reduceToOneBit)(const BitCopyRec *rec, const void *colourTable, const void *pixels,
                          void **outPixels, int32 *outRowBytes) = nullptr;
  // The image manager's mask drawing (IDrawMaskBits): 32 rows of 32 bits
  // in the pen's colours and pattern. Empty: nothing drawn.
  void (*drawMaskBits)(const uInt8 *bits, const Rect *r) = nullptr;

  // The image manager's slots are installed when it starts, the text
  // manager's when it starts (TXInitText); the recorder only while a
  // picture is recorded.
  template <class V>
  constexpr void Slots(V &&v) {
    v("imageKind", kxplat::kHookRequired, imageKind);
    v("imageDepth", kxplat::kHookRequired, imageDepth);
    v("imageRect", kxplat::kHookRequired, imageRect);
    v("drawImage", kxplat::kHookRequired, drawImage);
    v("record", kxplat::kHookOptional, record);
    v("textBox", kxplat::kHookRequired, textBox);
    v("textDraw", kxplat::kHookRequired, textDraw);
    v("reduceToOneBit", kxplat::kHookRequired, reduceToOneBit);
    v("drawMaskBits", kxplat::kHookRequired, drawMaskBits);
  }
};
KX_HOOK_TABLE_LISTED(DrawNeighbours);
DrawNeighbours &DrawNeighbourHooks();

// The front ends of the slots that the image and text managers fill.
extern "C" {
int32 IDraw(ImageID image, const Rect *src, const Rect *dst, DColor fore, DColor back, DColor bwFore,
            DColor bwBack);
int32 TBox(const Rect *r, int32 mode, const uInt8 *text, int32 length, int32 font, DColor textColour, DColor back,
           DColor bwText, DColor bwBack);
int32 TDraw(void *textRecord);
int32 DDrawBits(const BitCopyRec *rec, const void *colourTable, const void *pixels);
}

namespace kx::draw {

// One row of pixels in the engine's layout (16 bits: big-endian 5-5-5
// words; 24 bits: red, green, blue; 32 bits: zero, red, green, blue) as a
// device-independent bitmap row (little-endian words; blue, green, red
// first). Shallower rows are copied as they stand. `width` pixels are
// turned; `bytes` is the length of a row for the copy.
void HostRowToDibRow(int32 depth, const uInt8 *src, uInt8 *dst, int32 width, int32 bytes);

// The kind of the current port's image (a window port opened by the window
// layer is a window image).
int32 PortKind();
// The port's image rectangle (IGetRect), local coordinates.
void PortImageRect(Rect *out);

// Opens the port of a window with the device context the window layer
// selected for it (0 closes the port).
void OpenWindowPort(Wind w, kxplat::HDC dc);

// Manager start and stop (window-manager start and shut-down).
MgErr DInitDrawMgr();
void DCloseDrawMgr();
// Installs the drawing manager into the window layer's hooks: its start
// and stop, the scratch region, the palette, the port's clip and origin, and
// the port of the window the window layer selects.
void DInstallDrawManager();
// The host table's port clip (slot 23).
int32 HostPortClip(const Rect *r);
// The grey pen's index.
int32 GreyPenIndex();

// The manager checks: on at start, flipped by a developer command.
extern bool gManagerChecks;
// The tangents of 0..45 degrees.
extern double gTangents[46];

// The pen machinery of the host table (pens.cpp).
int32 HostSelectNormPen(DColor colour, DColor bwColour);
int32 HostSelectPen(int32 index, DColor fore, DColor back);
// The normal pen's colour cache: the slots holding objects, and whether the
// colour's slot holds them.
int32 CachedColourCount();
bool ColourCached(DColor colour);
// The current pen's width, mode, line style and whether its brush is an
// exact solid colour; the normal pen is 1 pixel, copy, solid, exact.
int32 CurrentPenWidth();
int32 CurrentPenMode();
int32 CurrentPenLineStyle();
bool CurrentPenExactSolid();
kxplat::HBRUSH CurrentPenBrush();
// The checks every host primitive makes while the manager checks are on.
void CheckPenState();
// The stock objects fetched at start.
kxplat::HBRUSH StockWhiteBrush();
kxplat::HPEN StockBlackPen();
kxplat::HBRUSH StockNullBrush();
void InitPens();
void ClosePens();

// The point buffer the polygon procedures reuse: room for n points, or null
// (after the alert) when it cannot grow; 0 frees it.
kxplat::POINT *PointBuffer(int32 n);

// The bounding rectangle of a region.
void DRgnBox(DRgnHandle rgn, Rect *out);
// Point markers: the 5 pattern bytes are the columns -2..2, bits 0x80 to
// 0x08 the rows -2..2, drawn at each of the n points.
void DPolyPatt(const uInt8 *pattern, int32 n, const int16 *hs, const int16 *vs, const Rect *r);
// Where the ray of the angle leaves the box (local coordinates).
kxplat::POINT ArcPoint(const Rect &r, int32 angle);

// Whether the port is a picture being recorded, and its record call.
void Record(int32 opcode, std::initializer_list<int32> args);

}  // namespace kx::draw
