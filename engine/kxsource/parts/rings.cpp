// The items of ring controls: item names in the string list of part 12 (a
// MultiLabel), item entries of picture rings in part 14 (a BigMultiCosmetic
// of 20-byte entries), and the ring's item table in the VI's data, which
// flags items with bit 0. Entry tables come from heaps read from files: an
// entry count that does not fit the part's body is refused, never walked.
#include <cstring>

#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "mgstring.h"

namespace {

// The result 0 lets a caller report and return in one statement. Where an error code is wanted, a
// comma after the call puts that code in place of the 0.
int32 Assert(int32 line, const char *what) {
  DBAssert("rings", line, what);
  return 0;
}

// A null result covers a missing part, a part of another class, a body too short for the handle
// and an empty handle. The callers then leave the names alone and go on with the rest of the ring.
CPStrHandle NamesOf(OHeap heap, int32 namesPart) {
  if (!namesPart || !ObjIsA(heap, namesPart, kClassMultiLabel) || !kx::ObjBodyFits(heap, namesPart, kMLabelBuf + 4))
    return nullptr;
  CPStrHandle h = reinterpret_cast<CPStrHandle>(kx::OHeapWord(heap, namesPart + kMLabelBuf));
  return h && *h ? h : nullptr;
}

int32 NamesPart(OHeap heap, int32 ring) { return ObjFindPart(heap, ring, kPartRingNames, 0); }
int32 EntriesPart(OHeap heap, int32 ring) { return ObjFindPart(heap, ring, kPartRingEntries, 0); }

// The pointer leads straight into the heap's block and i is not checked. Test i against
// RingEntryCount first, and fetch the pointer again after a call that may move the heap.
RingEntry *Entry(OHeap heap, int32 part, int32 i) {
  return reinterpret_cast<RingEntry *>(*heap + part + kBigMultiEntries) + i;
}
// These give references into the heap's block, so the same care applies: use them at once and do
// not keep them across an allocation.
int16 &EntryCount(OHeap heap, int32 part) { return *reinterpret_cast<int16 *>(*heap + part + kBigMultiCount); }
int16 &EntryCurrent(OHeap heap, int32 part) { return *reinterpret_cast<int16 *>(*heap + part + kBigMultiCurrent); }

// The item table's count and items (bit 0 marks an item); null when the
// ring has none or its handle is damaged.
int32 *ItemTable(OHeap heap, int32 ring) {
  auto *get = ObjEditHooks().ringItemData;
  UHandle h = get ? get(heap, ring) : nullptr;
  if (!h || !*h) return nullptr;
  int32 *t = reinterpret_cast<int32 *>(*h);
  int32 size = AZGetHandleSize(h);
  // The count must fit the handle: 4 bytes for the count itself and 4 for each item, so 20 bytes
  // hold at most 4 items.
  if (size < 4 || t[0] < 0 || t[0] > (size - 4) / 4) return nullptr;
  return t;
}

// Returns the place the item was added at or removed from; the callers that check it treat a
// negative result as failure. Without a hook the index comes back unchanged.
int32 AddOrRemoveItem(OHeap heap, int32 ring, int32 index, Bool32 insert) {
  auto *hook = ObjEditHooks().ringAddOrRemoveItem;
  return hook ? hook(heap, ring, index, insert) : index;
}

// Only bit 0 is changed and the item's other bits are kept. An index outside the table is ignored.
void MarkItem(OHeap heap, int32 ring, int32 index, Bool32 mark) {
  int32 *t = ItemTable(heap, ring);
  if (!t || index < 0 || index >= t[0]) return;
  t[1 + index] = mark ? (t[1 + index] | 1) : (t[1 + index] & ~1);
}

// Makes the entry part `delta` entries larger or smaller as a new object
// (the undo layer keeps the old one), copying the fixed fields and the
// entries that `copy` names. The new part replaces the old one in the
// owner's parts list. 0 when memory runs out.
template <class Copy>
int32 RemakeEntries(OHeap heap, int32 owner, int32 part, int32 newCount, Copy copy) {
  // The owner is checked before anything is made, because its parts list is rewritten at the end.
  if (!kx::ObjLive(heap, owner, static_cast<int32>(sizeof(GrouperObjectRec)))) return 0;
  int32 cls = OHeapObjClass(heap, part);
  int32 made = kx::UndoNewObj(heap, kBigMultiEntries + newCount * kRingEntrySize, cls);
  if (!made) return 0;
  // Both addresses are worked out from *heap after the new object is made, so they hold even if
  // making it moved the heap.
  std::memcpy(*heap + made, *heap + part, kBigMultiEntries);
  copy(made);
  // The fixed fields just copied still contain the old count, so the new one has to be written
  // over it.
  EntryCount(heap, made) = static_cast<int16>(newCount);
  // The old part is given up only after `copy` has run, since that reads its entries.
  kx::UndoDisposeObj(heap, part);
  int32 list = kx::ObjPartsListLive(heap, owner);
  if (!list) return 0;
  kx::UndoListReplace(heap, &list, part, made);
  // UndoListReplace gets the address of the local variable and may change it, so the list is
  // stored back in the owner.
  kx::ObjRec<GrouperObjectRec>(heap, owner)->partsList = list;
  kx::UndoBackupObj(heap, owner);
  return made;
}

// Copies entry i's bounds, colours and image into the part's own fields.
void SelectEntry(OHeap heap, int32 part, int32 i) {
  // The entry is taken by value, so no pointer into the heap is held while the part's fields are
  // written.
  RingEntry e = *Entry(heap, part, i);
  kx::PartHdr(heap, part)->bounds = e.bounds;
  kx::OHeapWord(heap, part + kCosmFgColor) = static_cast<int32>(e.fg);
  kx::OHeapWord(heap, part + kCosmBgColor) = static_cast<int32>(e.bg);
  kx::OHeapWord(heap, part + kCosmImage) = e.image;
}

}  // namespace

