// The scale object: a numeric axis of a control or a graph, its parts (the
// one tick label and the two tick marks reused for every tick, the colour
// strip and boxes of a colour ramp), the walk over its ticks that places
// them, its styles, its extent, its markers and the messages its class
// answers.
#pragma once

#include <cstddef>

#include "kxctrlrecs.h"
#include "kxscalemap.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Parts of a scale.
enum : int32 {
  kPartTickLabel = 27, kPartMajorTick = 40, kPartMinorTick = 45, kPartColorStrip = 69,
  kPartLoColorBox = 8012, kPartHiColorBox = 8013
};
// Part ids of the scales in their owners: a control's scale, a graph's x, y
// and colour scales.
enum : int32 { kPartXScale = 18, kPartYScale = 19, kPartZScale = 68 };

// Scale flags beyond those the mapping reads.
enum : int32 {
  kScaleFlagHorizontal = 0x200000,  // linear: values along x; rotational: ticks inside the arc
  kScaleFlagRechoose = 0x400000,    // rotational: ticks chosen again after the sweep changed
  kScaleFlagEndLabels = 0x1000000,
  kScaleFlagEndTicks = 0x2000000,
  kScaleFlagLabels = 0x4000000,
  kScaleFlagTicks = 0x8000000,
  kScaleFlagMinor = 0x10000000,
  kScaleStyleBits = 0x1F000000,
  kScaleFlagLocked = 0x40000000,  // rotational: its ticks cannot be dragged (linear: loose fit)
};
// A label part that takes the size of its text.
enum : int32 { kLabelFlagAutoSize = 0x20000 };

// The record of a live Scale object; null for anything else.
ScaleRec *ScaleObjRec(OHeap heap, int32 scale);
// Whether a tick mark is drawn as a line (its image answers kind 2).
Bool32 ScaleMarkIsLine(OHeap heap, int32 mark);

// What the walk hands to its callback for each tick.
struct TickItem {
  int32 index;    // 0 the high end, 1 the low end, 2 on the interior ticks (or markers)
  int32 include;  // the walk's include argument (extent: bit 0 labels, bit 1 marks)
  int16 pos;      // pixel along a linear scale's axis
  int16 kinds;    // bit 0 minor mark, bit 1 label, bit 2 major mark
  int32 majorPart, minorPart, labelPart;
  int32 arg;      // the callback's own argument
  Rect *rect;     // a rectangle for the callback
  float64 sinA, cosA;
  int32 greyed;   // the tick's item string is disabled
  float64 value;  // the tick's value in scale units
};
enum : int16 { kTickMinor = 1, kTickLabel = 2, kTickMajor = 4 };
// 0 goes on; any other answer stops the walk.
using TickCallback = int32 (*)(OHeap heap, int32 scale, TickItem *item);

// Walk modes: positions only; keep the edited label; override the style
// with end major marks, interior major marks, minor marks (no labels).
enum : int32 { kWalkPositions = 1, kWalkKeepEdit = 2, kWalkEndMarks = 4, kWalkMarks = 8, kWalkMinor = 16 };
// At most this many ticks are walked.
constexpr int32 kScaleMaxWalk = 1000;

// The walk; ownerLabels is the owner's item strings (a CPStr handle) or
// null for a scale that shows numbers. The last callback result.
int32 ScaleForEachTick(OHeap heap, int32 scale, TickCallback callback, int32 arg, Rect *rect, int32 mode,
                       int32 include, UHandle ownerLabels);
// Moves a tick mark to the item's tick; its radial extent (rotational) or
// its width or height (linear).
int32 ScalePlaceTick(OHeap heap, int32 markPart, const TickItem &item, const ScaleData &d, int32 flags);
// The extent of the labels and marks (and the arc).
void ScaleDynBounds(OHeap heap, int32 scale, Rect *out, Bool32 withLabels, Bool32 withMarks);
// Counts the major ticks, recomputes dynBounds and sets bounds.
MgErr ScaleLayout(OHeap heap, int32 scale);
// How many labels fit (at least 2).
int32 ScaleLabelsFit(OHeap heap, int32 scale, Bool32 rotational);
// With styleIn null reads the style; else applies 1..9 (okOut 0 for any
// other). 0 or the backup error.
MgErr ScaleStyle(OHeap heap, int32 scale, int32 *styleOut, const int32 *styleIn, Bool32 *okOut);

// The walk's callbacks.
int32 ScaleCountCallback(OHeap heap, int32 scale, TickItem *item);
int32 ScaleUnionCallback(OHeap heap, int32 scale, TickItem *item);
int32 ScaleTickAtCallback(OHeap heap, int32 scale, TickItem *item);
int32 ScaleGridCallback(OHeap heap, int32 scale, TickItem *item);

