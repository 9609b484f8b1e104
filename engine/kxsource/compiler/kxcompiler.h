// The compile driver: decides when a VI is type-propagated and compiled,
// runs the phases of one compilation in order, installs the result in the
// VI's data space and keeps the VI's broken state and connector type maps
// up to date. User-interface thread only; a compilation is never re-entered.
#pragma once

#include "hooktable.h"

#include "kxcompctx.h"
#include "kxinstrrec.h"
#include "mgobjheap.h"
#include "mgtypes.h"

struct DataSpace;

// ---- State-word bits the driver reads and writes ----
enum : uInt32 {
  kVIStateAsync = 0x10,
  kVIStateStepBits = 0xC0,
  kVIStateHilite = 0x100,
  kVIStateDebugging = 0x200,
  kVIStateTypePropNeeded = 0x1000,
  kVIStateCompileNeeded = 0x2000,
  kVIStatePanelRecheck = 0x10000,
  kVIStateCompileDeferred = 0x40000,
  kVIStateResetDefaults = 0x200000,
  kVIStateCompileUnderWay = 0x2000000,
  kVIStateWantsCompile = 0x13000,   // any of these: CompileAllVIs takes the VI
  kVIStateEndsFocus = 0x93000,      // any of these: keyboard focus ends first
  kVIStateWantsTypeProp = 0x11000,  // any of these: PropagateAllVIs takes the VI
  kVIStateDebugMarks = 0x1C0        // stepping or highlighting
};
// The modification words the driver records.
constexpr uInt32 kDocModCompiled = 0x10000020, kDocModConnType = 0x10000040;
constexpr int32 kErrNoBookkeeping = 1007;

// ---- Engine-wide settings ----
extern Bool32 typePropPending;
extern int32 sanityCheckLevel;      // 0, 1 (heap checks at compile and save), 2 (also after type propagation)
extern Bool32 gPrintCompileStats;

// ---- Operations ----
void CompileAllVIs();
void CompileVI(InstrHandle vi);
void CompileVIStep(InstrHandle vi);
void CompileVICode(InstrHandle vi);
void PropagateAllVIs();
uInt16 UpdateConnTM(InstrHandle vi);
uInt16 UpdateConnCaptionTM(InstrHandle vi);
// Diagram heap walk after allocation; always 0 so that the walk goes on.
int32 FixTermBufferLinks(OHeap heap, int32 obj);
// The debug commands: cycle the sanity-check level, toggle the statistics.
void CycleSanityCheckLevel();
void TogglePrintCompileStats();

// Slots 59 and 60 of the terminal and data-controller classes.
void RegisterDSOperandMethods();

