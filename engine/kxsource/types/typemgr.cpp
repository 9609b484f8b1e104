// The type manager: the shared type heap, per-VI type lists and type IDs,
// transactions for undo, compaction of a list, the 'DTHP' resource, garbage
// collection, the once-only descriptor check and the statistics.
//
// Objects of the type heap name each other by offset; an address into the
// heap is good only until the next allocation, so every routine here keeps
// offsets across allocations and rebuilds addresses after them.
#include <cstring>
#include <string>
#include <vector>

#include "kxfixlinks.h"
#include "kxobjlist.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgsort.h"
#include "mgstring.h"

namespace {

OHeap gTypeHeap = nullptr;
InstrHandle gLastEditedVI = nullptr;

inline void Fail(int line, const char *what) { DBAssert("typemgr.cpp", line, what); }
inline int32 &Word(OHeap h, int32 obj, int w) { return kx::OHeapWord(h, obj + 4 * w); }
inline int32 &Scratch(OHeap h, int32 obj) { return kx::OHeapWord(h, obj - 8); }

int32 &InstrField(InstrHandle vi, int32 offset) { return *reinterpret_cast<int32 *>(*vi + offset); }

int32 Root() { return OHeapRoot(gTypeHeap); }
int32 RecordList() { return Word(gTypeHeap, Root(), kTypeRootRecords); }
int32 SharedList() { return Word(gTypeHeap, Root(), kTypeRootShared); }

int32 NewList(OHeap h) {
  int32 list = NewOHeapObj(h, 8, kClassList);
  if (list) Word(h, list, 0) = 0;
  return list;
}

// The VI that owns a panel or diagram heap (word 1 of its root).
InstrHandle HeapVI(OHeap heap) {
  int32 root = OHeapRoot(heap);
  return root ? reinterpret_cast<InstrHandle>(Word(heap, root, 1)) : nullptr;
}

// Rewrites every VI's cached index of its type record.
void RenumberRecords() {
  int32 recs = RecordList(), n = ObjListCount(gTypeHeap, recs);
  for (int32 i = 0; i < n; ++i) {
    InstrHandle vi = reinterpret_cast<InstrHandle>(Word(gTypeHeap, ObjListEntry(gTypeHeap, recs, i), 0));
    if (vi && *vi) InstrField(vi, kInstrTypeHeapIndex) = i;
  }
}

// Appends to a list whose offset is kept in word `w` of object `owner`.
MgErr AppendTo(int32 owner, int w, int32 value) {
  int32 list = Word(gTypeHeap, owner, w);
  MgErr err = ObjListInsert(gTypeHeap, &list, value, ObjListCount(gTypeHeap, list));
  Word(gTypeHeap, owner, w) = list;
  return err;
}

void Print(const char *text) { DBPrintf("%s", text); }

bool TypePending(InstrHandle vi) {
  auto *h = TypeMgrHooks().typeTransactionPending;
  return h && h(vi);
}

bool InTypeHeap(const void *p) {
  const uInt8 *b = static_cast<const uInt8 *>(p);
  return gTypeHeap && b >= *gTypeHeap && b < *gTypeHeap + AZGetHandleSize(gTypeHeap);
}

}  // namespace

TypeMgrNeighbours &TypeMgrHooks() {
  static TypeMgrNeighbours hooks;
  return hooks;
}

OHeap TypeHeap() { return gTypeHeap; }

MgErr TMInit() {
  if (gTypeHeap) return mgNoErr;
  OHeap h = NewOHeap(2000, kOHeapKindDTHP, 132, kClassHdrExtension);
  if (!h) return mFullErr;
  int32 recs = NewList(h), shared = recs ? NewList(h) : 0;
  int32 voidTD = shared ? NewOHeapObj(h, TDSize(TDTable[0]), kClassTypeDescriptor) : 0;
  if (!voidTD) {
    DisposeOHeap(h);
    return mFullErr;
  }
  std::memcpy(*h + voidTD, TDTable[0], TDSize(TDTable[0]));
  if (ObjListInsert(h, &shared, voidTD, 0)) {
    DisposeOHeap(h);
    return mFullErr;
  }
  int32 root = OHeapRoot(h);
  Word(h, root, kTypeRootRecords) = recs;
  Word(h, root, kTypeRootShared) = shared;
  gTypeHeap = h;
  return mgNoErr;
}