// The owner's item strings when it shows them (Slide, Knob, Color Ramp
// with flag 0x100000), else null.
UHandle ScaleGetOwnerLabels(OHeap heap, int32 scale);
// Whether a logarithmic mapping is offered for the scale.
Bool32 ScaleMayBeLog(OHeap heap, int32 scale);
// dMin, dMax, rMin and rMax of a control's scale; 1 when values and pixels
// grow together (inverted on a horizontal scale), 0 without a scale.
int32 CtrlGetScaleMapping(OHeap heap, int32 control, float64 *minOut, float64 *maxOut, int16 *rMinOut,
                          int16 *rMaxOut);
// A slide's scale fitted to its n item strings: 0..n-1. 0x80, or 16.
int32 SlideFitScaleToItems(OHeap heap, int32 control);

// Markers: {float64 value, DColor colour} after an int32 count, packed in
// 12 bytes as the data space lays clusters out, so a colour scale's marker
// list written by a graph or a property node reads the same here.
#pragma pack(push, 4)
struct ScaleMarker {
  float64 value;
  DColor colour;
};
#pragma pack(pop)
static_assert(sizeof(ScaleMarker) == 12 && offsetof(ScaleMarker, colour) == 8, "a marker entry is a stored form");
int32 ScaleMarkerCount(const ScaleData &d);
float64 *ScaleMarkerValuePtr(OHeap heap, int32 scale, int32 index);
int32 ScaleResortMarker(ScaleData *d, int32 index);
MgErr ScaleSortMarkers(OHeap heap, int32 scale);
int32 ScaleAddMarker(OHeap heap, int32 scale, const float64 *value);
int32 ScaleDeleteMarker(OHeap heap, int32 scale, int32 index);
int32 ScaleInsertMarkerCopy(OHeap heap, int32 scale, int32 index);
MgErr ScaleRescaleMarkers(OHeap heap, int32 scale);
// Backs up the owner's item strings for undo; 0 or the backup error.
MgErr ScaleBackUpOwnerLabels(OHeap heap, int32 scale);
// A committed tick label text: on a scale showing numbers the value sets
// the end or the increment that the index names (ScaleRecalcMapping), text
// that is no number changes nothing; on one showing its owner's item
// strings the item at index - 1 (index 0: the last) is replaced. Markers
// follow a changed range when the ends are markers. Reply flags.
int32 ScaleCommitLabel(OHeap heap, int32 scale, int32 index, const uInt8 *text, int32 len);
// The part id hit (27, 40, 45) with the tick index, or 0 and -1.
int32 ScaleHitTick(OHeap heap, int32 scale, Point where, UHandle ownerLabels, int32 *indexOut);
// Puts the tick label where the tick of `index` shows it, with its text
// (the place it is asked and edited at); 0 when no such label is shown.
Bool32 ScalePlaceLabel(OHeap heap, int32 scale, int32 index, UHandle ownerLabels);

// The drag of a tick, a label or a rotational scale.
struct ScaleTrackRec {
  int32 phase;      // 1 start, 3 and 4 move, 2 end
  Point where;
  int32 kind;       // 0 turn or stretch, 1 drag a value, 2 edit an item string
  int32 index;      // tick index
  float64 snap;     // angle snap, 0 none
  int32 modifiers;  // bit 0: copy the marker
  int32 item;       // out: the item string's index (kind 2)
};
int32 ScaleTrack(OHeap heap, int32 scale, ScaleTrackRec *track);

// The operate-mode drag of a knob's needle (part 23 of the knob; events 1
// start, 3 and 4 move). The needle keeps the offset at which it was
// grabbed unless the knob has flag 0x1000000. *value receives the value
// under the pointer (float64) and *changed 1 when the angle moved; the
// caller stores it in the control's data.
struct KnobDrag {
  int32 event;
  Point where;
  int32 part;
};
MgErr KnobTrackValue(OHeap heap, int32 knob, const KnobDrag &drag, float64 *value, Bool32 *changed);

// A chosen item of the scale's pop-up menu: the markers submenu (menu 98:
// 1 off, 2 on), the style submenu (69: styles 1-9), the mapping submenu
// (59: 1 linear, 2 logarithmic), or an item of the menu itself (menu 0):
// 171 shows or hides the colour strip and boxes, 182 turns the ticks of a
// rotational scale inwards or outwards, 184 switches interpolated colours,
// 267 adds a marker at `value`, 268 deletes the marker at `tickIndex`.
// Backed up for undo; the scale is laid out again after a change. Reply
// flags (0 when nothing changed, 16 when a backup failed).
enum : int32 { kScaleMenuMapping = 59, kScaleMenuStyle = 69, kScaleMenuMarkers = 98 };
enum : int32 {
  kScaleItemColorStrip = 171, kScaleItemInward = 182, kScaleItemInterpolate = 184,
  kScaleItemAddMarker = 267, kScaleItemDeleteMarker = 268
};
int32 ScalePopupChoice(OHeap heap, int32 scale, int32 menu, int32 item, int32 tickIndex, float64 value);

// The colour of part 8012 or 8013 (null for any other part).
const DColor *ScaleEndColor(OHeap heap, int32 scale, int32 part);

// The class's own methods, installed after the panel's.
void RegisterScaleMethods();
