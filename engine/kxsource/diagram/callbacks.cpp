// The object callback registry (kxcallbacks.h) and the refnum type rule
// kept beside it.
#include "kxcallbacks.h"

#include <cstdint>
#include <cstring>

#include "kxbreakpts.h"
#include "kxclose.h"
#include "kxdatatype.h"
#include "kxdiagwalk.h"
#include "kxfixlinks.h"
#include "kxheapinval.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "wevent.h"
#include "wtimer.h"

namespace {

// Keeps a table of (heap, object) pairs that are sent a Flash message at a period counted in timer
// ticks. CBInit must make the tables first; CBRegister and CBUnregister then edit the registry
// directly, except while CBTick walks it, when their requests wait in two side tables that CBTick
// replays afterwards. Each registered live heap carries a mask in its flags, cleared when a
// removal or a failed check takes its last entry. CBSanityCheck runs around these steps and drops
// entries whose heap or object is gone.
struct Registry {
  UHandle table = nullptr;    // the registry
  UHandle adds = nullptr;     // registrations made during a walk
  UHandle removes = nullptr;  // unregistrations made during a walk
  int32 busy = 0;
} g;

CBTableHeader *Hdr(UHandle t) { return reinterpret_cast<CBTableHeader *>(*t); }
// The result points into a movable handle, so it holds only until the table is resized or moved;
// callers fetch it again instead of keeping it.
CBEntry *Entries(UHandle t) { return reinterpret_cast<CBEntry *>(*t + kCBTableStart); }
int32 Count(UHandle t) { return t ? Hdr(t)->count : 0; }

int32 HeapWord(OHeap heap) { return static_cast<int32>(reinterpret_cast<intptr_t>(heap)); }
OHeap HeapOf(int32 word) { return reinterpret_cast<OHeap>(static_cast<intptr_t>(word)); }

// Whether the handle is a heap of the list of all heaps: an entry's heap is
// never followed before it is found there.
bool LiveHeap(int32 word) {
  if (!word) return false;
  for (OHeap h = OHeapListHead(); h; h = OHeapListNext(h))
    if (h == HeapOf(word)) return true;
  return false;
}
int32 &HeapFlags(OHeap heap) { return reinterpret_cast<OHeapHdr *>(*heap)->flags; }

UHandle NewTable() {
  // The clearing makes the count start at 0, so only the limit needs setting.
  UHandle t = AZNewHClr(kCBTableStart + kCBInitialLimit * static_cast<int32>(sizeof(CBEntry)));
  if (t) Hdr(t)->limit = kCBInitialLimit;
  return t;
}

int32 FindEntry(UHandle t, int32 heap, int32 object) {
  if (!t) return -1;
  const int32 n = Count(t);
  for (int32 i = 0; i < n; ++i)
    if (Entries(t)[i].heap == heap && Entries(t)[i].object == object) return i;
  return -1;
}

bool HeapNamed(UHandle t, int32 heap) {
  const int32 n = Count(t);
  for (int32 i = 0; i < n; ++i)
    if (Entries(t)[i].heap == heap) return true;
  return false;
}

// Gives 0 when the entry is in the table afterwards, -1 for a null table or failed growth. A pair
// already present keeps its old period; the new one is ignored.
int32 AddEntry(UHandle t, const CBEntry &e) {
  if (!t) return -1;
  if (FindEntry(t, e.heap, e.object) >= 0) return 0;
  const int32 n = Count(t);
  if (n >= Hdr(t)->limit) {
    // An int16 count: a table never holds more than 32767 entries.
    if (n + kCBGrowBy > 0x7FFF) return -1;
    if (AZSetHandleSize(t, kCBTableStart + static_cast<int32>(sizeof(CBEntry)) * (n + kCBGrowBy)) != mgNoErr)
      return -1;
    // Raised only after the resize succeeds, because CBSanityCheck requires the handle size to
    // match the limit exactly.
    Hdr(t)->limit = static_cast<int16>(n + kCBGrowBy);
  }
  Entries(t)[n] = e;
  Hdr(t)->count = static_cast<int16>(n + 1);
  return 0;
}

void DeleteAt(UHandle t, int32 index) {
  const int32 n = Count(t);
  if (index < 0 || index >= n) {
    DBAssert(__FILE__, __LINE__, "CBDeleteAt: index out of range");
    return;
  }
  std::memmove(Entries(t) + index, Entries(t) + index + 1, sizeof(CBEntry) * static_cast<size_t>(n - index - 1));
  // The limit and the handle size stay as they are, so the freed slot is reused by the next
  // AddEntry.
  Hdr(t)->count = static_cast<int16>(n - 1);
}

// Clears the heap's mask when no entry of the registry names it any more.
void ClearMaskIfLast(int32 heap) {
  if (!HeapNamed(g.table, heap) && LiveHeap(heap)) HeapFlags(HeapOf(heap)) &= ~kCBHeapMask;
}

void StartTimer() { WStartTimer(kAppWind, kCBTickMs, kCBTimerId); }

// Whether the entry names a live object of a live heap: 0, or the object
// check's answer (1 for a heap that is gone).
MgErr CheckEntry(const CBEntry &e) {
  // Must come first: the object check is given the heap itself, which may no longer exist.
  if (!LiveHeap(e.heap)) return mgArgErr;
  return CheckOHeapObjID(HeapOf(e.heap), e.object);
}

}  // namespace

