// User events between engine threads and the user-interface thread: the
// engine's own pending list (until the application's queue takes them) and
// the handler's part for the events run control posts.
#include <deque>
#include <mutex>
#include <vector>

#include "execneighbours.h"
#include "kxrunctl.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "sync.h"

namespace {

struct PendingEvent {
  int32 code;
  std::vector<int32> words;
};

struct UserEventState {
  kxplat::PlainMutex lock;
  std::deque<PendingEvent> pending KX_GUARDED_BY(lock);
};

UserEventState &U() {
  static UserEventState state;
  return state;
}

template <class T>
T *Ptr(int32 word) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(uInt32(word)));
}

void HandleDone(const int32 *words, int32 count) {
  if (count >= 1) ExecDoneEvent(Ptr<DataSpace>(words[0]));
}

}  // namespace

MgErr ExecPostUserEvent(int32 code, const int32 *words, int32 count, Bool32 replace) {
  ExecNeighbours &n = ExecNeighboursOf();
  if (n.postUserEvent && !replace) return n.postUserEvent(code, words, count);
  if (n.postUserEvent) {
    // The application's queue replaces equal events itself for these codes.
    return n.postUserEvent(code, words, count);
  }
  UserEventState &u = U();
  kxplat::PlainLock lk(u.lock);
  PendingEvent e{code, std::vector<int32>(words, words + count)};
  if (replace) {
    for (auto it = u.pending.begin(); it != u.pending.end(); ++it)
      if (it->code == e.code && it->words == e.words) {
        u.pending.erase(it);
        break;
      }
  }
  u.pending.push_back(std::move(e));
  return mgNoErr;
}

int32 ExecPendingUserEvents() {
  kxplat::PlainLock lk(U().lock);
  return int32(U().pending.size());
}

int32 ExecDispatchUserEvents() {
  int32 handled = 0;
  for (;;) {
    PendingEvent e;
    {
      kxplat::PlainLock lk(U().lock);
      if (U().pending.empty()) return handled;
      e = std::move(U().pending.front());
      U().pending.pop_front();
    }
    ExecHandleUserEvent(e.code, e.words.data(), int32(e.words.size()));
    handled++;
  }
}

// WFilterEvents over the pending events of one code.
void ExecFilterUserEvents(int32 code) {
  ExecNeighbours &n = ExecNeighboursOf();
  if (n.filterUserEvents) {
    n.filterUserEvents(code, HandleDone);
    return;
  }
  std::vector<PendingEvent> taken;
  {
    kxplat::PlainLock lk(U().lock);
    for (auto it = U().pending.begin(); it != U().pending.end();) {
      if (it->code == code) {
        taken.push_back(std::move(*it));
        it = U().pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PendingEvent &e : taken) ExecHandleUserEvent(e.code, e.words.data(), int32(e.words.size()));
}

// Drops the pending events of the engine's own list that the predicate
// names (a data space or a VI being disposed); the number dropped.
int32 ExecDropUserEvents(Bool32 (*drop)(int32 code, const int32 *words, int32 count, intptr_t arg), intptr_t arg) {
  kxplat::PlainLock lk(U().lock);
  int32 dropped = 0;
  for (auto it = U().pending.begin(); it != U().pending.end();) {
    if (drop(it->code, it->words.data(), int32(it->words.size()), arg)) {
      it = U().pending.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  return dropped;
}
