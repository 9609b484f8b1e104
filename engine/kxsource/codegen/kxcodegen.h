// The native code generator's driver: the state of one generation, the code
// buffer it fills, the labels of the code and the procedures every code
// segment starts with. One generation at a time, user-interface thread.
#pragma once

#include <utility>
#include <vector>

#include "hooktable.h"
#include "kxcode.h"
#include "kxcompctx.h"
#include "kxrelrefs.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- The generator's error set ----
enum : uInt32 {
  kGenErrCodeMemory = 0x1,  // the code block could not grow; emission only counts
  kGenErrExtTemps = 0x2,    // an external call's temporaries could not be made
  kGenErrLists = 0x4,       // a list, record or the float model could not grow
  kGenErrReported = 0x8     // a compiler error was reported
};

constexpr int32 kGenFreshCode = 1024;     // a first code block
constexpr int32 kGenCodeGrowStep = 4096;  // the block grows in these
constexpr int32 kGenProcSlots = 21;
constexpr int32 kGenNoVILabelBase = 0x10000000;

// Fixed labels.
enum : int32 {
  kLabelEntry = 1, kLabelFirstClump = 4, kLabelRetry = 7, kLabelReentry = 10, kLabelResume = 13,
  kLabelExitPart = 19, kLabelSubVIStart = 22, kLabelTrailer = 25, kLabelDiagramEnd = 28, kLabelHandBack = 31
};

// Procedures of a code segment by their slot number.
enum GenProc : int32 {
  kProcRetry = 1, kProcResume = 2, kProcReset = 3, kProcDispose = 4, kProcInit = 5, kProcLoad = 6,
  kProcSave = 7, kProcConstant = 9, kProcRangeCheck = 10, kProcDCODefault = 11, kProcAllDefaults = 12,
  kProcDCOCopy = 13, kProcDCOCopyToOp = 14, kProcDCOCopyFrOp = 15, kProcRunCode = 16,
  kProcInitCodePtrs = 17, kProcProxyInitCodePtrs = 18, kProcReInit = 19
};

struct CodeGenState {
  CompileContext *ctx = nullptr;  // the compilation (null for code made outside one)
  InstrHandle vi = nullptr;
  UHandle code = nullptr;         // the block being filled
  int32 capacity = 0;
  int32 pc = 0;
  uInt32 errors = 0;
  std::vector<KXRTPatch> relocs;  // {field offset, run-time index} in emission order
  std::vector<int32> conversionCache, operationCache;
  RelRefTable *labels = nullptr;
  bool labelsOpen = false;
  int32 procBase = 0;
  int32 errorExit = -1;
  OHeap curHeap = nullptr;
  int32 curNode = 0;
  int32 nodeTable = 0;
  bool subroutineVI = false;
  int32 paramTable = 0;
  int32 qeCount = 2;
  // A generated subroutine under way and its temporaries {current (<= 0), largest}.
  bool inSubroutine = false;
  int32 tempsSize = 0, tempsMax = 0;
  bool afterJump = false;  // the code before pc ends in an unconditional jump
  int32 pass = 0;
  // The typed moves (kxgensupp.h): the error label of the move subroutine
  // under way (-1: the code returns its error in EAX; 0 none), the
  // subroutines made for this VI, the queue element of the clump being
  // generated and the label an element comparison jumps to once decided.
  int32 subrErrorLabel = 0;
  struct MoveRoutine {
    int32 srcTM, dstTM, entry, uses;
    std::vector<uInt8> srcTD, dstTD;  // the descriptors, compared on reuse
  };
  std::vector<MoveRoutine> moveRoutines;
  int32 clumpQE = 216;
  int32 compareDone = 0;
  // The comparison subroutines made for this VI (kxgenbinop.h): the
  // operation (code - 78, or -1 for the three-way form), its entry, uses
  // and copies of the two descriptors, compared on reuse.
  struct CompareRoutine {
    int32 op, entry, uses;
    std::vector<uInt8> xTD, yTD;
  };
  std::vector<CompareRoutine> compareRoutines;
  // The source number of the primitive node being generated (the error
  // clusters of primitives report it).
  int32 nodeSource = 0;
  // The VI procedures (kxgenprocs.h): the constant-folding walk of the
  // diagram is under way; the objects that asked REINIT for a routine of
  // their own; the data-space offset of the front-panel DCO table.
  bool constantFolding = false;
  std::vector<std::pair<OHeap, int32>> reinitList;
  int32 dcoTable = 0;
  // Without a compilation, temporaries outside a subroutine come from this
  // range of the data space (a caller's scratch area; empty: none).
  int32 scratchNext = 0, scratchEnd = 0;
};
CodeGenState &GenState();

