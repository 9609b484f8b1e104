// The Color Box's action (its Doit method): a colour chosen from the
// picker becomes its value; the transparent colour is refused with a beep
// by a box that does not offer it.
#pragma once

#include "kxpanel.h"

enum : int32 { kPartColorSwatch = 41, kColorBoxTransparentOk = 0x100000 };

int32 ColorBoxODoitMethod(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param);
void RegisterColorBoxActions();
