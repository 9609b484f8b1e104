// The scale's hit test and action on a panel (its class's HitTest and Doit),
// and the panel's painters the scale's drawing calls.
#pragma once

#include "kxpanel.h"

int32 ScaleOHitTestMethod(OHeap heap, int32 scale, const HitTestMsg *msg, ObjPathStep *path, HitReply *reply);
int32 ScaleODoitMethod(OHeap heap, int32 scale, ObjPathStep *path, int32 action, HitReply *param);
// Installs both methods and fills the scale's drawing hooks (the colour
// strip, greyed item labels); after the panel's methods.
void RegisterScaleActions();
