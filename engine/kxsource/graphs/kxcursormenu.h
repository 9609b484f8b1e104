// The menus of a cursor's row in the cursor display: the lock menu and the
// cursor menu (hair style, point style, colour, name, bring to centre),
// popped at a point through the graph's menu tracker and carried out on
// the cursor, each change after its undo backup.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

enum : int32 { kCursorLockMenu = 81, kCursorStyleMenu = 80, kCursorHairMenu = 79 };

// The lock menu of cursor `index`: its three modes, the plots after a
// separator and, in edit mode, "allow dragging" and a separator before
// them. A missing menu says "Couldn't load mLockedStyle" and does nothing.
// 0, or 16 when a backup failed.
MgErr CursorLockMenu(OHeap heap, int32 graph, int32 index, Point where);
// The cursor menu of cursor `index`. 0, or 16 when a backup failed.
MgErr CursorStyleMenu(OHeap heap, int32 graph, int32 index, Point where);
// The hair style item (1 to 9) of a cursor's mark bits, and the bits of an
// item: (item - 1) mod 3 vertical, (item - 1) div 3 horizontal.
int32 CursorMarksItem(uInt32 flags);
uInt32 CursorMarksOfItem(int32 item);
