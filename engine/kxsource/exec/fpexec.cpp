// Front-panel update transfer: the data controllers' transfer records, the
// per-data-space update queue and the panel's side of both.
//
// Locks: a transfer record's lock guards its flags and transfer buffer, the
// queue's lock its list; neither is held while another lock is taken, so
// QueueUpdate runs after the record's lock is released.
#include <cstring>

#include "kxdata.h"
#include "kxexec.h"
#include "kxfpdata.h"
#include "kxfpexec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mutexrec.h"

namespace {

inline void Fail(int line, const char *what) { DBAssert("fpexec.cpp", line, what); }

bool Threaded() { return ExecMultiThreaded(); }

// A thread without an execution context counts as the user-interface thread, as does one whose
// context sits in slot 0.
bool OnUIThread() {
  ExecContext *c = ExecCurrentContext();
  return !c || c->slot == 0;
}

// Taken on every indicator write: in line.
struct RecLock {
  // Taken once at construction, so the destructor releases the same mutex it acquired even if the
  // record's lock field changes in between.
  MgMutex *m;
  explicit RecLock(DCOTransferRec *rec) : m(rec->lock) { kx::AcquireMutexRec(m); }
  ~RecLock() { kx::ReleaseMutexRec(m); }
};

// Object flag of a global VI's control that must be redrawn whole.
constexpr int32 kCtlFlagRedraw = 0x80;
// The panel always shows its values (the panel heap's flag).
constexpr uInt32 kPanelUpdateAlways = 0x1000000;
// The VI prints its panel at completion.
constexpr uInt32 kVIStatePrintAtEnd = 0x8000;
// The descriptor's no-shrink flag (bit 0x1000 of the type word).
constexpr int32 kTDNoShrinkBit = 0x10;  // in byte 3

int32 ControllerList(OHeap fp) {
  auto *f = FPExecHooks().controllerList;
  return f && fp ? f(fp) : 0;
}

int32 ControllerCount(OHeap fp) {
  int32 list = ControllerList(fp);
  return list ? ObjListCount(fp, list) : 0;
}

// The index is zero-based and the same one that selects the controller's entry in the data space's
// table, so the panel's list and that table must keep the same order.
int32 ControllerAt(OHeap fp, int32 index) {
  int32 list = ControllerList(fp);
  if (!list || index < 0 || index >= ObjListCount(fp, list)) {
    Fail(__LINE__, "front panel: controller index out of range");
    return 0;
  }
  return ObjListEntry(fp, list, index);
}

void InvalControl(OHeap fp, int32 control) {
  if (auto *f = FPExecHooks().invalControl) return f(fp, control);
  ObjSendInval(fp, control);
}

// With no display hook the call reports success, so an unthreaded write still goes on to store its
// value.
MgErr Display(OHeap fp, int32 control, const void *oldData, const void *newData) {
  auto *f = FPExecHooks().displayCtrlValue;
  return f ? f(fp, control, oldData, newData) : mgNoErr;
}

// A global VI's control flagged for redrawing loses the flag and is
// invalidated before its value is shown.
void GlobalRedraw(DataSpace *ds, OHeap fp, int32 control) {
  if (Rec(ds->vi)->viType != 1 || !kx::ObjBodyFits(fp, control, 4)) return;
  // The reference points into the heap's block. The flag is cleared through it before the redraw
  // is requested, and the reference is not used after that call.
  int32 &flags = kx::OHeapWord(fp, control);
  if (!(flags & kCtlFlagRedraw)) return;
  flags &= ~kCtlFlagRedraw;
  InvalControl(fp, control);
}

// Copies a value: bytewise when flat, else through the VI's copy procedure
// (or the generic deep copy when the code has none).
MgErr CopyValue(DataSpace *ds, int32 index, const void *from, void *to, int32 size, bool flat) {
  if (flat) {
    std::memmove(to, from, size_t(size));
    return mgNoErr;
  }
  // The copy procedure dispatches controller k as its case k + 1 (case 0
  // copies nothing).
  if (ds->procs[viCodeDCOCopyProc])
    return ExecDCOCopyProc(ds, index + 1, reinterpret_cast<intptr_t>(from), reinterpret_cast<intptr_t>(to));
  // The generic copy needs the value's descriptor. Without one the value cannot be walked, and the
  // caller gets mgArgErr.
  ConstTDPtr td = DCOValueType(ds, index);
  return td ? CopyData(td, from, to) : mgArgErr;
}

// Gives null both for a data space without a queue and for a block with the wrong tag, so the
// callers handle the two alike.
UpdateQueue *QueueOf(DataSpace *ds) {
  auto *q = static_cast<UpdateQueue *>(ds->updateTable);
  if (q && q->tag != kUpdateQueueTag) {
    Fail(__LINE__, "update queue: bad tag");
    return nullptr;
  }
  return q;
}

// Element 0, where InitQETable puts the go element, is refused, so the accepted range is 1 to
// nQElements - 1. An empty slot within the range is passed over silently.
void WakeElement(DataSpace *ds, int32 element) {
  if (element < 1 || element >= ds->nQElements || !ds->allQEs) {
    Fail(__LINE__, "QueueUpdate: element index out of range");
    return;
  }
  QElement *qe = reinterpret_cast<QElement **>(ds->allQEs)[element];
  if (qe) EnQRunQ(qe);
}

// Whether two values' bytes are equal. Indicator values are mostly one or
// two words, compared in line; the rest through memcmp.
inline bool SameBytes(const void *a, const void *b, int32 n) {
  // The values are copied into locals first, so neither pointer needs word alignment. The two
  // differences are joined by OR: {5, 7} against {5, 6} gives 0 | 1, which is not zero, so the
  // values differ. The test is on bits, so floating-point 0.0 and -0.0 count as different.
  if (n == 8) {
    uInt32 x[2], y[2];
    std::memcpy(x, a, 8);
    std::memcpy(y, b, 8);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  }
  if (n == 4) {
    uInt32 x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x == y;
  }
  return std::memcmp(a, b, size_t(n)) == 0;
}

// Buffer step: each of the five buffers is one data size past the previous.
UPtr BufferAt(UPtr first, int32 size, int32 n) { return first + (n - 1) * size; }

}  // namespace

