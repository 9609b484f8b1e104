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

// The type manager's state, made by TMInit and dropped by TMExit: the shared
// type heap, the VI last edited, and what the sort and compaction callbacks
// (which take no context of their own) need of the call running them.
struct TypeManagerState {
  // Null until TMInit has succeeded and again after TMExit; the routines test it to see whether
  // the manager is running.
  OHeap heap = nullptr;
  InstrHandle lastEditedVI = nullptr;
  const uInt8 *searchKey = nullptr;
  // Meaningful only while TMCompactTypeList walks the VI's heaps, and zero otherwise.
  int32 compactList = 0, compactCount = 0;
};
constinit TypeManagerState g;

inline void Fail(int line, const char *what) { DBAssert("typemgr.cpp", line, what); }
inline int32 &Word(OHeap h, int32 obj, int w) { return kx::OHeapWord(h, obj + 4 * w); }
// The word eight bytes before an object, used as its mark. The collector and the statistics rely
// on it reading zero once BeginOHeapMarks has run; TMCheckTypeOnce keeps its "already checked" bit
// here too.
inline int32 &Scratch(OHeap h, int32 obj) { return kx::OHeapWord(h, obj - 8); }


int32 Root() { return OHeapRoot(g.heap); }
int32 RecordList() { return Word(g.heap, Root(), kTypeRootRecords); }
int32 SharedList() { return Word(g.heap, Root(), kTypeRootShared); }

// Word 0 of a list is its count and the entries start at word 1, so eight bytes hold the count and
// one entry. Returns 0 when there is no memory.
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
  // Needed after a record is deleted, because the records behind it move down and FindInstrTypeRec
  // trusts the cached index. Handles whose block is gone are skipped.
  int32 recs = RecordList(), n = ObjListCount(g.heap, recs);
  for (int32 i = 0; i < n; ++i) {
    InstrHandle vi = reinterpret_cast<InstrHandle>(Word(g.heap, ObjListEntry(g.heap, recs, i), 0));
    if (vi && *vi) Rec(vi)->typeHeapIndex = i;
  }
}

// Appends to a list whose offset is kept in word `w` of object `owner`.
MgErr AppendTo(int32 owner, int w, int32 value) {
  // Inserting can move the list to a new offset, which ObjListInsert reports through `list`. The
  // new offset is written back to the owner, or the owner would go on naming the old list.
  int32 list = Word(g.heap, owner, w);
  MgErr err = ObjListInsert(g.heap, &list, value, ObjListCount(g.heap, list));
  Word(g.heap, owner, w) = list;
  return err;
}

void Print(const char *text) { DBPrintf("%s", text); }

bool TypePending(InstrHandle vi) {
  // Without a hook no transaction is ever pending, and edits go straight into the current list.
  auto *h = TypeMgrHooks().typeTransactionPending;
  return h && h(vi);
}

// Compares against the block where the heap lies now, so the test has to be made before an
// allocation can move it.
bool InTypeHeap(const void *p) {
  const uInt8 *b = static_cast<const uInt8 *>(p);
  return g.heap && b >= *g.heap && b < *g.heap + AZGetHandleSize(g.heap);
}

}  // namespace

// Hooks that other modules fill in. A null one has a fallback where it is used: levels are taken
// as depths or indices directly, undo moves one list at a time, and compaction of type lists does
// nothing.
TypeMgrNeighbours &TypeMgrHooks() {
  static TypeMgrNeighbours hooks;
  return hooks;
}

OHeap TypeHeap() { return g.heap; }

// A second call does nothing. The state is set last, so a failure part way disposes the local heap
// and leaves the manager off. The void descriptor becomes entry 0 of the shared list, and
// TMAddTypeFrom, the collector and the statistics count on finding it there.
MgErr TMInit() {
  if (g.heap) return mgNoErr;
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
  g.heap = h;
  return mgNoErr;
}

void TMExit() {
  DisposeOHeap(g.heap);
  g.heap = nullptr;
}

// ---- VIs ----