void TMExit() {
  DisposeOHeap(gTypeHeap);
  gTypeHeap = nullptr;
}

// ---- VIs ----

int32 FindInstrTypeRec(InstrHandle vi) {
  if (!gTypeHeap || !vi || !*vi) return 0;
  int32 idx = InstrField(vi, kInstrTypeHeapIndex), recs = RecordList();
  if (idx < 0 || idx >= ObjListCount(gTypeHeap, recs)) {
    Print("Error: FindInstrTypeRec: cached idx out of range");
    return 0;
  }
  int32 rec = ObjListEntry(gTypeHeap, recs, idx);
  if (reinterpret_cast<InstrHandle>(Word(gTypeHeap, rec, 0)) != vi) {
    Print("Error: FindInstrTypeRec: cached idx invalid");
    return 0;
  }
  return rec;
}

MgErr TMNewVI(InstrHandle vi) {
  if (!gTypeHeap || !vi) return mgArgErr;
  int32 rec = NewOHeapObj(gTypeHeap, 12, kClassInstrTypeRecord);
  int32 types = rec ? NewList(gTypeHeap) : 0;
  int32 lists = types ? NewList(gTypeHeap) : 0;
  bool ok = lists != 0;
  if (ok) ok = ObjListInsert(gTypeHeap, &lists, types, 0) == mgNoErr;
  if (ok) {
    Word(gTypeHeap, rec, 0) = reinterpret_cast<int32>(vi);
    Word(gTypeHeap, rec, 1) = lists;
    Word(gTypeHeap, rec, 2) = types;
    ok = AppendTo(Root(), kTypeRootRecords, rec) == mgNoErr;
  }
  if (!ok) {
    for (int32 o : {lists, types, rec})
      if (o) DisposeOHeapObj(gTypeHeap, o);
    return mFullErr;
  }
  InstrField(vi, kInstrTypeHeapIndex) = ObjListCount(gTypeHeap, RecordList()) - 1;
  return mgNoErr;
}

MgErr TMDisposeVI(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) return mgGenericErr;
  int32 lists = Word(gTypeHeap, rec, 1);
  int32 n = ObjListCount(gTypeHeap, lists);
  for (int32 i = 0; i < n; ++i) DisposeOHeapObj(gTypeHeap, ObjListEntry(gTypeHeap, lists, i));
  DisposeOHeapObj(gTypeHeap, lists);
  ObjListDeleteAt(gTypeHeap, RecordList(), InstrField(vi, kInstrTypeHeapIndex));
  DisposeOHeapObj(gTypeHeap, rec);
  InstrField(vi, kInstrTypeHeapIndex) = -1;
  RenumberRecords();
  return mgNoErr;
}

// ---- Lookup ----

int32 *TMTypeSlot(OHeap heap, TypeID id, int32 depth) {
  if (!gTypeHeap || !heap) return nullptr;
  int32 kind = OHeapKind(heap);
  if (kind != kOHeapKindFPHP && kind != kOHeapKindBDHP) {
    Fail(__LINE__, "TMTypeSlot: not a panel or diagram heap");
    return nullptr;
  }
  int32 rec = FindInstrTypeRec(HeapVI(heap));
  if (!rec) return nullptr;
  if (depth == 0x7FFFFFFE || depth == 0x7FFFFFFF || depth == -0x7FFFFFFF) {
    Fail(__LINE__, "TMTypeSlot: depth out of range");
    return nullptr;
  }
  int32 lists = Word(gTypeHeap, rec, 1), cur = Word(gTypeHeap, rec, 2);
  int32 list = cur;
  if (depth) {
    int32 idx = ObjListFind(gTypeHeap, lists, cur) - depth;
    if (idx < 0 || idx >= ObjListCount(gTypeHeap, lists)) return nullptr;
    list = ObjListEntry(gTypeHeap, lists, idx);
  }
  if (id < 1 || id > ObjListCount(gTypeHeap, list)) return nullptr;
  return &Word(gTypeHeap, list, id);
}