struct DiagramPlan;

// ---- Services of the generators that are not built yet ----
// (The x87 model keeps its record of each label through the label table's
// own hook: kxufp.h.)
// Every slot is optional; what an empty one does is written beside it.
struct CodeGenNeighbours {
  // The procedure generators, by slot (GenProc), for the pass. Empty: the
  // procedure is an entry that answers 0 (pass 0 only).
  void (*genProcedure)(CodeGenState &g, int32 proc, int32 pass) = nullptr;
  // RUN_CODE's entry and exit parts. Empty: none.
  void (*genRunCodeEntry)(CodeGenState &g, int32 pass) = nullptr;
  void (*genRunCodeExit)(CodeGenState &g, int32 pass) = nullptr;
  // The panel parts of RUN_CODE around the diagram: 0 input, 1 output
  // flags, 2 indicator update, 3 panel close. Empty: none.
  void (*genPanelPart)(CodeGenState &g, int32 part) = nullptr;
  // GenCode (slot 58) sent to the top diagram. Empty: no clump code.
  void (*genDiagram)(CodeGenState &g, OHeap bd) = nullptr;
  // The clump of a node for the clump exit label: its place in its
  // diagram's node list, the clump's first and last node indexes and the
  // node list's nodes, and the structure owning the diagram (0 the top).
  // Empty: every node is taken as its own diagram's, of the top diagram.
  Bool32 (*nodeClump)(OHeap heap, int32 node, int32 *place, int32 *first, int32 *last, int32 *lastNode,
                      int32 *owner) = nullptr;
  // The call kind of a run-time routine. Empty: the kinds known here.
  int32 (*kxrtCallKind)(int32 kxrtIndex) = nullptr;
  // The busy cursor and the compile statistics. Empty: none.
  int32 (*setBusyCursor)(int32 on) = nullptr;
  void (*clearCompileStats)(InstrHandle vi) = nullptr;
  void (*compileStat)(const char *name, Bool32 start) = nullptr;
  void (*printCompileStats)(InstrHandle vi) = nullptr;
  // The code-size statistics by numbered category (25: unit access).
  // Empty: none.
  void (*codeSizeStat)(int32 category, Bool32 start) = nullptr;
  // The profile-timer accumulation before a clump gives up its thread.
  // Empty: none.
  void (*genProfileStop)(CodeGenState &g) = nullptr;
  // The name resource of a node's error texts (error-out). Empty: 0.
  int32 (*nodeNameRsrcID)(OHeap heap, int32 node) = nullptr;
  // GenDefault (slot 40) of a kind sent to an object (0: the heap's top
  // diagram) for a VI procedure. Empty: the object adds nothing.
  void (*genDefault)(CodeGenState &g, OHeap heap, int32 object, int32 kind) = nullptr;
  // The front-panel data controllers, their number and one part of the
  // code of controller k (kxgenprocs.h). Empty: none.
  int32 (*fpControllerCount)(CodeGenState &g) = nullptr;
  void (*genControllerPart)(CodeGenState &g, int32 k, int32 part) = nullptr;
  // The panel terminals' parts of RUN_CODE and INIT. Empty: none.
  void (*genPanelTerminals)(CodeGenState &g, int32 part) = nullptr;
  // The scheduled nodes, clumps and trigger lists of a diagram of the
  // compilation (kxgenclump.h), filled into *plan. Empty or false: the
  // diagram's node list as one clump on the top element.
  Bool32 (*diagramPlan)(CodeGenState &g, OHeap heap, int32 diagram, DiagramPlan *plan) = nullptr;
  // An indicator's range check (part 0) and display update (part 1) after
  // a value was copied into it (kxgencopy.h). Empty: none.
  void (*genIndicatorPart)(CodeGenState &g, OHeap heap, int32 dco, int32 part) = nullptr;
  // The call of entry `selector` (0 init, 4 dispose, 8 reset, 12 run) of a
  // Code Interface Node's external code module. Empty: a compiler error.
  void (*genCallKXSB)(CodeGenState &g, OHeap heap, int32 node, int32 selector) = nullptr;
  // A Call By Reference node's code (its run-time preparation and finish
  // over the VI-reference table), and a datalog-access SubVI node's
  // retrieval of a record. Empty: a compiler error.
  int32 (*genCallByReference)(CodeGenState &g, OHeap heap, int32 node) = nullptr;
  int32 (*genDatalogRetrieval)(CodeGenState &g, OHeap heap, int32 node) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("genProcedure", kxplat::kHookOptional, genProcedure);
    v("genRunCodeEntry", kxplat::kHookOptional, genRunCodeEntry);
    v("genRunCodeExit", kxplat::kHookOptional, genRunCodeExit);
    v("genPanelPart", kxplat::kHookOptional, genPanelPart);
    v("genDiagram", kxplat::kHookOptional, genDiagram);
    v("nodeClump", kxplat::kHookOptional, nodeClump);
    v("kxrtCallKind", kxplat::kHookOptional, kxrtCallKind);
    v("setBusyCursor", kxplat::kHookOptional, setBusyCursor);
    v("clearCompileStats", kxplat::kHookOptional, clearCompileStats);
    v("compileStat", kxplat::kHookOptional, compileStat);
    v("printCompileStats", kxplat::kHookOptional, printCompileStats);
    v("codeSizeStat", kxplat::kHookOptional, codeSizeStat);
    v("genProfileStop", kxplat::kHookOptional, genProfileStop);
    v("nodeNameRsrcID", kxplat::kHookOptional, nodeNameRsrcID);
    v("genDefault", kxplat::kHookOptional, genDefault);
    v("fpControllerCount", kxplat::kHookOptional, fpControllerCount);
    v("genControllerPart", kxplat::kHookOptional, genControllerPart);
    v("genPanelTerminals", kxplat::kHookOptional, genPanelTerminals);
    v("diagramPlan", kxplat::kHookOptional, diagramPlan);
    v("genIndicatorPart", kxplat::kHookOptional, genIndicatorPart);
    v("genCallKXSB", kxplat::kHookOptional, genCallKXSB);
    v("genCallByReference", kxplat::kHookOptional, genCallByReference);
    v("genDatalogRetrieval", kxplat::kHookOptional, genDatalogRetrieval);
  }
};
KX_HOOK_TABLE_LISTED(CodeGenNeighbours);
CodeGenNeighbours &CodeGenHooks();

