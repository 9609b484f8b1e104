// The object and Boolean that the mouse is tracking, the cursor table, the
// engine's image tables by index, and the repeat and interval timers of
// dragging. The Boolean pair is read by execution threads, so it is kept
// under a mutex; everything else belongs to the user-interface thread.
#include <cstring>
#include <new>

#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "mgthread.h"

namespace {

// Keeps small pieces of user-interface state between calls: what the mouse is tracking, which
// cursors are loaded, tables of image references and two timers. The tracked offsets are set by
// SetTrackingObj, which also registers ForwardTracked so that they stay right when a heap is
// compacted. Cursors load on first use, whereas GlyphTablesSetup must fill the image tables before
// GlyphByIndex can find anything in them. The other image lookups go through hooks and give 0
// without them. The timers compare unsigned millisecond counts.
struct TrackingState {
  OHeap heap = nullptr;
  int32 obj = 0;
  MgMutex *boolLock = nullptr;  // guards boolHeap and boolObj
  OHeap boolHeap = nullptr;
  int32 boolObj = 0;
  // Exchanged by SwapTrackingValue alone; changing the tracked object does not touch it.
  int32 word = 0;
};
TrackingState gTrack;

// Does nothing before the mutex is created or after it is destroyed, so the callers work in either
// state.
void LockBool() {
  if (gTrack.boolLock) ThMutexAcquire(gTrack.boolLock);
}
void UnlockBool() {
  if (gTrack.boolLock) ThMutexRelease(gTrack.boolLock);
}

// Compaction forwards the tracked offsets of the compacted heap.
void ForwardTracked(OHeap heap) {
  if (gTrack.heap == heap && gTrack.obj) gTrack.obj = kx::OHeapForward(heap, gTrack.obj);
  // The heap is compared under the lock too, since heap and object must be read as one pair.
  LockBool();
  if (gTrack.boolHeap == heap && gTrack.boolObj) gTrack.boolObj = kx::OHeapForward(heap, gTrack.boolObj);
  UnlockBool();
}

}  // namespace

// Hands out the previous pair before anything is stored, so a caller can put it back later. With
// set at 0 it is a pure query.
void SetTrackingObj(OHeap heap, int32 obj, OHeap *previousHeap, int32 *previousObj, Bool32 set) {
  if (previousHeap) *previousHeap = gTrack.heap;
  if (previousObj) *previousObj = gTrack.obj;
  if (!set) return;
  gTrack.heap = heap;
  gTrack.obj = obj;
  // Registered along with the offset, because a compaction would otherwise leave the offset
  // pointing at the old place.
  ObjNeighbourHooks().holders[kHolderTracking] = ForwardTracked;
  // Tracking nothing clears the Boolean pair and tracking a Boolean replaces it; an object of
  // another class leaves the pair as it was.
  if (!obj) {
    LockBool();
    gTrack.boolHeap = nullptr;
    gTrack.boolObj = 0;
    UnlockBool();
  } else if (heap && OHeapObjClass(heap, obj) == kClassBoolean) {
    LockBool();
    gTrack.boolHeap = heap;
    gTrack.boolObj = obj;
    UnlockBool();
  }
}

Bool32 IsBoolTracking(OHeap heap, int32 obj) {
  LockBool();
  // Object 0 never matches, not even when nothing is tracked and both heaps are null.
  Bool32 is = gTrack.boolObj && gTrack.boolHeap == heap && gTrack.boolObj == obj;
  UnlockBool();
  return is;
}

void SwapTrackingValue(int32 value, int32 *previous, Bool32 set) {
  if (previous) *previous = gTrack.word;
  if (set) gTrack.word = value;
}

MgErr TrackingMutexSetup(Bool32 create, Bool32 enable) {
  if (enable) {
    // A second call keeps the mutex that exists. With enable set and create clear, nothing
    // happens.
    if (create && !gTrack.boolLock) return ThMutexCreate(&gTrack.boolLock, "gBoolTrackMutex");
    return mgNoErr;
  }
  if (gTrack.boolLock) ThMutexDestroy(gTrack.boolLock);
  // Cleared so that LockBool does not take a destroyed mutex.
  gTrack.boolLock = nullptr;
  return mgNoErr;
}

// ---- Cursors ----

namespace {

struct CursorTable {
  // 0 stands for a cursor not loaded yet.
  int32 refs[kCursorCount] = {};
};
CursorTable *gCursors = nullptr;

}  // namespace

