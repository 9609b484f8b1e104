// Wire appearance codes of data types: the low byte is the colour class,
// the high byte the line width (1 for scalars and refnums, 2 for string-
// like handles, 3 for clusters, one more per array dimension).
#pragma once

#include "kxdatatype.h"
#include "mgtypes.h"

int32 GetTDWireStyle(ConstTDPtr td);