Bool32 TMIsVIRegistered(InstrHandle vi) {
  // Makes the same test as FindInstrTypeRec but prints nothing, so it suits callers for whom an
  // unregistered VI is no error.
  if (!g.heap || !vi || !*vi) return 0;
  int32 idx = Rec(vi)->typeHeapIndex, recs = RecordList();
  if (idx < 0 || idx >= ObjListCount(g.heap, recs)) return 0;
  return reinterpret_cast<InstrHandle>(Word(g.heap, ObjListEntry(g.heap, recs, idx), 0)) == vi;
}

// Uses the index cached in the VI instead of searching, then confirms that the record there names
// this VI. The result is an offset, 0 on failure, and so may be kept across allocations.
int32 FindInstrTypeRec(InstrHandle vi) {
  if (!g.heap || !vi || !*vi) return 0;
  int32 idx = Rec(vi)->typeHeapIndex, recs = RecordList();
  if (idx < 0 || idx >= ObjListCount(g.heap, recs)) {
    Print("Error: FindInstrTypeRec: cached idx out of range");
    return 0;
  }
  int32 rec = ObjListEntry(g.heap, recs, idx);
  if (reinterpret_cast<InstrHandle>(Word(g.heap, rec, 0)) != vi) {
    Print("Error: FindInstrTypeRec: cached idx invalid");
    return 0;
  }
  return rec;
}

// A record holds the VI in word 0, its list of type lists in word 1 and the current type list in
// word 2. A new VI starts with one empty list, which is both the current one and the only entry in
// the list of lists.
MgErr TMNewVI(InstrHandle vi) {
  if (!g.heap || !vi) return mgArgErr;
  int32 rec = NewOHeapObj(g.heap, 12, kClassInstrTypeRecord);
  int32 types = rec ? NewList(g.heap) : 0;
  int32 lists = types ? NewList(g.heap) : 0;
  bool ok = lists != 0;
  if (ok) ok = ObjListInsert(g.heap, &lists, types, 0) == mgNoErr;
  if (ok) {
    Word(g.heap, rec, 0) = reinterpret_cast<int32>(vi);
    Word(g.heap, rec, 1) = lists;
    Word(g.heap, rec, 2) = types;
    // Linking the record into the root comes last, so on failure nothing refers to the three
    // objects and they can simply be disposed.
    ok = AppendTo(Root(), kTypeRootRecords, rec) == mgNoErr;
  }
  if (!ok) {
    for (int32 o : {lists, types, rec})
      if (o) DisposeOHeapObj(g.heap, o);
    return mFullErr;
  }
  Rec(vi)->typeHeapIndex = ObjListCount(g.heap, RecordList()) - 1;
  return mgNoErr;
}

// Frees the VI's lists and record but no descriptors: those may be shared with other VIs and stay
// until TMCollectGarbage finds them unused.
MgErr TMDisposeVI(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) return mgGenericErr;
  int32 lists = Word(g.heap, rec, 1);
  int32 n = ObjListCount(g.heap, lists);
  for (int32 i = 0; i < n; ++i) DisposeOHeapObj(g.heap, ObjListEntry(g.heap, lists, i));
  DisposeOHeapObj(g.heap, lists);
  // The cached index is still needed here, so it is reset only afterwards. Deleting record 2 of
  // five turns records 3 and 4 into 2 and 3, hence the renumbering at the end.
  ObjListDeleteAt(g.heap, RecordList(), Rec(vi)->typeHeapIndex);
  DisposeOHeapObj(g.heap, rec);
  Rec(vi)->typeHeapIndex = -1;
  RenumberRecords();
  return mgNoErr;
}

// ---- Lookup ----

