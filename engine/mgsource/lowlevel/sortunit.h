// How QSort exchanges elements (mgsort.h), for its tests and benchmarks.
#pragma once

#include "mgtypes.h"

namespace kx {

// The unit in which QSort exchanges elements of a given size: 1, 2 or 4
// bytes (whole words where the size allows).
int32 QSortExchangeUnit(int32 size);

}  // namespace kx
