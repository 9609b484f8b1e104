// The main loop's wake event and the pump thread. Both belong to the device
// manager, which makes them with its threads and takes them down with them;
// until it exists, this module is that part of it.
#pragma once

#include "mgthread.h"
#include "mgtypes.h"

namespace kx {

// Makes the wake events; the pump thread starts when the pump is first
// switched on (PokePump).
MgErr StartMainLoopWaker();
// Stops the pump thread (when it was started) and destroys the events.
void StopMainLoopWaker();
// Signals the wake event (any thread).
void WakeMainLoop();
MgEvent *MainLoopWakeEvent();
// Wakes the pump thread after the pump-on flag changed, starting it the
// first time. User-interface thread only.
void PokePump();
// The frame window took the pump's tick; the next may be sent.
void PumpTickTaken();
// Ticks the pump has sent (tests read it).
int32 PumpTicks();

}  // namespace kx
