// The Ring's action (its Doit method): Up and Down held to the ring's
// items, and the item menu.
#pragma once

#include "kxpanel.h"

// The number of items: the larger of the item display's entries and the
// text display's strings.
int32 RingItemCount(OHeap heap, int32 ring);
int32 StdRingODoitMethod(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param);
void RegisterRingActions();