int32 TMGetTypeOffset(OHeap heap, TypeID id, int32 depth) {
  int32 *slot = TMTypeSlot(heap, id, depth);
  return slot ? *slot : 0;
}

int32 TMGetTypeOffsetForBackup(OHeap heap, int32 backupRecord, TypeID id) {
  auto *h = TypeMgrHooks().backupDepth;
  return TMGetTypeOffset(heap, id, h ? h(heap, backupRecord) : 0);
}

TDPtr TMGetTypeDescAt(OHeap heap, TypeID id, int32 depth) { return TMTypeAt(TMGetTypeOffset(heap, id, depth)); }

TDPtr TMGetTypeDesc(OHeap heap, TypeID id) {
  TDPtr td = TMGetTypeDescAt(heap, id, 0);
  if (!td) Fail(__LINE__, "TMGetTypeDesc: no descriptor for the type ID");
  return td;
}

TDPtr TMGetTypeDescAtLevel(OHeap heap, TypeID id, int32 level) {
  auto *h = TypeMgrHooks().levelDepth;
  return TMGetTypeDescAt(heap, id, h ? h(HeapVI(heap), level) : level);
}

TDPtr TMGetTypeDescForBackup(OHeap heap, int32 backupRecord, TypeID id) {
  auto *h = TypeMgrHooks().backupDepth;
  return TMGetTypeDescAt(heap, id, h ? h(heap, backupRecord) : 0);
}

// ---- Shared descriptors ----

int32 TMNewTD(int32 size) {
  if (size < 1 || size > kx::kTDMaxSize) {
    Fail(__LINE__, "TMNewTD: size outside 1..32767");
    return 0;
  }
  return gTypeHeap ? NewOHeapObj(gTypeHeap, size, kClassTypeDescriptor) : 0;
}

namespace {
const uInt8 *gSearchKey = nullptr;
// Shared-list order: size (unsigned 16-bit) first, then the bytes.
int32 CompareShared(const void *key, const void *entry) {
  const uInt8 *k = static_cast<const uInt8 *>(key);
  const uInt8 *e = *gTypeHeap + *static_cast<const int32 *>(entry);
  if (k == e) return 0;
  int32 ks = static_cast<uInt16>(TDSize(k)), es = static_cast<uInt16>(TDSize(e));
  if (ks != es) return ks - es;
  return BlockCmp(k, e, ks);
}
}  // namespace

int32 TMInternTD(TDPtr td, Bool32 *alreadyShared) {
  if (alreadyShared) *alreadyShared = 0;
  if (!gTypeHeap || !td) return 0;
  // Interned descriptors are walked by everyone: a damaged one is refused.
  if (CheckTDSane(td) & ~kTDSaneTolerated) return 0;
  TDCanonicalize(td);
  int32 shared = SharedList();
  gSearchKey = td;
  int32 at = BinSearch(*gTypeHeap + shared + 4, ObjListCount(gTypeHeap, shared), 4, td, CompareShared);
  if (at >= 0) {
    if (alreadyShared) *alreadyShared = 1;
    return ObjListEntry(gTypeHeap, shared, at);
  }
  int32 insertAt = -at - 1;
  int32 size = TDSize(td);
  int32 keyOffset = InTypeHeap(td) ? static_cast<int32>(td - *gTypeHeap) : -1;
  int32 obj = TMNewTD(size);
  if (!obj) return 0;
  const uInt8 *key = keyOffset >= 0 ? *gTypeHeap + keyOffset : td;
  std::memmove(*gTypeHeap + obj, key, size);
  shared = SharedList();
  if (ObjListInsert(gTypeHeap, &shared, obj, insertAt)) {
    DisposeOHeapObj(gTypeHeap, obj);
    return 0;
  }
  Word(gTypeHeap, Root(), kTypeRootShared) = shared;
  return obj;
}

