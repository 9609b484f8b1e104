// Shared pieces of the control action methods: a control's value asked
// from its owner, and the Doit of the class an action method builds on.
#pragma once

#include "kxpanel.h"

// The address of a control's value from its owner (GetDataPtr); null when
// the owner has none.
void *CtlValuePtr(OHeap heap, int32 ctl);
// The Doit method of the class (from the resolved class table) sent to obj.
int32 ClassDoit(int32 classIndex, OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param);
// The HitTest method of the class (from the resolved class table) sent to
// obj; 0 when the class has none.
int32 ClassHitTest(int32 classIndex, OHeap heap, int32 obj, ObjArg msg, ObjArg step, ObjArg reply);
