// The Listbox's action: keys and the presses on its content go to the
// listbox's own handling with the control's value.
#pragma once

#include "kxpanel.h"

int32 StdListboxODoitMethod(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param);
void RegisterListboxActions();
