// Inside view of the occurrence manager, for its tests and benchmarks.
#pragma once

#include "mgoccur.h"

namespace kx {

// An entry of the interrupt-safe table moves free -> writing -> ready ->
// (taken by a drain) writing -> free. A poster owns an entry while it writes
// the occurrence into it; a drain takes only ready entries, so it never
// reads an entry whose occurrence is not stored yet.
enum OccISState : int32 { kOccISFree = 0, kOccISWriting = 1, kOccISReady = 2 };

struct OccISEntry {
  int32 state;     // OccISState, changed only atomically
  Occurrence occ;  // written by the entry's owner, read atomically
};

// One 8200-byte zero-filled block: a 16-byte header whose second word is
// the device manager's, then the entries.
struct OccISTable {
  int32 header[4];
  OccISEntry entries[kOccISTableEntries];
};
static_assert(sizeof(OccISEntry) == 8, "an interrupt-safe entry is two words");
static_assert(sizeof(OccISTable) == 8200, "the interrupt-safe table is 8200 bytes");

// The table, or null while the occurrences are stopped.
OccISTable *OccInterruptTable();

// The two halves of an interrupt-safe post, which InterruptSafeOccur makes
// back to back: the first claims a free entry (0 with its index), or finds
// the occurrence already waiting (0 with index -1), or answers 70; the
// second stores the occurrence in the claimed entry, publishes it and wakes
// the main loop. Tests stop a post between them.
MgErr OccISBeginPost(Occurrence occ, int32 *index);
void OccISEndPost(int32 index, Occurrence occ);

// The number of ready entries that the drain has not taken yet.
int32 OccISReadyCount();

// The fire count of an occurrence (2 = never fired); -1 when it is not one.
int32 OccFireCount(Occurrence occ);

// Waits until the timer thread has handled everything that is due at the
// clock's present time and sleeps until its next deadline: after it, a
// timed occurrence or time-out that is not queued has not come due. Tests
// move the platform's fake clock and call this instead of sleeping.
void OccWaitTimerIdle();

// How many times the timer thread was started since InitOccurrences: 0
// until a time-out or a timed occurrence is first scheduled, 1 after.
int32 OccTimerThreadStarts();

// Called by a stop just after it told the timer thread to end, and by the
// timer thread as it leaves, between clearing its running word and
// signalling its end, so that a test can widen those moments.
void OccSetTimerStopHooks(void (*stopping)(), void (*leaving)());

}  // namespace kx
