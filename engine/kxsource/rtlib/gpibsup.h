// What the GPIB routines share among themselves: the outcome of a run of
// driver calls and the per-thread status.
#pragma once

#include "gpibdrv.h"
#include "kxgpib.h"

namespace gpib {

// The calling thread's driver error and count. Without a driver the
// per-thread functions answer a marker; the binding's copies then hold
// what the failed load left (error 0).
int32 ThreadErr();
int32 ThreadCnt();

// The status of an operation as its driver calls add up: the error is the
// driver's error of the first call that reported one, so that a later
// call (an acknowledging wait) cannot hide it.
struct Outcome {
  int32 status = 0;
  int32 error = 0;
  void Set(int32 s) {
    status = 0;
    error = 0;
    Or(s);
  }
  void Or(int32 s) {
    if ((s & kGpibErr) && !(status & kGpibErr)) error = ThreadErr();
    status |= s;
  }
  // No descriptor: the error bit with error 0 and no call made.
  void NoDescriptor() {
    status = kGpibErr;
    error = 0;
  }
  void Fail(int32 engineError) {
    status = kGpibErr;
    error = engineError;
  }
};

// Writes the outcome into the state (error, status) and the status handle;
// the result of the handle's resize.
MgErr Finish(const Outcome &o, UHandle statusBooleans, GPIBNodeState *state);

// The tick a pending operation of `timeoutMs` ends at: 0 for none (a
// time-out of 0), never 0 otherwise.
uInt32 DeadlineAfter(uInt32 timeoutMs);
bool DeadlinePassed(uInt32 deadline);

// The board or device descriptor an address names (-1: the board).
int32 Descriptor(int32 board, int16 address, uInt32 timeoutMs, int32 eot, int32 eos, GPIBUnitRec *unit);

// The driver refused an asynchronous transfer on the unit's board: it is
// synchronous from now on, for the rest of the process.
void RefuseAsync(GPIBUnitRec *unit);

// An int16 array handle's element count and elements.
inline int32 ArrayCount(UHandle h) { return h && *h ? *reinterpret_cast<int32 *>(*h) : 0; }
inline int16 *ArrayElements(UHandle h) { return reinterpret_cast<int16 *>(*h + sizeof(int32)); }
// Sizes a one-dimensional array handle of `elementSize` bytes for `count`
// elements, new elements cleared.
MgErr ResizeArray(UHandle h, int32 count, int32 elementSize);

}  // namespace gpib
