// Priority queues of queue elements and the locked run-queue operations.
#include <cstddef>

#include "execneighbours.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"

namespace {

// The head field acts as a pseudo-element: `next` is an element's first word.
inline QElement *HeadPseudo(ExeQueue *q) { return reinterpret_cast<QElement *>(&q->head); }
static_assert(offsetof(QElement, next) == 0, "the head field stands in for an element");

// Priorities outside the queue's range are clamped: with nLevels 4, priority -1 gives level 0 and
// 9 gives level 4.
inline int32 LevelOf(const ExeQueue *q, int32 priority) {
  if (priority < 0) priority = 0;
  return priority < q->nLevels ? priority : q->nLevels;
}

// Tests only the tags of the queue and of what its tails point to; the links between elements are
// not walked.
bool QueueConsistent(ExeQueue *q) {
  if (!q || q->verifier != kExeQueueTag) return false;
  for (int32 j = 0; j <= q->nLevels; j++) {
    QElement *t = q->tail[j];
    if (!t || (t != HeadPseudo(q) && t->verifier != kQElementTag)) return false;
  }
  return true;
}

inline void Lock(PrEQ *q) {
  if (q->qRights) ThMutexAcquire(q->qRights);
}
inline void Unlock(PrEQ *q) {
  if (q->qRights) ThMutexRelease(q->qRights);
}
inline void Signal(PrEQ *q) {
  if (q->qeAvail) ThEventSignal(q->qeAvail);
}
inline Bool32 KeepRunning(ExecContext *c) { return __atomic_load_n(&c->keepRunning, __ATOMIC_SEQ_CST); }

}  // namespace

MgErr NewExeQueue(int32 levels, ExeQueue **queue) {
  *queue = nullptr;
  if (levels < 1 || levels > kNumExecPriorities) {
    DBAssert(__FILE__, __LINE__, "NewExeQueue: 1 to 5 levels");
    return mgArgErr;
  }
  int32 size = int32(offsetof(ExeQueue, tail) + sizeof(QElement *) * size_t(levels + 1));
  auto *q = reinterpret_cast<ExeQueue *>(DSNewPClr(size));
  if (!q) return mFullErr;
  q->verifier = kExeQueueTag;
  q->nLevels = levels;
  // tail[j] is the last element of level j or higher, or the head field when there is none. An
  // insert into an empty queue therefore writes head, whatever the level.
  for (int32 j = 0; j <= levels; j++) q->tail[j] = HeadPseudo(q);
  *queue = q;
  return mgNoErr;
}

void DisposeExeQueue(ExeQueue *queue) {
  if (!queue) return;
  queue->verifier = 0;
  DSDisposePtr(reinterpret_cast<UPtr>(queue));
}

void ExeQInsert(ExeQueue *q, QElement *qe) {
  if (!qe || qe->verifier != kQElementTag) {
    DBAssert(__FILE__, __LINE__, "ExeQInsert: not a queue element");
    return;
  }
  if (!QueueConsistent(q)) {
    DBAssert(__FILE__, __LINE__, "ExeQInsert: queue not consistent");
    return;
  }
  // An element in a queue has a successor or is that queue's last element
  // (tail[0]), so this finds it queued without a walk.
  if (qe->next || qe == q->tail[0]) {
    DBAssert(__FILE__, __LINE__, "ExeQInsert: element already in a queue");
    return;
  }
  // The data space's priority replaces the element's own at each insert; a later change there does
  // not reorder an element already queued.
  if (qe->dsPtr) qe->priority = qe->dsPtr->priority;
  int32 k = LevelOf(q, qe->priority);
  if (k > kNumExecPriorities) {
    DBAssert(__FILE__, __LINE__, "ExeQInsert: queue level above 5");
    return;
  }
  // The element goes behind its equals and ahead of lower levels. With A at level 3 and B at 1,
  // inserting C at 2 finds tail[2] == A and gives A, C, B.
  QElement *r = q->tail[k];
  qe->next = r->next;
  r->next = qe;
  q->tail[k] = qe;
  // Lower levels that also ended at r have no elements of their own and now end at qe. In the
  // example tail[1] is B, so the loop stops at once.
  for (int32 j = k - 1; j >= 0 && q->tail[j] == r; j--) q->tail[j] = qe;
}

QElement *ExeQRemoveHead(ExeQueue *q) {
  if (!q || q->verifier != kExeQueueTag) {
    DBAssert(__FILE__, __LINE__, "ExeQRemoveHead: not a queue");
    return nullptr;
  }
  QElement *h = q->head;
  if (!h) return nullptr;
  if (h->verifier != kQElementTag) DBAssert(__FILE__, __LINE__, "ExeQRemoveHead: not a queue element");
  q->head = h->next;
  h->next = nullptr;
  for (int32 j = LevelOf(q, h->priority); j >= 0; j--)
    if (q->tail[j] == h) q->tail[j] = HeadPseudo(q);
  return h;
}