int32 *TMTypeSlot(OHeap heap, TypeID id, int32 depth) {
  if (!g.heap || !heap) return nullptr;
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
  int32 lists = Word(g.heap, rec, 1), cur = Word(g.heap, rec, 2);
  int32 list = cur;
  if (depth) {
    // Depth counts back from the current list: positive is older, negative newer. With three lists
    // and the last one current (index 2), depth 1 gives index 1, while depth -1 gives 3, which
    // does not exist, so the result is null.
    int32 idx = ObjListFind(g.heap, lists, cur) - depth;
    if (idx < 0 || idx >= ObjListCount(g.heap, lists)) return nullptr;
    list = ObjListEntry(g.heap, lists, idx);
  }
  // Type IDs start at 1. Since word 0 of a list is its count, the ID is also the word index of its
  // slot. The slot may exist and still hold 0 if the type was cleared.
  if (id < 1 || id > ObjListCount(g.heap, list)) return nullptr;
  return &Word(g.heap, list, id);
}

// A result of 0 covers both a missing slot and an empty one.
int32 TMGetTypeOffset(OHeap heap, TypeID id, int32 depth) {
  int32 *slot = TMTypeSlot(heap, id, depth);
  return slot ? *slot : 0;
}

int32 TMGetTypeOffsetForBackup(OHeap heap, int32 backupRecord, TypeID id) {
  auto *h = TypeMgrHooks().backupDepth;
  return TMGetTypeOffset(heap, id, h ? h(heap, backupRecord) : 0);
}

TDPtr TMGetTypeDescAt(OHeap heap, TypeID id, int32 depth) { return TMTypeAt(TMGetTypeOffset(heap, id, depth)); }

// For callers that know the type exists: a missing descriptor raises an assertion, whereas
// TMGetTypeDescAt returns null quietly.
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
  return g.heap ? NewOHeapObj(g.heap, size, kClassTypeDescriptor) : 0;
}

namespace {
// Shared-list order: size (unsigned 16-bit) first, then the bytes.
int32 CompareShared(const void *key, const void *entry) {
  // List entries are offsets, so an address is formed from the heap's present position at each
  // comparison. Comparing sizes first means a 4-byte descriptor sorts before a 6-byte one whatever
  // their contents.
  const uInt8 *k = static_cast<const uInt8 *>(key);
  const uInt8 *e = *g.heap + *static_cast<const int32 *>(entry);
  if (k == e) return 0;
  int32 ks = static_cast<uInt16>(TDSize(k)), es = static_cast<uInt16>(TDSize(e));
  if (ks != es) return ks - es;
  return BlockCmp(k, e, ks);
}
}  // namespace

// Returns the offset of the one shared copy of a type, adding it if it is new. Because equal types
// share one offset, other routines compare types by comparing offsets. A result of 0 means a null,
// damaged or unstorable descriptor.
int32 TMInternTD(TDPtr td, Bool32 *alreadyShared) {
  if (alreadyShared) *alreadyShared = 0;
  if (!g.heap || !td) return 0;
  // Interned descriptors are walked by everyone: a damaged one is refused.
  if (CheckTDSane(td) & ~kTDSaneTolerated) return 0;
  // Works on the caller's own bytes, which may change. Without it, equal types written differently
  // would not match byte for byte and would be stored twice.
  TDCanonicalize(td);
  int32 shared = SharedList();
  g.searchKey = td;
  int32 at = BinSearch(*g.heap + shared + 4, ObjListCount(g.heap, shared), 4, td, CompareShared);
  if (at >= 0) {
    if (alreadyShared) *alreadyShared = 1;
    return ObjListEntry(g.heap, shared, at);
  }
  // A failed search returns the insertion point encoded as a negative number: -1 means index 0, -4
  // means index 3. Inserting there keeps the list sorted for the next search.
  int32 insertAt = -at - 1;
  int32 size = TDSize(td);
  // A descriptor inside the type heap may move when the new object is allocated, so its offset is
  // kept and the address rebuilt afterwards.
  int32 keyOffset = InTypeHeap(td) ? static_cast<int32>(td - *g.heap) : -1;
  int32 obj = TMNewTD(size);
  if (!obj) return 0;
  const uInt8 *key = keyOffset >= 0 ? *g.heap + keyOffset : td;
  std::memmove(*g.heap + obj, key, size);
  shared = SharedList();
  if (ObjListInsert(g.heap, &shared, obj, insertAt)) {
    DisposeOHeapObj(g.heap, obj);
    return 0;
  }
  Word(g.heap, Root(), kTypeRootShared) = shared;
  return obj;
}

