// The record behind an MgMutex, for the engine's own hot paths: a subVI's
// entry and exit take a record's lock on every call, and the thread
// manager's exported ThMutexAcquire and ThMutexRelease are calls out of
// line that only check the tag and pass on to the platform lock. The
// inline forms here do the same in the caller; a record with a wrong tag
// still goes to the exported call, which reports it.
#pragma once

#include <cstring>
#include <new>

#include "mgthread.h"
#include "sync.h"
#include "threadsafety.h"

// The lock lives inside the zero-filled record, in the room a system
// critical section takes.
struct MgMutex {
  uInt32 tag;
  alignas(4) unsigned char lock[24];
  char name[256];
};
static_assert(sizeof(MgMutex) == 284, "MgMutex is 284 bytes");
static_assert(sizeof(kxplat::Mutex) <= 24 && alignof(kxplat::Mutex) <= 4, "the platform lock fits the record");

namespace kx {

// "Mutx", its characters in memory in reading order.
constexpr uInt32 kMutexRecTag = uInt32('M') | uInt32('u') << 8 | uInt32('t') << 16 | uInt32('x') << 24;

inline kxplat::Mutex *MutexOf(MgMutex *m) { return std::launder(reinterpret_cast<kxplat::Mutex *>(m->lock)); }

inline bool MutexRecOk(const MgMutex *m) {
  uInt32 have;
  std::memcpy(&have, m, sizeof have);
  return have == kMutexRecTag;
}

// ThMutexAcquire and ThMutexRelease in line; a null record is no lock.
inline void AcquireMutexRec(MgMutex *m) KX_NO_THREAD_SAFETY_ANALYSIS {
  if (!m) return;
  if (MutexRecOk(m))
    MutexOf(m)->Lock();
  else
    ThMutexAcquire(m);
}
inline void ReleaseMutexRec(MgMutex *m) KX_NO_THREAD_SAFETY_ANALYSIS {
  if (!m) return;
  if (MutexRecOk(m))
    MutexOf(m)->Unlock();
  else
    ThMutexRelease(m);
}

}  // namespace kx
