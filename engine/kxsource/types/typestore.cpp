// Loading and saving a VI's types as a 'DTHP' resource: a complete object
// heap in standard byte order whose root's shared-list field holds the VI's
// type list in ID order, followed by the descriptors, each stored once.
//
// A stored heap comes from a file: before any descriptor of it is used, the
// heap is validated, every list entry must name a live descriptor object and
// every descriptor must pass the sanity check within its object. A heap that
// fails is refused (74) and nothing of the VI's types changes.
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "kxobjlist.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

inline int32 &Word(OHeap h, int32 obj, int w) { return kx::OHeapWord(h, obj + 4 * w); }
inline int32 &Scratch(OHeap h, int32 obj) { return kx::OHeapWord(h, obj - 8); }

// What the per-object converter below needs of the store or load that runs
// it (the heap walk passes it no context of its own): whether descriptors
// are read in the older string form, and whether an object was refused.
struct StoreRunState {
  bool bad = false;
  Bool32 oldStrings = 0;
};
constinit StoreRunState g;

// The per-object converter of a stored type heap.
int32 SwapStoredObject(OHeap h, int32 obj, int32 direction) {
  int32 size = GetOHeapObjSize(h, obj);
  uInt8 *p = *h + obj;
  switch (OHeapObjClass(h, obj)) {
    case kClassHdrExtension:
      for (int32 at : {0, 8, 16, 100, 104, 116, 120, 124})
        if (at + 4 <= size) RevBL(p + at);
      for (int32 at = 56; at < 76; at += 2)
        if (at + 2 <= size) SwapBW(p + at);
      for (int32 at : {84, 86})
        if (at + 2 <= size) SwapBW(p + at);
      break;
    case kClassList: {
      if (size < 4) {
        g.bad = true;
        break;
      }
      if (direction == 0) RevBL(p);
      int32 count;
      std::memcpy(&count, p, 4);
      if (count < 0 || count > (size - 4) / 4) {
        g.bad = true;
        if (direction != 0) RevBL(p);
        break;
      }
      for (int32 i = 0; i < count; ++i) RevBL(p + 4 + 4 * i);
      if (direction != 0) RevBL(p);
      break;
    }
    case kClassTypeDescriptor:
      if (!kx::TDStandardizeChecked(p, size, direction, direction == 0 ? g.oldStrings : 0)) g.bad = true;
      break;
    default: break;
  }
  return 0;
}

bool LiveObject(OHeap h, int32 obj, int32 cls, int32 minSize) {
  return CheckOHeapObjID(h, obj) == mgNoErr && OHeapObjClass(h, obj) == cls && GetOHeapObjSize(h, obj) >= minSize;
}

// The stored list of a stored heap, or 0 when the root does not name one.
int32 StoredList(OHeap h) {
  int32 root = OHeapRoot(h);
  if (!LiveObject(h, root, kClassHdrExtension, 12)) return 0;
  int32 list = Word(h, root, kTypeRootShared);
  if (!LiveObject(h, list, kClassList, 4)) return 0;
  int32 count = Word(h, list, 0);
  if (count < 0 || count > (GetOHeapObjSize(h, list) - 4) / 4) return 0;
  return list;
}

}  // namespace

