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
