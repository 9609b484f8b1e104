// A data space's saved default data: the flattened values of the elements
// of the data-space descriptor that carry the default mark, one after the
// other, depth-first through unmarked nested clusters (the contents of the
// VI's 'DFDS' resource); and the data space built back from them.
#pragma once

#include "kxdatatype.h"
#include "mgtypes.h"

// Marks in the flags byte of a data-space descriptor's element (bits
// 0x2000 and 0x1000 of its type word).
enum : int32 {
  kDSElemDefault = 0x20,  // the value is saved as default data
  kDSElemNoShrink = 0x10  // passed over by handle shrinking
};

// The 'DFDS' contents made from the VI's data space and its descriptor
// (`ds`, `dsTM`): a new AZ handle, or null when memory runs out or the VI
// has no data space.
UHandle BuildDefaultData(UHandle vi);
// A new data space laid out by the VI's descriptor and filled from 'DFDS'
// contents (AZ handle; null gives every element its empty default). Bit 0
// of `convFlag` reads booleans in the older 16-bit layout. Null when memory
// runs out or the contents are bad; then nothing is left allocated.
UHandle BuildDataSpaceFromDefaults(UHandle vi, UHandle dfds, int32 convFlag);
