// A heap image read by a fuzz target stands for a heap as a VI file holds
// it: the root's run-time words (the VI, the focus path and the other
// handles of a loaded VI) are the loader's to set, never the file's.
#pragma once

#include <initializer_list>

#include "kxobjparts.h"
#include "mgobjheap.h"

inline void ClearRootRunTimeWords(OHeap h) {
  const int32 root = OHeapRoot(h);
  if (root <= 0 || !kx::ObjBodyFits(h, root, 132)) return;
  for (int32 b : {4, 16, 20, 24, 32, 40, 80, 92, 96, 100, 104, 112, 128}) kx::OHeapWord(h, root + b) = 0;
}