// The other functions here rely on this check before they touch entries. It gives -1 for a part
// that is not live or not a BigMultiCosmetic, and for a count that is negative or runs past the
// body. With 20-byte entries, a count of 3 needs 60 bytes after the fixed fields.
int32 RingEntryCount(OHeap heap, int32 part) {
  if (!kx::ObjLive(heap, part, kBigMultiEntries) || !ObjIsA(heap, part, kClassBigMultiCosmetic)) return -1;
  int32 n = EntryCount(heap, part);
  if (n < 0 || kBigMultiEntries + n * kRingEntrySize > GetOHeapObjSize(heap, part)) return -1;
  return n;
}

// The part is made anew, so *partVariable changes on success and the caller must drop the old
// value. An index outside 0 to n is moved to the nearer end.
int32 ObjPartInsertEntry(OHeap heap, int32 owner, int32 *partVariable, int32 index) {
  int32 part = *partVariable;
  int32 n = RingEntryCount(heap, part);
  if (n < 0) return Assert(__LINE__, "a damaged entry table");
  int32 content = ObjFindPart(heap, owner, kPartContent, 0);
  if (!content) return Assert(__LINE__, "a ring without a content area");
  if (index < 0) index = 0;
  if (index > n) index = n;
  // The two copies leave a gap at `index`. With 3 entries and index 1, entry 0 stays at 0 while
  // entries 1 and 2 go to 2 and 3; slot 1 is cleared further down.
  int32 made = RemakeEntries(heap, owner, part, n + 1, [&](int32 to) {
    std::memcpy(*heap + to + kBigMultiEntries, *heap + part + kBigMultiEntries,
                static_cast<size_t>(index) * kRingEntrySize);
    std::memcpy(*heap + to + kBigMultiEntries + (index + 1) * kRingEntrySize,
                *heap + part + kBigMultiEntries + index * kRingEntrySize,
                static_cast<size_t>(n - index) * kRingEntrySize);
  });
  if (!made) return mFullErr;
  *partVariable = made;
  Point centre;
  RectCentroid(&kx::PartHdr(heap, content)->bounds, &centre);
  RingEntry *e = Entry(heap, made, index);
  std::memset(e, 0, sizeof(RingEntry));
  // Until the caller stores a real entry, the new one is an empty rectangle at the centre of the
  // content area.
  e->bounds = Rect{centre.v, centre.h, centre.v, centre.h};
  // The inserted entry becomes the current one, and the part's own image is set to 0 to match the
  // cleared entry.
  EntryCurrent(heap, made) = static_cast<int16>(index);
  kx::OHeapWord(heap, made + kCosmImage) = 0;
  return mgNoErr;
}

