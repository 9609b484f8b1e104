// Threads of the platform: start, wait for the end, close, priorities, and a
// message queue per thread with a wait that also wakes when a message is
// posted to the caller's queue.
#pragma once

#include <cstdint>

#include "clock.h"  // sleeps and processor times
#include "sync.h"

namespace kxplat {

using ThreadProc = void (*)(void *arg);

// A handle on a thread. Closing the handle never stops the thread: a thread
// ends only by returning from its routine.
struct Thread;

// The calling thread's id: non-zero, unique among the threads of the
// process for as long as the process lives.
std::int32_t CurrentThreadId();

// Starts `proc(arg)` at once on a new thread with a 1 MB stack; null when
// the system refuses.
Thread *ThreadStart(ThreadProc proc, void *arg);
// A new handle on the calling thread.
Thread *ThreadOpenCurrent();
std::int32_t ThreadId(const Thread *t);
bool ThreadEnded(const Thread *t);
// Waits up to `timeoutMs` (negative: forever); true when the thread ended.
bool ThreadWaitEnd(Thread *t, std::int32_t timeoutMs);
// Releases the handle (a thread still running goes on, detached); 0, or the
// system's error number when it reports a failure (the handle is released
// either way).
int ThreadClose(Thread *t);

// Priorities use the system's scale of thread priorities: -15 idle, -2 to 2
// around normal (0), 15 time-critical. Another value is refused (false).
// The priority is recorded and applied where the host lets this process
// change it; a host refusal is not a failure.
bool ThreadSetPriority(Thread *t, std::int32_t priority);
std::int32_t ThreadGetPriority(const Thread *t);

int ProcessorCount();

// One message in a thread's queue.
struct ThreadMessage {
  void *target;
  std::uint32_t message;
  std::uint32_t wParam;
  std::int32_t lParam;
};

// Appends to the queue of a live thread; false when no such thread lives.
bool PostThreadMessageTo(std::int32_t threadId, const ThreadMessage &msg);
// The first message of the caller's queue (taken out with `remove`); false
// when the queue is empty.
bool PeekThreadMessage(ThreadMessage *out, bool remove);

enum class WaitResult { Signalled, Message, TimedOut };
// Waits until `event` is set (taking its signal), a message is waiting in
// the caller's queue, or `timeoutMs` of the platform clock pass (negative:
// forever). A message
// already waiting counts, whether or not the caller has seen it before. A
// null event waits for messages only.
WaitResult WaitForEventOrMessage(Event *event, std::int32_t timeoutMs);

// Test hook: while on, ThreadStart fails.
void ThreadFailStarts(bool on);

}  // namespace kxplat