// One instance is shared by all callers. A hook may stay unset: the code here tests each pointer
// before calling through it.
FPExecNeighbours &FPExecHooks() {
  static FPExecNeighbours hooks;
  return hooks;
}

// ---- The table ----

DCOEntry *DCOEntryAt(DataSpace *ds, int32 index) {
  // A table offset of 0 means that the data space has no table. The entries are found relative to
  // the data space's own address.
  if (!ds || !ds->fpdcoTableOfst || index < 0 || index >= ds->nDCOs) return nullptr;
  return reinterpret_cast<DCOEntry *>(reinterpret_cast<UPtr>(ds) + ds->fpdcoTableOfst) + index;
}

// Walks the type map to the controller's value descriptor by stepping over three descriptors, each
// by its own size. With tmapOfs 100 and three sizes of 4, the offset goes 106, 110, 114, 118, and
// the value's descriptor is at 118. The result points into the map's block, so it holds only while
// that block stays where it is.
ConstTDPtr DCOValueType(DataSpace *ds, int32 index) {
  DCOEntry *e = DCOEntryAt(ds, index);
  if (!e || !ds->dsTMap || !*ds->dsTMap) return nullptr;
  const int32 limit = DSGetHandleSize(ds->dsTMap);
  // The transfer record's descriptor is a cluster: flags, lock and options
  // come first, then the value's descriptor.
  int32 at = e->tmapOfs + 6;
  for (int32 i = 0; i < 3; ++i) {
    if (at < 0 || at + 4 > limit) return nullptr;
    const int32 step = kx::TDGet16(*ds->dsTMap + at);
    // A size below 4 is no usable step: zero, for one, would leave the offset where it is and
    // return the wrong descriptor.
    if (step < 4) return nullptr;
    at += step;
  }
  // The header must lie inside the map before TDSize may read it; only then can the descriptor's
  // whole length be checked.
  if (at < 0 || at + 4 > limit || at + TDSize(*ds->dsTMap + at) > limit) return nullptr;
  return *ds->dsTMap + at;
}

// Buffers are numbered from 1. If alignment puts the first at offset 216 and the size is 8, buffer
// 1 is at 216 and buffer 3 at 232.
UPtr DCOBuffer(DataSpace *ds, int32 recOfs, ConstTDPtr td, int32 size, int32 n) {
  const int32 first = AlignDatum(td, recOfs + int32(sizeof(DCOTransferRec)));
  return reinterpret_cast<UPtr>(ds) + first + (n - 1) * size;
}

// A controller is recognized by its record's offset. The search is linear and gives -1 when no
// entry has that offset, which the callers here test for.
int32 FPControllerIndex(DataSpace *ds, int32 recOfs) {
  for (int32 i = 0; i < ds->nDCOs; ++i)
    if (DCOEntryAt(ds, i)->recOfs == recOfs) return i;
  return -1;
}

// ---- Compiled code's entries ----