int32 TMInternTDPtr(TDPtr td) { return TMInternTD(td, nullptr); }

MgErr TMSetTypeDesc(OHeap heap, TypeID id, TDPtr td) {
  if (!gTypeHeap || !*gTypeHeap) return mZoneErr;
  InstrHandle vi = HeapVI(heap);
  if (vi && TypePending(vi)) {
    int32 off = td && InTypeHeap(td) ? static_cast<int32>(td - *gTypeHeap) : -1;
    if (MgErr err = TMBeginTransacton(vi)) return err;
    if (off >= 0) td = *gTypeHeap + off;
  }
  int32 shared = 0;
  if (td) {
    shared = TMInternTD(td, nullptr);
    if (!shared) return mFullErr;
  }
  int32 *slot = TMTypeSlot(heap, id, 0);
  if (!slot || (!*slot && td)) {
    Fail(__LINE__, "TMSetTypeDesc: no slot for the type ID");
    return mgArgErr;
  }
  *slot = shared;
  return mgNoErr;
}

MgErr TMSetTypeOffset(OHeap heap, TypeID id, int32 offset) {
  MgErr err = TMSetTypeDesc(heap, id, offset ? *gTypeHeap + offset : nullptr);
  if (offset && TMGetTypeOffset(heap, id, 0) != offset) {
    // The slot holds an equal descriptor that was shared already (or the
    // store failed): the fresh object is not needed.
    if (ObjListFind(gTypeHeap, SharedList(), offset) < 0) DisposeOHeapObj(gTypeHeap, offset);
  }
  return err;
}

void TMCopyTypeSlot(OHeap heap, TypeID id, OHeap heap2, TypeID id2) {
  int32 *from = TMTypeSlot(heap2, id2, 0);
  int32 value = from ? *from : 0;
  int32 *to = TMTypeSlot(heap, id, 0);
  if (!to || !*to || !value) {
    Fail(__LINE__, "TMCopyTypeSlot: missing or empty slot");
    return;
  }
  *to = value;
}

MgErr RegisterTypeID(InstrHandle vi, int32 offset, TypeID *id) {
  if (vi && TypePending(vi))
    if (MgErr err = TMBeginTransacton(vi)) return err;
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) {
    Print("Error: RegisterTypeID: could not find instrTypeRec");
    return mgGenericErr;
  }
  int32 cur = Word(gTypeHeap, rec, 2);
  if (!ObjListIsValid(gTypeHeap, cur)) {
    Print("Error: RegisterTypeID: could not find typeList");
    return mgGenericErr;
  }
  int32 at = ObjListFind(gTypeHeap, cur, offset);
  if (at >= 0) {
    if (id) *id = at + 1;
    return mgNoErr;
  }
  int32 moved = cur;
  if (ObjListInsert(gTypeHeap, &moved, offset, ObjListCount(gTypeHeap, cur))) return mFullErr;
  if (moved != cur) {
    Word(gTypeHeap, rec, 2) = moved;
    if (ObjListReplace(gTypeHeap, Word(gTypeHeap, rec, 1), cur, moved) < 0)
      Fail(__LINE__, "RegisterTypeID: current list not in the list of lists");
  }
  if (id) *id = ObjListCount(gTypeHeap, moved);
  return mgNoErr;
}

MgErr TMRegisterTD(InstrHandle vi, TDPtr td, TypeID *id) {
  if (!td || (CheckTDSane(td) & ~kTDSaneTolerated)) return mCorruptErr;
  int32 off = TMInternTD(td, nullptr);
  if (!off) return mFullErr;
  return RegisterTypeID(vi, off, id);
}

