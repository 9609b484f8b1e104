// Byte-order standardisation of the objects of panel and diagram heaps, of
// connector-pane records and of object lists. Files keep every 16-bit and
// 32-bit field big-endian ("standard" order); memory keeps them in the
// processor's order. Every converter takes a direction: 1 native to
// standard (before writing), 0 standard to native (after reading).
//
// Objects and descriptors read from files and the network are outside
// input: each converter checks every count and length against the object
// (or descriptor) that holds it before following it, and refuses what does
// not fit, leaving the bytes as they were. Fields that objects of older
// files lack are converted only when the object is long enough, in both
// directions.
#pragma once

#include "kxprim.h"

#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Fills the Standardize slot (message 1) of every class from the table in
// stdtable.h. Called once while the class table is built.
void RegisterStandardizeMethods();

// An object list (class List or CrossList): an int32 count and that many
// int32 entries. 0, or 74 (nothing converted) when the count does not fit
// the object; a null object is a consistency failure.
MgErr ObjListStandardize(OHeap heap, int32 obj, int32 direction);

// Converts every object of a heap and the heap's own words (SwapOHeap with
// each object's Standardize method). 74 when the heap is damaged or an
// object refuses or has no Standardize method; a heap refused coming from
// standard order may be partly converted and must be thrown away.
MgErr StandardizeOHeap(OHeap heap, int32 direction);

// The old-string-descriptor mode the VI loader sets while it reads a VI of
// an older engine: descriptors held in TypeDescriptor and DataObject
// objects then have no bound word after their string codes.
void SetStandardizeOldStrings(Bool32 on);
Bool32 StandardizeOldStrings();

// The empty routine of the exported interface (also under the names StdToT,
// TToStd and KXFreeProcInstance); it also serves as the Standardize method
// of GenericObject and Variant.
extern "C" {
void FlushCaches(void);
void StdToT(void);
void TToStd(void);
void KXFreeProcInstance(void);
}