extern "C" MgErr WriteDCOTransferData(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr first,
                                      const void *source, int32 size, int32 flat, int32 kind) {
  const bool recording = ds->recordingDSFlag != 0;
  // Panel and forced writes count regardless of recording, while a plain diagram write counts only
  // during it. An unconditional write is let through by separate tests further down.
  const bool counts = recording || kind == kDCOPanel || kind == kDCOForced;
  // A forced write to a data space the panel does not show acts as a
  // plain diagram write that counts.
  const int32 k = kind == kDCOForced && !recording ? kDCODiagram : kind;
  if (Threaded()) {
    // A diagram write that does not count ends here, before the lock is taken and without touching
    // the value or the flags.
    if (kind == kDCODiagram && !counts) return mgNoErr;
    UPtr transfer = BufferAt(first, size, kDCOTransferBuf);
    bool copied = false, pending = false;
    MgErr err = mgNoErr;
    int32 flags;
    {
      RecLock lock(rec);
      // Read before the flags change: a value still pending from an earlier write means that this
      // one need not be queued again.
      pending = (rec->flags & kDCONewFromDiagram) != 0;
      // An equal value is skipped only when nothing is pending. Panel writes are not compared,
      // because even an equal value has to replace the diagram's claim on the record with the
      // panel's. Values with handles are not compared either, since their bytes are handles and
      // not contents.
      if (flat && kind != kDCOPanel && !pending && !(rec->options & kDCOOptNoCompare) &&
          SameBytes(transfer, source, size)) {
        copied = false;
      } else {
        err = CopyValue(ds, index, source, transfer, size, flat);
        copied = err == mgNoErr;
      }
      // The flags tell which side still has something to fetch. A diagram write marks news for the
      // panel, a panel write marks news for the diagram and drops an unseen diagram value, and the
      // remaining kinds mark both.
      if (copied) {
        if (k == kDCODiagram)
          rec->flags |= kDCONewFromDiagram;
        else if (k == kDCOPanel)
          rec->flags = (rec->flags & ~kDCONewFromDiagram) | kDCONewFromPanel;
        else
          rec->flags |= kDCONewFromDiagram | kDCONewFromPanel;
      } else if (kind == kDCOUnconditional) {
        // The value was equal, so the panel has nothing to show, but the diagram's next read must
        // still find it new.
        rec->flags |= kDCONewFromPanel;
      }
      flags = rec->flags;
    }
    if (err) return err;
    OHeap fp = ds->fpHeap;
    // This must follow the release of the record's lock, because FPApplyDCOUpdate takes that lock
    // itself.
    if ((rec->options & kDCOOptShowAtOnce) && fp && OnUIThread()) {
      FPApplyDCOUpdate(ds, index, fp);
      return mgNoErr;
    }
    // One queue entry covers all writes until the panel catches up. If a shown panel's diagram
    // writes 1, 2 and 3 in a row, the first write queues an update, the others just replace the
    // transfer buffer, and the panel shows 3. kDCOUpdateAlways queues even while the panel is not
    // shown.
    if (copied && kind != kDCOPanel && !pending && fp &&
        ((flags & kDCOUpdateAlways) || (ds->panelShown && !(flags & kDCONoUpdateWhenShown))))
      return QueueUpdate(ds, index, 0, kUQUpdate);
    return mgNoErr;
  }

  // Without threads both sides share the first buffer. A value with handles is taken as different
  // without a look at its contents.
  const bool differ = !flat || std::memcmp(source, first, size_t(size)) != 0;
  MgErr shown = mgNoErr;
  if (OHeap fp = ds->fpHeap) {
    int32 control = ControllerAt(fp, index);
    if (!control) return mgArgErr;
    GlobalRedraw(ds, fp, control);
    // The value is displayed before it is stored, while the first buffer still holds the old one.
    // An unchanged value is passed with no old data.
    shown = Display(fp, control, differ ? first : nullptr, source);
  }
  // If the display fails, the buffer keeps its old value and the diagram's flag is not set.
  if ((counts || kind == kDCOUnconditional) && differ && shown == mgNoErr) {
    if (MgErr err = CopyValue(ds, index, source, first, size, flat)) return err;
    if (kind != kDCODiagram) rec->flags |= kDCONewFromPanel;
  }
  return mgNoErr;
}

// Copies the transfer buffer out only when the other side has left something new; otherwise the
// destination keeps what it holds and the result is still mgNoErr. An unconditional read copies
// regardless and leaves the flags alone, so it does not use up the news for either side.
extern "C" MgErr ReadDCOTransferData(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr first,
                                     void *destination, int32 size, int32 flat, int32 kind) {
  if (Threaded()) {
    RecLock lock(rec);
    const bool take = kind == kDCOUnconditional || (kind == kDCODiagram && (rec->flags & kDCONewFromPanel)) ||
                      (kind == kDCOPanel && (rec->flags & kDCONewFromDiagram));
    MgErr err = mgNoErr;
    if (take) err = CopyValue(ds, index, BufferAt(first, size, kDCOTransferBuf), destination, size, flat);
    // Cleared under the same hold of the lock as the copy, so a write that arrives afterwards sets
    // the flag anew and is not lost.
    if (kind == kDCODiagram) rec->flags &= ~kDCONewFromPanel;
    if (kind == kDCOPanel) rec->flags &= ~kDCONewFromDiagram;
    return err;
  }
  if (kind == kDCODiagram && !(rec->flags & kDCONewFromPanel)) return mgNoErr;
  // When the caller reads into the first buffer itself, the value is already in place and must not
  // be copied onto itself.
  MgErr err = destination == first ? mgNoErr : CopyValue(ds, index, first, destination, size, flat);
  if (kind == kDCODiagram) rec->flags &= ~kDCONewFromPanel;
  return err;
}