TypeID TMAddTypeFrom(OHeap heap, OHeap heap2, TypeID id2) {
  int32 off = id2 ? TMGetTypeOffset(heap2, id2, 0) : ObjListEntry(gTypeHeap, SharedList(), 0);
  if (!off) return 0;
  TypeID id = 0;
  return RegisterTypeID(HeapVI(heap), off, &id) ? 0 : id;
}

void TMClearType(OHeap heap, TypeID id) {
  int32 *slot = TMTypeSlot(heap, id, 0);
  if (!slot || !*slot) {
    Fail(__LINE__, "TMClearType: the slot is empty");
    return;
  }
  *slot = 0;
}

// ---- Transactions ----

MgErr TMBeginTransacton(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) {
    Print("Error: TMBeginTransacton: could not find instrTypeRec");
    return mgGenericErr;
  }
  int32 lists = Word(gTypeHeap, rec, 1), cur = Word(gTypeHeap, rec, 2);
  if (ObjListFind(gTypeHeap, lists, cur) < 0) {
    Fail(__LINE__, "TMBeginTransacton: current list not in the list of lists");
    return mgArgErr;
  }
  int32 copy = CopyOHeapObj(gTypeHeap, cur, gTypeHeap);
  if (!copy) return mFullErr;
  if (MgErr err = AppendTo(rec, 1, copy)) {
    DisposeOHeapObj(gTypeHeap, copy);
    return err;
  }
  Word(gTypeHeap, rec, 2) = copy;
  if (auto *note = TypeMgrHooks().noteTypeBackup) note(vi);
  return mgNoErr;
}

void TMUndoRedo(InstrHandle vi, Bool32 redo) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) {
    Print("Error: TMUndoRedo: could not find instrTypeRec");
    return;
  }
  int32 direction = redo ? 1 : -1;
  auto *h = TypeMgrHooks().undoStepCount;
  int32 steps = h ? h(vi, direction) : -direction;
  int32 lists = Word(gTypeHeap, rec, 1);
  int32 idx = ObjListFind(gTypeHeap, lists, Word(gTypeHeap, rec, 2)) - steps;
  if (idx < 0 || idx >= ObjListCount(gTypeHeap, lists)) {
    Fail(__LINE__, "TMUndoRedo: no type list at that step");
    return;
  }
  Word(gTypeHeap, rec, 2) = ObjListEntry(gTypeHeap, lists, idx);
}

void TMCommit(InstrHandle vi, int32 level) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) {
    Print("Error: TMCommit: could not find instrTypeRec");
    return;
  }
  int32 lists = Word(gTypeHeap, rec, 1);
  if (ObjListCount(gTypeHeap, lists) == 0) {
    Fail(__LINE__, "TMCommit: empty list of lists");
    return;
  }
  auto *h = TypeMgrHooks().levelIndex;
  int32 idx = h ? h(vi, level) : level;
  if (idx < 0 || idx >= ObjListCount(gTypeHeap, lists)) {
    Fail(__LINE__, "TMCommit: level outside the list of lists");
    return;
  }
  int32 list = ObjListEntry(gTypeHeap, lists, idx);
  if (list == Word(gTypeHeap, rec, 2)) {
    Fail(__LINE__, "TMCommit: committing the current type list");
    return;
  }
  ObjListDeleteAt(gTypeHeap, lists, idx);
  DisposeOHeapObj(gTypeHeap, list);
}

int32 TMTypesChanged(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) return 0;
  auto *h = TypeMgrHooks().oneLevelBackDepth;
  int32 depth = h ? h(vi) : 1;
  int32 lists = Word(gTypeHeap, rec, 1), cur = Word(gTypeHeap, rec, 2);
  int32 idx = ObjListFind(gTypeHeap, lists, cur) - depth;
  if (idx < 0 || idx >= ObjListCount(gTypeHeap, lists)) return 0;
  int32 back = ObjListEntry(gTypeHeap, lists, idx);
  int32 n = ObjListCount(gTypeHeap, cur);
  if (n != ObjListCount(gTypeHeap, back)) return 1;
  for (int32 i = 0; i < n; ++i)
    if (ObjListEntry(gTypeHeap, cur, i) != ObjListEntry(gTypeHeap, back, i)) return 1;
  return 0;
}

