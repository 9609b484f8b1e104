// Inside view of the memory zones: the records behind handles, the zone
// records, the process-wide flags that the main loop, the configuration
// reader and the manager start read, and the engine's start-up buffers that
// the later managers take over.
#pragma once

#include <initializer_list>

#include "mgmemory.h"
#include "pool.h"

// A master-pointer block: the link to the zone's previously added block, then
// the master pointers. Handles are addresses of these master pointers.
constexpr int32 kMastersPerBlock = 2000;
struct MasterBlock {
  MasterBlock *next;
  UPtr masters[kMastersPerBlock];
};
static_assert(sizeof(MasterBlock) == 8004, "a master-pointer block is 8004 bytes");

// The 16 bytes in front of every handle's data: size, state and the way back
// to the master pointer are reached without a search.
struct HandleHeader {
  int32 unused;     // neither set nor read by the zones
  int32 size;       // logical size of the data
  int32 state;      // bit 0: locked; the other bits are kept for the caller
  UPtr *backLink;   // the handle's master pointer
};
static_assert(sizeof(HandleHeader) == 16, "the handle header is 16 bytes");

// One per zone, allocated from the pool at start.
struct MemZone {
  char tag[4];              // 'B','R','U','C' in this memory order
  MasterBlock *blocks;      // master-pointer blocks, newest first
  UPtr *freeHead;           // first free master pointer; null when none is free
  MemFullProc memFullProc;  // kept for callers; never called
  int32 nBlocks;
  int32 nFree;
  kxplat::Pool *pool;
};
static_assert(sizeof(MemZone) == 28, "the zone record is seven words");

enum MemZoneKind { kDSZone = 0, kAZZone = 1 };

// The zone record, or null before the zones are started.
MemZone *MemZoneRecord(MemZoneKind kind);

// What the zones hold, for leak checks: handles in use (exact, from the
// zones' free master pointers) and pool blocks. A leaked handle or pointer
// shows here; pool blocks are compared only while no master-pointer block
// (and the index page that may come with it) was added, since those stay
// with their zone.
struct MemCensus {
  int32 handles = 0, blocks = 0, masterBlocks = 0;
  static MemCensus Take() {
    MemCensus c;
    for (MemZoneKind z : {kDSZone, kAZZone}) {
      const MemZone *zone = MemZoneRecord(z);
      if (!zone) continue;
      c.handles += zone->nBlocks * kMastersPerBlock - zone->nFree;
      c.masterBlocks += zone->nBlocks;
    }
    kxplat::PoolInfo info{};
    kxplat::PoolGetInfo(kxplat::PoolDefault(), &info);
    c.blocks = info.liveBlocks;
    return c;
  }
  bool operator==(const MemCensus &o) const {
    return handles == o.handles && (masterBlocks != o.masterBlocks || blocks == o.blocks);
  }
};

// Gives an AZ handle room to grow to `size` bytes in place: when it has less,
// its block is reallocated with half again as much room as asked, so that a
// handle grown in many small steps is copied only a few times. The logical
// size and the contents stay; the data may move now. 0, or 2 with nothing
// changed and no memory-full condition noted (the growth that follows
// reports it).
MgErr ReserveHandleRoom(UHandle h, int32 size);
// The same for a DS handle.
MgErr DSReserveHandleRoom(UHandle h, int32 size);

// Whether InitMemoryZones has run and ExitMemoryZones has not.
bool MemZonesStarted();

// Memory-checking mode: the free chains are verified around every master
// pointer taken and the AZ zone is checked after each AZ allocation.
bool MemCheckingOn();
void SetMemChecking(bool on);

// The compaction request set by AZScheduleCompact; the main loop reads it at
// its top level, runs AZCompact and clears it.
bool AZCompactRequested();
void AZClearCompactRequest();

// Zero-filled buffers that the memory start-up makes for managers that start
// later; each of those managers takes its buffer from here.
struct StartupBuffers {
  UPtr linkerNames;       // 3004 bytes: the linker's name table
  UPtr linkerClasses;     // 180 bytes: the linker's second table
  UPtr menuTables[2];     // 4000 bytes each: the application's tables by menu id
  UPtr cursorTable;       // 268 bytes
  UHandle emptyHandle;    // an AZ handle of size 0
  UPtr classTable;        // kObjClassTableSize class-record pointers
  UPtr transactionTable;  // 4000 bytes
};
const StartupBuffers &MemStartupBuffers();

// The execution engine's threading flag: while set, AZMemStats answers 0
// without filling its record.
extern "C" Bool32 gExecThreading;
