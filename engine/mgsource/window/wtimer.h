// Window timers: one-shot timers that arrive as events, riding on one
// occurrence scheduled for the earliest due timer.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

MgErr WInitTimerList();
void WDisposeTimerOccurrence();
int32 WStartTimer(Wind window, int32 delayMs, int32 id);
int32 WKillTimer(Wind window, int32 id);
void WKillWindowTimers(Wind window);
int32 WCheckTimers();
// The timer list's handle (tests look at it) and the due time the timer
// occurrence is scheduled for (0 and false when none).
UHandle WTimerListHandle();
bool WTimerOccurrenceTime(uInt32 *due);

