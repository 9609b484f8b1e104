// The engine's own view of handle object lists (HObjList, mgsort.h).
#pragma once

#include "mgsort.h"

namespace kx {

// The number of entries of a list (0 for a null, too small or damaged one).
int32 HObjListCount(HObjList list);

}  // namespace kx
