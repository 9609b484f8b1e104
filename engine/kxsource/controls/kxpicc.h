// The built-in procedural control images: the table of the 375 images that
// start-up makes (numbers 9 to 383), the message protocol their procedures
// answer, the procedures, the geometry helpers they share, and the painters
// that draw the shapes (boxes, discs, frames, triangles, lines), the control
// looks (switches, push buttons, sliders, LEDs, knob, glyphs, dialog looks)
// and the process-control shapes (pipes, elbows, tees, valves, pumps, motors,
// hoppers, bins, tanks).
//
// Every painter draws into the current port in two colours, a frame colour
// and a fill colour, either of which may be transparent (0x1000000: that
// part is left out), and reads its style from the parameter word: the style
// nibble of colour ports (bits 8-11) or of black-and-white ports (12-15),
// chosen by the port at the time of drawing.
#pragma once

#include "mgcolor.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "mgtypes.h"

// ---- The parameter word ----

enum : int32 {
  kPiccSizeMask = 0xFF,          // bevel or line width, dialog state, glyph number
  kPiccColorStyle = 0x0F00,      // style on colour ports
  kPiccBWStyle = 0xF000,         // style on black-and-white ports
  kPiccDirMask = 0xF0000,        // direction
  kPiccOutline = 0x100000,       // black outline around the three-dimensional frame
  kPiccShaded = 0x200000,        // gradient fill on deep colour ports
  kPiccFlagsMask = 0xF0FF00,     // what the painters receive as their flags
};
// Style bits of the colour nibble; the black-and-white nibble holds the same
// bits shifted left by 4.
enum : int32 { kPiccSunken = 0x100, kPiccRaised = 0x200, kPiccFlat = 0x400, kPiccSolid = 0x800 };
enum : int32 {
  kPiccLeft = 0x10000,
  kPiccRight = 0x20000,
  kPiccUp = 0x40000,
  kPiccDown = 0x80000,
  kPiccHorizontal = 0x30000,
  kPiccVertical = 0xC0000,
};

// ---- The protocol ----

// The request block of the image manager (its fields in the order the
// protocol gives them: rect, otherRect, foreColor, backColor, point, result,
// version, shapeKind, the two line points, the flattened data).
using PiccMsgBlock = ProcImageRequest;
// int32 proc(message, the parameter word followed by the 8 data bytes, block).
using PiccProc = ProcImageHandler;

enum : int32 {
  kPiccInit = 0,
  kPiccDraw = 1,
  kPiccHitPt = 2,
  kPiccSectRect = 3,
  kPiccGetBounds = 4,
  kPiccOffset = 5,
  kPiccBackColor = 6,
  kPiccGetKind = 7,
  kPiccHasData = 10,
  kPiccFlatten = 11,
  kPiccUnflatten = 12,
  kPiccGetPoints = 13,
  kPiccSetPoints = 14,
};
// Shape kinds of message 7.
enum : int32 { kPiccShapeRect = 0, kPiccShapeOval = 1, kPiccShapeLine = 2 };

// One entry of the table: the procedure and the word that selects its
// variant. Entry i is built-in image number kFirstFPImage + i.
struct FPImageEntry {
  ProcImageHandler proc;
  int32 param;
};
constexpr int32 kFPImageCount = 375, kFirstFPImage = 9;
// The table (kFPImageCount entries), read once by start-up.
const FPImageEntry *FPImageTable();
// The built-in number of a procedural image made from the table: the
// number of its entry, or, for a copy whose procedure keeps own data (a
// line), the first entry of its procedure and parameter, else the first of
// its procedure. 0 for any other image.
int32 FPImageNumberOf(ImageID image);

// The flattened data of a line: the parameter and the two points, vertical
// first, big-endian.
constexpr int32 kPiccLineDataSize = 12;
// The first file version whose lines keep own data, and the last version
// whose files may hold the data in the writer's own byte order.
constexpr int32 kPiccDataVersion = 0x04502046, kPiccHostOrderVersion = 0x05006001;
// Whether 12 stored bytes of a file of that version are already in host
// order (else they are big-endian).
Bool32 PiccLineDataInHostOrder(const uInt8 *bytes, int32 version);
// Whether a line's parameter is one this engine draws: width 1 or 2, no
// head bits beyond 0x0F00, no bits above the direction.
Bool32 PiccLineParamKnown(int32 param);