// Appends one entry and, if no event is outstanding, asks the user-interface side to drain the
// queue. Without a queue a wake-up is carried out at once, while a display update is dropped
// without an error.
extern "C" MgErr QueueUpdate(DataSpace *ds, int32 index, int32 element, int32 kind) {
  UpdateQueue *q = QueueOf(ds);
  if (!q) {
    if (kind == kUQWakeQE) WakeElement(ds, element);
    return mgNoErr;
  }
  bool post = false;
  MgErr err;
  ThMutexAcquire(q->lock);
  if (!q->list) {
    err = mFullErr;
  } else {
    // The entry keeps the data space's handle and not its address, so that ProcessUpdateQueue can
    // look the handle up again before using it.
    UpdateQueueEntry e{ds->dsHandle, kind, index, element};
    err = GListInsert(q->list, &e, int32(sizeof e), 16, GListCount(q->list, int32(sizeof e)));
    // Only the entry that finds posted clear sends an event: five entries queued before the event
    // is handled cause one event, not five.
    if (!err && !q->posted) {
      q->posted = 1;
      post = true;
    }
  }
  ThMutexRelease(q->lock);
  if (post) {
    // The data space's block names it, as the event filters expect.
    const int32 words[2] = {int32(reinterpret_cast<uintptr_t>(ds)), int32(reinterpret_cast<uintptr_t>(ds->vi))};
    ExecPostUserEvent(kExecUEUpdateQueue, words, 2, false);
  }
  return err;
}

// The lock makes the change of the flags one step, so bits set at the same moment by a reader or
// writer of the record are kept.
extern "C" void SetDCOOpDataFlags(DCOTransferRec *rec, int32 bits, int32 on) {
  RecLock lock(rec);
  if (on)
    rec->flags |= bits;
  else
    rec->flags &= ~bits;
}

// Creating twice keeps the first lock, and without threads no lock is made. Disposal clears the
// pointer, so a later create can make a new one.
extern "C" MgErr InitDisposeDCOOpDataFlags(DCOTransferRec *rec, int32 create) {
  if (create) {
    if (!Threaded() || rec->lock) return mgNoErr;
    return ThMutexCreate(&rec->lock, "dcoTransfer");
  }
  // A lock made while the engine ran threaded goes with its record even
  // when the execution threads have stopped since (a VI disposed as the
  // engine quits).
  if (rec->lock) ThMutexDestroy(rec->lock);
  rec->lock = nullptr;
  return mgNoErr;
}

extern "C" MgErr LatchedBoolTxDataHasBeenRead(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr buffer,
                                              int32 size, int32 control, int32 bits, int32 tracking) {
  (void)size;
  // Bit 0 is the button's new state and bit 1 its state before. With bits 2 the button goes from 1
  // to 0 and the reset is passed on; with bits 3 nothing changed and the call ends.
  const uInt8 now = bits & 1, before = (bits >> 1) & 1;
  if (now == before) return mgNoErr;
  OHeap fp = ds->fpHeap;
  auto held = [&] {
    if (!fp || !control) return false;
    if (auto *f = FPExecHooks().boolTracking) return f(fp, control) != 0;
    return IsBoolTracking(fp, control) != 0;
  };
  if (Threaded()) {
    if (!tracking || !held()) {
      bool pending;
      {
        RecLock lock(rec);
        // As in WriteDCOTransferData, a value already pending has its update on the way, so only
        // the first reset queues one.
        pending = (rec->flags & kDCONewFromDiagram) != 0;
        *BufferAt(buffer, size, kDCOTransferBuf) = now;
        rec->flags |= kDCONewFromDiagram | kDCONewFromPanel;
      }
      if (!pending && fp) return QueueUpdate(ds, index, 0, kUQUpdate);
    } else {
      // Still held: the diagram reads it again.
      RecLock lock(rec);
      rec->flags |= kDCONewFromPanel;
    }
    return mgNoErr;
  }
  if (fp && !(tracking && held())) {
    const uInt8 old = *buffer;
    *buffer = now;
    int32 ctl = ControllerAt(fp, index);
    if (ctl) Display(fp, ctl, &old, buffer);
  }
  // Set even while the button is still held, because an unthreaded diagram read skips a record
  // without this flag.
  rec->flags |= kDCONewFromPanel;
  return mgNoErr;
}

// Numbers the data space's elements along their chain, with the go element as 0. These numbers are
// what QueueUpdate takes as its element. The table belongs to the caller, and slots beyond the
// chain's end are not written.
extern "C" void InitQETable(DataSpace *ds, QElement **table, int32 count) {
  ds->nQElements = count;
  ds->allQEs = reinterpret_cast<QElement *>(table);
  int32 i = 0;
  for (QElement *qe = &ds->goElement; qe; qe = qe->nxtDSQE, ++i) {
    if (i >= count) {
      Fail(__LINE__, "InitQETable: more elements than the table holds");
      return;
    }
    qe->qeIndex = i;
    table[i] = qe;
  }
}

