// The list of data spaces being reset: a reset waits until every element of
// every listed data space has reached its reset point.
#pragma once

#include "kxdataspace.h"
#include "mgtypes.h"

MgErr ExecInitResetList(int32 room);
void ExecDisposeResetList();
// Puts a data space on the list (once).
MgErr ResetDSAdd(DataSpace *ds);
// Puts a data space first on the list (moving it there when it is listed).
MgErr ResetDSAddFront(DataSpace *ds);
// Removes a data space from the list; logs when it was there.
void ResetDSRemove(DataSpace *ds);
// Re-queues the parked elements of the listed data spaces and drops the
// data spaces whose elements are all through their reset; 1 when the list
// is empty.
Bool32 ExecResetListSettled();
int32 ExecResetListCount();
