// The object callback registry: any heap object may ask for a periodic
// Flash message (hot wires every 250 ms, blinking terminals and nodes every
// 500 ms). One registry serves the application, driven by one 100 ms
// one-shot timer of the application window (id 0) that re-arms itself
// while the registry holds an entry. Heap compaction and heap unloading
// report to it so that its entries stay valid.
//
// User-interface thread only. While the tick walks the registry, Flash
// methods that register or unregister land in two pending lists that are
// applied after the walk (removals first).
#pragma once

#include <cstddef>

#include "kxtypemgr.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// One registered object.
struct CBEntry {
  int32 heap;       // the OHeap handle
  int32 object;     // its offset in that heap
  int16 period;     // flash period in ticks of 100 ms, at least 1
  int16 ticksLeft;  // ticks until the next Flash
};
static_assert(sizeof(CBEntry) == 12 && offsetof(CBEntry, period) == 8, "a callback entry is 12 bytes");

// A CBTable is an AZ handle: int16 count, int16 limit, then limit entries.
struct CBTableHeader {
  int16 count;
  int16 limit;
};
enum : int32 {
  kCBTableStart = 4,
  kCBInitialLimit = 4,
  kCBGrowBy = 4,
  kCBTickMs = 100,
  kCBTimerId = 0,
  kCBHeapMask = 0x40000  // OHeap header flag: some entry names this heap
};

// Makes the registry and its two pending lists (room for 4 entries each);
// a failed allocation is a consistency failure. The result of
// CBSanityCheck.
int32 CBInit();
// Frees the three tables (the end of the process; tests).
void CBDispose();
// Registers (heap, object) for a Flash every `ms` milliseconds, rounded to
// whole ticks (halves up), at least one. 0, or -1 when the table cannot
// grow (nothing else changed). An already registered pair keeps its period.
int32 CBRegister(OHeap heap, int32 object, int32 ms);
// Removes (heap, object); 0 (also when it was not registered). While the
// tick walks, the removal is queued: 0, or -1 when that list cannot grow.
int32 CBUnregister(OHeap heap, int32 object);
// The timer's tick: sends Flash to every entry whose ticks ran out, then
// applies the pending removals and additions and re-arms the timer while
// entries are left.
void CBTick();
// After compaction of `heap`: every entry of that heap names its object's
// new offset (the forwarding word compaction left before the old body).
void CBFixOffsets(OHeap heap);
// Before `heap` goes away: every entry of that heap is dropped.
void CBForgetHeap(OHeap heap);
// Checks the registry: 0 when sound, -1 for a broken table. An entry that
// names no live object (an object undo removed without disposing of it)
// is dropped with a debug line, not a failure.
int32 CBSanityCheck();

// What tests look at: the entries of the registry, the pending lists, and
// whether the tick is walking.
int32 CBCount();
const CBEntry *CBEntryAt(int32 index);
int32 CBPendingCount(Bool32 removals);
Bool32 CBBusy();

// One type rule of the primitive table: when the source type is a refnum of
// kind 8, the destination's type-list entry takes the source's descriptor
// and the answer is 0; any other source answers 256.
int32 PassRefnumKind8Type(OHeap heap, TypeID id, OHeap sourceHeap, TypeID sourceId);

// Installs the registry where the object layer, heap disposal and the
// debugger reach the diagram records: the compaction holder, the heap
// unloading notice, and the debugger's diagram walk and invalidation.
void InstallDiagramRecordWiring();