int32 CBInit() {
  // Lets CBInit be called again without leaking the earlier tables.
  CBDispose();
  g.table = NewTable();
  g.adds = NewTable();
  g.removes = NewTable();
  if (!g.table || !g.adds || !g.removes) DBAssert(__FILE__, __LINE__, "CBInit: the callback tables cannot be made");
  return CBSanityCheck();
}

void CBDispose() {
  for (UHandle *t : {&g.table, &g.adds, &g.removes}) {
    if (*t) AZDisposeHandle(*t);
    *t = nullptr;
  }
  g.busy = 0;
}

int32 CBRegister(OHeap heap, int32 object, int32 ms) {
  // Rounds to the nearest 100 ms: 250 gives 300 / 100 = 3 ticks, while 40 gives 0 and is raised to
  // 1 below. The first test keeps ms + 50 from overflowing.
  int32 ticks = ms >= 0x7FFFFFFF - 50 ? 0x7FFF : (ms + 50) / 100;
  if (ticks < 1) ticks = 1;
  if (ticks > 0x7FFF) ticks = 0x7FFF;
  const CBEntry e{HeapWord(heap), object, static_cast<int16>(ticks), static_cast<int16>(ticks)};
  if (g.busy) return AddEntry(g.adds, e);
  if (AddEntry(g.table, e) != 0) return -1;
  if (LiveHeap(e.heap)) HeapFlags(heap) |= kCBHeapMask;
  // Later registrations join the ticks already running, since CBTick starts the timer again while
  // entries remain.
  if (Count(g.table) == 1) StartTimer();
  CBSanityCheck();
  return 0;
}

int32 CBUnregister(OHeap heap, int32 object) {
  const int32 h = HeapWord(heap);
  if (g.busy) return AddEntry(g.removes, CBEntry{h, object, 0, 0});
  const int32 at = FindEntry(g.table, h, object);
  // Unregistering a pair that is not there counts as success.
  if (at < 0) return 0;
  DeleteAt(g.table, at);
  if (!HeapNamed(g.table, h)) {
    ClearMaskIfLast(h);
    CBSanityCheck();
  }
  return 0;
}

void CBTick() {
  CBSanityCheck();
  if (!g.table) return;
  g.busy = 1;
  // Count is also read again on each pass because CBForgetHeap shortens the table at once, even
  // during a walk.
  const int32 n = Count(g.table);
  for (int32 i = 0; i < n && i < Count(g.table); ++i) {
    // The handle is read again for every entry: a Flash method may move it.
    CBEntry &e = Entries(g.table)[i];
    // With a period of 3 the counter goes 2, 1, 0, and the message is sent on the third tick.
    if (--e.ticksLeft > 0) continue;
    e.ticksLeft = e.period;
    const CBEntry now = e;
    // An object a Flash method of this walk has disposed of gets no
    // message; the next check drops it.
    if (CheckEntry(now) != mgNoErr) continue;
    ObjSendFlash(HeapOf(now.heap), now.object);
  }
  // Must be cleared before the replay, or the calls below would queue their requests again instead
  // of changing the registry.
  g.busy = 0;
  for (int32 i = 0; i < Count(g.removes); ++i) {
    const CBEntry e = Entries(g.removes)[i];
    CBUnregister(HeapOf(e.heap), e.object);
  }
  if (g.removes) Hdr(g.removes)->count = 0;
  // Additions follow removals, so an object unregistered and registered again in one walk ends up
  // registered with its new period.
  for (int32 i = 0; i < Count(g.adds); ++i) {
    const CBEntry e = Entries(g.adds)[i];
    // Turning ticks back into milliseconds loses nothing: 3 becomes 300, which CBRegister rounds
    // to 3 again.
    CBRegister(HeapOf(e.heap), e.object, e.period * 100);
  }
  if (g.adds) Hdr(g.adds)->count = 0;
  if (Count(g.table) > 0) StartTimer();
}

