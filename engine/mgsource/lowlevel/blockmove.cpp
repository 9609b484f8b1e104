// Block move, block clear and test-and-set.
//
// The C library's memmove and memset already do what the engine needs: an
// overlapping move runs backwards when the destination lies above the source,
// and the bulk of a block moves in whole words.

#include <cstring>

#include "mgdebug.h"
#include "mglowlevel.h"

extern "C" {

void MoveBlock(const void *source, void *destination, int32 count) {
  if (count <= 0 || source == destination) return;
  if (!source || !destination) {
    DBAssert(__FILE__, __LINE__, "MoveBlock with a null address");
    return;
  }
  std::memmove(destination, source, (size_t)count);
}

void ClearMem(void *address, int32 count) {
  if (count <= 0) return;
  if (!address) {
    DBAssert(__FILE__, __LINE__, "ClearMem of a null address");
    return;
  }
  std::memset(address, 0, (size_t)count);
}

int32 TestAndSet(int32 *address) {
  if (!address) {
    // Answer "already set": a caller spinning for the flag must not believe
    // it got one that does not exist.
    DBAssert(__FILE__, __LINE__, "TestAndSet of a null address");
    return 1;
  }
  // A locked bit-test-and-set on this processor.
  return __atomic_fetch_or(address, 1, __ATOMIC_ACQ_REL) & 1;
}

int32 TestAndSetBit0(int32 *address) { return TestAndSet(address); }

}  // extern "C"