namespace {
// A flat write needs no display update when nothing of the panel shows it.
bool NoDisplayNeeded(DataSpace *ds, const DCOTransferRec *rec) {
  if (rec->flags & kDCOUpdateAlways) return false;
  return !ds->fpHeap || !ds->panelShown || (rec->flags & kDCONoUpdateWhenShown);
}
}  // namespace

// The short path stores straight into the destination without comparing and marks the value new
// for both sides. The general path does not use the destination: it works out the transfer buffer
// from the first one.
extern "C" MgErr WriteFlatTransferData(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr first,
                                       void *destination, const void *source, int32 size) {
  if (Threaded() && NoDisplayNeeded(ds, rec)) {
    RecLock lock(rec);
    std::memmove(destination, source, size_t(size));
    rec->flags |= kDCONewFromDiagram | kDCONewFromPanel;
    return mgNoErr;
  }
  return WriteDCOTransferData(ds, index, rec, first, source, size, 1, kDCOUnconditional);
}

// The handle's contents are copied, so the caller keeps its own handle. On the short path a failed
// copy leaves the flags as they were, and neither side takes the value for new.
extern "C" MgErr WriteFlatHandleTransferData(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr first,
                                             UHandle *destination, const UHandle *source, int32 size) {
  if (Threaded() && NoDisplayNeeded(ds, rec)) {
    RecLock lock(rec);
    MgErr err = CopyHandle(*source, destination);
    if (!err) rec->flags |= kDCONewFromDiagram | kDCONewFromPanel;
    return err;
  }
  return WriteDCOTransferData(ds, index, rec, first, source, size, 0, kDCOUnconditional);
}

// The lock keeps a reader from seeing a half-written value. The flags are not touched, so the
// value stays new for the reads that depend on them.
extern "C" MgErr ReadFlatTransferData(DCOTransferRec *rec, const void *source, void *destination, int32 size) {
  RecLock lock(rec);
  std::memmove(destination, source, size_t(size));
  return mgNoErr;
}

// The destination receives a copy of its own, and a failure of any kind is reported as mFullErr.
extern "C" MgErr ReadFlatHandleTransferData(DCOTransferRec *rec, UHandle source, UHandle *destination) {
  RecLock lock(rec);
  return CopyHandle(source, destination) ? mFullErr : mgNoErr;
}

// A property node's call record: the node's control and the number of
// items, then the items, each aligned for its type and headed by its
// descriptor's offset in the data-space type map.
extern "C" int32 AttributeNodeTransfer(void *call, DataSpace *ds) {
  if (!OnUIThread()) Fail(__LINE__, "AttributeNodeTransfer: not on the user-interface thread");
  // Queued values are shown first, so the property call acts on controls that are up to date.
  // posted is left as it is, since the event that was sent for the queue is still to come.
  ProcessUpdateQueue(ds->dsHandle, ds->vi, 0);
  struct CallRec {
    int32 control;
    int32 count;
    int32 itemSizes[1];
  };
  auto *c = static_cast<CallRec *>(call);
  auto *f = FPExecHooks().doDDOAttrCall;
  if (!c || !f || !ds->fpHeap) return 1;
  // The items follow directly on the table of sizes, which has count entries although one is
  // declared. With count 3 they start at byte 8 + 12 = 20.
  UPtr item = reinterpret_cast<UPtr>(&c->itemSizes[c->count > 0 ? c->count : 0]);
  for (int32 i = 0; i < c->count; ++i) {
    f(ds->fpHeap, c->control, item, i == c->count - 1);
    // Each item takes up its size rounded up to a multiple of 4, so one of 5 bytes moves the
    // pointer by 8.
    item += (c->itemSizes[i] + 3) & ~3;
  }
  return 1;
}

// ---- The update queue ----

UpdateQueue *NewUpdateQueue(int32 n) {
  // The block comes zeroed, so DisposeUpdateQueue can take back a queue of which only a part was
  // built.
  auto *q = reinterpret_cast<UpdateQueue *>(DSNewPClr(int32(sizeof(UpdateQueue))));
  if (!q) return nullptr;
  bool ok = true;
  if (Threaded()) ok = ThMutexCreate(&q->lock, "heapUpdateQueue") == mgNoErr;
  if (ok) {
    q->list = GListNew(n > 0 ? n : 16, int32(sizeof(UpdateQueueEntry)));
    ok = q->list != nullptr;
  }
  if (!ok) {
    DisposeUpdateQueue(q);
    return nullptr;
  }
  // The tag is set last, so only a complete queue passes QueueOf's test.
  q->tag = kUpdateQueueTag;
  return q;
}

