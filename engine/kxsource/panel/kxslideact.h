// The hit tests and actions of slides, knobs and colour ramps, and the
// slide's text labels and thumb drags they use.
#pragma once

#include "kxpanel.h"

int32 SlideOHitTestMethod(OHeap heap, int32 slide, ObjArg msg, ObjArg step, ObjArg reply);
int32 KnobOHitTestMethod(OHeap heap, int32 knob, ObjArg msg, ObjArg step, ObjArg reply);
int32 ColorRampOHitTestMethod(OHeap heap, int32 ramp, ObjArg msg, ObjArg step, ObjArg reply);
// Slide and Knob.
int32 SlideODoitMethod(OHeap heap, int32 slide, ObjArg action, ObjArg step, ObjArg param);
int32 ColorRampODoitMethod(OHeap heap, int32 ramp, ObjArg action, ObjArg step, ObjArg param);

// Every digital display (part 8001) of the control other than the one of
// part order `order` takes that display's item strings; all their text
// parts are marked for redrawing. The number of displays changed, -1 (an
// undo backup or a copy failed).
int32 SlideSyncDisplays(OHeap heap, int32 control, int32 order);
// The keyboard focus given to the text (part 12) of the digital display of
// the record's part order, its whole text selected and active; the path
// filled when given (display, then text). 1, or 0 when there is none.
int32 DisplayStartEdit(OHeap heap, int32 control, ObjPathStep *path, const HitReply *record);
// The drag of a slide's active thumb (a knob's needle through
// KnobTrackValue) at tracking event 1, 3 or 4: the value under the point
// stored with an undo backup, unless unchanged or a disabled ring item.
MgErr SlideTrackValue(OHeap heap, int32 control, HitReply *record, int32 event, Bool32 *changed);

void RegisterSlideActions();
