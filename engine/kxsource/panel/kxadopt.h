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
