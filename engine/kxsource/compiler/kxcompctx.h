// The state of one compilation: the bookkeeping tables of the analysis
// passes, the data-space allocator and the compiler's error set, kept in one
// compile context that the driver makes for a VI and hands to every pass.
// Nothing of it outlives the compilation; one compilation runs at a time,
// on the user-interface thread.
#pragma once

#include <cstddef>

#include "kxdatatype.h"
#include "kxinstrrec.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- The compiler's error set ----
// One word shared by the allocator and the code generator. Any bit fails
// the compile; 0x8 also marks it a compiler bug.
enum : uInt32 {
  kCompErrAllocFailed = 0x2,   // an allocation failed; later allocations only count
  kCompErrListMemory = 0x4,    // memory for the extern list or a descriptor copy ran out
  kCompErrReported = 0x8,      // a compiler error was reported (an internal check failed)
  kCompErrCallBlock = 0x80     // the VI call block could not be allocated
};

// ---- Bookkeeping records ----

// One per data controller being compiled; a controller's scratch word
// points to its record while the compile runs.
struct BookkeepRec {
  uInt32 flags;        // analysis flag bits (kBK...)
  OHeap heap;          // heap that holds the controller
  int32 dco;           // its object offset
  OHeap inplaceHeap;   // heap of the controller whose buffer this one reuses; null none
  int32 inplaceDCO;    // that controller's offset; 0 none
  int16 useCount;      // readers not yet scheduled
  int16 spare;
  int32 dsOffset;      // data-space offset of the datum, -1 until allocated
  int32 tdOffset;      // offset of its type-map entry, -1 none
  int32 lastUseSet;    // clump set of the reading clump; 0 none, -1 more than one
  int32 ownerNode;     // node that owns the datum now
  int32 auxOffset;     // the 32-bit slot a Select keeps beside its case selector
  int32 aggOffset;     // aggregate block that holds this datum
  int32 aggTdOffset;   // type-map offset of that block
};
static_assert(sizeof(BookkeepRec) == 52 && offsetof(BookkeepRec, dsOffset) == 24 &&
                  offsetof(BookkeepRec, aggTdOffset) == 48,
              "a bookkeeping record is thirteen fields");

enum : uInt32 {
  kBKGenMark1 = 0x1, kBKGenMark4 = 0x4, kBKOwnAlloc = 0x8, kBKNoGiveToReader = 0x10, kBKGenMark20 = 0x20,
  kBKGenMark40 = 0x40, kBKNotACopy = 0x100, kBKCounted = 0x200, kBKGenMark400 = 0x400,
  kBKInsideBundle = 0x800, kBKNeverInPlace = 0x1000, kBKWritesInput = 0x2000, kBKSharedRead = 0x4000,
  kBKCarryToSource = 0x8000, kBKAggLayout1 = 0x10000, kBKAggLayout2 = 0x20000
};

// A table of fixed-size records in one zero-filled block; `used` records
// from the start are handed out.
struct CompTable {
  UPtr recs = nullptr;
  int32 recSize = 0;
  int32 capacity = 0;
  int32 used = 0;
};

// The counts the tables are sized from.
struct CompileCounts {
  int32 fpDCOs = 0, bdDCOs = 0, extraRecs = 0, nodes = 0, diagrams = 0;
  int32 maxNodes = 0;   // N: the largest node list of one diagram
  int32 maxBreaks = 0;  // B: the largest 1 + break nodes of one diagram
};

struct BookkeepTables {
  CompileCounts counts;
  int32 clumpWords = 0;  // W
  CompTable book;        // BookkeepRec
  CompTable clumpSets;   // ClumpSet, later ClumpRec
  CompTable triggers;    // TriggerList
  CompTable diagLists;   // DiagClumpList
  CompTable ready;       // the one ReadyList
};

// ---- The data-space allocator ----

struct DSAllocator {
  bool open = false;
  UHandle dsHandle = nullptr, tmHandle = nullptr;
  int32 dsCapacity = 0, tmCapacity = 0;
  int32 dsSize = 0;        // the next datum's offset
  int32 tmLength = 0;      // bytes of type map so far
  int32 lastTmOffset = 0;
  int32 entryCount = 0;
  UHandle oldDS = nullptr, oldTM = nullptr;  // while a fresh one is built
  int32 externList = 0;    // scratch-heap object list of extern references
  bool noAlloc = false;    // set while a nested procedure is generated
  int32 connBlockOffset = 0, connBlockSpare = 0;
  UPtr dsBlock = nullptr;       // where the data space's block lay when the allocation was opened
  bool oldRunDisposed = false;  // the driver ran the old data space's Dispose procedure
  bool relocFailed = false;     // the relocation sweeps of the allocation pass failed
};

// ---- The context ----

struct CompileContext {
  InstrHandle vi = nullptr;
  uInt32 errors = 0;
  BookkeepTables bk;
  DSAllocator alloc;
};

// The compilation under way, for the object methods and exported entries
// that are reached without the context (slots 59 and 60, DSExtRef): set by
// ActiveCompileScope for the duration of one compilation or reallocation.
CompileContext *ActiveCompile();
class ActiveCompileScope {
 public:
  explicit ActiveCompileScope(CompileContext &c);
  ~ActiveCompileScope();
  ActiveCompileScope(const ActiveCompileScope &) = delete;
  ActiveCompileScope &operator=(const ActiveCompileScope &) = delete;

 private:
  CompileContext *saved_;
};

// A failed consistency check of the compiler: recorded and printed like an
// assertion, but the engine goes on and the compile fails (error bit 0x8).
// Returns `ok`.
bool CompCheck(CompileContext &c, bool ok, const char *file, int32 line, const char *what);
#define COMP_CHECK(ctx, cond) CompCheck((ctx), (cond), __FILE__, __LINE__, #cond)
