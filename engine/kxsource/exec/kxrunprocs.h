// The engine's own procedures of a data space: the slot installer that a
// code segment's code-pointer procedures call (run-time routine 1697), the
// start, retry, resume and reset procedures that enter generated run code
// through the C-routine slot and the trampoline, the error-stop routes, and
// the question whether the calling thread runs VI code now.
#pragma once

#include "kxdataspace.h"
#include "mgtypes.h"

// Fills the engine's slots of a data space after its code-pointer
// procedure stored the generated ones: ownCode != 0 (the VI's own code)
// sets only the go, error-stop and C-routine slots; 0 (a proxy data space
// that runs another's code) every slot but init and the two code-pointer
// procedures. Answers the data space.
extern "C" DataSpace *VINormalInitCProcsHelper(DataSpace *ds, int32 ownCode);

// Entered as generated code is (EBP the data space, EAX the element, or the
// two as cdecl arguments): calls the data space's C-routine slot with
// (data space, element) and answers what it answers.
// Its address is what the slots and elements hold; it is never called as a
// C function.
extern "C" void RunProcTrampoline();

// The C-state words of the go and top elements.
enum : int16 { kCStateEnter = 0, kCStateRunning = 4 };

// 1 when the calling thread runs VI code now: an execution system's
// thread, or the user-interface thread inside a background slice.
int32 ExecIsRunningVI();
// The user-interface thread's background slice begins (1) or ends (0).
void ExecSetInBackgroundSlice(int32 inside);

// Run-time routine 1512: the profiler's accumulation around a clump's end
// or a wait. `stop` (else `start`) is a queue element's profiling block
// (the element + 64); the profiler's stop (start) is told of its element.
// A null block does nothing.
extern "C" void ProfileStopStartAccum(uInt8 *stop, uInt8 *start);