MgErr TMLoadTypes(InstrHandle vi, int32 resID, ResFileRefNum rf, Bool32 *present) {
  if (present) *present = 0;
  if (!TypeHeap() || !vi || !*vi) return mgArgErr;
  UHandle h = nullptr;
  MgErr err = RGet(rf, kTypeResType, resID, &h);
  if (err == rNotFound) return mgNoErr;
  if (err) return err;
  RDetach(h);
  g.bad = false;
  g.oldStrings = TDStringMutation();
  if (SwapOHeap(h, SwapStoredObject, 0) != mgNoErr || g.bad || LinkOHeap(h) != mgNoErr) {
    AZDisposeHandle(h);
    return mCorruptErr;
  }
  OHeap stored = h;
  int32 list = StoredList(stored);
  if (!list) {
    DisposeOHeap(stored);
    return mCorruptErr;
  }
  const uInt32 version = Rec(vi)->kxVers;
  const Bool32 mutate = TDStringMutation();
  const int32 options = (version < kVersBool8 ? kx::kCheckAllowBool16 : 0) | (mutate ? kx::kCheckOldStrings : 0);
  // Every entry is proved sound before any is used.
  for (int32 i = 0, n = Word(stored, list, 0); i < n; ++i) {
    int32 td = Word(stored, list, 1 + i);
    if (!td) continue;
    bool sound = LiveObject(stored, td, kClassTypeDescriptor, 4) &&
                 TDSize(*stored + td) <= GetOHeapObjSize(stored, td) &&
                 !(kx::CheckTDOptions(*stored + td, GetOHeapObjSize(stored, td), options) & ~kTDSaneTolerated);
    if (!sound) {
      DisposeOHeap(stored);
      return mCorruptErr;
    }
  }
  BeginOHeapMarks(stored, 7);
  err = mgNoErr;
  for (int32 i = 0, n = Word(stored, list, 0); i < n && !err; ++i) {
    int32 td = Word(stored, list, 1 + i);
    if (!td || Scratch(stored, td)) continue;
    int32 size = TDSize(*stored + td);
    std::vector<uInt8> b(*stored + td, *stored + td + size);
    if (version < kVersBool8) TDSetBoolCode(b.data(), kTDBool);
    if (version < kVersFixedDims) TDFixArrayDims(b.data());
    if (mutate) {
      b.resize(size + 4 * TDCountStringTDs(b.data()));
      if (TDMutateStringsInPlace(b.data(), b.data() + b.size()) < 0) err = mCorruptErr;
    }
    if (!err && (CheckTDSane(b.data()) & ~kTDSaneTolerated)) err = mCorruptErr;
    if (err) break;
    // Descriptors of current files are canonical already; interning makes
    // every one canonical, older ones included.
    int32 shared = TMInternTD(b.data(), nullptr);
    if (!shared) err = mFullErr;
    else Scratch(stored, td) = shared;
  }
  int32 copy = 0;
  if (!err) {
    for (int32 i = 0, n = Word(stored, list, 0); i < n; ++i) {
      int32 &e = Word(stored, list, 1 + i);
      if (e) e = Scratch(stored, e);
    }
    copy = CopyOHeapObj(stored, list, TypeHeap());
    if (!copy) err = mFullErr;
  }
  if (!err) {
    int32 rec = FindInstrTypeRec(vi);
    if (!rec) {
      DBAssert("typestore.cpp", __LINE__, "TMLoadTypes: the VI has no type record");
      DisposeOHeapObj(TypeHeap(), copy);
      err = mgGenericErr;
    } else {
      OHeap th = TypeHeap();
      int32 old = Word(th, rec, 2);
      Word(th, rec, 2) = copy;
      if (ObjListReplace(th, Word(th, rec, 1), old, copy) < 0)
        DBAssert("typestore.cpp", __LINE__, "TMLoadTypes: current list not in the list of lists");
      else
        DisposeOHeapObj(th, old);
      if (present) *present = 1;
    }
  }
  EndOHeapMarks(stored);
  DisposeOHeap(stored);
  return err;
}

// Takes out a stored type heap of the same id, so that saving again
// replaces it rather than failing as a duplicate.
static MgErr RemoveStoredTypes(ResFileRefNum rf, int32 resID) {
  Bool32 present = 0;
  if (RHasResource(rf, kTypeResType, resID, &present) != mgNoErr || !present) return mgNoErr;
  UHandle old = nullptr;
  MgErr err = RGet(rf, kTypeResType, resID, &old);
  if (err) return err;
  err = RRemove(old, rf);
  if (!err) AZDisposeHandle(old);
  return err;
}

MgErr TMSaveTypes(InstrHandle vi, ResFileRefNum rf, int32 resID, int32 option) {
  (void)option;
  OHeap th = TypeHeap();
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) return mgGenericErr;
  // While another walk holds the type heap's scratch words the heap is in
  // the middle of that walk: the save is refused.
  if (reinterpret_cast<const OHeapHdr *>(*th)->flags & kOHeapMarksClaimed) return mgArgErr;
  int32 cur = Word(th, rec, 2);
  const int32 n = ObjListCount(th, cur);
  // Each descriptor of the VI's list and its copy in the stored heap. The
  // list names only this VI's descriptors, so the note of what is copied
  // already is kept here rather than in the scratch words of the shared
  // heap, whose claim would clear the words of every VI's descriptors.
  std::unordered_map<int32, int32> copyOf;
  OHeap fresh = NewOHeap(2000, kOHeapKindDTHP, 132, kClassHdrExtension);
  MgErr err = fresh ? mgNoErr : mFullErr;
  try {
    if (!err) copyOf.reserve(size_t(n));
    for (int32 i = 0; i < n && !err; ++i) {
      int32 td = ObjListEntry(th, cur, i);
      if (!td || copyOf.count(td)) continue;
      int32 c = CopyOHeapObj(th, td, fresh);
      if (!c) err = mFullErr;
      else copyOf.emplace(td, c);
    }
  } catch (const std::bad_alloc &) {
    err = mFullErr;
  }
  if (!err) {
    int32 list = CopyOHeapObj(th, cur, fresh);
    if (!list) {
      err = mFullErr;
    } else {
      Word(fresh, OHeapRoot(fresh), kTypeRootShared) = list;
      for (int32 i = 0, m = Word(fresh, list, 0); i < m; ++i) {
        int32 &e = Word(fresh, list, 1 + i);
        if (e) e = copyOf.find(e)->second;
      }
    }
  }
  if (!err) {
    TrimOHeap(fresh);
    g.bad = false;
    err = SwapOHeap(fresh, SwapStoredObject, 1);
    if (!err) {
      static const uInt8 kNoName[1] = {0};
      err = RemoveStoredTypes(rf, resID);
      if (!err) err = RAdd(fresh, rf, kTypeResType, resID, kNoName);
      if (!err) {
        err = RWrite(fresh);
        if (MgErr d = RDetach(fresh); !err) err = d;
      }
      SwapOHeap(fresh, SwapStoredObject, 0);
    }
  }
  if (fresh) DisposeOHeap(fresh);
  return err;
}