int32 TMInternTDPtr(TDPtr td) { return TMInternTD(td, nullptr); }

// Stores a type in an ID's slot of the current list; a null `td` empties the slot. An empty slot
// cannot be refilled this way: storing a descriptor there is refused.
MgErr TMSetTypeDesc(OHeap heap, TypeID id, TDPtr td) {
  if (!g.heap || !*g.heap) return mZoneErr;
  InstrHandle vi = HeapVI(heap);
  // With a transaction pending, the current list is copied first, so the change lands in the copy
  // and the older list keeps the previous type for undo. The copy allocates, hence the detour
  // through an offset for `td`.
  if (vi && TypePending(vi)) {
    int32 off = td && InTypeHeap(td) ? static_cast<int32>(td - *g.heap) : -1;
    if (MgErr err = TMBeginTransacton(vi)) return err;
    if (off >= 0) td = *g.heap + off;
  }
  int32 shared = 0;
  if (td) {
    shared = TMInternTD(td, nullptr);
    if (!shared) return mFullErr;
  }
  // Looked up only after interning, which may allocate and would make an earlier slot address
  // stale.
  int32 *slot = TMTypeSlot(heap, id, 0);
  if (!slot || (!*slot && td)) {
    Fail(__LINE__, "TMSetTypeDesc: no slot for the type ID");
    return mgArgErr;
  }
  *slot = shared;
  return mgNoErr;
}

// Takes over the object at `offset`. TMInternTD stores a copy of a new type, so an unshared object
// is freed here even when no equal type existed. Callers should read the slot afterwards and not
// go on using `offset`.
MgErr TMSetTypeOffset(OHeap heap, TypeID id, int32 offset) {
  MgErr err = TMSetTypeDesc(heap, id, offset ? *g.heap + offset : nullptr);
  if (offset && TMGetTypeOffset(heap, id, 0) != offset) {
    // The slot holds an equal descriptor that was shared already (or the
    // store failed): the fresh object is not needed.
    if (ObjListFind(g.heap, SharedList(), offset) < 0) DisposeOHeapObj(g.heap, offset);
  }
  return err;
}

void TMCopyTypeSlot(OHeap heap, TypeID id, OHeap heap2, TypeID id2) {
  int32 *from = TMTypeSlot(heap2, id2, 0);
  // The offset is read out before the second lookup. It can be stored as it is, since it names a
  // descriptor that is already shared; no interning is needed and no transaction is opened.
  int32 value = from ? *from : 0;
  int32 *to = TMTypeSlot(heap, id, 0);
  if (!to || !*to || !value) {
    Fail(__LINE__, "TMCopyTypeSlot: missing or empty slot");
    return;
  }
  *to = value;
}

MgErr RegisterTypeID(InstrHandle vi, int32 offset, TypeID *id) {
  // Done before the record's current list is read, because a transaction replaces that list.
  if (vi && TypePending(vi))
    if (MgErr err = TMBeginTransacton(vi)) return err;
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) {
    Print("Error: RegisterTypeID: could not find instrTypeRec");
    return mgGenericErr;
  }
  int32 cur = Word(g.heap, rec, 2);
  if (!ObjListIsValid(g.heap, cur)) {
    Print("Error: RegisterTypeID: could not find typeList");
    return mgGenericErr;
  }
  // One offset stands for one type, so a type already in the list gets its existing ID back. The
  // ID is the index plus one.
  int32 at = ObjListFind(g.heap, cur, offset);
  if (at >= 0) {
    if (id) *id = at + 1;
    return mgNoErr;
  }
  int32 moved = cur;
  // New types go at the end, so IDs already handed out keep their meaning: a list of three entries
  // gives the new type ID 4.
  if (ObjListInsert(g.heap, &moved, offset, ObjListCount(g.heap, cur))) return mFullErr;
  // A moved list is named in two places, word 2 of the record and the list of lists. Both must
  // change, or the depth lookups would no longer find the current list.
  if (moved != cur) {
    Word(g.heap, rec, 2) = moved;
    if (ObjListReplace(g.heap, Word(g.heap, rec, 1), cur, moved) < 0)
      Fail(__LINE__, "RegisterTypeID: current list not in the list of lists");
  }
  if (id) *id = ObjListCount(g.heap, moved);
  return mgNoErr;
}

