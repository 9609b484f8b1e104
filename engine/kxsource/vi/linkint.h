// What the linker's three files share beyond kxlinker.h: bucket heads, name
// use counts, descriptor copies and place lists.
#pragma once

#include <vector>

#include "kxlinker.h"

namespace kxlink {

// The record table's handle (null while the linker is stopped).
extern UHandle gLinkRecords;
inline LinkRec &R(int32 i) { return reinterpret_cast<LinkRec *>(*gLinkRecords)[i]; }
// The index of publics by name record and class, kept with the buckets.
void IndexPublic(int32 pub);
void UnindexPublic(int32 pub);
// The record buckets (the start-up block), the last record of each bucket
// chain (0 when empty), so that an extern is appended without walking the
// chain, and the last public of each (0 when it has none): the waiting
// externs follow it.
extern int32 *gBuckets;
extern int32 gBucketTails[kLinkBuckets];
extern int32 gBucketLastPublics[kLinkBuckets];
inline int32 &BucketHead(int32 bucket) { return gBuckets[bucket]; }
inline int32 &BucketTail(int32 bucket) { return gBucketTails[bucket]; }
inline int32 &BucketLastPublic(int32 bucket) { return gBucketLastPublics[bucket]; }
// What the chains keep beside each record, so that a record leaves a chain
// or joins its end without a walk: its predecessors in its bucket chain,
// among the waiting externs of its name, and in the refdBy and myExterns
// chains it belongs to; and, for a record that heads those two chains,
// their last records. 0 is none (record 0 is never in a chain).
struct RecSide {
  int32 bucketPrev, waitPrev, waitNext, refdByPrev, myExternsPrev, refdByTail, myExternsTail;
};
extern std::vector<RecSide> gSide;  // one per record of the table
inline RecSide &Side(int32 i) { return gSide[size_t(i)]; }
// The waiting (unresolved) externs of one name record, in the order of
// their bucket chain.
int32 WaitingCount(int32 nameOffset);
int32 FirstWaiting(int32 nameOffset);
inline int32 NextWaiting(int32 e) { return Side(e).waitNext; }
void WaitAppend(int32 e);
void WaitRemove(int32 e);
// Adds delta to a name record's use count; frees the record at 0.
void NameUse(int32 nameOffset, int32 delta);
void FreeNameIfUnused(int32 nameOffset);
// Replaces a name record's text in place (same length, letter case only).
void OverwriteName(int32 nameOffset, ConstPStr name);
// A copy of bytes in the name heap (an int32 size, then the bytes); 0 for
// none. A descriptor's size is its leading int16 length.
int32 CopyDescrBytes(const void *bytes, int32 size);
int32 CopyDescr(const void *descriptor);
int32 DescrSize(int32 descrOffset);
// Replaces the copy's bytes, resizing it in place; false when it cannot.
bool SetDescrBytes(int32 *descrOffset, const void *bytes, int32 size);
// An empty object list in the link heap; 0 when the heap is full.
int32 NewList();
// A list of one place (one allocation); 0 when the heap is full.
int32 NewListOf(int32 place);
MgErr ListAdd(int32 *list, int32 value);
int32 ListFind(int32 list, int32 value);
void ListDeleteAt(int32 list, int32 index);
void ListSet(int32 list, int32 index, int32 value);

// A new public record of a class index pushed on its bucket (-1: the
// name's), without resolving what waits for it; 0 when the table cannot
// grow.
int32 NewPublicRecord(int32 value, int32 nameOffset, const void *descriptor, int32 classIndex, Path path,
                      int32 bucket = -1);
// A new unresolved extern owned by a public, appended to the owner's
// externs and to the tail of its bucket; it takes the descriptor copy, the
// place list and the path. 0 when the table cannot grow.
int32 NewExternRecord(int32 owner, int32 classIndex, int32 nameOffset, int32 descrOffset, int32 list, Path path);

// The class record of a class index (the start-up block of the table).
extern LinkClassRec *gClasses;
inline const LinkClassRec &ClassRec(int32 classIndex) { return gClasses[classIndex]; }
// Whether the public owns an extern that is unresolved or incomplete.
bool OwnsIncomplete(int32 pub);
// The VI behind an extern's owner public (a VI, its heap or data space).
InstrHandle OwnerVI(int32 ownerPublic);
// The public an extern is resolved to (0 when unresolved).
inline int32 Resolution(int32 e) { return (R(e).flags & kLinkFlagUnresolved) ? 0 : R(e).next; }

}  // namespace kxlink
