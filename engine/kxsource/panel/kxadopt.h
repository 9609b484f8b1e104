// Ownership of panel objects: Adopt and Disavow of the panel, clusters,
// arrays, refnums, controllers and groups, the walks up the owner chain,
// and the Group, Lock, Ungroup and Unlock commands (adopt.cpp).
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// Results of Adopt and Disavow: not taken, done, out of memory.
int32 IsTopLevelDDO(OHeap heap, int32 obj);
int32 IsObjOwnedBy(OHeap heap, int32 owner, int32 obj);
int32 IsInTypeDef(OHeap heap, int32 obj);
// 1 when, walking up from the object through owners that are data display
// objects or decorations standing as whole controls (part id 0 or 8010),
// an owner is a Type Definition that is not strict (stamp 0, flag 0x20000
// clear).
int32 IsInNonStrictTypeDef(OHeap heap, int32 obj);
// Whether obj (of its owner) may be replaced by the replacement in
// replHeap: 1 refused, 0 allowed. keepType: the replacement keeps the
// object's type (a non-strict type definition's control may then take
// any control).
int32 ReplaceObjProb(OHeap heap, int32 owner, int32 obj, OHeap replHeap, int32 replacement, Bool32 keepType);
// A copy of a front-panel object put into another panel takes over the
// object's key slot there, unless the slot is taken and force is 0; the
// copy first leaves any other slot. 0, or 2 when memory ran out.
int32 CopyKeyNavSlot(OHeap heap, int32 obj, OHeap dstHeap, int32 copy, Bool32 force);
int32 FindOwnerArrayOfElt(OHeap heap, int32 obj);
int32 FindOwnerRefNumOfElt(OHeap heap, int32 obj);
int32 ContainsChart(OHeap heap, int32 obj);
int32 ContainsRefNum(OHeap heap, int32 obj);
int32 IsArrayLike(OHeap heap, int32 obj);
int32 CountGroupedCtls(OHeap heap, int32 group);
// While set (paste and load), controls keep their labels when adopted.
void SetKeepLabels(bool on);
// The panel's group commands by sub-code: 1 Group, 2 Ungroup, 4 Lock,
// 5 Unlock; 0, or 2 when memory ran out.
int32 GroupSelection(OHeap heap, int32 subCode);
// Fills Adopt and Disavow of the panel classes and the group seam.
void RegisterAdoptMethods();
