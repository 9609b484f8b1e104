// The label table (kxrelrefs.h).
#include "kxrelrefs.h"

#include <cstring>

#include "mgdebug.h"
#include "mgmemory.h"

namespace {

// Stores labels, each with a position and a list of references, in fixed-size blocks. A block
// keeps its entries in arrival order and a separate order array sorted by label, so adding a label
// moves only indices. RelRefInit must run first; placing a label or adding a reference then goes
// through RelRefLookup, which creates missing entries. Growing the block list leaves the blocks
// where they are, so entry pointers hold until the table is reset or their block is disposed.
RelRefStackHook gStackHook = nullptr;

// The block list: int32 count, then the block pointers.
int32 ListCount(UHandle list) {
  int32 n = 0;
  std::memcpy(&n, *list, 4);
  return n;
}
RelRefBlock *ListAt(UHandle list, int32 i) {
  RelRefBlock *b = nullptr;
  std::memcpy(&b, *list + 4 + i * int32(sizeof b), sizeof b);
  return b;
}
bool ListAppend(UHandle list, RelRefBlock *b) {
  const int32 n = ListCount(list);
  // The count is written last, so a failed resize leaves the list as it was.
  if (AZSetHandleSize(list, 4 + (n + 1) * int32(sizeof b)) != 0) return false;
  std::memcpy(*list + 4 + n * int32(sizeof b), &b, sizeof b);
  const int32 m = n + 1;
  std::memcpy(*list, &m, 4);
  return true;
}

RelRefBlock *NewBlock() {
  auto *b = reinterpret_cast<RelRefBlock *>(AZNewPClr(int32(sizeof(RelRefBlock))));
  if (b) b->capacity = kRelRefBlockLabels;
  return b;
}

int32 FreeEntryRefs(RelRefBlock *b) {
  int32 bytes = 0;
  for (RelRefEntry &e : b->entries)
    if (e.moreRefs) {
      bytes += AZGetHandleSize(e.moreRefs);
      AZDisposeHandle(e.moreRefs);
      e.moreRefs = nullptr;
    }
  return bytes;
}

// The order position of a label in a block, or the one's complement of
// where it would go.
int32 Search(const RelRefBlock *b, int32 label) {
  int32 lo = 0, hi = b->count - 1;
  // Fresh labels come in rising numbers, so most blocks hold a range that
  // a label lies outside of: one look at each end settles those.
  if (hi < 0 || label < b->entries[b->order[0]].label) return ~0;
  if (label > b->entries[b->order[hi]].label) return ~(hi + 1);
  while (lo <= hi) {
    const int32 mid = lo + (hi - lo) / 2;
    const int32 have = b->entries[b->order[mid]].label;
    if (have == label) return mid;
    if (have < label)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // For labels 10, 20, 30 and a search for 25, lo ends at 2 and the result is ~2 = -3. The result
  // is negative even for position 0, which tells a miss from a hit.
  return ~lo;
}

RelRefEntry *Find(RelRefTable *t, int32 label) {
  if (!t || !t->blocks) return nullptr;
  // Blocks can overlap in label range, because a new label goes to the last block whatever its
  // number; so a miss has to look at each block in use.
  for (int32 i = 0; i < t->blocksInUse && i < ListCount(t->blocks); ++i) {
    RelRefBlock *b = ListAt(t->blocks, i);
    const int32 at = Search(b, label);
    if (at >= 0) return &b->entries[b->order[at]];
  }
  return nullptr;
}

// Adds a label to the last block in use, or to the next one when it is full.
RelRefEntry *Add(RelRefTable *t, int32 label) {
  if (t->blocksInUse < 1) return nullptr;
  RelRefBlock *b = ListAt(t->blocks, t->blocksInUse - 1);
  int32 at = 0;
  if (b->count < b->capacity) {
    at = Search(b, label);
    if (at >= 0) return &b->entries[b->order[at]];
    at = ~at;
  } else {
    if (t->blocksInUse < ListCount(t->blocks)) {
      // RelRefInit cleared this spare block, so its count is 0 and the label goes in at order
      // position 0.
      b = ListAt(t->blocks, t->blocksInUse);
    } else {
      b = NewBlock();
      if (!b) return nullptr;
      if (!ListAppend(t->blocks, b)) {
        AZDisposePtr(reinterpret_cast<UPtr>(b));
        return nullptr;
      }
    }
    t->blocksInUse += 1;
    at = 0;
  }
  const int32 n = b->count;
  RelRefEntry &e = b->entries[n];
  if (e.moreRefs) {
    DBAssert("relrefs", 249, "a new label entry still holds a reference list");
    AZDisposeHandle(e.moreRefs);
  }
  e = RelRefEntry{};
  e.label = label;
  // -1 means not yet placed; in refs it marks a free slot.
  e.position = -1;
  for (int32 &r : e.refs) r = -1;
  // With labels 10 and 20 stored, adding 15 gives at = 1 and n = 2, and order goes from {0, 1} to
  // {0, 2, 1}.
  std::memmove(&b->order[at + 1], &b->order[at], size_t(n - at) * sizeof(int32));
  b->order[at] = n;
  b->count = n + 1;
  return &e;
}

bool AppendMore(RelRefEntry &e, int32 ref) {
  int32 n = 0;
  if (!e.moreRefs) {
    e.moreRefs = AZNewHClr(4 + 4 * 8);
    if (!e.moreRefs) return false;
  } else {
    std::memcpy(&n, *e.moreRefs, 4);
  }
  const int32 need = 4 + 4 * (n + 1);
  const int32 have = AZGetHandleSize(e.moreRefs);
  // The first list takes 36 bytes, a count and 8 references. The ninth needs 40, so it doubles to
  // 72, room for 17.
  if (need > have && AZSetHandleSize(e.moreRefs, have * 2) != 0) return false;
  std::memcpy(*e.moreRefs + 4 + 4 * n, &ref, 4);
  n += 1;
  std::memcpy(*e.moreRefs, &n, 4);
  return true;
}

}  // namespace

void RelRefSetStackHook(RelRefStackHook hook) { gStackHook = hook; }

int32 RelRefInit(int32 firstLabel, RelRefTable **table) {
  if (!*table) {
    *table = reinterpret_cast<RelRefTable *>(AZNewPClr(int32(sizeof(RelRefTable))));
    if (!*table) return 1;
  }
  RelRefTable *t = *table;
  // Stays 0 until a block is ready, so after a failed init Add refuses labels.
  t->blocksInUse = 0;
  t->nextLabel = firstLabel;
  if (!t->blocks) {
    t->blocks = AZNewHClr(8);
    if (!t->blocks) return 1;
  }
  if (ListCount(t->blocks) == 0) {
    RelRefBlock *b = NewBlock();
    if (!b) return 1;
    if (!ListAppend(t->blocks, b)) {
      AZDisposePtr(reinterpret_cast<UPtr>(b));
      return 1;
    }
  } else {
    for (int32 i = 0; i < ListCount(t->blocks); ++i) {
      RelRefBlock *b = ListAt(t->blocks, i);
      // The reference lists must go before the memset, which would wipe the only handles to them.
      FreeEntryRefs(b);
      std::memset(b, 0, sizeof *b);
      b->capacity = kRelRefBlockLabels;
    }
  }
  t->blocksInUse = 1;
  return 0;
}

// Without all, frees just the spare blocks and keeps the table if blocks are in use; with all,
// frees everything and clears the caller's pointer. Returns the bytes released.
int32 RelRefDispose(RelRefTable **table, Bool32 all) {
  if (!table || !*table) return 0;
  RelRefTable *t = *table;
  if (all) t->blocksInUse = 0;
  int32 bytes = 0;
  if (t->blocks) {
    for (int32 i = ListCount(t->blocks) - 1; i >= t->blocksInUse && i >= 0; --i) {
      RelRefBlock *b = ListAt(t->blocks, i);
      bytes += FreeEntryRefs(b) + int32(sizeof(RelRefBlock));
      AZDisposePtr(reinterpret_cast<UPtr>(b));
      // Blocks go from last to first, so i is also the number left, and the list stops naming a
      // block once it is freed.
      std::memcpy(*t->blocks, &i, 4);
    }
    AZSetHandleSize(t->blocks, 4 + ListCount(t->blocks) * int32(sizeof(RelRefBlock *)));
    if (t->blocksInUse == 0) {
      bytes += AZGetHandleSize(t->blocks);
      AZDisposeHandle(t->blocks);
      t->blocks = nullptr;
    }
  }
  if (!t->blocks) {
    AZDisposePtr(reinterpret_cast<UPtr>(t));
    *table = nullptr;
    bytes += int32(sizeof(RelRefTable));
  }
  return bytes;
}

// Only hands out a number; the entry is made at the first lookup.
int32 RelRefNewLabel(RelRefTable *table) { return table ? table->nextLabel++ : 0; }
int32 RelRefNextLabel(RelRefTable *table) { return table ? table->nextLabel : 0; }
void RelRefSetNextLabel(RelRefTable *table, int32 n) {
  if (table) table->nextLabel = n;
}

int32 RelRefLookup(int32 label, RelRefTable *table, RelRefEntry **entry) {
  *entry = nullptr;
  if (!table || !table->blocks) return 1;
  RelRefEntry *e = Find(table, label);
  if (!e) e = Add(table, label);
  *entry = e;
  return e ? 0 : 1;
}

int32 RelRefPlace(int32 label, int32 position, RelRefTable *table) {
  RelRefEntry *e = nullptr;
  if (RelRefLookup(label, table, &e)) return 1;
  int32 result = 0;
  if (e->position != -1) {
    DBPrintf("label %ld placed twice", long(label));
    // The new position still replaces the old one and the hook still runs; 8 only reports the
    // repeat.
    result |= 8;
  }
  e->position = position;
  if (gStackHook) gStackHook(label, e->stackState, 1);
  return result;
}

int32 RelRefAddRef(int32 label, int32 ref, RelRefTable *table) {
  RelRefEntry *e = nullptr;
  if (RelRefLookup(label, table, &e)) return 1;
  bool stored = false;
  // An overflow list exists only once the inline slots have filled, so they need no second search.
  if (!e->moreRefs)
    for (int32 &slot : e->refs)
      if (slot == -1) {
        slot = ref;
        stored = true;
        break;
      }
  if (!stored && !AppendMore(*e, ref)) return 1;
  if (gStackHook) gStackHook(label, e->stackState, 0);
  return 0;
}

int32 *RelRefLabelData(int32 label, RelRefTable *table) {
  // Uses Find, not RelRefLookup, so asking about an unknown label does not create it.
  RelRefEntry *e = Find(table, label);
  return e ? e->stackState : nullptr;
}

// For each label the callback gets its position with a null reference, then once per reference. It
// may change both values, and a nonzero result ends the walk and is returned. Labels rise within a
// block, not across the table.
int32 RelRefForEach(void *context, RelRefVisit callback, RelRefTable *table) {
  if (!table || !table->blocks) return 0;
  for (int32 i = 0; i < table->blocksInUse && i < ListCount(table->blocks); ++i) {
    RelRefBlock *b = ListAt(table->blocks, i);
    for (int32 k = 0; k < b->count; ++k) {
      RelRefEntry &e = b->entries[b->order[k]];
      int32 position = e.position;
      int32 result = callback(context, nullptr, &position);
      e.position = position;
      for (int32 s = 0; s < kRelRefInlineRefs && !result && e.refs[s] != -1; ++s) {
        int32 ref = e.refs[s];
        position = e.position;
        result = callback(context, &ref, &position);
        // Stored before the result is tested, so changes made by the call that stops the walk are
        // kept.
        e.refs[s] = ref;
        e.position = position;
      }
      if (!result && e.moreRefs) {
        int32 n = 0;
        std::memcpy(&n, *e.moreRefs, 4);
        for (int32 s = 0; s < n && !result; ++s) {
          int32 ref = 0;
          std::memcpy(&ref, *e.moreRefs + 4 + 4 * s, 4);
          position = e.position;
          result = callback(context, &ref, &position);
          // The handle is dereferenced again after the callback, in case the list moved meanwhile.
          std::memcpy(*e.moreRefs + 4 + 4 * s, &ref, 4);
          e.position = position;
        }
      }
      if (result) return result;
    }
  }
  return 0;
}

// Counts spare blocks too, not just those in use.
int32 RelRefBlockCount(const RelRefTable *table) {
  return table && table->blocks ? ListCount(table->blocks) : 0;
}
