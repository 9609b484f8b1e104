/* Drawing: pens, the current port, the drawing primitives and regions.

   Every primitive draws into the current port through the current table of
   drawing procedures, in the port's local coordinates (right and bottom
   edges exclusive). Pens are indexes into the process-wide pen table: 0 no
   pen, 1 the normal pen (drawn in one colour, selected by DSelectNormPen),
   2 the grey pen, -2 the current pen. Colours come in pairs: one for colour
   ports, one for black-and-white ports. Only the user-interface thread
   draws, between WSetup and WRestore. */
#ifndef MGDRAW_H
#define MGDRAW_H

#include "mgcolor.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An image of the image manager: its table index in the low 16 bits. */
typedef int32 ImageID;
/* A region of the system, in device coordinates. */
typedef uInt32 DRgnHandle;

/* A pen's state. The pattern has one byte per row, top row first, bit 0x80
   the leftmost pixel: a set bit draws in the fore colour, a clear one in the
   back colour. */
typedef struct {
  DColor fore;
  DColor back;
  uInt8 pattern[8];
  int16 width;
  int16 mode;      /* kPenCopy ... kPenNotBic */
  int32 lineStyle; /* 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none, 6 inside frame */
  int32 fillRule;  /* 0 even-odd, any other value non-zero winding */
} PenState;

/* Which fields of a PenState a call takes or gives. */
enum {
  kPenWidth = 0x01,
  kPenMode = 0x02,
  kPenLineStyle = 0x04,
  kPenFore = 0x08,
  kPenBack = 0x10,
  kPenFillRule = 0x20,
  kPenPattern = 0x40,
  kPenAllFields = 127
};

enum {
  kPenCopy = 0,
  kPenOr = 1,
  kPenXor = 2,
  kPenBic = 3,
  kPenNotCopy = 4,
  kPenNotOr = 5,
  kPenNotXor = 6,
  kPenNotBic = 7
};

enum { kNoPen = 0, kNormalPen = 1, kGreyPen = 2, kCurrentPen = -2 };

/* The eleven standard 8-byte patterns: 0 solid, 1 and 2 the two greys, 3
   light, 4 dark, 5 to 10 diagonals and weaves. */
extern const uInt8 StdPatterns[11][8];

/* The record of DSavePen and DRestorePen. */
typedef struct {
  int32 pen;
  DColor colour; /* of the normal pen */
} DPenSave;

int32 DNewPen(int32 base, int32 mask, const PenState *state);
void DDestroyPen(int32 index);
MgErr DGetPenState(int32 index, int32 mask, PenState *out);
MgErr DSetPenState(int32 index, int32 mask, const PenState *state);
int32 DSelectNormPen(DColor colour, DColor bwColour);
int32 DSelectPen(int32 index, DColor fore, DColor back);
void DSavePen(DPenSave *save);
void DRestorePen(const DPenSave *save);
void DForgetPen(void);

/* The current port. */
int32 DGetPortDepth(void);
int32 DIsBW(void);
int32 DIsScreenPort(void);
void DSelectDrawProcs(ImageID image);
void DSetPortOrigin(int32 origin); /* a Point: h in the high half, v in the low */
int32 DSetPortClip(const Rect *r);
void DSetPortBW(Bool32 on);
int32 DFlush(void);

/* Primitives. */
int32 DSetPixel(int32 h, int32 v);
int32 DMove(int32 dh, int32 dv);
int32 DMoveTo(int32 h, int32 v);
int32 DLine(int32 dh, int32 dv);
int32 DLineTo(int32 h, int32 v);
int32 DMHLine(int32 dh, int32 dv, Bool32 verticalFirst);
int32 DMHLineTo(int32 h, int32 v, Bool32 verticalFirst);
/* n segments: n + 1 points. */
int32 DPolyLine(const Point *points, int32 n);
int32 DPaintPoly(const Point *points, int32 n, int32 flag);
int32 DFrameRect(const Rect *r);
int32 DPaintRect(const Rect *r);
int32 DFrameRoundRect(const Rect *r, int32 ovalWidth, int32 ovalHeight);
int32 DPaintRoundRect(const Rect *r, int32 ovalWidth, int32 ovalHeight);
int32 DFrameOval(const Rect *r);
int32 DPaintOval(const Rect *r);
/* Angles in degrees, 0 at twelve o'clock, clockwise. */
int32 DFrameArc(const Rect *r, int32 start, int32 arc);
int32 DPaintArc(const Rect *r, int32 start, int32 arc);
int32 DGrayOutRect(const Rect *r, DColor colour);
int32 DHiliteRect(const Rect *r, DColor c1, DColor c2, DColor c3, DColor c4, DColor c5);
int32 DScrollRect(const Rect *r, int32 dh, int32 dv, Bool32 invalidate, DColor fill, DColor bwFill);
void DInvertRect(const Rect *r);

/* Regions, in device coordinates. */
DRgnHandle DRectRgn(const Rect *r);
DRgnHandle DRoundRectRgn(const Rect *r, int32 ovalWidth, int32 ovalHeight);
DRgnHandle DOvalRgn(const Rect *r);
void DSetRectRgn(DRgnHandle rgn, const Rect *r);
void DSetEmptyRgn(DRgnHandle rgn);
void DDestroyRgn(DRgnHandle rgn);
Bool32 DPtInRgn(int32 pt, DRgnHandle rgn); /* a Point as one int32 */
Bool32 DRectInRgn(const Rect *r, DRgnHandle rgn);
Bool32 DEmptyRgn(DRgnHandle rgn);
/* 0 intersection, 1 copy of a, 2 a minus b, 3 union, other exclusive or;
   the kind of the result (1 empty, 2 one rectangle, 3 more, 0 failed). */
int32 DCombineRgn(DRgnHandle dst, DRgnHandle a, DRgnHandle b, int32 op);
void DOffsetRgn(DRgnHandle rgn, int32 dh, int32 dv);
DRgnHandle DInsetRgn(DRgnHandle rgn);
void DFrameRgn(DRgnHandle rgn);
void DPaintRgn(DRgnHandle rgn);

#ifdef __cplusplus
}
#endif

#endif