MgErr TMRegisterTD(InstrHandle vi, TDPtr td, TypeID *id) {
  // Checked here as well as in TMInternTD, which returns 0 both for a damaged descriptor and for
  // lack of memory; the caller gets a separate error for each.
  if (!td || (CheckTDSane(td) & ~kTDSaneTolerated)) return mCorruptErr;
  int32 off = TMInternTD(td, nullptr);
  if (!off) return mFullErr;
  return RegisterTypeID(vi, off, id);
}

TypeID TMAddTypeFrom(OHeap heap, OHeap heap2, TypeID id2) {
  // An `id2` of 0 stands for the void type, entry 0 of the shared list.
  int32 off = id2 ? TMGetTypeOffset(heap2, id2, 0) : ObjListEntry(g.heap, SharedList(), 0);
  if (!off) return 0;
  TypeID id = 0;
  return RegisterTypeID(HeapVI(heap), off, &id) ? 0 : id;
}

// Leaves a hole and does not shift the list, so other IDs stay valid. TMCompactTypeList closes
// holes later, and the descriptor itself stays until it is collected.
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
  int32 lists = Word(g.heap, rec, 1), cur = Word(g.heap, rec, 2);
  if (ObjListFind(g.heap, lists, cur) < 0) {
    Fail(__LINE__, "TMBeginTransacton: current list not in the list of lists");
    return mgArgErr;
  }
  // Only the list of offsets is copied; the descriptors are shared by both lists. The old list
  // remains in the list of lists as the state undo can return to.
  int32 copy = CopyOHeapObj(g.heap, cur, g.heap);
  if (!copy) return mFullErr;
  if (MgErr err = AppendTo(rec, 1, copy)) {
    DisposeOHeapObj(g.heap, copy);
    return err;
  }
  // Switched only once the copy is in the list of lists, so a failure leaves the previous list
  // current.
  Word(g.heap, rec, 2) = copy;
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
  // Steps count back, like a depth. Without the hook undo gives 1 and redo gives -1, so from index
  // 2 they lead to 1 and 3. Only the record's current list changes; the lists themselves stay.
  int32 steps = h ? h(vi, direction) : -direction;
  int32 lists = Word(g.heap, rec, 1);
  int32 idx = ObjListFind(g.heap, lists, Word(g.heap, rec, 2)) - steps;
  if (idx < 0 || idx >= ObjListCount(g.heap, lists)) {
    Fail(__LINE__, "TMUndoRedo: no type list at that step");
    return;
  }
  Word(g.heap, rec, 2) = ObjListEntry(g.heap, lists, idx);
}

// Drops one saved list, after which its state can no longer be undone to. The current list is
// refused, since the record would be left naming a disposed object. Descriptors that only the
// dropped list used become garbage for TMCollectGarbage.
void TMCommit(InstrHandle vi, int32 level) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) {
    Print("Error: TMCommit: could not find instrTypeRec");
    return;
  }
  int32 lists = Word(g.heap, rec, 1);
  if (ObjListCount(g.heap, lists) == 0) {
    Fail(__LINE__, "TMCommit: empty list of lists");
    return;
  }
  auto *h = TypeMgrHooks().levelIndex;
  int32 idx = h ? h(vi, level) : level;
  if (idx < 0 || idx >= ObjListCount(g.heap, lists)) {
    Fail(__LINE__, "TMCommit: level outside the list of lists");
    return;
  }
  int32 list = ObjListEntry(g.heap, lists, idx);
  if (list == Word(g.heap, rec, 2)) {
    Fail(__LINE__, "TMCommit: committing the current type list");
    return;
  }
  ObjListDeleteAt(g.heap, lists, idx);
  DisposeOHeapObj(g.heap, list);
}