MgErr CursorTableSetup(Bool32 start) {
  if (start) {
    // Starting twice keeps the table and the references already loaded.
    if (!gCursors) gCursors = new (std::nothrow) CursorTable;
    return gCursors ? mgNoErr : mFullErr;
  }
  delete gCursors;
  gCursors = nullptr;
  return mgNoErr;
}

void SetCursorByIndex(int32 index, int32 argument) {
  // The argument is the window the cursor shows in (-2: the active document
  // window).
  auto show = [argument](int32 image) { ISetCursor(image, reinterpret_cast<Wind>(argument)); };
  // A number outside the table is passed on as it is, as an image reference.
  if (index < 0 || index >= kCursorCount) {
    show(index);
    return;
  }
  // The table is made on first use; if memory runs out, the cursor stays as it was.
  if (!gCursors && CursorTableSetup(1)) return;
  int32 &ref = gCursors->refs[index];
  if (!ref) {
    // Index 5 loads image 25; index 34 is the one exception to the offset of 20.
    int32 id = index == 34 ? -2 : index + 20;
    int32 loaded = 0;
    // A failed load leaves the entry at 0, so the next call tries again.
    if (GetEngineImage(kCursorImageKind, id, &loaded) || !loaded) return;
    ref = loaded;
  }
  show(ref);
}

int32 CursorRef(int32 index) { return gCursors && index >= 0 && index < kCursorCount ? gCursors->refs[index] : 0; }

int32 CursorForGrabKind() {
  // Without the hook the kind is 0, which is not in the table below and so ends in the assertion
  // and -1.
  auto *kind = ObjQueryHooks().grabHandleKind;
  return CursorForGrabKindOf(kind ? kind() : 0);
}

int32 CursorForGrabKindOf(int32 kind) {
  static const struct {
    int32 kind, cursor;
  } kTable[] = {{32, 60}, {33, 61}, {41, 58}, {44, 59}, {74, 62}, {150, 62}};
  for (const auto &row : kTable)
    if (row.kind == kind) return row.cursor;
  DBAssert("tracking", __LINE__, "a grab handle kind without a cursor");
  return -1;
}

// ---- Image tables ----

namespace {

struct GlyphRange {
  int32 first, count;
};
// The ranges cover 9 to 383, 2000 to 2093 and 7000 to 7028. Both lookup directions rely on their
// not overlapping.
constexpr GlyphRange kGlyphRanges[] = {{9, 375}, {2000, 94}, {7000, 29}};
// Indexes 8000 to 8999 go to the primImage hook and 9000 to 9011 to glyph9000. Searching back from
// an image tries just the first 28 of the former.
constexpr int32 kPrimGlyphBase = 8000, kPrimGlyphSearch = 28, k9000Base = 9000, k9000Count = 12;

struct GlyphTables {
  int32 *tables[3] = {};
};
GlyphTables gGlyphs;

}  // namespace

MgErr GlyphTablesSetup(Bool32 start) {
  // The old tables are freed first, so a restart reloads everything and a stop ends after this
  // loop.
  for (int t = 0; t < 3; ++t) {
    delete[] gGlyphs.tables[t];
    gGlyphs.tables[t] = nullptr;
  }
  if (!start) return mgNoErr;
  auto *load = ObjQueryHooks().glyphImage;
  for (int t = 0; t < 3; ++t) {
    gGlyphs.tables[t] = new (std::nothrow) int32[kGlyphRanges[t].count]();
    // The nested call frees the tables already made, so a failure leaves none behind.
    if (!gGlyphs.tables[t]) return GlyphTablesSetup(0), mFullErr;
    for (int32 i = 0; i < kGlyphRanges[t].count; ++i)
      gGlyphs.tables[t][i] = load ? load(kGlyphRanges[t].first + i) : 0;
  }
  return mgNoErr;
}

int32 GlyphByIndex(int32 index) {
  if (index == 0) return 0;
  for (int t = 0; t < 3; ++t) {
    const GlyphRange &r = kGlyphRanges[t];
    // Index 2005 is entry 5 of the second table. Before the tables are set up the answer is 0.
    if (index >= r.first && index < r.first + r.count) return gGlyphs.tables[t] ? gGlyphs.tables[t][index - r.first] : 0;
  }
  if (index >= k9000Base && index < k9000Base + k9000Count) return GlyphBy9000Index(index);
  if (index >= kPrimGlyphBase && index < k9000Base) {
    auto *prim = ObjQueryHooks().primImage;
    return prim ? prim(index - kPrimGlyphBase) : 0;
  }
  DBPrintf("index %ld\n", static_cast<long>(index));
  DBAssert("tracking", __LINE__, "an image index outside the tables");
  return 0;
}

