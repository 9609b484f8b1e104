// User events posted to the user-interface thread and the queue filters
// that drop those of a disposed VI or data space.
#include "kxuserevents.h"

#include <cstdint>

#include "mgdebug.h"
#include "mgerrors.h"

// Packs a posted event into a zeroed WEvent, with word n of the event in data[n - 2], so the
// sub-kind lies in data[0] and w3 in data[1]. The two filters read the same slots back: the
// sub-kind tells them which word names the VI or data space, and a non-zero answer drops the
// event.
MgErr PostUserEvent(int32 window, int32 subKind, int32 w3, int32 w4, int32 w5, int32 w6, int32 w7, int32 coalesce,
                    int32 levelKind) {
  WEvent e{};
  e.kind = weUserEventNeg;
  e.window = reinterpret_cast<Wind>(static_cast<std::intptr_t>(window));
  e.data[0] = subKind;
  e.data[1] = w3;
  e.data[2] = w4;
  e.data[3] = w5;
  e.data[4] = w6;
  e.data[5] = w7;
  return WPostEvent(&e, coalesce, levelKind);
}

int32 FilterInstrHandleEvents(int32, WEvent *event, int32 vi) {
  if (!event || (event->kind != weUserEvent && event->kind != weUserEventNeg)) return 0;
  const int32 sub = event->data[0];
  switch (sub) {
    case 1: case 2: case 9: case 10: case 13: case 14: case 21: case 25: case 27:
      return event->data[1] == vi;
    case 8: case 12:
      if (event->data[2] != vi) return 0;
      DBPrintf("FilterInstrHandleEvents: Got rid of user event %d", static_cast<int>(sub));
      return 1;
  }
  return 0;
}

int32 FilterDSHeaderEvents(int32, WEvent *event, int32 dataSpace) {
  if (!event || !dataSpace || (event->kind != weUserEvent && event->kind != weUserEventNeg)) return 0;
  const int32 sub = event->data[0];
  const auto handle = reinterpret_cast<UHandle>(static_cast<std::intptr_t>(dataSpace));
  // Some sub-kinds carry the data space's handle and others the pointer it holds, so both are
  // compared. The handle is dereferenced here, so it must still be alive when the filter runs.
  const int32 content = static_cast<int32>(reinterpret_cast<std::intptr_t>(*handle));
  bool hit = false;
  switch (sub) {
    case 1: case 2: hit = event->data[3] == content; break;
    case 7: case 11: case 12: hit = event->data[1] == content; break;
    case 10: hit = event->data[2] == content || event->data[3] == content; break;
    case 6: case 8: hit = event->data[1] == dataSpace; break;
  }
  if (hit && sub != 12) DBPrintf("FilterDSHeaderEvents: Got rid of user event %d", static_cast<int>(sub));
  return hit;
}
