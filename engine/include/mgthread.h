/* Threads, mutexes and events: the engine's thin layer over the system's
   threads and locks. Every record carries a four-character tag that each
   call checks first; a wrong tag is a consistency failure and the call then
   leaves the record alone. */
#ifndef MGTHREAD_H
#define MGTHREAD_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One thread that the engine started (or the main thread), 12 bytes:
   tag 'Thrd', the system thread handle, the thread id. */
typedef struct ThreadRec {
  uInt32 tag;
  void *handle;
  int32 id;
} ThreadRec;

/* Recursive lock, tag 'Mutx' (284 bytes). */
typedef struct MgMutex MgMutex;
/* Signal that one waiter consumes, tag 'Evnt' (272 bytes). */
typedef struct MgEvent MgEvent;
/* Deadline that a timer thread sleeps on, tag 'Evnt' (272 bytes). */
typedef struct MgDeadlineEvent MgDeadlineEvent;

typedef void (*ThThreadProc)(void *arg);

/* The thread support constants handed to the execution engine. */
typedef struct {
  int32 levelsBelowNormal; /* 1 */
  int32 levelsAboveNormal; /* 3 */
  int32 extra;             /* 1 */
} ThThreadInfo;

/* Priority classes: the table maps each to a system priority. */
enum { thpri_bgrnd = 0, thpri_normal, thpri_high, thpri_vhigh, thpri_tcrit, kThNumPriorities };
enum { kThMaxThreads = 128 };

/* Start of the thread manager: the thread table with the main thread in
   slot 0, the priority table and the "gCreateThread" mutex. */
MgErr InitThreads(void);

MgErr ThThreadCreate(ThreadRec **thread, ThThreadProc proc, void *arg);
/* Takes the thread out of the table and closes it. A thread that has not
   ended within 10 s is never killed (it may hold a manager's lock): it is
   reported and keeps its record and slot. */
void ThThreadDestroy(ThreadRec *thread);
MgErr ThSetPriority(ThreadRec *thread, int32 priorityClass);
ThreadRec *ThCurrentThread(void);
int32 ThThreadIndex(ThreadRec *thread);
MgErr ThGetThreadInfo(ThThreadInfo *info);
int32 ThProcessorCount(void);
/* The calling thread's processor time in 100-ns units: hiLo[0] the high
   word, hiLo[1] the low word. */
MgErr ThGetThreadTimes(uInt32 hiLo[2]);

MgErr ThMutexCreate(MgMutex **mutex, ConstCStr name);
MgErr ThMutexDestroy(MgMutex *mutex);
void ThMutexAcquire(MgMutex *mutex);
void ThMutexRelease(MgMutex *mutex);

MgErr ThEventCreate(MgEvent **event, ConstCStr name, Bool32 initiallySignalled);
MgErr ThEventDestroy(MgEvent *event);
MgErr ThEventSignal(MgEvent *event);
MgErr ThEventWait(MgEvent *event);
/* Waits until the event is signalled, the time-out (ms, -1 none) passes or
   a message is waiting in the calling thread's queue. A null event waits
   for a message or the time-out only. */
MgErr ThEventWaitMsg(MgEvent *event, int32 timeoutMs);

/* Deadlines are millisecond-clock times; 0 means no deadline. */
MgErr ThDeadlineEventCreate(MgDeadlineEvent **event, Bool32 initiallySignalled);
MgErr ThDeadlineEventDestroy(MgDeadlineEvent *event);
MgErr ThDeadlineEventSet(MgDeadlineEvent *event, uInt32 deadline);
MgErr ThDeadlineEventWait(MgDeadlineEvent *event);

/* The same operations under the names the execution engine calls them by. */
void ThThreadDispose(ThreadRec *thread);
MgErr ThPriorityLevels(ThThreadInfo *info);
int32 ThNumProcessors(void);

void WSleep(int32 ms);
/* 0 at once when the deadline is not later than now; otherwise sleeps the
   difference and returns the clock after the sleep. */
uInt32 ThSleepUntil(uInt32 deadline, uInt32 now);

/* The five priority keys ("thpri_bgrnd" ... "thpri_tcrit") are read as
   integers through a reader that the configuration file installs; without
   one, or for a key it does not know (result 0), the defaults -15, 0, 1, 2,
   15 hold. InitThreads loads the table with the installed reader;
   ThLoadPriorities loads (and sorts) it at once with the given one. */
typedef Bool32 (*ThPriorityKeyReader)(ConstCStr key, int32 *value);
void ThSetPriorityKeyReader(ThPriorityKeyReader reader);
void ThLoadPriorities(ThPriorityKeyReader reader);
/* The system priority of a class, or 0 for a class outside 0..4. */
int32 ThPriorityOfClass(int32 priorityClass);

#ifdef __cplusplus
}
static_assert(sizeof(ThreadRec) == 12, "ThreadRec is 12 bytes");
#endif

#endif