int32 ExeQRemove(ExeQueue *q, QElement *qe) {
  if (!q || q->verifier != kExeQueueTag || !qe) {
    DBAssert(__FILE__, __LINE__, "ExeQRemove: not a queue");
    return 0;
  }
  // The search starts behind the last element of a higher level, so qe->priority must not have
  // changed since the insert; otherwise the walk may begin past the element and miss it.
  int32 k = LevelOf(q, qe->priority);
  QElement *pred = k == q->nLevels ? HeadPseudo(q) : q->tail[k + 1];
  while (pred && pred->next != qe) pred = pred->next;
  if (!pred) return 0;
  pred->next = qe->next;
  qe->next = nullptr;
  for (int32 j = k; j >= 0; j--)
    if (q->tail[j] == qe) q->tail[j] = pred;
  return 1;
}

// Taking from the head and inserting behind equals keeps the order of elements with the same
// priority.
void ExeQMoveAll(ExeQueue *from, ExeQueue *to) {
  while (QElement *qe = ExeQRemoveHead(from)) ExeQInsert(to, qe);
}

void PrEQEnqueue(PrEQ *q, QElement *qe) {
  if (!q || !qe || q->verifier != kPrEQTag || qe->next) {
    DBAssert(__FILE__, __LINE__, "PrEQEnqueue: no queue, no element or the element is queued");
    return;
  }
  ExecStartSlotThreads(q);
  Lock(q);
  ExeQInsert(q->runQ, qe);
  Unlock(q);
  Signal(q);
}

// With `wait`, null comes back only at shut-down; a wake-up that finds both queues empty waits
// again. Without it, null can also mean that nothing was queued.
QElement *PrEQDequeue(PrEQ *q, Bool32 wait, ExecContext *context) {
  for (;;) {
    QElement *qe = nullptr;
    if (KeepRunning(context)) {
      if (wait) ThEventWait(q->qeAvail);
      if (KeepRunning(context)) ChkOccurrences();
      if (KeepRunning(context)) {
        Lock(q);
        qe = ExeQRemoveHead(q->runQ);
        // Rested elements are taken only when the run queue is empty.
        if (!qe && q->hasRested) {
          qe = ExeQRemoveHead(q->restQ);
          q->hasRested = q->restQ->head != nullptr;
        }
        bool more = q->runQ->head || q->restQ->head;
        Unlock(q);
        // One signal wakes one thread: pass it on while work is left.
        if (more) Signal(q);
      }
    }
    // Tested before keepRunning, so an element already taken off its queue is still handed to the
    // caller during shut-down.
    if (qe) return qe;
    if (!KeepRunning(context)) {
      Signal(q);  // hand the shut-down wake-up on to the slot's next thread
      return nullptr;
    }
    if (!wait) return nullptr;
  }
}

QElement *PrEQYield(PrEQ *q, QElement *qe) {
  // Spares the mutex when nothing else is waiting; both queues are read again under the lock.
  if (!q->runQ->head && !q->hasRested) return qe;
  Lock(q);
  if (q->hasRested) {
    // Rested elements rejoin the run queue on every second yield that finds some: with restToggle
    // 0 the first sets it to 1, the next moves them.
    bool move = q->restToggle == 1;
    q->restToggle = !q->restToggle;
    if (move) {
      ExeQMoveAll(q->restQ, q->runQ);
      q->hasRested = 0;
    }
  }
  QElement *head = q->runQ->head;
  // An equal priority is enough to swap, so equals take turns; a lower one leaves qe running. The
  // caller must go on with the returned element, as qe may now be queued.
  if (head && head->priority >= qe->priority) {
    ExeQRemoveHead(q->runQ);
    ExeQInsert(q->runQ, qe);
    qe = head;
  }
  Unlock(q);
  return qe;
}

void Rest(QElement *qe) {
  if (!qe || qe->verifier != kQElementTag || !qe->ec) {
    DBAssert(__FILE__, __LINE__, "Rest: not a queue element that runs");
    return;
  }
  PrEQ *q = qe->ec->prEQ;
  Lock(q);
  // An element being reset skips the rest queue, where it would have to wait for an empty run
  // queue or a later yield.
  if (qe->resetState == 1) {
    ExeQInsert(q->runQ, qe);
  } else {
    ExeQInsert(q->restQ, qe);
    q->hasRested = 1;
  }
  Unlock(q);
  Signal(q);
}
