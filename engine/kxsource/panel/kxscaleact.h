// The scale's hit test and action on a panel (its class's HitTest and Doit),
// and the panel's painters the scale's drawing calls.
#pragma once

#include "kxpanel.h"

int32 ScaleOHitTestMethod(OHeap heap, int32 scale, const HitTestMsg *msg, ObjPathStep *path, HitReply *reply);
int32 ScaleODoitMethod(OHeap heap, int32 scale, ObjPathStep *path, int32 action, HitReply *param);
// A scale loaded from a VI saved before line glyphs (linear, flag 0x4000)
// has the old glyphs 232 and 233 of its tick marks replaced by the line
// glyph 367 (vertical) or 368 (horizontal); the number swapped.
int32 ScaleSwapOldMarkGlyphs(OHeap heap, int32 scale);
// Installs the methods (and TrackSelect: the glyph swap after a load, then
// the grouper's)  and fills the scale's drawing hooks (the colour
// strip, greyed item labels); after the panel's methods.
void RegisterScaleActions();

// The legacy scale part (a "Linear Scale" or "Rotational Scale" label) of
// the owner with the id and order replaced by a Scale, converted from the
// old record and its mapping data; a colour ramp's colour parts, marker
// array and end colours go to the scale. 0x80, 0 when there is no such
// legacy part, 16 when memory runs out.
int32 ConvertOldScale(OHeap heap, int32 owner, int32 partId, int32 partOrder, int32 op, void *opRec);
// The version below which a loaded VI's numerics convert their scale.
constexpr uInt32 kVersionOldScales = 0x3202014;
