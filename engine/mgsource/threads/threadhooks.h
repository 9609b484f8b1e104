// Test hooks of the thread manager.
#pragma once

#include "mgtypes.h"

namespace kx {

// How long closing a thread waits for it to end (10,000 ms normally), so
// that a test can see a thread left running without waiting ten seconds.
void SetThreadEndWaitMs(int32 ms);

}  // namespace kx