int32 TMTypesChanged(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) return 0;
  // Compares with the list one undo level back. A missing record or older list counts as
  // unchanged, and differing lengths count as changed without looking at the entries.
  auto *h = TypeMgrHooks().oneLevelBackDepth;
  int32 depth = h ? h(vi) : 1;
  int32 lists = Word(g.heap, rec, 1), cur = Word(g.heap, rec, 2);
  int32 idx = ObjListFind(g.heap, lists, cur) - depth;
  if (idx < 0 || idx >= ObjListCount(g.heap, lists)) return 0;
  int32 back = ObjListEntry(g.heap, lists, idx);
  int32 n = ObjListCount(g.heap, cur);
  if (n != ObjListCount(g.heap, back)) return 1;
  for (int32 i = 0; i < n; ++i)
    if (ObjListEntry(g.heap, cur, i) != ObjListEntry(g.heap, back, i)) return 1;
  return 0;
}

// ---- Compaction of a type list ----

Bool32 TMListHasHoles(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec) return 0;
  int32 cur = Word(g.heap, rec, 2), n = ObjListCount(g.heap, cur);
  for (int32 i = 0; i < n; ++i)
    if (!ObjListEntry(g.heap, cur, i)) return 1;
  return 0;
}

namespace {
void ForwardTypeID(OHeap, int32 *typeID) {
  int32 id = *typeID;
  // Values below 1 name no slot and are left as they are.
  if (id < 1) return;
  if (id > g.compactCount) {
    int32 forward = ObjListEntry(g.heap, g.compactList, id - 1);
    if (!forward || id > ObjListCount(g.heap, g.compactList)) {
      Fail(__LINE__, "TMCompactTypeList: a type ID whose slot is empty");
      return;
    }
    *typeID = forward;
  } else if (!ObjListEntry(g.heap, g.compactList, id - 1)) {
    Fail(__LINE__, "TMCompactTypeList: a type ID naming an empty slot");
  }
}
int32 VisitObject(OHeap heap, int32 obj) {
  TypeMgrHooks().walkTypeIDs(heap, obj, ForwardTypeID);
  return 0;
}
}  // namespace

// Fills holes with entries from the end, then corrects the IDs stored in the VI's panel and
// diagram. Five slots A, 0, B, 0, C become A, C, B, 0, 2: C moved to slot 2, and its old slot 5
// tells ForwardTypeID to turn ID 5 into 2. IDs 1 to 3 are at or below the count in use and stay.
// Without a walker the IDs could not be corrected, so nothing is moved.
void TMCompactTypeList(InstrHandle vi) {
  int32 rec = FindInstrTypeRec(vi);
  if (!rec || !TypeMgrHooks().walkTypeIDs) return;
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  OHeap bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  if (!bd) Print("Why does a VI without a BD need typelist compaction");
  int32 cur = Word(g.heap, rec, 2);
  int32 n = ObjListCount(g.heap, cur);
  int32 *e = &Word(g.heap, cur, 1);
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
  g.compactList = cur;
  g.compactCount = used;
  if (fp) IterOHeapObjs(fp, VisitObject);
  if (bd) IterOHeapObjs(bd, VisitObject);
  // The address is formed anew after the walks. The forwarding values must be cleared before the
  // list is used again, as they would otherwise be read as descriptor offsets.
  e = &Word(g.heap, cur, 1);
  for (int32 i = used; i < n; ++i) e[i] = 0;
  ObjListCompact(g.heap, cur);
  g.compactList = g.compactCount = 0;
}

// ---- Collection ----

