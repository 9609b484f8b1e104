/* Occurrences: the engine's notification objects.

   An occurrence can be fired (Occur) from any thread. A handler binds a
   callback and its argument to an occurrence and is armed for one firing at
   a time. A fired handler never runs in the firing thread: it is queued to
   the delivery context of the thread that armed it and runs when that thread
   next calls ChkOccurrences. A timer thread serves handler time-outs and
   occurrences scheduled for a time, and InterruptSafeOccur fires an
   occurrence from code that may not take locks, through a lock-free table
   that the next ChkOccurrences drains.

   Occurrences and handlers are cookies of two jars; a cookie that is no
   longer valid is refused with the jar's error (1). Time values are
   millisecond-clock times; 0 stands for "none" and is never stored. */
#ifndef MGOCCUR_H
#define MGOCCUR_H

#include "mgcookie.h"
#include "mgthread.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MagicCookie Occurrence;
typedef MagicCookie OccurrenceHandler;

/* A handler's callback; it gets the handler's argument and its result is
   ignored. */
typedef int32 (*OccHdlrProc)(int32 arg);

/* Delivery contexts: one per thread slot. */
enum { kOccNumContexts = 128 };
/* Entries of the interrupt-safe table. */
enum { kOccISTableEntries = 1023 };

/* Start and stop: the "OccMutex", "TimerOccMutex" and "gTimedHdlrMutex"
   mutexes, the two jars, the interrupt-safe table and the timer thread. The
   timer thread is started by the first time-out or timed occurrence
   scheduled, not at the start. */
MgErr InitOccurrences(void);
void ExitOccurrences(void);

/* A new occurrence that has never fired; 0 when the jar is full or memory
   is short. */
Occurrence AllocOccur(void);
/* Fires the occurrence as timed out (each armed handler is queued with its
   timed-out flag), unbinds every handler and retires the cookie. */
MgErr DeallocOccur(Occurrence occ);
/* A new unarmed handler, bound when an occurrence is given; 0 on failure. */
OccurrenceHandler AllocOccurHdlr(Occurrence occ, OccHdlrProc proc, int32 arg);
/* Takes the handler out of the time-out list and binds it to the
   occurrence (0 unbinds); its delivery context goes back to 0. */
MgErr BindOccurHdlr(OccurrenceHandler hdlr, Occurrence occ, OccHdlrProc proc, int32 arg);
MgErr DeallocOccurHdlr(OccurrenceHandler hdlr);

/* Queues every armed handler of the occurrence to its context; 2 when a
   queue entry cannot be had (that handler stays armed, the others are
   queued). */
MgErr Occur(Occurrence occ);
/* Arms the handler for one firing on the calling thread's context. When the
   occurrence fired since the handler last saw it, the callback runs at once
   in the calling thread (result 0); with ignorePrevious those firings do not
   count. When its occurrence no longer exists the callback runs at once and
   the result is 69. */
MgErr OnOccurrence(OccurrenceHandler hdlr, Bool32 ignorePrevious);
/* As OnOccurrence, clearing the timed-out flag first; with a time-out of 0
   or more the handler is queued as timed out when it has not fired by then.
   2 when the time-out cannot be recorded, there being no memory or no
   timer thread (the handler stays armed, without a time-out). */
MgErr OnOccurrenceWithTimeout(OccurrenceHandler hdlr, Bool32 ignorePrevious, int32 timeoutMs);
MgErr CancelOnOccur(OccurrenceHandler hdlr);
/* Queues this one handler as timed out when it is armed and bound. */
MgErr FireOccurHdlr(OccurrenceHandler hdlr);
/* 1 when the handler's last firing came from a time-out or from its
   occurrence being deallocated. */
int32 HandlerTimedOut(OccurrenceHandler hdlr);
/* Runs the handlers queued to the calling thread's context, the most
   recently queued first, after draining the interrupt-safe table. */
MgErr ChkOccurrences(void);

/* Schedules (or moves) the occurrence to fire at a millisecond-clock time;
   2, and nothing scheduled, when the timer thread cannot start. */
MgErr OccurAtTime(Occurrence occ, uInt32 time);
MgErr CancelOccurAtTime(Occurrence occ);

/* Fires the occurrence from code that may not block: a lock-free post that
   the next ChkOccurrences (on any thread) turns into an Occur. A post of an
   occurrence that is already waiting in the table is merged with it. 70
   when the table is full. */
MgErr InterruptSafeOccur(Occurrence occ);
/* Fires the occurrence when it is still one. */
MgErr OccFireIfValid(Occurrence occ);

/* The slot's context becomes the other slot's context. */
MgErr OccAliasContext(int32 slot, int32 otherSlot);
/* The event signalled whenever a handler is queued to the slot's context. */
MgErr OccSetContextEvent(int32 slot, MgEvent *event);
/* Non-zero when the context has queued handlers or the interrupt-safe table
   holds a post. */
int32 OccPending(int32 context);

/* Wakes the main loop after an interrupt-safe post. The window platform
   installs its own; the default posts a null message (target null, message
   0) to the queue of the thread that started the occurrences, at most one
   until the next drain. A null procedure restores the default. */
typedef void (*OccWakeProc)(void);
void OccSetMainLoopWakeProc(OccWakeProc proc);

/* The 16-byte header of the interrupt-safe table (null while there is
   none). Its second word belongs to the device manager; a post that lands in
   one of the table's last ten entries clears it. */
extern int32 *gISOccurTableHeader;

/* The boolean setting "HardWaitTimeCritical" (default false), read from the
   configuration file when the occurrences start and kept for the execution
   engine and the device manager. */
Bool32 OccHardWaitTimeCritical(void);

#ifdef __cplusplus
}
#endif

#endif