// Removing from an empty table succeeds without a change. An index past the end removes the last
// entry, and as with insertion *partVariable receives the new part.
int32 ObjPartRemoveEntry(OHeap heap, int32 owner, int32 *partVariable, int32 index) {
  int32 part = *partVariable;
  int32 n = RingEntryCount(heap, part);
  if (n < 0) return Assert(__LINE__, "a damaged entry table");
  if (n == 0) return mgNoErr;
  if (index < 0) index = 0;
  if (index > n - 1) index = n - 1;
  // The entry at `index` is left out of the copy. With 4 entries and index 1, entry 0 stays and
  // entries 2 and 3 go to 1 and 2.
  int32 made = RemakeEntries(heap, owner, part, n - 1, [&](int32 to) {
    std::memcpy(*heap + to + kBigMultiEntries, *heap + part + kBigMultiEntries,
                static_cast<size_t>(index) * kRingEntrySize);
    std::memcpy(*heap + to + kBigMultiEntries + index * kRingEntrySize,
                *heap + part + kBigMultiEntries + (index + 1) * kRingEntrySize,
                static_cast<size_t>(n - 1 - index) * kRingEntrySize);
  });
  if (!made) return mFullErr;
  *partVariable = made;
  int16 &current = EntryCurrent(heap, made);
  // Keeps the current index on the same entry when an earlier one goes: with current 3, removing 1
  // gives 2. If the current entry itself goes, the one before it becomes current, and 0 stays 0.
  if (current >= index && current > 0) --current;
  if (auto *flag = ObjEditHooks().updateCosmImageFlag) flag(heap, made);
  return mgNoErr;
}

// Adds the item to the names, the entries and the item table in that order. A ring without a names
// part or an entries part skips that step, so both kinds of ring can use it.
int32 ObjInsertRingItem(OHeap heap, int32 ring, ConstPStr name, const RingEntry *entry, int32 index, Bool32 mark) {
  // An empty Pascal string, inserted when the caller has no name, so that the list still gains one
  // string for the item.
  static const uInt8 kEmpty[1] = {0};
  if (index < 0) index = 0;
  int32 names = NamesPart(heap, ring);
  if (CPStrHandle h = NamesOf(heap, names)) {
    kx::UndoBackupObj(heap, names);
    if (CPStrInsert(h, name ? name : kEmpty, index)) return mFullErr;
  }
  int32 entries = EntriesPart(heap, ring);
  if (entries) {
    if (RingEntryCount(heap, entries) < 0) return Assert(__LINE__, "a damaged entry table"), mgArgErr;
    int32 count = RingEntryCount(heap, entries);
    // The index is limited here as well as in ObjPartInsertEntry, because the same position is
    // needed afterwards to store the entry.
    int32 at = index > count ? count : index;
    MgErr err = ObjPartInsertEntry(heap, ring, &entries, at);
    if (err) return err;
    // `entries` now names the remade part, as ObjPartInsertEntry has updated it.
    if (entry) *Entry(heap, entries, at) = *entry;
  }
  int32 *t = ItemTable(heap, ring);
  int32 count = t ? t[0] : index;
  // With a readable table the index is limited to its count, which means adding at the end. The
  // mark below goes to the place the hook returns, which need not be the one asked for.
  int32 at = AddOrRemoveItem(heap, ring, index > count ? count : index, 1);
  if (at < 0) return 2;
  if (mark) MarkItem(heap, ring, at, 1);
  return mgNoErr;
}

// Changes an existing item and adds none: an index outside the entries or the item table leaves
// that store as it was.
void ObjSetRingItem(OHeap heap, int32 ring, ConstPStr name, const RingEntry *entry, int32 index, Bool32 mark) {
  int32 names = NamesPart(heap, ring);
  if (CPStrHandle h = NamesOf(heap, names)) {
    if (!name)
      Assert(__LINE__, "a ring item without a name");
    else
      CPStrReplace(h, name, index);
  }
  int32 entries = EntriesPart(heap, ring);
  int32 n = entries ? RingEntryCount(heap, entries) : 0;
  if (entries && n < 0) Assert(__LINE__, "a damaged entry table");
  if (entries && index >= 0 && index < n) {
    RingEntry e{};
    if (entry) {
      e = *entry;
    } else {
      // Without an entry from the caller the item takes the part's present bounds and colours, and
      // its image stays 0.
      e.bounds = kx::PartHdr(heap, entries)->bounds;
      e.fg = static_cast<uInt32>(kx::OHeapWord(heap, entries + kCosmFgColor));
      e.bg = static_cast<uInt32>(kx::OHeapWord(heap, entries + kCosmBgColor));
    }
    *Entry(heap, entries, index) = e;
    // The part keeps a copy of the current entry in its own fields, so a change to that entry must
    // be copied there too.
    if (EntryCurrent(heap, entries) == index) SelectEntry(heap, entries, index);
  }
  // Unlike ObjInsertRingItem, which only sets the mark, this also clears it when `mark` is 0.
  MarkItem(heap, ring, index, mark);
}