// ---- Services of subsystems not built yet ----
// Each slot is optional; the neutral answer of an empty one is written
// beside it.
struct CompilerNeighbours {
  // The later passes of one compilation. Empty typing leaves typeprop-
  // needed set, which holds the compile back; without a code generator
  // (genVICode empty) a VI keeps the code it was saved with and nothing is
  // compiled.
  void (*propagateVITypes)(InstrHandle vi) = nullptr;
  int32 (*clumpVI)(CompileContext &c, InstrHandle vi) = nullptr;       // empty: 0, no connector change
  MgErr (*allocateVI)(CompileContext &c, InstrHandle vi) = nullptr;    // empty: a fresh data space, committed empty
  int32 (*genVICode)(CompileContext &c, InstrHandle vi) = nullptr;     // empty: no compile at all
  // The connector type of the VI (form 0) or its caption form (1). Empty:
  // the VI manager's connector type for form 0, none for form 1.
  UHandle (*makeVIConnType)(InstrHandle vi, int32 form) = nullptr;
  // Busy cursor: arm (the kept value) and restore. Empty: no cursor.
  int32 (*setBusyCursor)(int32 on) = nullptr;
  void (*restoreBusyCursor)(int32 kept) = nullptr;
  void (*undoMarkCompiled)(InstrHandle vi) = nullptr;                 // empty: no undo history
  void (*errDialog)(int32 code, ConstPStr text) = nullptr;            // empty: a debug line
  // SetVIBadAndCallers(vi, bad). Empty: the linker's hook, else nothing.
  void (*setVIBadAndCallers)(InstrHandle vi, Bool32 bad) = nullptr;
  // VISetIdle. Empty: run state idle, compile-deferred turned into compile-needed.
  void (*viSetIdle)(InstrHandle vi) = nullptr;
  void (*viDocModCallers)(InstrHandle vi, uInt32 code) = nullptr;     // empty: callers not marked
  void (*clearCompileStats)(int32 which) = nullptr;                   // empty: no statistics
  void (*printCompileStats)(InstrHandle vi) = nullptr;
  void (*drawVIToolbarButton)(InstrHandle vi, int32 glyph, int32 flags) = nullptr;  // empty: no toolbar
  int32 (*viToolbarSlotGlyph)(OHeap fpHeap, int32 slot) = nullptr;    // empty: glyph 0
  void (*sanityCheckVIHeaps)(InstrHandle vi) = nullptr;               // empty: no heap checks
  void (*applyDebugMarks)(InstrHandle vi, DataSpace *ds) = nullptr;    // breakpoints and probes; empty: none
  Bool32 (*isUndoBackupObj)(OHeap heap, int32 obj) = nullptr;         // empty: no backups
  int32 (*cbRegisterTerm)(OHeap heap, int32 terminal) = nullptr;      // empty: nothing registered
  void (*errListShowVI)(InstrHandle vi) = nullptr;                    // empty: no error list
  // A test's seam: each numbered step of CompileVICode as it begins.
  void (*compileStep)(InstrHandle vi, int32 step) = nullptr;
  // The connector modification words that the callee of a sub-VI node
  // was compiled with, one per terminal of the node (the callee's
  // connector type): their count, or -1 when the callee is not at hand.
  // Empty: -1 (no terminal reuses another's buffer across the call).
  int32 (*subVIConnMods)(OHeap heap, int32 node, int16 *mods, int32 capacity) = nullptr;
  // The engine's fixed constant of a number (its type and value) that a
  // Fixed Constant shows. Empty: none, the constant keeps its default.
  MgErr (*fixedConstant)(int32 index, ConstTDPtr *td, const void **value) = nullptr;
  // The diagram drawing's switch that greys the parts of a diagram a
  // compile placed: when on, the allocation pass invalidates the top
  // diagram after laying it out. Empty: off.
  Bool32 (*diagramGreying)() = nullptr;
  // The probe of a probed wire (its flag 0x1000) in the data space's probe
  // list, found by the wire's offset, takes the numbers of its source node
  // and of the wire: 1, or 0 when no probe names the wire (a failed check).
  // Empty: probes are not numbered.
  Bool32 (*numberWireProbe)(DataSpace *ds, int32 signal, int32 node, int32 wire) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("propagateVITypes", kxplat::kHookOptional, propagateVITypes);
    v("clumpVI", kxplat::kHookOptional, clumpVI);
    v("allocateVI", kxplat::kHookOptional, allocateVI);
    v("genVICode", kxplat::kHookOptional, genVICode);
    v("makeVIConnType", kxplat::kHookOptional, makeVIConnType);
    v("setBusyCursor", kxplat::kHookOptional, setBusyCursor);
    v("restoreBusyCursor", kxplat::kHookOptional, restoreBusyCursor);
    v("undoMarkCompiled", kxplat::kHookOptional, undoMarkCompiled);
    v("errDialog", kxplat::kHookOptional, errDialog);
    v("setVIBadAndCallers", kxplat::kHookOptional, setVIBadAndCallers);
    v("viSetIdle", kxplat::kHookOptional, viSetIdle);
    v("viDocModCallers", kxplat::kHookOptional, viDocModCallers);
    v("clearCompileStats", kxplat::kHookOptional, clearCompileStats);
    v("printCompileStats", kxplat::kHookOptional, printCompileStats);
    v("drawVIToolbarButton", kxplat::kHookOptional, drawVIToolbarButton);
    v("viToolbarSlotGlyph", kxplat::kHookOptional, viToolbarSlotGlyph);
    v("sanityCheckVIHeaps", kxplat::kHookOptional, sanityCheckVIHeaps);
    v("applyDebugMarks", kxplat::kHookOptional, applyDebugMarks);
    v("isUndoBackupObj", kxplat::kHookOptional, isUndoBackupObj);
    v("cbRegisterTerm", kxplat::kHookOptional, cbRegisterTerm);
    v("errListShowVI", kxplat::kHookOptional, errListShowVI);
    v("compileStep", kxplat::kHookOptional, compileStep);
    v("subVIConnMods", kxplat::kHookOptional, subVIConnMods);
    v("fixedConstant", kxplat::kHookOptional, fixedConstant);
    v("diagramGreying", kxplat::kHookOptional, diagramGreying);
    v("numberWireProbe", kxplat::kHookOptional, numberWireProbe);
  }
};
KX_HOOK_TABLE_LISTED(CompilerNeighbours);
CompilerNeighbours &CompilerHooks();
