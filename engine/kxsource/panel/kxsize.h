// Moving and sizing panel objects: the Offset (slot 26) and SetBounds
// (slot 25) methods of the panel classes and the layout rule by which the
// parts of a control follow the part they are attached to (`howGrow`).
//
// Offset moves an object by a point with everything it owns (parts, the
// objects of a container, a controller's or array's inner control, a
// label's text record). SetBounds gives an object a new rectangle, or with
// none re-lays it out after its part `partId` changed: the parts attached
// to that part follow, labels refit their text, and the object's bounds
// become the union of its visible parts. Every method backs its object up
// for undo before it changes it (0, or 2 when the backup fails).
//
// File: size.cpp.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// The rectangle the object had before the Offset or SetBounds in progress:
// set by every method before it changes the bounds, read by the follow
// rules as the changed part's old rectangle.
Rect &PrevBounds();

// howGrow bits: move with the master's left, right, top, bottom edge (both
// of an axis: keep the proportional centre); edges following the master's
// edges; edges keeping their proportional place; automatic move bits.
enum : int32 {
  kGrowMoveLeft = 0x1, kGrowMoveRight = 0x2, kGrowMoveTop = 0x4, kGrowMoveBottom = 0x8,
  kGrowEdgeLeft = 0x10, kGrowEdgeRight = 0x20, kGrowEdgeTop = 0x40, kGrowEdgeBottom = 0x80,
  kGrowPropLeft = 0x100, kGrowPropRight = 0x200, kGrowPropTop = 0x400, kGrowPropBottom = 0x800,
  kGrowAuto = 0x1000, kGrowCentre = 0xF, kGrowAllEdges = 0xF0
};

// x on a length L scaled to the length N, with the exact places a half,
// three eighths and five eighths kept exact; otherwise N·x / L rounded to
// the nearest, ties to even.
int16 ScaleCoord(int16 oldLength, int16 newLength, int16 x);
// The move bits that automatic growth (0x1000) chooses for a part by where
// it lies against the old master's centre, on each axis without edge bits.
int32 ResolveAutoGrow(int32 howGrow, const Rect &part, const Rect &oldMaster);
// The part's rectangle after its master went from oldMaster to newMaster;
// 1 when it changed.
int32 ComputePartGrowth(const Rect &oldMaster, const Rect &newMaster, const Rect &part, Rect *newPart, int32 howGrow);
// Offset when only the place changed, else SetBounds with the rectangle.
int32 ApplyPartRect(OHeap heap, int32 part, const Rect &oldRect, const Rect &newRect);
// A part resized that follows the principal part by its edges only: the
// principal part is resized instead (the part put back) and its id
// returned; otherwise the part id as given.
int32 TransferPartResize(OHeap heap, int32 control, int32 partId);
// A label part whose howGrow is automatic keeps the edge facing its master
// where it was after it changed size (it grows away from the master); 1
// when it was moved.
int32 KeepLabelAnchored(OHeap heap, int32 owner, int32 label);
// The union of the visible parts but part 20; with a part 20, that union
// grown by 2 is given to part 20. 0 when the control has no visible part
// (out untouched), else 1.
int32 FitPartsUnion(OHeap heap, int32 control, Rect *out);
// r mapped from the old frame into the new one, each edge proportionally.
void MapRectProportional(const Rect &oldFrame, const Rect &newFrame, const Rect &r, Rect *out);
// The label's bounds and text view: the rectangle given, or refitted to
// its text (at least one "v"; self-sizing labels measured, a centred one
// kept on its centre). 0, or 2 when the backup failed.
int32 FitLabelText(OHeap heap, int32 label, const Rect *newBounds);

// The Offset message (with the methods' undo backups) of any panel object;
// a class without a method is moved plainly. 0, or the method's error.
int32 PanelOffsetObj(OHeap heap, int32 obj, Point offset);
// Offset and SetBounds with the VI's undo backups suppressed (values shown
// in arrays, thumbs placed for a value).
int32 OffsetObjNoBkup(OHeap heap, int32 obj, Point offset);
int32 SetObjBoundsNoBkup(OHeap heap, int32 obj, const Rect *bounds);

// Fills the Offset and SetBounds slots of the panel classes.
void RegisterSizeMethods();