void DisposeUpdateQueue(UpdateQueue *q) {
  if (!q) return;
  if (q->lock) ThMutexDestroy(q->lock);
  if (q->list) GListDispose(q->list);
  q->tag = 0;
  DSDisposePtr(reinterpret_cast<UPtr>(q));
}

void ProcessUpdateQueue(UHandle dsh, UHandle vi, Bool32 clearPosted) {
  if (!dsh || !vi) return;
  bool found = false;
  // The event may arrive after the data space has gone, so the handle is just compared with those
  // of the VI until it is found, and not followed before that.
  for (UHandle d = Rec(vi)->ds; d && !found; d = DSOf(d)->nextDS) found = d == dsh;
  if (!found) return;
  UpdateQueue *q = QueueOf(DSOf(dsh));
  if (!q) return;
  // Cleared before the queue is drained: an entry added from here on posts a new event and cannot
  // be left lying without one.
  if (clearPosted) q->posted = 0;
  constexpr int32 kEntry = int32(sizeof(UpdateQueueEntry));
  int32 left = -1;
  for (;;) {
    UpdateQueueEntry e{};
    ThMutexAcquire(q->lock);
    // The count is taken once, so the loop ends even if handling an entry queues more. With 3
    // entries at the start, 3 are taken, and a fourth added meanwhile waits for a later pass.
    if (left < 0) left = q->list ? GListCount(q->list, kEntry) : 0;
    bool got = left > 0 && GListDelete(q->list, &e, kEntry, 0);
    ThMutexRelease(q->lock);
    if (!got) break;
    --left;
    bool again = false;
    // The lock is free while an entry is handled, and handling one may remove a data space that a
    // later entry names. Such an entry is dropped.
    for (UHandle d = Rec(vi)->ds; d && !again; d = DSOf(d)->nextDS) again = d == e.dsh;
    if (!again) continue;
    DataSpace *ds = DSOf(e.dsh);
    switch (e.kind) {
      case kUQUpdate:
        FPApplyDCOUpdate(ds, e.index, ds->fpHeap);
        break;
      case kUQWakeQE:
        WakeElement(ds, e.element);
        break;
      case kUQNoop:
        DBPrintf("kUQNoop!!!");
        break;
      default:
        Fail(__LINE__, "ProcessUpdateQueue: unknown entry kind");
        break;
    }
  }
}

// ---- The panel's side ----

void FPApplyDCOUpdate(DataSpace *ds, int32 index, OHeap fp) {
  // Brings the transfer buffer's value into the shown buffer and displays it. The record's lock is
  // taken here, so the caller must not hold it.
  DCOEntry *e = DCOEntryAt(ds, index);
  if (!e || e->index != index) {
    Fail(__LINE__, "FPApplyDCOUpdate: no such controller");
    return;
  }
  ConstTDPtr td = DCOValueType(ds, index);
  if (!td) {
    Fail(__LINE__, "FPApplyDCOUpdate: the controller has no type");
    return;
  }
  const int32 size = DataSize(td);
  const bool flat = DataShape(td) == 0;
  auto *rec = reinterpret_cast<DCOTransferRec *>(reinterpret_cast<UPtr>(ds) + e->recOfs);
  UPtr shown = DCOBuffer(ds, e->recOfs, td, size, kDCOShownBuf);
  UPtr old = nullptr;
  // Keeping the old value costs a further buffer step, and for values with handles it needs the
  // second setting too. Otherwise the display is told of no old value.
  const bool keepOld = ExecUseOldData() && (flat || ExecUseOldDataOnArrays());
  if (keepOld) {
    old = DCOBuffer(ds, e->recOfs, td, size, kDCOOldBuf);
    // The previous value's handles move to the old buffer; the shown buffer
    // then takes fresh copies.
    std::memmove(old, shown, size_t(size));
    // The handles now belong to the old buffer. Were they left here as well, the copy below could
    // write into them, and the release at the end would free what the panel still shows.
    if (!flat) std::memset(shown, 0, size_t(size));
  }
  {
    RecLock lock(rec);
    UPtr transfer = DCOBuffer(ds, e->recOfs, td, size, kDCOTransferBuf);
    if (flat)
      std::memmove(shown, transfer, size_t(size));
    else
      CopyValue(ds, index, transfer, shown, size, false);
    // Clearing the flag together with the copy decides each later write: one before this point is
    // in the copy, one after it finds nothing pending and queues its own update.
    rec->flags &= ~kDCONewFromDiagram;
  }
  if (fp) {
    int32 control = ControllerAt(fp, index);
    if (control) {
      GlobalRedraw(ds, fp, control);
      Display(fp, control, old, shown);
    }
  }
  // The old value's handles are released once it has been shown.
  if (old && !flat) DeflateData(td, old, old + size);
}

