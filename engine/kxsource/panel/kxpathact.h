// The Path control's action (its Doit method).
#pragma once

#include "kxpanel.h"

// A dropped file becomes the value; typed text is taken as a path; the
// browse menu's choice (action 22, sub-code 8, format 1 valid or 0 not a
// path) makes the value the empty path or not-a-path when its validity
// differs; the browse glyph is invalidated after every change. Reply flags.
int32 StdPathODoitMethod(OHeap heap, int32 path, ObjArg action, ObjArg step, ObjArg param);
void RegisterPathActions();