// ---- Compaction of a type list ----

Bool32 TMListHasHoles(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) return 0;
  int32 cur = Word(gTypeHeap, rec, 2), n = ObjListCount(gTypeHeap, cur);
  for (int32 i = 0; i < n; ++i)
    if (!ObjListEntry(gTypeHeap, cur, i)) return 1;
  return 0;
}

namespace {
int32 gCompactList = 0, gCompactCount = 0;
void ForwardTypeID(OHeap, int32 *typeID) {
  int32 id = *typeID;
  if (id < 1) return;
  if (id > gCompactCount) {
    int32 forward = ObjListEntry(gTypeHeap, gCompactList, id - 1);
    if (!forward || id > ObjListCount(gTypeHeap, gCompactList)) {
      Fail(__LINE__, "TMCompactTypeList: a type ID whose slot is empty");
      return;
    }
    *typeID = forward;
  } else if (!ObjListEntry(gTypeHeap, gCompactList, id - 1)) {
    Fail(__LINE__, "TMCompactTypeList: a type ID naming an empty slot");
  }
}
int32 VisitObject(OHeap heap, int32 obj) {
  TypeMgrHooks().walkTypeIDs(heap, obj, ForwardTypeID);
  return 0;
}
}  // namespace

void TMCompactTypeList(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec || !TypeMgrHooks().walkTypeIDs) return;
  OHeap fp = reinterpret_cast<OHeap>(InstrField(vi, kInstrFPHeap));
  OHeap bd = reinterpret_cast<OHeap>(InstrField(vi, kInstrBDHeap));
  if (!bd) Print("Why does a VI without a BD need typelist compaction");
  int32 cur = Word(gTypeHeap, rec, 2);
  int32 n = ObjListCount(gTypeHeap, cur);
  int32 *e = &Word(gTypeHeap, cur, 1);
  int32 used = 0;
  for (int32 i = 0; i < n; ++i)
    if (e[i]) ++used;
  int32 lo = 0, hi = n - 1;
  for (;;) {
    while (lo < hi && e[lo]) ++lo;
    while (hi > lo && !e[hi]) --hi;
    if (lo >= hi) break;
    e[lo] = e[hi];
    e[hi--] = lo + 1;  // the forwarding value: the slot's new ID
  }
  gCompactList = cur;
  gCompactCount = used;
  if (fp) IterOHeapObjs(fp, VisitObject);
  if (bd) IterOHeapObjs(bd, VisitObject);
  e = &Word(gTypeHeap, cur, 1);
  for (int32 i = used; i < n; ++i) e[i] = 0;
  ObjListCompact(gTypeHeap, cur);
  gCompactList = gCompactCount = 0;
}

// ---- Collection ----