// The two default procedures: the behaviour of every message a family does
// not handle itself. An unknown message is a consistency failure (when param
// is not null) and answers 0.
int32 PiccRectDefaultProc(int32 message, int32 *param, PiccMsgBlock *block);
int32 PiccOvalDefaultProc(int32 message, int32 *param, PiccMsgBlock *block);

// The image procedures, one per shape family.
#define KX_PICC_PROCS(X)                                                                                             \
  X(PiccBoxProc) X(PiccDiscProc) X(PiccBoxFrameProc) X(PiccRingProc) X(PiccWideBoxFrameProc) X(PiccWideRingProc)   \
  X(PiccCheckBoxProc) X(PiccRoundPushProc) X(PiccSquarePushProc) X(PiccSwitchProc) X(PiccToggleProc)                \
  X(PiccSliderProc) X(PiccRoundLEDProc) X(PiccSquareLEDProc) X(PiccLEDButtonProc) X(PiccTriangleProc)               \
  X(PiccRightTriangleProc) X(PiccArrowBoxProc) X(PiccRoundBoxProc) X(PiccOblongProc) X(PiccHalfDiscProc)            \
  X(PiccLineProc) X(PiccKnobProc) X(PiccRefNumProc) X(PiccPathGlyphProc) X(PiccTagGlyphProc) X(PiccGlyphBoxProc)     \
  X(PiccSideBoxProc) X(PiccDiamondProc) X(PiccDlgButtonProc) X(PiccDlgPopupProc) X(PiccDlgRadioProc)                 \
  X(PiccDlgCheckProc) X(PiccDlgFieldProc) X(PiccDlgFrameProc) X(PiccSysBevelProc) X(PiccButtonFaceProc)              \
  X(PiccMenuFaceProc) X(PiccMenuBoxProc) X(PiccDlgArrowButtonProc) X(PiccValveProc) X(PiccValve2Proc)               \
  X(PiccTeeProc) X(PiccElbowProc) X(PiccPipeProc) X(PiccPumpProc) X(PiccMotorProc) X(PiccBarProc)                   \
  X(PiccPointerProc) X(PiccBinProc) X(PiccColumnProc) X(PiccHopperProc) X(PiccOpenTankProc)                         \
  X(PiccCircleWaveProc) X(PiccFlaskProc) X(PiccConveyorProc) X(PiccCircleCrossProc) X(PiccBowtieProc)               \
  X(PiccTrapezoidProc) X(PiccZigzagProc)
#define KX_PICC_DECLARE(name) int32 name(int32 message, int32 *param, PiccMsgBlock *block);
KX_PICC_PROCS(KX_PICC_DECLARE)
#undef KX_PICC_DECLARE

// ---- Geometry helpers ----

// The point lies in the rectangle (right and bottom excluded) and in its
// inscribed ellipse.
Bool32 PtInEllipse(Point pt, const Rect *ellipse);
// The rectangle meets the ellipse inscribed in the other.
Bool32 RectMeetsEllipse(const Rect *r, const Rect *ellipse);
// The point lies in the convex polygon of n points (the sign of every edge's
// cross product agrees; zero counts as either).
Bool32 PtInPoly(Point pt, const Point *points, int32 n);
// Insets the rectangle by a bevel width limited to what its smaller side
// leaves room for; the width used (0 and no change for a side of 3 or less).
int32 InsetClamp(Rect *r, int32 n);
// An isosceles triangle filling the rectangle, apex in the direction; 0
// (with a debug line) for an empty rectangle.
int32 MakeTri(const Rect *r, int32 direction, Point out[3]);
// A right triangle filling half the rectangle, its right angle in the
// corner the direction names; 0 for an empty rectangle.
int32 MakeRightTri(const Rect *r, int32 direction, Point out[3]);
// Moves the right and bottom edges in (Shrink) or out (Grow); a consistency
// failure when the rectangle would become empty.
void ShrinkBR(Rect *r, int32 dh, int32 dv);
void GrowBR(Rect *r, int32 dh, int32 dv);

