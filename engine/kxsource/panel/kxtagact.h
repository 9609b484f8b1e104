// The Tag's action (its Doit method).
#pragma once

#include "kxpanel.h"

// The Tag's list button.
enum : int32 { kPartTagListButton = 79 };

int32 TagODoitMethod(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param);
void RegisterTagActions();