void CBFixOffsets(OHeap heap) {
  const int32 h = HeapWord(heap);
  const int32 n = Count(g.table);
  for (int32 i = 0; i < n; ++i) {
    CBEntry &e = Entries(g.table)[i];
    // Entries are keyed by object, so one left with its old value would no longer be found by
    // CBUnregister.
    if (e.heap == h) kx::ForwardOffset(heap, e.object);
  }
}

void CBForgetHeap(OHeap heap) {
  const int32 h = HeapWord(heap);
  // Stepping back after a deletion rechecks the slot, which now holds the following entry.
  for (int32 i = 0; i < Count(g.table); ++i)
    if (Entries(g.table)[i].heap == h) DeleteAt(g.table, i--);
  CBSanityCheck();
}

// Returns -1 only for a bad handle, count or size; dropped entries and a missing mask are just
// printed and leave the result 0.
int32 CBSanityCheck() {
  if (!g.table || AZCheckHandle(g.table) != mgNoErr) {
    DBAssert(__FILE__, __LINE__, "CBSanityCheck: the registry is not a live handle");
    return -1;
  }
  int32 result = 0;
  const int32 count = Hdr(g.table)->count, limit = Hdr(g.table)->limit;
  const int32 size = AZGetHandleSize(g.table);
  if (limit < count) {
    DBPrintf("CBSanityCheck: lim(%ld) < nObj(%ld)", static_cast<long>(limit), static_cast<long>(count));
    result = -1;
  }
  if (size != kCBTableStart + static_cast<int32>(sizeof(CBEntry)) * limit) {
    DBPrintf("CBSanityCheck: inconsistent size=%ld, nlim=%ld", static_cast<long>(size), static_cast<long>(limit));
    result = -1;
  }
  // Entries are read only once the count and size agree, so the loop stays inside the handle.
  if (result == 0) {
    for (int32 i = 0; i < Count(g.table); ++i) {
      const CBEntry e = Entries(g.table)[i];
      if (const MgErr err = CheckEntry(e)) {
        // An object removed by undo without a Dispose (or a heap gone
        // without its notice): the entry can only be dropped.
        DBPrintf("CBSanityCheck: invalid h,o={0x%lx,0x%lx}, err=%ld; entry dropped", static_cast<unsigned long>(e.heap),
                 static_cast<unsigned long>(e.object), static_cast<long>(err));
        // During a walk the entry is only reported, since deleting it would shift the entries
        // CBTick is stepping through.
        if (g.busy) continue;
        DeleteAt(g.table, i--);
        ClearMaskIfLast(e.heap);
        continue;
      }
      if (!(HeapFlags(HeapOf(e.heap)) & kCBHeapMask))
        DBPrintf("CBSanityCheck: heap {0x%lx,0x%lx} doesn't have cb mask set", static_cast<unsigned long>(e.heap),
                 static_cast<unsigned long>(e.object));
    }
  }
  if (result) DBAssert(__FILE__, __LINE__, "CBSanityCheck: the callback registry is damaged");
  return result;
}

int32 CBCount() { return Count(g.table); }
// The pointer is good only until the registry next changes; an index out of range gives null.
const CBEntry *CBEntryAt(int32 index) {
  return index >= 0 && index < Count(g.table) ? &Entries(g.table)[index] : nullptr;
}
int32 CBPendingCount(Bool32 removals) { return Count(removals ? g.removes : g.adds); }
Bool32 CBBusy() { return g.busy; }

int32 PassRefnumKind8Type(OHeap heap, TypeID id, OHeap sourceHeap, TypeID sourceId) {
  constexpr int32 kRefnumKindEight = 8, kNotThisRule = 256;
  ConstTDPtr td = sourceHeap ? TMGetTypeDesc(sourceHeap, sourceId) : nullptr;
  // The size test comes before the read at byte 4, which needs bytes 4 and 5 to exist.
  if (!td || TDSize(td) < 6 || TDCode(td) != kTDRefnum || kx::TDGet16(td + 4) != kRefnumKindEight)
    return kNotThisRule;
  // A zero id skips the copy, yet the answer is still 0, so a caller can merely ask whether the
  // rule applies.
  if (id) TMCopyTypeSlot(heap, id, sourceHeap, sourceId);
  return 0;
}

void InstallDiagramRecordWiring() {
  ObjNeighbourHooks().holders[kHolderCallbacks] = CBFixOffsets;
  CloseNeighbourHooks().removeHeapCallbacks = CBForgetHeap;
  InstallDiagramDebugHooks();
  // Filled only when still empty, so a hook set earlier is kept.
  if (!DebugHooks().invalRect) DebugHooks().invalRect = HeapInvalRect;
}
