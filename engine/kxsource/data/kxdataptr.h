// The data of panel and diagram objects: the GetDataPtr methods and the
// element addresses of cluster data.
#pragma once

#include "kxdatatype.h"
#include "kxobjparts.h"

// ---- Data pointers (message GetDataPtr, slot 41) ----

// Modes: 0 the value, 1 the default copy stored right after it, 2 and 3 the
// value; 4 to 7 the same on the undo backup copies of the open transaction.
enum : int32 { kDataPtrValue = 0, kDataPtrDefault = 1, kDataPtrBackup = 4, kDataPtrModes = 8 };
// Fills slot 41 of the panel classes, BDConstant and Extended Formula Box.
void RegisterDataPtrMethods();

// The address of element n of a cluster datum: the first n element
// descriptors are walked adding each one's aligned data size, and *typeCursor
// is left on element n's descriptor. A type that is not a cluster returns
// the datum unchanged; an element count beyond the cluster's, or a datum
// misaligned for the cluster, is an assertion and null.
UPtr TDClusterElemOffset(ConstTDPtr *typeCursor, UPtr datum, int32 n);
// The byte distance of element n from the start of a cluster datum, leaving
// *typeCursor on its descriptor; -1 (and an assertion) when n is out of range.
int32 TDClusterElemDelta(ConstTDPtr *typeCursor, int32 n);
