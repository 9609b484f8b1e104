// The Boolean's action (its Doit method).
#pragma once

#include "kxpanel.h"

// Mechanical actions of a Boolean (its flags): switch when pressed (and
// back when released, unless it stays switched), latch when released.
enum : int32 { kBoolSwitchWhenPressed = 0x10000, kBoolStaysOnRelease = 0x20000, kBoolLatchWhenReleased = 0x40000 };

int32 BoolODoitMethod(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param);
void RegisterBoolActions();