void TMCollectGarbage() {
  if (!gTypeHeap) return;
  const OHeapHdr *hd = reinterpret_cast<const OHeapHdr *>(*gTypeHeap);
  if (hd->flags & kOHeapMarksClaimed) {
    Print("Not a good time to collect garbage from type heap.");
    return;
  }
  BeginOHeapMarks(gTypeHeap, 9);
  int32 recs = RecordList(), nrec = ObjListCount(gTypeHeap, recs);
  for (int32 r = 0; r < nrec; ++r) {
    int32 lists = Word(gTypeHeap, ObjListEntry(gTypeHeap, recs, r), 1);
    for (int32 l = 0, nl = ObjListCount(gTypeHeap, lists); l < nl; ++l) {
      int32 list = ObjListEntry(gTypeHeap, lists, l);
      for (int32 i = 0, n = ObjListCount(gTypeHeap, list); i < n; ++i)
        if (int32 td = ObjListEntry(gTypeHeap, list, i)) Scratch(gTypeHeap, td) = 1;
    }
  }
  int32 shared = SharedList();
  Scratch(gTypeHeap, ObjListEntry(gTypeHeap, shared, 0)) = 1;
  for (int32 i = 0, n = ObjListCount(gTypeHeap, shared); i < n; ++i) {
    int32 td = ObjListEntry(gTypeHeap, shared, i);
    if (td && !Scratch(gTypeHeap, td)) {
      DisposeOHeapObj(gTypeHeap, td);
      Word(gTypeHeap, shared, 1 + i) = 0;
    }
  }
  // Descriptors that were in no list at all.
  static std::vector<int32> stray;
  stray.clear();
  IterOHeapObjs(gTypeHeap, [](OHeap h, int32 obj) -> int32 {
    if (OHeapObjClass(h, obj) == kClassTypeDescriptor && !kx::OHeapWord(h, obj - 8)) stray.push_back(obj);
    return 0;
  });
  for (int32 obj : stray) DisposeOHeapObj(gTypeHeap, obj);
  EndOHeapMarks(gTypeHeap);
  ObjListCompact(gTypeHeap, SharedList());
  CompactOHeap(gTypeHeap, HeapCompactFixup);
}

// ---- Checks ----

namespace {
const char *const kFlagNames[20] = {"size",     "index",  "id",         "class", "sub",     "owner",  "z",
                                    "graphics", "dupe",   "dso",        "dsitem", "tdo",    "flags",  "order",
                                    "tdname",   "ring items", "orphan", "value", "null handle", "list order"};
}  // namespace

