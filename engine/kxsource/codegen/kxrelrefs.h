// The label table of the code generator: every label of one generation with
// the code offset it was placed at, the reference positions still to be
// patched against it and a small record the float-register model keeps per
// label. Labels live in blocks of 2000 fixed-size entries, each block with
// an index sorted by label number; blocks are kept for the next generation.
#pragma once

#include "mgtypes.h"

constexpr int32 kRelRefBlockLabels = 2000;
constexpr int32 kRelRefInlineRefs = 4;
constexpr int32 kRelRefStackWords = 5;
constexpr int32 kRelRefMark = -2;  // a use of a label without a field to patch

struct RelRefEntry {
  int32 label;
  int32 position;                        // -1 until placed
  int32 stackState[kRelRefStackWords];   // the float model's record
  int32 refs[kRelRefInlineRefs];         // -1 marks a free slot
  UHandle moreRefs;                      // int32 count, then positions; null until a fifth reference
};
static_assert(sizeof(RelRefEntry) == 48, "a label entry is twelve words");

struct RelRefBlock {
  int32 capacity;
  int32 count;
  int32 order[kRelRefBlockLabels];  // entry numbers by ascending label
  RelRefEntry entries[kRelRefBlockLabels];
};
static_assert(sizeof(RelRefBlock) == 104008, "a label block is 104,008 bytes");

struct RelRefTable {
  UHandle blocks;      // int32 count, then RelRefBlock pointers
  int32 blocksInUse;
  int32 nextLabel;
};

// What the float-register model does when a label is placed or referenced
// (record or compare its state in the entry's five words). Optional.
using RelRefStackHook = void (*)(int32 label, int32 *stackState, Bool32 placing);
void RelRefSetStackHook(RelRefStackHook hook);

// Results are bit sets: 1 memory failure, 8 a label placed twice.
int32 RelRefInit(int32 firstLabel, RelRefTable **table);
int32 RelRefDispose(RelRefTable **table, Bool32 all);  // bytes released
int32 RelRefNewLabel(RelRefTable *table);
int32 RelRefNextLabel(RelRefTable *table);
void RelRefSetNextLabel(RelRefTable *table, int32 n);
int32 RelRefLookup(int32 label, RelRefTable *table, RelRefEntry **entry);
int32 RelRefPlace(int32 label, int32 position, RelRefTable *table);
int32 RelRefAddRef(int32 label, int32 ref, RelRefTable *table);
int32 *RelRefLabelData(int32 label, RelRefTable *table);
// The walk: per label (ascending, block by block) callback(ctx, null,
// &position), then per reference callback(ctx, &ref, &position), the inline
// ones first; the first non-zero result ends it and is returned.
using RelRefVisit = int32 (*)(void *context, int32 *ref, int32 *position);
int32 RelRefForEach(void *context, RelRefVisit callback, RelRefTable *table);
// The number of blocks the table keeps (in use or kept for reuse).
int32 RelRefBlockCount(const RelRefTable *table);
