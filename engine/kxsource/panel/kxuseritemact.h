// The hit tests and actions of the UserItem and the Picture: a dialog's
// callback may change a UserItem's answers, and the Picture records the
// mouse for its mouse properties.
#pragma once

#include "kxpanel.h"

// The events a dialog's window gets about its UserItems: kind 33 after the
// hit test (data: item number, bounds top-left and bottom-right as packed
// points, the hit message, the reply, the answer) and kind 34 after an
// action (item number, bounds, the path step, the action, the parameter,
// the answer). The callback may write another answer into the answer word.
enum : int32 { kEventUserItemHit = 33, kEventUserItemDoit = 34 };
enum : int32 { kUserItemHitAnswer = 5, kUserItemDoitAnswer = 6 };

int32 UserItemOHitTestMethod(OHeap heap, int32 item, ObjArg msg, ObjArg step, ObjArg reply);
int32 UserItemODoitMethod(OHeap heap, int32 item, ObjArg action, ObjArg step, ObjArg param);

// The mouse over a Picture as its last hit test saw it.
struct PictMouseRecord {
  bool valid = false;
  Point where{};
  int32 modifiers = 0;
  OHeap heap = nullptr;
  int32 picture = 0;
};
const PictMouseRecord &PictMouse();
int32 PictOHitTestMethod(OHeap heap, int32 picture, ObjArg msg, ObjArg step, ObjArg reply);

void RegisterUserItemActions();
