// The main loop's wake event and the pump thread. Both belong to the device
// manager, which makes them with its threads and takes them down with them;
// until it exists, this module is that part of it.
#pragma once

#include "mgthread.h"
#include "mgtypes.h"

namespace kx {

// Makes the wake event and starts the pump thread (idle until switched on).
MgErr StartMainLoopWaker();
// Stops the pump thread and destroys the event.
void StopMainLoopWaker();
// Signals the wake event (any thread).
void WakeMainLoop();
MgEvent *MainLoopWakeEvent();
// Wakes the pump thread after the pump-on flag changed.
void PokePump();
// The frame window took the pump's tick; the next may be sent.
void PumpTickTaken();
// Ticks the pump has sent (tests read it).
int32 PumpTicks();

}  // namespace kx
