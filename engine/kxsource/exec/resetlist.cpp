// The reset list.
#include <mutex>

#include "kxresetlist.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgsort.h"
#include "sync.h"

namespace {

// Holds the data spaces being reset and tells when the last of them has come to rest. Data spaces
// are added at the back or front and taken out, with every access under one lock;
// ExecResetListSettled is polled, and each poll puts waiting elements back on a run queue and
// drops the data spaces with no element left to reset. ExecInitResetList must have made the list
// before an add can succeed.
struct ResetListState {
  kxplat::PlainMutex lock;  // engine threads add from compiled reset code
  HObjList list KX_GUARDED_BY(lock) = nullptr;
};

ResetListState &R() {
  static ResetListState state;
  return state;
}

const uInt8 kNoName[1] = {0};
const uInt8 *VIName(DataSpace *ds) {
  return ds && ds->vi && *ds->vi ? reinterpret_cast<InstrRec *>(*ds->vi)->name : kNoName;
}

void Requeue(QElement *qe) {
  if (qe->ec && qe->ec->prEQ)
    PrEQEnqueue(qe->ec->prEQ, qe);
  else
    EnQRunQ(qe);
}

}  // namespace

MgErr ExecInitResetList(int32 room) {
  ResetListState &r = R();
  kxplat::PlainLock lk(r.lock);
  if (r.list) return mgNoErr;
  r.list = reinterpret_cast<HObjList>(AZNewHClr(int32(sizeof(int32) + sizeof(void *) * size_t(room))));
  return r.list ? mgNoErr : mFullErr;
}

void ExecDisposeResetList() {
  ResetListState &r = R();
  kxplat::PlainLock lk(r.lock);
  if (r.list) AZDisposeHandle(reinterpret_cast<UHandle>(r.list));
  r.list = nullptr;
}

MgErr ResetDSAdd(DataSpace *ds) {
  ResetListState &r = R();
  kxplat::PlainLock lk(r.lock);
  if (!r.list) return mgArgErr;
  // A data space already listed keeps its place, so none is entered twice.
  if (HObjListSearch(r.list, ds) >= 0) return mgNoErr;
  return HObjListInsert(r.list, 0x7FFFFFFF, ds);
}

MgErr ResetDSAddFront(DataSpace *ds) {
  ResetListState &r = R();
  kxplat::PlainLock lk(r.lock);
  if (!r.list) return mgArgErr;
  HObjListSearchDelete(r.list, ds);
  return HObjListInsert(r.list, 0, ds);
}

void ResetDSRemove(DataSpace *ds) {
  ResetListState &r = R();
  kxplat::PlainLock lk(r.lock);
  if (r.list && HObjListSearchDelete(r.list, ds))
    DBPrintf("ResetDSRemove: removing dsh 0x%lx from \"%p\"",
             static_cast<unsigned long>(uintptr_t(ds ? ds->dsHandle : nullptr)), VIName(ds));
}

int32 ExecResetListCount() {
  ResetListState &r = R();
  kxplat::PlainLock lk(r.lock);
  return r.list ? (*r.list)->count : 0;
}

Bool32 ExecResetListSettled() {
  ResetListState &r = R();
  kxplat::PlainLock lk(r.lock);
  if (!r.list) return 1;
  for (int32 i = 0; i < (*r.list)->count;) {
    auto *ds = static_cast<DataSpace *>((*r.list)->entries[i]);
    bool resetting = false;
    // The elements of a top-level run hang from the go element, those of a
    // subVI call from the entry record's top element.
    for (QElement *first : {&ds->goElement, &ds->entry.topElement}) {
      for (QElement *qe = first; qe; qe = qe->nxtDSQE) {
        if (qe->verifier != kQElementTag) break;
        if (qe->state == kQEStateOutside || qe->state == kQEStateOpenFP || qe->state == kQEStateCloseFP) {
          // The state turns normal before the element is queued, since another thread may run it
          // at once, and the next poll must not queue it again.
          qe->state = kQEStateNormal;
          Requeue(qe);
        }
        if (qe->resetState) resetting = true;
      }
    }
    if (resetting) {
      i++;
      continue;
    }
    // The last entry fills the gap and i stays, so the moved entry is examined next: with A, B, C
    // listed and A settled, C takes slot 0 and the count falls to 2.
    int32 last = (*r.list)->count - 1;
    (*r.list)->entries[i] = (*r.list)->entries[last];
    HObjListDelete(r.list, last);
  }
  return (*r.list)->count == 0;
}