// ---- Pens and colours the painters share ----

// The stipple pen (every other pixel, black on white) and the three dither
// pens (a quarter, a half, three quarters), made on first use and again
// after the drawing manager restarted.
int32 PiccStipplePen();
int32 PiccDitherPen(int32 which);  // 0 quarter, 1 half, 2 three quarters
// The dither pen for mixing the colours: the fraction of the smaller of
// |a - b| and |c - d| over the larger picks the pen, whose colours become a
// and c (or c and a). The caller selects it.
int32 SelectDitherPen(DColor a, DColor b, DColor c, DColor d);
// Each channel halved (dark) or halved and raised by 128 (light);
// transparent stays transparent.
DColor HalfDark(DColor c);
DColor HalfLight(DColor c);
// The colour whose hue, lightness and saturation are the averages of a's
// and b's.
DColor MidColor(DColor a, DColor b);
// The style bits (kPiccSunken ... kPiccSolid) of the current port's nibble.
int32 PortStyle(int32 flags);

// ---- Shape painters ----

void FillFramedRect(const Rect *r, DColor frame, DColor fill);
void DrawRect(const Rect *r, DColor frame, DColor fill, int32 flags, int32 width, int32 groove);
void DrawShadedRect(const Rect *r, DColor frame, DColor fill, int32 flags, int32 width, int32 direction);
void ShadeBandPair(const Rect *band, DColor a, DColor b, DColor c, int32 direction, int32 k);
void ShadeStrip(const Rect *band, DColor from, DColor to, int32 direction, int32 shift);
void DrawGroove(const Rect *r, DColor frame, DColor fill, int32 flags, int32 direction);
void DrawRectFrame(const Rect *r, DColor frame, DColor fill, int32 flags, int32 width);
void DrawOval(const Rect *r, DColor frame, DColor fill, int32 flags, int32 width);
void DrawOvalFrame(const Rect *r, DColor frame, DColor fill, int32 flags, int32 width);
void DrawHalfOval(const Rect *r, DColor frame, DColor fill, int32 flags, int32 direction);
void DrawRndRect(const Rect *r, DColor frame, DColor fill, int32 flags, int32 width);
void DrawOblong(const Rect *r, DColor frame, DColor fill, int32 flags, int32 width, int32 direction);
void DrawTriangle(const Point points[3], DColor frame, DColor fill, int32 flags, int32 order);
void DrawTriangleIn(const Rect *r, DColor frame, DColor fill, int32 flags, int32 direction);
void DrawArrowRect(const Rect *r, DColor frame, DColor fill, int32 flags, int32 direction);
void DrawCheckBox(const Rect *r, DColor frame, DColor fill, int32 flags);
void DrawDiamond(const Rect *r, DColor frame, DColor fill, int32 flags);

// The outline polygons of a line: its body (width 2 and more) and its
// heads. Drawing asks for the four-point dart and barbed head; hit tests
// and bounds take their triangles.
struct PiccPoly {
  Point pts[6];
  int32 n;  // points, the closing one not counted
  Bool32 closed;
};
struct PiccPolys {
  PiccPoly poly[3];
  int32 count;
};
void LinePolys(Point p1, Point p2, int32 width, int32 headFlags, Bool32 drawing, PiccPolys *out);
void PaintPolys(const PiccPolys *polys);
Bool32 PolysHitPt(const PiccPolys *polys, Point pt);
// Unions every point into r (an empty r takes the first point).
void PolyBounds(const PiccPolys *polys, Rect *r);
void MapPolys(PiccPolys *polys, Point *p1, Point *p2, const Rect *from, const Rect *to);

// ---- Control looks ----

