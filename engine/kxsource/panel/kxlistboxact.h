// The Listbox's action, hit testing and pop-up items: keys and the presses
// on its content go to the listbox's own handling with the control's
// value; the labeling tool edits the items as text in the edit label.
#pragma once

#include "kxpanel.h"
#include "kxpopup.h"

// The submenus of the listbox's pop-up: selection mode and keyboard
// matching (carried out as the listbox's menus 88 and 89).
enum : int32 { kListboxModeMenu = 1088, kListboxMatchMenu = 1089 };

int32 StdListboxODoitMethod(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param);
int32 StdListboxOHitTestMethod(OHeap heap, int32 lb, ObjArg msg, ObjArg step, ObjArg reply);
int32 StdListboxOPopupMethod(OHeap heap, int32 lb, ObjArg request);
// Ends editing the items in the label (the label's answer given): the
// lines become the items, the edit mark is cleared, a change marks the VI
// modified. 0x40 when the items changed, 16 on a failure.
int32 ListboxEndLabelEdit(OHeap heap, int32 lb, int32 answer);
// Installs the Doit, HitTest and Popup methods.
void RegisterListboxActions();
void RegisterListboxUI();