void TMCollectGarbage() {
  if (!g.heap) return;
  const OHeapHdr *hd = reinterpret_cast<const OHeapHdr *>(*g.heap);
  // The marks serve one user at a time; collecting now would overwrite those of a walk in
  // progress.
  if (hd->flags & kOHeapMarksClaimed) {
    Print("Not a good time to collect garbage from type heap.");
    return;
  }
  BeginOHeapMarks(g.heap, 9);
  int32 recs = RecordList(), nrec = ObjListCount(g.heap, recs);
  for (int32 r = 0; r < nrec; ++r) {
    int32 lists = Word(g.heap, ObjListEntry(g.heap, recs, r), 1);
    // All lists of a VI are marked, not just the current one, so types needed for undo and redo
    // survive.
    for (int32 l = 0, nl = ObjListCount(g.heap, lists); l < nl; ++l) {
      int32 list = ObjListEntry(g.heap, lists, l);
      for (int32 i = 0, n = ObjListCount(g.heap, list); i < n; ++i)
        if (int32 td = ObjListEntry(g.heap, list, i)) Scratch(g.heap, td) = 1;
    }
  }
  int32 shared = SharedList();
  // Void is kept even if no VI uses it, because it has to remain entry 0.
  Scratch(g.heap, ObjListEntry(g.heap, shared, 0)) = 1;
  for (int32 i = 0, n = ObjListCount(g.heap, shared); i < n; ++i) {
    int32 td = ObjListEntry(g.heap, shared, i);
    if (td && !Scratch(g.heap, td)) {
      DisposeOHeapObj(g.heap, td);
      // Only zeroed here so that the indices of this loop hold; the list is squeezed further down.
      // The surviving entries must stay in order, since TMInternTD searches them by bisection.
      Word(g.heap, shared, 1 + i) = 0;
    }
  }
  // Descriptors that were in no list at all.
  static std::vector<int32> stray;
  stray.clear();
  IterOHeapObjs(g.heap, [](OHeap h, int32 obj) -> int32 {
    if (OHeapObjClass(h, obj) == kClassTypeDescriptor && !kx::OHeapWord(h, obj - 8)) stray.push_back(obj);
    return 0;
  });
  for (int32 obj : stray) DisposeOHeapObj(g.heap, obj);
  EndOHeapMarks(g.heap);
  ObjListCompact(g.heap, SharedList());
  CompactOHeap(g.heap, HeapCompactFixup);
}

// ---- Checks ----

namespace {
const char *const kFlagNames[20] = {"size",     "index",  "id",         "class", "sub",     "owner",  "z",
                                    "graphics", "dupe",   "dso",        "dsitem", "tdo",    "flags",  "order",
                                    "tdname",   "ring items", "orphan", "value", "null handle", "list order"};
}  // namespace

// Turns each set bit into its name followed by a space: 0x5 gives "size id ". Bits from 20 up
// print as "?". The text is cut to size - 1 characters and terminated; a size of 0 or less writes
// nothing.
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
  // 4 is the "id" flag of the names above: the ID leads to no descriptor. It is returned without a
  // report.
  if (!off) return 4;
  int32 &scratch = Scratch(g.heap, off);
  // A descriptor is examined once, however many IDs share it. Later calls return 0 even if the
  // first one found it bad, so only the first caller learns of the damage.
  if (scratch & 1) return 0;
  int32 result;
  // An object smaller than the size its descriptor claims gets the "size" flag, and CheckTDSane is
  // not run, as it could read past the object's end.
  if (GetOHeapObjSize(g.heap, off) < TDSize(*g.heap + off)) result = 1;
  else result = CheckTDSane(*g.heap + off);
  Scratch(g.heap, off) |= 1;
  if (result) TMReportBadType(heap, id, result);
  return result;
}

void TMReportBadType(OHeap heap, TypeID id, int32 flags) {
  char where[64] = "";
  int32 *slot = TMTypeSlot(heap, id, 0);
  // Without a slot the position is simply left out of the message.
  if (slot) SPrintf(where, " at %4c+%lx", kx::OHeapWord(g.heap, 4), static_cast<long>(*slot));
  uInt8 wherePStr[64];
  wherePStr[0] = static_cast<uInt8>(std::strlen(where));
  std::memcpy(wherePStr + 1, where, wherePStr[0]);
  InstrHandle vi = HeapVI(heap);
  static const uInt8 kNoName[1] = {0};
  ConstPStr name = vi && *vi ? Rec(vi)->name : kNoName;
  char names[400];
  TMFlagNames(flags, names, sizeof names);
  char text[1024];
  SPrintf(text, "Insane TypeID \"%ld\"%p in \"%p\": {%s} (0x%lx)", static_cast<long>(id), wherePStr, name, names,
          static_cast<long>(flags));
  uInt8 alert[256];
  size_t n = std::strlen(text);
  // The alert takes a length-prefixed string, so the text is cut at 255 characters.
  alert[0] = static_cast<uInt8>(n > 255 ? 255 : n);
  std::memcpy(alert + 1, text, alert[0]);
  WAlert(alert);
}

