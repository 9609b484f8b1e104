// The Type Definition control's hit test and action.
#pragma once

#include "kxpanel.h"

// Answers about the inner control (part 8010) corrected: a strict type
// definition drags, resizes and customises as one object (1 when its flag
// 0x10 forbids moving), refuses colours with a beep and keeps the tool's
// cursor over its inside; a pop-up is the type definition's own.
int32 TypeDefOHitTestMethod(OHeap heap, int32 typeDef, ObjArg msg, ObjArg step, ObjArg reply);
// Keys and other actions pass to the inner control when it may take them;
// navigation on the type definition goes on to it; range settings (0x20)
// and a suspended status (0x8) are taken from it.
int32 TypeDefODoitMethod(OHeap heap, int32 typeDef, ObjArg action, ObjArg step, ObjArg param);
void RegisterTypeDefActions();
