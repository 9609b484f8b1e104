// The Table's hit testing, action (scroll bars, selection, in-place
// editing, keys, colour drops) and pop-up items.
#pragma once

#include "kxpanel.h"

int32 TableOHitTestMethod(OHeap heap, int32 t, ObjArg msg, ObjArg step, ObjArg reply);
int32 TableODoitMethod(OHeap heap, int32 t, ObjArg action, ObjArg step, ObjArg param);
int32 TableOPopupMethod(OHeap heap, int32 t, ObjArg request);
// Moves the edit cell (or the focus) for a navigation key: arrows 4-7, 10
// the line feed, 38 next, 39 previous, 40 the first shown cell, 42 and 43
// none; the edit restarts there. Reply bit 0 for 38, 39, 42 and 43. While
// the index display shows, the focus-navigation keys also move the focus
// between the cells and the index displays (`from`: the index display the
// key came through, 0 the cells).
int32 TableKeyNavigate(OHeap heap, int32 t, int32 code, int32 from = 0);
void RegisterTableActions();