// ---- The driver ----

// Generates the VI's code segment: 0, or 1 when any error bit was set (the
// VI is then "Compile bad", and "Compiler Bug" with bit 8).
int32 GenVICode(CompileContext &c, InstrHandle vi);
// Starts a generation: a fresh code block (the size of the VI's segment,
// kGenFreshCode without one), pc 0, the lists, an empty error set.
void GenBeginCode(CompileContext *c, InstrHandle vi);
// Ends it: with no error the block, trimmed to pc and marked, becomes the
// VI's code segment (in code memory) and the old one goes; the module's
// state is cleared either way. The new segment when vi is null (the
// caller disposes it), else null.
UHandle GenEndCode(InstrHandle vi);
// Ends a generation without a VI and readies the segment to be called:
// its run-time references patched and the block executable. Null when the
// generation or the patching failed.
UHandle GenEndCallable();

// ---- The code buffer ----
void GenReserveCode(int32 n);
void GenEmitBytes(const void *bytes, int32 n);
int32 GenEmitLong(int32 value);  // its offset
void GenSetPC(int32 offset);
void GenCodeTrailer();
// The code emitted so far (null after a memory failure).
const uInt8 *GenCodeBytes();
// Records a relocated field of 4 bytes at fieldPC that refers to kxrtIndex.
void GenKXRTRef(int32 kxrtIndex, int32 fieldPC);
// The compiler error report: the message (a printf format with one value)
// in an alert, and error bit 8.
void GenCompilerError(const char *format, long value);
// A consistency failure of the generator: recorded like an assertion, the
// generation fails (bit 8) and the refused instruction appends nothing.
bool GenCheck(bool ok, const char *file, int32 line, const char *what);
#define GEN_CHECK(cond) GenCheck((cond), "gen80386", __LINE__, #cond)
// Emits code that reports an internal failure (DBFail) when it runs.
void GenRuntimeFailure(const char *file, int32 line, const char *text);
// The two code-pointer procedures (pass 0) or the pass-1 procedure base.
void GenInitCodePtrs(InstrHandle vi, int32 pass);

// ---- Labels ----
void GenOpenLabels(InstrHandle vi);
int32 GenNewLabel();
int32 GenGetLabelCounter();
void GenSetLabelCounter(int32 n);
void GenDefineLabel(int32 label);
void GenLabelRef(int32 isLong, int32 label);
void GenLabelMark(int32 label);
int32 *GenFindLabel(int32 label);
void GenCloseLabels();
void GenResolveLabelRef(int32 position, int32 value);
int32 GenClumpExitLabel(OHeap heap, int32 node);