// ---- Statistics ----

void CalcTypeHeapStats(TypeHeapStats *s) {
  std::memset(s, 0, sizeof *s);
  if (!g.heap) return;
  BeginOHeapMarks(g.heap, 10);
  auto bytes = [](int32 td) { return GetOHeapObjSize(g.heap, td); };
  int32 voidTD = ObjListEntry(g.heap, SharedList(), 0);
  // Marks here mean 1 for a type in use and 2 for one found only in the shared list. Void is
  // counted as active up front, so list entries naming it count as shared references.
  Scratch(g.heap, voidTD) = 1;
  ++s->activeCount;
  s->activeBytes += bytes(voidTD);
  int32 recs = RecordList();
  for (int32 r = 0, nr = ObjListCount(g.heap, recs); r < nr; ++r) {
    int32 lists = Word(g.heap, ObjListEntry(g.heap, recs, r), 1);
    for (int32 l = 0, nl = ObjListCount(g.heap, lists); l < nl; ++l) {
      int32 list = ObjListEntry(g.heap, lists, l);
      for (int32 i = 0, n = ObjListCount(g.heap, list); i < n; ++i) {
        int32 td = ObjListEntry(g.heap, list, i);
        if (!td) continue;
        // The first reference makes a type active, later ones add to the shared figures: a type
        // used by three slots counts once as active and twice as shared.
        if (Scratch(g.heap, td)) {
          ++s->sharedCount;
          s->sharedBytes += bytes(td);
        } else {
          Scratch(g.heap, td) = 1;
          ++s->activeCount;
          s->activeBytes += bytes(td);
        }
      }
    }
  }
  int32 shared = SharedList();
  for (int32 i = 0, n = ObjListCount(g.heap, shared); i < n; ++i) {
    int32 td = ObjListEntry(g.heap, shared, i);
    if (td && !Scratch(g.heap, td)) {
      Scratch(g.heap, td) = 2;
      ++s->inactiveCount;
      s->inactiveBytes += bytes(td);
    }
  }
  static TypeHeapStats *current;
  current = s;
  IterOHeapObjs(g.heap, [](OHeap h, int32 obj) -> int32 {
    if (OHeapObjClass(h, obj) != kClassTypeDescriptor) return 0;
    ++current->totalCount;
    current->totalBytes += GetOHeapObjSize(h, obj);
    // An unmarked descriptor is in no list at all. It is part of the total but of neither the
    // active nor the inactive figures, so those two need not add up to it.
    if (!kx::OHeapWord(h, obj - 8))
      DBPrintf("CalcTypeHeapStats: Orphaned type descriptor 0x%lx!!!", static_cast<long>(obj));
    return 0;
  });
  EndOHeapMarks(g.heap);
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
    // Shared references are not objects of their own, so their share can exceed 100: 25 references
    // over 10 descriptors print as 250.00. An empty heap gives 0 and avoids a division by zero.
    float64 pc = s.totalCount ? 100.0 * r.count / s.totalCount : 0.0;
    float64 pb = s.totalBytes ? 100.0 * r.bytes / s.totalBytes : 0.0;
    if (MgErr err = LStrAppendPrintf(text, "%-20s%10ld%10.2f%10ld%10.2f\n", r.name, static_cast<long>(r.count), pc,
                                     static_cast<long>(r.bytes), pb))
      return err;
  }
  return LStrAppendPrintf(text, "\n");
}

// Only the handle is kept; it is not checked against the registered VIs.
void SetLastEditedVI(InstrHandle vi) { g.lastEditedVI = vi; }
InstrHandle GetLastEditedVI() { return g.lastEditedVI; }