void DrawUDSwitch(const Rect *r, DColor frame, DColor fill, int32 direction);
void DrawLRSwitch(const Rect *r, DColor frame, DColor fill, int32 direction);
void DrawToggle(const Rect *r, DColor frame, DColor fill, int32 direction);
void DrawSquarePush(const Rect *r, DColor frame, DColor fill, int32 colourNibble, int32 face);
void DrawRoundPush(const Rect *r, DColor frame, DColor fill, int32 colourNibble, int32 face);
void DrawPushFace(const Rect *r, DColor frame, DColor fill, int32 depth, int32 face);
void DrawRoundPushFace(const Rect *r, DColor frame, DColor fill, int32 depth, int32 face);
void DrawUDSlider(const Rect *r, DColor frame, DColor fill, int32 direction, int32 face);
void DrawLRSlider(const Rect *r, DColor frame, DColor fill, int32 direction, int32 face);
void DrawRoundLED(const Rect *r, DColor frame, DColor fill, int32 flags);
void DrawSquareLED(const Rect *r, DColor frame, DColor fill, int32 flags);
void DrawLEDButt(const Rect *r, DColor frame, DColor fill, int32 flags);
void DrawLEDMark(const Rect *r, DColor colour, DColor bw, int32 flags);
void DrawKnob(const Rect *r, DColor frame, DColor fill);
void DrawRefNum(const Rect *r, DColor frame, DColor fill, int32 flags);
void DrawDocument(const Rect *r, DColor frame, DColor fill, int32 flags);
void DrawPathGlyph(const Rect *r, DColor frame, DColor fill, int32 flags);
void DrawTagGlyph(const Rect *r, DColor frame, DColor fill, int32 flags);
void DrawDlgRadio(const Rect *r, int32 state);
void DrawDlgCheck(const Rect *r, int32 state);
void DrawDlgButton(const Rect *r, int32 state);
void DrawDlgPopup(const Rect *r, int32 plain);
void DrawDlgArrowButton(const Rect *r, DColor frame, DColor fill, int32 kind);
void DrawDlgCheckGlyph(const Rect *r, DColor colour, DColor back, DColor bwColour, DColor bwBack);

// ---- Process-control shapes ----

int32 MakeHopper(const Rect *r, Point out[7]);
int32 MakeBin(const Rect *r, Point out[7]);
int32 MakeOpenTank(const Rect *r, Point out[9]);
struct PipeGeom {
  Rect body, flange[2];
};
int32 DrawPipe(const Rect *r, int32 direction, PipeGeom *g);
struct ElbowGeom {
  Point poly[9];
  Rect bend;
  int32 startAngle;
  Rect flange[2];
};
int32 DrawElbow(const Rect *r, int32 direction, ElbowGeom *g);
struct TeeGeom {
  Point poly[11];
  Rect flange[3];
  Rect run, branch;  // the two bands of the shaded look
};
int32 DrawTee(const Rect *r, int32 direction, TeeGeom *g);
struct ValveGeom {
  Point body[6];
  Rect actuator, stem;
};
int32 DrawValve(const Rect *r, int32 direction, int32 style, ValveGeom *g);
struct PumpGeom {
  Rect outlet, housing;
  Point foot[3];
  Rect footBox;
};
int32 DrawPump(const Rect *r, int32 direction, PumpGeom *g);
struct MotorGeom {
  Point foot[5];
  Rect body, leftCap, rightCap;
};
int32 DrawMotor(const Rect *r, MotorGeom *g);
void PaintHopper(const Rect *r, const Point pts[7], DColor frame, DColor fill, int32 flags);
void PaintBin(const Rect *r, const Point pts[7], DColor frame, DColor fill, int32 flags);
void PaintPipe(const Rect *r, const PipeGeom *g, DColor frame, DColor fill, int32 flags, int32 direction);
void PaintElbow(const Rect *r, const ElbowGeom *g, DColor frame, DColor fill, int32 flags, int32 direction);
void PaintTee(const Rect *r, const TeeGeom *g, DColor frame, DColor fill, int32 flags, int32 direction);
void PaintValve(const ValveGeom *g, DColor frame, DColor fill, int32 flags, int32 direction, int32 style);
void PaintPump(const PumpGeom *g, DColor frame, DColor fill, int32 flags, int32 direction);
void PaintMotor(const MotorGeom *g, DColor frame, DColor fill, int32 flags);
void FanShade(const Rect *box, int32 direction, DColor a, DColor b, DColor c, int32 shift);
void RadialShade(const Rect *box, DColor from, DColor to, int32 startAngle, int32 shift);
void BendShade(const Rect *box, DColor a, DColor b, DColor c, int32 shift, int32 mode);