int32 GlyphBy9000Index(int32 index) {
  auto *get = ObjQueryHooks().glyph9000;
  return get ? get(index) : 0;
}

int32 GlyphIndexOf9000(int32 imageRef) {
  if (!imageRef) return 0;
  for (int32 i = 0; i < k9000Count; ++i)
    if (GlyphBy9000Index(k9000Base + i) == imageRef) return k9000Base + i;
  return 0;
}

// Searches in the order tables, 9000 range, primImage; an image found under several indexes
// returns the first.
int32 GlyphIndexOf(int32 imageRef) {
  if (!imageRef) return 0;
  for (int t = 0; t < 3; ++t)
    for (int32 i = 0; gGlyphs.tables[t] && i < kGlyphRanges[t].count; ++i)
      if (gGlyphs.tables[t][i] == imageRef) return kGlyphRanges[t].first + i;
  if (int32 i = GlyphIndexOf9000(imageRef)) return i;
  if (auto *prim = ObjQueryHooks().primImage)
    for (int32 i = 0; i < kPrimGlyphSearch; ++i)
      if (prim(i) == imageRef) return kPrimGlyphBase + i;
  DBAssert("tracking", __LINE__, "an image that is in no table");
  return 0;
}

// Maps two ranges of indexes onto the ones in use: 1 to 8 become 2000 to 2007, and 1000 to 1999
// become 8000 to 8999. Others, such as 9, stay the same.
int32 GlyphNormalIndex(int32 index) {
  if (index >= 1 && index <= 8) return index + 1999;
  if (index >= 1000 && index <= 1999) return index + 7000;
  return index;
}

int32 GetGlyphRef(int32 index) {
  int32 ref = GlyphByIndex(GlyphNormalIndex(index));
  if (auto *load = ObjQueryHooks().loadProcImage) load(ref);
  return ref;
}

MgErr GetStoredGlyphRef(int32 index, int32 *ref) {
  const int32 normal = GlyphNormalIndex(index);
  // The 8000 and 9000 ranges adjoin, so one test covers 8000 to 9011. Checking first returns an
  // error where GlyphByIndex would assert; index 0 counts as unknown here.
  bool known = normal >= kPrimGlyphBase && normal < k9000Base + k9000Count;
  for (const GlyphRange &r : kGlyphRanges) known = known || (normal >= r.first && normal < r.first + r.count);
  if (!known) {
    *ref = 0;
    return mCorruptErr;
  }
  *ref = GetGlyphRef(index);
  return mgNoErr;
}

Bool32 IsPartIdInGroup(int32 partId) { return partId >= 8004 && partId <= 8008; }

// ---- Timing ----

namespace {

struct DragTimer {
  bool armed = false, passed = false;
  uInt32 start = 0;
};
DragTimer gDrag;
uInt32 gIntervalStart = 0;

}  // namespace

// The first call with start set arms the timer and returns 0. Later ones return 1, with code 34
// once the delay has passed. A call with start at 0 resets the timer and tells whether the delay
// had passed.
int32 DragRepeat(Bool32 start, int32 *code) {
  *code = 0;
  if (!start) {
    // Read before the reset on the next line wipes it.
    int32 r = gDrag.passed ? 1 : 0;
    gDrag = DragTimer{};
    return r;
  }
  if (!gDrag.armed) {
    gDrag.armed = true;
    gDrag.start = MilliSecs();
    return 0;
  }
  // Unsigned difference: a wrap of the millisecond counter does no harm.
  if (!gDrag.passed && MilliSecs() - gDrag.start >= kDragRepeatDelay) gDrag.passed = true;
  if (gDrag.passed) *code = 34;
  return 1;
}

// A nonzero reset becomes the new starting time. The interval must be exceeded, not just reached:
// from 1000 with an interval of 50, time 1050 gives 0, while 1051 gives 1 and restarts the count
// there. All callers share the one start.
Bool32 IntervalElapsed(uInt32 reset, uInt32 interval) {
  if (reset) gIntervalStart = reset;
  uInt32 now = MilliSecs();
  if (now - gIntervalStart > interval) {
    gIntervalStart = now;
    return 1;
  }
  return 0;
}
