// Mass compile: every VI of a folder tree (VI libraries included) is loaded,
// recompiled when it needs it, saved when it changed, and reported to a
// log; its progress dialog answers the progress slot's reports. Also the
// application's memory-full procedure and the statistics of the handles
// held in data spaces.
#pragma once

#include "hooktable.h"

#include <cstdarg>

#include "kxvirecord.h"
#include "mgfile.h"
#include "mgpath.h"
#include "mgtypes.h"

// ---- Mass compile ----

// A mass compile asked for by the VI server: the folder, the caller's open
// log file (null: none), the number of VIs kept compiled in memory, whether
// every VI is recompiled, whether code modules are reloaded from their files.
struct MassCompileRequest {
  Path folder;
  FileDesc log;
  int32 cacheSize;
  Bool32 all;
  Bool32 reload;
};

// With a null request the user chooses folders until cancelling (menu
// command); with a request that folder is compiled once. 0 or the first
// error.
MgErr MassCompile(const MassCompileRequest *request);
// 1 when the folder was worked through, 0 when it stopped.
int32 CompileFolder(Path folder);
// Appends one line (at most 1024 characters, then the end of line) to the
// log when one is open: the bytes written, 0 without a log.
int32 CompileLogPrintf(ConstCStr format, ...);

// What other code asks of a running mass compile.
Bool32 MassCompileRunning();
Path MassCompileFolder();
Bool32 MassCompileReloading();
// The number of VIs the cache keeps (at most 1024) and the names it holds
// now, for the tests and the VI server.
constexpr int32 kMassCompileCacheMax = 1024;
int32 MassCompileCacheSize();
int32 MassCompileCachedCount();

constexpr int32 kMassCompileDialogId = 3750, kMassCompileTextList = 3750, kProgressTextList = 15000,
                kProgressKindList = 318, kMemoryTextList = 317;

// Items of the progress dialog 3750.
enum : int32 { kMCItemKind = 2, kMCItemCount = 3, kMCItemName = 4, kMCItemFind = 5, kMCItemBrowse = 6,
               kMCItemSkip = 7, kMCItemStop = 8 };

// ---- Memory ----

// The memory-full procedure of the application zone: the bytes freed, 0
// when nothing could be freed (then the user is told when alertFlag is 1).
int32 AppMemFull(int32 request, int32 alertFlag);

// ---- Data-space statistics ----

typedef int32 (*DataHandleProc)(void *context, UHandle handle, int32 typeCode);
// Calls proc for every handle in the data of `type` between `from` and
// `to`, arrays before their elements (after them with postOrder); the count.
int32 WalkDataHandles(DataHandleProc proc, Bool32 postOrder, void *context, UHandle typeList, const void *type,
                      UPtr from, UPtr to);
struct DSStats {
  int32 handles;
  int32 bytes;
};
// Adds one handle's size to the sum (a DSStats).
int32 CalcDSStats(void *sum, UHandle handle, int32 typeCode);
struct DSStatsRequest {
  UPtr from;
  int32 size;
  UHandle typeList;
  const void *type;
  int32 *countOut;  // may be null
  int32 *bytesOut;  // may be null
};
void DSStatsCollect(const DSStatsRequest &request);
// Prints the handles of every data space of every loaded VI (debug output).
void DumpDSStats();

// ---- What mass compile needs from subsystems built beside or after it ----

struct MassCompileNeighbours {
  // The folder dialog (prompt): 1 with the folder chosen, 0 cancelled.
  // Empty: cancelled.
  int32 (*chooseFolder)(ConstPStr prompt, Path chosen) = nullptr;
  // A two-button alert with the default button 2: true for button 1.
  // Empty: button 2.
  Bool32 (*twoButtonAlert)(ConstPStr text, ConstPStr button1, ConstPStr button2) = nullptr;
  // Dialog 3750: shown with its title (null when it cannot be), an item's
  // text, an item enabled or greyed, the next item hit among its pending
  // events (0 none, -1 its cancel), closed; every window redrawn.
  void *(*openDialog)(ConstPStr title) = nullptr;
  void (*setItemText)(void *dialog, int32 item, ConstPStr text) = nullptr;
  void (*enableItem)(void *dialog, int32 item, Bool32 on) = nullptr;
  int32 (*nextHit)(void *dialog) = nullptr;
  void (*closeDialog)(void *dialog) = nullptr;
  void (*redrawAll)() = nullptr;
  // The memory-full procedure's helpers: the watch cursor, the images of
  // picture menus and the caches of the error list, find and comparison
  // windows freed (bytes), the zone's failure path. Empty: nothing freed,
  // nothing. Its alert is the loader's.
  void (*watchCursor)(Bool32 on) = nullptr;
  int32 (*freeCaches)() = nullptr;
  void (*memFullFailure)(int32 request) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("chooseFolder", kxplat::kHookOptional, chooseFolder);
    v("twoButtonAlert", kxplat::kHookOptional, twoButtonAlert);
    v("openDialog", kxplat::kHookOptional, openDialog);
    v("setItemText", kxplat::kHookOptional, setItemText);
    v("enableItem", kxplat::kHookOptional, enableItem);
    v("nextHit", kxplat::kHookOptional, nextHit);
    v("closeDialog", kxplat::kHookOptional, closeDialog);
    v("redrawAll", kxplat::kHookOptional, redrawAll);
    v("watchCursor", kxplat::kHookOptional, watchCursor);
    v("freeCaches", kxplat::kHookOptional, freeCaches);
    v("memFullFailure", kxplat::kHookOptional, memFullFailure);
  }
};
MassCompileNeighbours &MassCompileHooks();
