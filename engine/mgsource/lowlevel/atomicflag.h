// The releasing half of the test-and-set flag (TestAndSet, mglowlevel.h).
#pragma once

#include "mgtypes.h"

namespace kx {
// Clears a test-and-set word (the releasing store that pairs with
// TestAndSet; other threads may be testing the word at the same time).
inline void ClearTestAndSet(int32 *address) { __atomic_store_n(address, 0, __ATOMIC_RELEASE); }
}  // namespace kx