// Returns the offset of the control's first buffer from the start of the data space, or 0 on
// failure. In threaded runs it first brings in a diagram value that the panel has not seen.
int32 FPReadDCOTransfer(OHeap fp, int32 control, ConstTDPtr type) {
  DataSpace *ds = HeapGetCurrentDS(fp);
  if (!ds || !kx::ObjBodyFits(fp, control, int32(sizeof(FrontPanelDataControllerRec)))) {
    Fail(__LINE__, "FPReadDCOTransfer: no data space or control");
    return 0;
  }
  const int32 recOfs = kx::ObjRec<FrontPanelDataControllerRec>(fp, control)->dsOffset;
  if (!recOfs) {
    Fail(__LINE__, "FPReadDCOTransfer: the control has no transfer record");
    return 0;
  }
  if (!type) type = TMGetTypeDescAt(fp, kx::ObjRec<DataControllerRec>(fp, control)->typeDesc, 0);
  if (!type) return 0;
  const int32 offset = AlignDatum(type, recOfs + int32(sizeof(DCOTransferRec)));
  if (Threaded()) {
    auto *rec = reinterpret_cast<DCOTransferRec *>(reinterpret_cast<UPtr>(ds) + recOfs);
    bool fresh;
    {
      RecLock lock(rec);
      // The lock is given up again before ReadDCOTransferData takes it. That call tests the flag
      // once more, so a value fetched in between is not copied twice.
      fresh = (rec->flags & kDCONewFromDiagram) != 0;
    }
    const int32 index = fresh ? FPControllerIndex(ds, recOfs) : -1;
    if (index >= 0) {
      DCOEntry *e = DCOEntryAt(ds, index);
      UPtr first = reinterpret_cast<UPtr>(ds) + offset;
      ReadDCOTransferData(ds, index, rec, first, first, e->size, e->flat, kDCOPanel);
      InvalControl(fp, control);
    }
  }
  return offset;
}

void FPWriteDCOTransfer(OHeap fp, int32 control) {
  DataSpace *ds = HeapGetCurrentDS(fp);
  if (!ds || !ds->vi || Rec(ds->vi)->viType == 0) return;
  if (!kx::ObjBodyFits(fp, control, int32(sizeof(FrontPanelDataControllerRec)))) return;
  const int32 recOfs = kx::ObjRec<FrontPanelDataControllerRec>(fp, control)->dsOffset;
  const int32 index = FPControllerIndex(ds, recOfs);
  if (index < 0) return;
  DCOEntry *e = DCOEntryAt(ds, index);
  auto *rec = reinterpret_cast<DCOTransferRec *>(reinterpret_cast<UPtr>(ds) + recOfs);
  if (!Threaded()) {
    rec->flags |= kDCONewFromPanel;
    return;
  }
  ConstTDPtr td = DCOValueType(ds, index);
  if (!td) return;
  UPtr first = DCOBuffer(ds, recOfs, td, e->size, kDCOShownBuf);
  // The panel's edit already sits in the shown buffer and is passed on from there. As a panel
  // write it overrides a diagram value not yet shown.
  WriteDCOTransferData(ds, index, rec, first, first, e->size, e->flat, kDCOPanel);
}

// Unlike an edit on the panel, the value comes from the caller, so it is written as new for both
// sides and the display follows by the usual route.
MgErr FPWriteControlValue(OHeap fp, int32 control, const void *value) {
  DataSpace *ds = HeapGetCurrentDS(fp);
  if (!ds || !kx::ObjBodyFits(fp, control, int32(sizeof(FrontPanelDataControllerRec)))) return mgArgErr;
  const int32 recOfs = kx::ObjRec<FrontPanelDataControllerRec>(fp, control)->dsOffset;
  const int32 index = FPControllerIndex(ds, recOfs);
  ConstTDPtr td = index >= 0 ? DCOValueType(ds, index) : nullptr;
  if (!td) return mgArgErr;
  DCOEntry *e = DCOEntryAt(ds, index);
  auto *rec = reinterpret_cast<DCOTransferRec *>(reinterpret_cast<UPtr>(ds) + recOfs);
  return WriteDCOTransferData(ds, index, rec, DCOBuffer(ds, recOfs, td, e->size, kDCOShownBuf), value, e->size,
                              e->flat, kDCOUnconditional);
}

// A panel whose controllers its data space does not hold (a file's panel
// and data out of step) is left as it is: every controller's transfer
// record would be missing, and a missing one is a consistency failure.
static bool PanelMatchesData(OHeap fp, int32 controllers) {
  const DataSpace *ds = fp ? HeapGetCurrentDS(fp) : nullptr;
  return ds && controllers == ds->nDCOs;
}

// A null heap has no controllers, so the call does nothing for it.
void FPRefreshAll(OHeap fp) {
  const int32 n = ControllerCount(fp);
  if (n && !PanelMatchesData(fp, n)) return;
  for (int32 i = 0; i < n; ++i)
    if (int32 c = ObjListEntry(fp, ControllerList(fp), i)) FPReadDCOTransfer(fp, c, nullptr);
}

