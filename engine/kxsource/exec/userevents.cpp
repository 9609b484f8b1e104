// User events between engine threads and the user-interface thread: run
// control posts them to the application window's queue (kind -1000, window
// -2), where the application event handler, or a filter of the queue, hands
// them back to the engine.
#include <cstdint>
#include <vector>

#include "kxbreakpts.h"
#include "kxfpexec.h"
#include "kxkernel.h"
#include "kxrunctl.h"
#include "kxuserevents.h"
#include "mgerrors.h"
#include "wevent.h"

namespace {

// Whether a queued event is one of the engine's: a user event of the
// application window (which the queue keeps resolved) of a sub-kind the
// engine serves.
bool IsEngineEvent(const WEvent *e) {
  return e && e->kind == weUserEventNeg && e->window == gAppWind && ExecServesUserEvent(e->data[0]);
}

// What a filter of the queue looks for: the engine's events of one sub-kind
// (any when negative), taken out of the queue or only counted.
struct Take {
  int32 code;
  bool remove;
  std::vector<WEvent> found;
};

int32 TakeEngineEvent(int32, WEvent *event, int32 takeWord) {
  auto *take = reinterpret_cast<Take *>(static_cast<std::uintptr_t>(uInt32(takeWord)));
  if (!IsEngineEvent(event) || (take->code >= 0 && event->data[0] != take->code)) return 0;
  take->found.push_back(*event);
  return take->remove ? 1 : 0;
}

// The events are taken out of the queue first and handled afterwards: a
// handler may post again, which the queue does not allow while it is being
// filtered.
std::vector<WEvent> Filter(int32 code, bool remove) {
  Take take{code, remove, {}};
  WFilterEvents(0, TakeEngineEvent, int32(reinterpret_cast<std::uintptr_t>(&take)));
  return std::move(take.found);
}

void HandleAll(const std::vector<WEvent> &events) {
  for (const WEvent &e : events) ExecHandleUserEvent(e.data[0], &e.data[1], kExecUserEventWords);
}

}  // namespace

Bool32 ExecServesUserEvent(int32 code) {
  switch (code) {
    case kExecUEOpenFP:
    case kExecUECloseFP:
    case kExecUEDone:
    case kExecUESuspend:
    case kExecUEReset:
    case kExecUERunState:
    case kExecUESubVICall:
    case kExecUESubVIFinish:
    case kExecUEUpdateQueue:
    case kExecUEBreakpoint:
    case kExecUEHilite:
      return 1;
    default:
      return 0;
  }
}

MgErr ExecPostUserEvent(int32 code, const int32 *words, int32 count, Bool32 replace) {
  int32 w[kExecUserEventWords] = {};
  for (int32 i = 0; i < count && i < kExecUserEventWords; i++) w[i] = words[i];
  return PostUserEvent(-2, code, w[0], w[1], w[2], w[3], w[4], replace ? 1 : 0, 0);
}

int32 ExecPendingUserEvents() { return int32(Filter(-1, false).size()); }

int32 ExecDispatchUserEvents() {
  int32 handled = 0;
  for (;;) {
    const std::vector<WEvent> events = Filter(-1, true);
    if (events.empty()) return handled;
    HandleAll(events);
    handled += int32(events.size());
  }
}

void ExecFilterUserEvents(int32 code) { HandleAll(Filter(code, true)); }