void TMFlagNames(int32 flags, char *out, int32 size) {
  std::string s;
  for (int bit = 0; bit < 32; ++bit)
    if (static_cast<uInt32>(flags) & (1u << bit)) {
      s += bit < 20 ? kFlagNames[bit] : "?";
      s += ' ';
    }
  if (size <= 0) return;
  size_t n = s.size() < static_cast<size_t>(size - 1) ? s.size() : static_cast<size_t>(size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

int32 TMCheckTypeOnce(OHeap heap, TypeID id) {
  int32 off = TMGetTypeOffset(heap, id, 0);
  if (!off) return 4;
  int32 &scratch = Scratch(gTypeHeap, off);
  if (scratch & 1) return 0;
  int32 result;
  if (GetOHeapObjSize(gTypeHeap, off) < TDSize(*gTypeHeap + off)) result = 1;
  else result = CheckTDSane(*gTypeHeap + off);
  Scratch(gTypeHeap, off) |= 1;
  if (result) TMReportBadType(heap, id, result);
  return result;
}

void TMReportBadType(OHeap heap, TypeID id, int32 flags) {
  char where[64] = "";
  int32 *slot = TMTypeSlot(heap, id, 0);
  if (slot) SPrintf(where, " at %4c+%lx", kx::OHeapWord(gTypeHeap, 4), static_cast<long>(*slot));
  uInt8 wherePStr[64];
  wherePStr[0] = static_cast<uInt8>(std::strlen(where));
  std::memcpy(wherePStr + 1, where, wherePStr[0]);
  InstrHandle vi = HeapVI(heap);
  static const uInt8 kNoName[1] = {0};
  ConstPStr name = vi && *vi ? *vi + kInstrName : kNoName;
  char names[400];
  TMFlagNames(flags, names, sizeof names);
  char text[1024];
  SPrintf(text, "Insane TypeID \"%ld\"%p in \"%p\": {%s} (0x%lx)", static_cast<long>(id), wherePStr, name, names,
          static_cast<long>(flags));
  uInt8 alert[256];
  size_t n = std::strlen(text);
  alert[0] = static_cast<uInt8>(n > 255 ? 255 : n);
  std::memcpy(alert + 1, text, alert[0]);
  WAlert(alert);
}

// ---- Statistics ----

void CalcTypeHeapStats(TypeHeapStats *s) {
  std::memset(s, 0, sizeof *s);
  if (!gTypeHeap) return;
  BeginOHeapMarks(gTypeHeap, 10);
  auto bytes = [](int32 td) { return GetOHeapObjSize(gTypeHeap, td); };
  int32 voidTD = ObjListEntry(gTypeHeap, SharedList(), 0);
  Scratch(gTypeHeap, voidTD) = 1;
  ++s->activeCount;
  s->activeBytes += bytes(voidTD);
  int32 recs = RecordList();
  for (int32 r = 0, nr = ObjListCount(gTypeHeap, recs); r < nr; ++r) {
    int32 lists = Word(gTypeHeap, ObjListEntry(gTypeHeap, recs, r), 1);
    for (int32 l = 0, nl = ObjListCount(gTypeHeap, lists); l < nl; ++l) {
      int32 list = ObjListEntry(gTypeHeap, lists, l);
      for (int32 i = 0, n = ObjListCount(gTypeHeap, list); i < n; ++i) {
        int32 td = ObjListEntry(gTypeHeap, list, i);
        if (!td) continue;
        if (Scratch(gTypeHeap, td)) {
          ++s->sharedCount;
          s->sharedBytes += bytes(td);
        } else {
          Scratch(gTypeHeap, td) = 1;
          ++s->activeCount;
          s->activeBytes += bytes(td);
        }
      }
    }
  }
  int32 shared = SharedList();
  for (int32 i = 0, n = ObjListCount(gTypeHeap, shared); i < n; ++i) {
    int32 td = ObjListEntry(gTypeHeap, shared, i);
    if (td && !Scratch(gTypeHeap, td)) {
      Scratch(gTypeHeap, td) = 2;
      ++s->inactiveCount;
      s->inactiveBytes += bytes(td);
    }
  }
  static TypeHeapStats *current;
  current = s;
  IterOHeapObjs(gTypeHeap, [](OHeap h, int32 obj) -> int32 {
    if (OHeapObjClass(h, obj) != kClassTypeDescriptor) return 0;
    ++current->totalCount;
    current->totalBytes += GetOHeapObjSize(h, obj);
    if (!kx::OHeapWord(h, obj - 8))
      DBPrintf("CalcTypeHeapStats: Orphaned type descriptor 0x%lx!!!", static_cast<long>(obj));
    return 0;
  });
  EndOHeapMarks(gTypeHeap);
}

MgErr TMPrintTypeHeapStats(LStrHandle text) {
  TypeHeapStats s;
  CalcTypeHeapStats(&s);
  if (MgErr err = LStrAppendPrintf(text, "Type Heap Statistics\n\n")) return err;
  if (MgErr err = LStrAppendPrintf(text, "%-20s%10s%10s%10s%10s\n\n", "Category", "# Objects", "% Total", "# Bytes",
                                   "% Total"))
    return err;
  const struct {
    const char *name;
    int32 count, bytes;
  } rows[] = {{"Active Types", s.activeCount, s.activeBytes},
              {"Inactive Types", s.inactiveCount, s.inactiveBytes},
              {"Total Types", s.totalCount, s.totalBytes},
              {"Shared References", s.sharedCount, s.sharedBytes}};
  for (const auto &r : rows) {
    float64 pc = s.totalCount ? 100.0 * r.count / s.totalCount : 0.0;
    float64 pb = s.totalBytes ? 100.0 * r.bytes / s.totalBytes : 0.0;
    if (MgErr err = LStrAppendPrintf(text, "%-20s%10ld%10.2f%10ld%10.2f\n", r.name, static_cast<long>(r.count), pc,
                                     static_cast<long>(r.bytes), pb))
      return err;
  }
  return LStrAppendPrintf(text, "\n");
}

void SetLastEditedVI(InstrHandle vi) { gLastEditedVI = vi; }
InstrHandle GetLastEditedVI() { return gLastEditedVI; }