void FPWriteAll(OHeap fp) {
  const int32 n = ControllerCount(fp);
  if (n && !PanelMatchesData(fp, n)) return;
  for (int32 i = 0; i < n; ++i)
    if (int32 c = ObjListEntry(fp, ControllerList(fp), i)) FPWriteDCOTransfer(fp, c);
}

void FPRecomputeTransferFlags(DataSpace *ds, OHeap fp, int32 index) {
  if (!Threaded()) return;
  DCOEntry *e = DCOEntryAt(ds, index);
  if (!e) return;
  auto *rec = reinterpret_cast<DCOTransferRec *>(reinterpret_cast<UPtr>(ds) + e->recOfs);
  RecLock lock(rec);
  // Both flags start cleared, so leaving early gives the plain rule: updates are queued while the
  // panel is shown.
  rec->flags &= ~(kDCOUpdateAlways | kDCONoUpdateWhenShown);
  if (!fp || ControllerCount(fp) != ds->nDCOs) return;
  auto *flagsOf = FPExecHooks().panelFlags;
  const uInt32 panel = flagsOf ? flagsOf(fp) : 0;
  if ((panel & kPanelUpdateAlways) || (ds->vi && (Rec(ds->vi)->state & kVIStatePrintAtEnd))) {
    rec->flags |= kDCOUpdateAlways;
    return;
  }
  // The hidden flag is read from the display object that the controller names, not from the
  // controller. Where either body does not fit, no flag is set.
  const int32 control = ObjListEntry(fp, ControllerList(fp), index);
  const int32 display = kx::ObjBodyFits(fp, control, int32(sizeof(FrontPanelDataControllerRec)))
                            ? kx::ObjRec<FrontPanelDataControllerRec>(fp, control)->ddo : 0;
  // A hidden control is not redrawn while the panel shows.
  if (display && kx::ObjBodyFits(fp, display, 4) && (*(*fp + display) & kObjFlagHidden))
    rec->flags |= kDCONoUpdateWhenShown;
}

void FPRecomputeControlFlags(OHeap fp, int32 control) {
  DataSpace *ds = HeapGetCurrentDS(fp);
  if (!ds || !kx::ObjBodyFits(fp, control, int32(sizeof(FrontPanelDataControllerRec)))) return;
  const int32 index = FPControllerIndex(ds, kx::ObjRec<FrontPanelDataControllerRec>(fp, control)->dsOffset);
  if (index >= 0) FPRecomputeTransferFlags(ds, fp, index);
}

// Shrinks the handles in one buffer of each controller. Flat values hold no handles and are passed
// over.
void FPShrinkTransferBuffers(DataSpace *ds) {
  for (int32 i = 0; i < ds->nDCOs; ++i) {
    DCOEntry *e = DCOEntryAt(ds, i);
    if (e->flat) continue;
    ConstTDPtr ctd = DCOValueType(ds, i);
    if (!ctd) continue;
    TDPtr td = const_cast<TDPtr>(ctd);
    const uInt8 saved = td[3];
    // The descriptor is changed in place in the data space's type map, so the bit stays clear only
    // for the length of this one shrink.
    td[3] = uInt8(saved & ~kTDNoShrinkBit);
    // Two sizes past the aligned start is the third buffer: from 400 with size 8, the range is 416
    // to 424.
    UPtr buf = reinterpret_cast<UPtr>(ds) + AlignDatum(td, e->shrinkOfs) + 2 * e->size;
    if (ShrinkDataHandles(td, buf, buf + e->size)) {
      auto *rec = reinterpret_cast<DCOTransferRec *>(reinterpret_cast<UPtr>(ds) + e->recOfs);
      RecLock lock(rec);
      // Marks the value as new for the diagram, so its next read copies it again.
      rec->flags |= kDCONewFromPanel;
    }
    td[3] = uInt8(saved | kTDNoShrinkBit);
  }
}

// ---- Hooks ----

namespace {

// The result is an offset, to be added to the address that CurrentDSHook gives for the same heap.
int32 DcoTransferHook(OHeap heap, int32 dco, const uInt8 *type) { return FPReadDCOTransfer(heap, dco, type); }
UPtr CurrentDSHook(OHeap heap) { return reinterpret_cast<UPtr>(HeapGetCurrentDS(heap)); }
UPtr ArrayEltHook(OHeap heap, int32 array, UHandle data, int32 grow) {
  return DDOArrayEltPtr(heap, array, data, grow);
}
UPtr GraphPartHook(OHeap heap, int32 graph, int32 order, int32) { return GraphPartDataPtr(heap, graph, nullptr, order); }

}  // namespace

void ExecInstallPanelHooks() {
  ObjDataNeighbours &o = ObjDataHooks();
  o.dcoTransfer = DcoTransferHook;
  o.currentDataSpace = CurrentDSHook;
  o.arrayEltPtr = ArrayEltHook;
  o.graphPartDataPtr = GraphPartHook;
}