void ObjDeleteRingItem(OHeap heap, int32 ring, int32 index) {
  if (CPStrHandle h = NamesOf(heap, NamesPart(heap, ring))) {
    if ((*h)->cnt > 0) CPStrRemove(h, index);
  }
  int32 entries = EntriesPart(heap, ring);
  if (entries) ObjPartRemoveEntry(heap, ring, &entries, index);
  int32 *t = ItemTable(heap, ring);
  // An index past the end removes the table's last item; with 3 items, index 7 becomes 2.
  if (t && t[0] > 0) AddOrRemoveItem(heap, ring, index > t[0] - 1 ? t[0] - 1 : index, 0);
}

MgErr ObjClearRingItems(OHeap heap, int32 ring) {
  if (CPStrHandle h = NamesOf(heap, NamesPart(heap, ring))) {
    (*h)->cnt = 0;
    // Four bytes leave just the count, which has been set to 0 before the strings are cut off.
    MgErr err = AZSetHandleSize(reinterpret_cast<UHandle>(h), 4);
    if (err) return err;
  }
  int32 entries = EntriesPart(heap, ring);
  if (entries) {
    int32 n = RingEntryCount(heap, entries);
    if (n < 0) return Assert(__LINE__, "a damaged entry table"), mgArgErr;
    // Going from the last entry down keeps the remaining indexes valid. Each removal remakes the
    // part, and `entries` follows it through the pointer.
    for (int32 i = n - 1; i >= 0; --i) {
      MgErr err = ObjPartRemoveEntry(heap, ring, &entries, i);
      if (err) return err;
    }
  }
  // The table is fetched again after each removal, so no pointer from before the change is used.
  for (int32 *t = ItemTable(heap, ring); t && t[0] > 0; t = ItemTable(heap, ring))
    if (AddOrRemoveItem(heap, ring, t[0] - 1, 0) < 0) return 2;
  return mgNoErr;
}

// The destination is emptied before the source is read, so the two must be different rings.
MgErr ObjCopyRingItems(OHeap heap, int32 ring, OHeap sourceHeap, int32 sourceRing) {
  MgErr err = ObjClearRingItems(heap, ring);
  if (err) return err;
  CPStrHandle names = NamesOf(sourceHeap, NamesPart(sourceHeap, sourceRing));
  int32 entries = EntriesPart(sourceHeap, sourceRing);
  // A count of -1 means that the ring has no such part, as opposed to an empty one. Counts are
  // compared only when both exist, and with neither the loop does not run.
  int32 nameCount = names ? (*names)->cnt : -1;
  int32 entryCount = entries ? RingEntryCount(sourceHeap, entries) : -1;
  if (entries && entryCount < 0) return Assert(__LINE__, "a damaged entry table"), mgArgErr;
  if (nameCount >= 0 && entryCount >= 0 && nameCount != entryCount)
    Assert(__LINE__, "a ring whose names and entries disagree");
  // The longer of the two decides: 5 names and 3 entries give 5 items, the last two inserted
  // without an entry.
  int32 n = nameCount > entryCount ? nameCount : entryCount;
  bool destHasEntries = EntriesPart(heap, ring) != 0;
  for (int32 i = 0; i < n; ++i) {
    uInt8 name[256];
    name[0] = 0;
    // The name and the entry are copied into locals first, so the insertion works on no pointer
    // into the source ring.
    if (i < nameCount) PStrCpy(name, CPStrIndex(names, i));
    RingEntry e{};
    bool haveEntry = destHasEntries && i < entryCount;
    if (haveEntry) e = *Entry(sourceHeap, entries, i);
    // The mark is passed as 0, so the source's item flags are not carried over.
    err = ObjInsertRingItem(heap, ring, name, haveEntry ? &e : nullptr, i, 0);
    if (err) return err;
  }
  return mgNoErr;
}

// A ring without names, or an index out of range, gives an empty string. The buffer needs room for
// a full Pascal string, 256 bytes.
void ObjGetRingItemName(OHeap heap, int32 ring, int32 index, PStr buffer) {
  buffer[0] = 0;
  CPStrHandle h = NamesOf(heap, NamesPart(heap, ring));
  if (!h || index < 0 || index >= (*h)->cnt) return;
  PStrCpy(buffer, CPStrIndex(h, index));
}

// This is the handle the names part itself holds, not a copy, so changes made through it change
// the ring. It is null when the ring has no usable names.
CPStrHandle ObjGetRingNames(OHeap heap, int32 ring) { return NamesOf(heap, NamesPart(heap, ring)); }
