// Window timers. The list is one AZ handle: an int32 count, then 12-byte
// entries {window, due time, id} sorted by due time, latest first, so that
// the due ones sit at the end. One occurrence, scheduled for the earliest
// entry, wakes the user-interface thread, whose handler posts the due
// timers' events.
//
// Due times are on the wrapping millisecond clock: two of them are compared
// by their signed difference, never directly, so that the order holds when
// the tick count wraps.
#include <cstring>

#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "windrec.h"
#include "wtimer.h"

namespace {

struct TimerEntry {
  Wind window;
  int32 due;
  int32 id;
};
static_assert(sizeof(TimerEntry) == 12, "a timer entry is 12 bytes");
constexpr int32 kTimerListStart = 52;

struct TimerState {
  UHandle list = nullptr;
  Occurrence occ = 0;
  OccurrenceHandler handler = 0;
  bool scheduled = false;
  uInt32 scheduledFor = 0;
};
TimerState g;

bool Later(int32 a, int32 b) { return static_cast<int32>(static_cast<uInt32>(a) - static_cast<uInt32>(b)) > 0; }

int32 Count() {
  int32 n;
  std::memcpy(&n, *g.list, 4);
  return n;
}
void SetCount(int32 n) { std::memcpy(*g.list, &n, 4); }
TimerEntry At(int32 i) {
  TimerEntry e;
  std::memcpy(&e, *g.list + 4 + i * 12, 12);
  return e;
}
void Put(int32 i, const TimerEntry &e) { std::memcpy(*g.list + 4 + i * 12, &e, 12); }
void RemoveAt(int32 i) {
  const int32 n = Count();
  std::memmove(*g.list + 4 + i * 12, *g.list + 4 + (i + 1) * 12, std::size_t(n - i - 1) * 12);
  SetCount(n - 1);
}

int32 FireTimers(int32) {
  WCheckTimers();
  return 0;
}

// The handler is armed again and the occurrence set for the earliest timer.
void Schedule() {
  if (!g.occ) return;
  OnOccurrence(g.handler, true);
  if (g.list && Count() > 0) {
    const uInt32 due = static_cast<uInt32>(At(Count() - 1).due);
    OccurAtTime(g.occ, due);
    g.scheduled = true;
    g.scheduledFor = due;
  } else {
    CancelOccurAtTime(g.occ);
    g.scheduled = false;
    g.scheduledFor = 0;
  }
}

}  // namespace

MgErr WInitTimerList() {
  if (g.list) return mgNoErr;
  g.list = AZNewHClr(kTimerListStart);
  return g.list ? mgNoErr : mFullErr;
}

void WDisposeTimerOccurrence() {
  if (g.handler) DeallocOccurHdlr(g.handler);
  if (g.occ) DeallocOccur(g.occ);
  if (g.list) AZDisposeHandle(g.list);
  g = TimerState{};
}

UHandle WTimerListHandle() { return g.list; }

bool WTimerOccurrenceTime(uInt32 *due) {
  if (due) *due = g.scheduledFor;
  return g.scheduled;
}

int32 WStartTimer(Wind window, int32 delayMs, int32 id) {
  Wind w = WResolve(window);
  if (!g.list && WInitTimerList() != mgNoErr) return mFullErr;
  const int32 n = Count();
  for (int32 i = 0; i < n; ++i)
    if (At(i).window == w && At(i).id == id) return 0;
  // Room for four more whenever the count reaches a multiple of four. A list
  // that cannot grow gets no timer, and the caller hears so.
  if (n % 4 == 0) {
    if (const MgErr err = AZSetHandleSize(g.list, 12 * n + kTimerListStart)) {
      DBMgErr(__FILE__, __LINE__, err, "WStartTimer: the timer list cannot grow");
      return mFullErr;
    }
  }
  if (!g.occ) {
    g.occ = AllocOccur();
    g.handler = g.occ ? AllocOccurHdlr(g.occ, FireTimers, 0) : 0;
  }
  const TimerEntry fresh{w, static_cast<int32>(MilliSecs() + static_cast<uInt32>(delayMs)), id};
  // After the last entry that falls due later: timers due together fire in
  // the order they were started.
  int32 at = n;
  while (at > 0 && !Later(At(at - 1).due, fresh.due)) --at;
  std::memmove(*g.list + 4 + (at + 1) * 12, *g.list + 4 + at * 12, std::size_t(n - at) * 12);
  Put(at, fresh);
  SetCount(n + 1);
  Schedule();
  return 1;
}

int32 WKillTimer(Wind window, int32 id) {
  if (!g.list) return 0;
  Wind w = WResolve(window);
  for (int32 i = 0; i < Count(); ++i) {
    if (At(i).window == w && At(i).id == id) {
      RemoveAt(i);
      Schedule();
      return 1;
    }
  }
  return 0;
}

void WKillWindowTimers(Wind window) {
  if (!g.list) return;
  bool any = false;
  for (int32 i = Count() - 1; i >= 0; --i)
    if (At(i).window == window) RemoveAt(i), any = true;
  if (any) Schedule();
}

int32 WCheckTimers() {
  if (!g.list) return 0;
  const int32 now = static_cast<int32>(MilliSecs());
  int32 fired = 0;
  while (Count() > 0) {
    const TimerEntry e = At(Count() - 1);
    if (Later(e.due, now)) break;
    SetCount(Count() - 1);
    WEvent ev{};
    ev.kind = weTimer;
    ev.window = e.window;
    ev.data[0] = e.id;
    WPostEvent(&ev, 0, 0);
    ++fired;
  }
  Schedule();
  return fired;
}
