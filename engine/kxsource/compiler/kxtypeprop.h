// Type propagation: the driver that types a VI's panel and diagram before a
// compile, the walk of a diagram in data-flow order with its ready queue,
// the forwarding of types along wires and the per-terminal result flags;
// the typing rules of the diagram's nodes and data controllers; the group
// table of the primitives and the typing of the unary primitives.
//
// Diagrams come from VI files: every object offset read on the way is
// checked, and a diagram that does not hold together breaks the VI ("Bad
// node" or "Bad signal") instead of reaching an assertion.
#pragma once

#include <string>
#include <vector>

#include "hooktable.h"

#include "kxdatatype.h"
#include "kxgrownode.h"
#include "kxinstrrec.h"
#include "kxtypemgr.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- Records of the diagram objects the walk reads ----

// Diagram: its node list (entry 0 the self node) and its wires.
enum : int32 { kDiagNodeList = 8, kDiagSignalList = 12 };
// Signal (a wire): its terminals (entry 0 the source), its int16 state.
enum : int32 { kSigTermList = 8, kSigState = 20 };
// Wire state bits.
enum : int32 {
  kSigDirMask = 0x7, kSigPropagated = 0x1, kSigCycle = 0x4, kSigCoerced = 0x10, kSigTypeBits = 0x7FC0,
  kSigKeptBits = 0x800F, kSigResultBits = 0x7FD0
};
// Node words used during propagation: the inputs the direction pass
// counted and those still waiting in this walk (int16 each; the scheduler
// reuses both words after propagation).
enum : int32 { kNodeInputCount = 24, kNodeUntypedInputs = 26 };
// Node flags.
enum : int32 { kNodeOnCycle = 0x2, kNodeBroken = 0x4, kNodeBreakBits = 0x380 };
// Structures (the node, content rectangle, tunnels, the diagrams).
enum : int32 { kStructTunnelList = 44, kStructDiagramList = 52 };
// Loops: the iteration, the count (For) or test (While) controller, the
// shift registers (right sides).
enum : int32 { kLoopIndexDCO = 60, kLoopEndDCO = 64, kLoopSRList = 68 };
// Sequence: its locals. Select: its case selector.
enum : int32 { kSeqLocalList = 60, kSelectSelector = 60 };
// Growable nodes: their row controllers and their output controller
// (Decimate 1D Array: its outputs and its input); the array input of Index
// Array, Array Subset and Replace Array Element, the new element of the
// last.
enum : int32 { kGrowRowList = 36, kGrowOutput = 40, kArrayNodeInput = 44, kReplaceElement = 48 };
// Tunnel partners: Loop Tunnel's inner side, Inner Loop Tunnel's outer
// side; a right-side shift register's left elements (a list), a left
// element's right side.
enum : int32 { kLoopTunnelPartner = 36, kInnerTunnelPartner = 20, kSRLinks = 36 };
// Cast Unit: its unit label (a part); its flag of a removed unit. A
// variable's controller: the index of its control in the panel's list.
enum : int32 { kCastUnitLabelWord = 36, kCastUnitRemoves = 0x10000, kVarControlIndex = 36 };
// The int16 word of a Build Array or Concatenate Strings output controller
// naming (1-based) the input whose buffer the result may reuse; 0 none.
enum : int32 { kDCOReusedInput = 18 };
// Node-level word of the panel root / diagram root: bit 0x2 check-only.
enum : int32 { kRootStateWord = 12, kRootCheckOnly = 0x2 };
// Heap header flags.
enum : int32 { kHeapPropWarning = 0x20000000, kHeapRecordForced = 0x1000000 };
// Data-controller words and bits.
enum : int32 {
  kDCOOutput = 0x1, kDCOTypeError = 0x4, kDSWConv2 = 0x400, kDSWCoerce = 0x800, kDSWConstant = 0x1000,
  kDCOLends = 0x10000
};
// Comparison result words.
enum : int32 { kCmpCoerce = 0x11, kCmpSecond = 0x2, kCmpKeepConst = 0x4, kCmpConstSource = 0x20, kCmpBad = 0x7FC0 };
constexpr int32 kCmpFailed = static_cast<int32>(0x80000000u);

// ---- Driver state ----
extern Bool32 typePropAgain;
extern int32 typePropExtraPasses;
extern Bool32 typePropMayDefer;

// The ready queue of one walk.
struct TypePropQueue {
  int32 head = 0, tail = 0;
};

// ---- The driver ----
void PropagateVITypes(InstrHandle vi);
int32 TypePropPrecheck(InstrHandle vi);
int32 PropagateVIHeaps(InstrHandle vi);
int32 PropagateNodeOutputs(OHeap heap, int32 node, TypePropQueue *queue);
int32 SetTermTypeFlags(OHeap heap, int32 dco, int32 result);
int32 PropTypeSubDiagrams(OHeap heap, int32 structure);
void TypePropEnqueue(OHeap heap, int32 node, TypePropQueue *queue);
int32 TypePropDequeue(OHeap heap, TypePropQueue *queue);
// Types a diagram (the walk), by slot 45; a node, by its class's rule.
int32 PropTypeNode(OHeap heap, int32 node, TypePropQueue *queue);
// Forwards from a source terminal to a sink terminal: the sink's
// controller's rule; the comparison word.
int32 PropTypeTerm(OHeap heap, int32 sink, int32 source);
// The common rule of a diagram controller: its source's type copied.
int32 DCOCommonPropType(OHeap heap, int32 dco, OHeap srcHeap, int32 src);

// ---- Helpers shared by the rules ----
namespace kxtp {
using Bytes = std::vector<uInt8>;
// For the span of a pass, the live objects of its heaps are found once and
// every offset read is checked against them.
class LiveScope {
 public:
  LiveScope(OHeap bd, OHeap fp);
  ~LiveScope();
  LiveScope(const LiveScope &) = delete;
  LiveScope &operator=(const LiveScope &) = delete;
};
// Whether `bytes` bytes of a live object of the heap lie at `obj`.
bool Live(OHeap heap, int32 obj, int32 bytes);
// Whether the heap is in check-only mode.
bool CheckOnly(OHeap heap);
// An int32 / int16 word of an object whose body holds it; 0 otherwise.
int32 W(OHeap heap, int32 obj, int32 at);
int16 H(OHeap heap, int32 obj, int32 at);
void SetW(OHeap heap, int32 obj, int32 at, int32 v);
void SetH(OHeap heap, int32 obj, int32 at, int32 v);
// The live entries of an object list (empty for a damaged list).
std::vector<int32> List(OHeap heap, int32 list);
// Whether the object is a live object of the class (or a subclass).
bool Is(OHeap heap, int32 obj, int32 cls);
// The type of a controller (its bytes; empty when it has none or it is
// damaged).
Bytes TypeOfDCO(OHeap heap, int32 dco);
Bytes TypeOfID(OHeap heap, TypeID id);
// Gives a controller a type: the entry of the VI's type list that holds
// these bytes (added when new), never a rewrite of the entry it shared.
// The comparison of old and new (0 same), or kCmpFailed.
int32 SetDCOType(OHeap heap, int32 dco, const Bytes &td);
// The void type, the simple type of a code.
Bytes Simple(int32 code);
// A copy without the top-level name.
Bytes Unnamed(const Bytes &td);
// A copy with its top-level name replaced (empty: none), and that name.
Bytes Renamed(const Bytes &td, const std::string &name);
std::string NameOf(const Bytes &td);
// A numeric descriptor of a code, with its unit terms (int16 unit, int16
// exponent each) when the code carries units; the unit terms of one.
Bytes Numeric(int32 code, const Bytes &unitTerms = {});
Bytes UnitTerms(ConstTDPtr td);
// The controller's `dsw` word.
int16 &DSW(OHeap heap, int32 dco);
// The wire of a terminal and its state word; 0 when unwired.
int32 WireOf(OHeap heap, int32 term);
int32 WireState(OHeap heap, int32 wire);
void OrWireState(OHeap heap, int32 wire, int32 bits);
// A terminal's controller counts as usable: wired, its wire neither
// broken nor on a cycle, the controller without a type error.
bool Usable(OHeap heap, int32 term, int32 dco);
// The source controller of the wire a terminal sits on (the heap too).
bool WireSource(OHeap heap, int32 term, OHeap *srcHeap, int32 *srcDCO);
}  // namespace kxtp

// `TDSimplerThan(a, b)`: 1 when a is structurally simpler than b.
int32 TDSimplerThan(ConstTDPtr a, ConstTDPtr b);
// `TDAddDims`: the type with n dimensions added (negative: removed; an
// array that would keep none becomes its element). Empty on failure.
kxtp::Bytes TDAddDims(ConstTDPtr td, int32 n);

// ---- Primitive typing ----
// The class bit of a type code (0 for codes of no class).
int32 TypeClassBit(int32 code);
int32 PropTypeUnaryPrim(OHeap heap, int32 node, int32 number);
// The converted input type (dst null: only the flags and size).
int32 UnaryInputType(kxtp::Bytes *dst, ConstTDPtr src, int32 number);
int32 UnaryOutputType(kxtp::Bytes *dst, ConstTDPtr src, int32 number, Bool32 top);
struct UnaryPrimRow {
  int32 code;  // four characters, padded with spaces
  int32 defaultType, allowed, inputRule, outputRule;
};
extern const UnaryPrimRow kUnaryPrims[92];

// The binary primitives (group 2): x terminal 2, y terminal 1, the output
// terminal 0 (Quotient & Remainder: x 3, y 2, outputs 0 and 1; Convert
// Unit: x 1 and no y). Results 0, 4 or kCmpFailed.
int32 PropTypeBinaryPrim(OHeap heap, int32 node, int32 number);
// The check of input `which` (0 x, 1 y): 0, 0x10 converted, 0x100
// refused, 0x800 units conflict.
int32 BinaryInputCheck(ConstTDPtr td, int32 which, int32 number);
// The shape of a pair: 1 same structure, 2 x an array of y's structure, 3
// y an array of x's, 4 x an aggregate of numbers, 5 y one, 0 none.
int32 BinaryShape(ConstTDPtr x, ConstTDPtr y, int32 number);
// The output type of a pair (number -1: a whole-aggregate comparison, one
// boolean); the flags whose bits 0x7FD0 break y's wire.
int32 BinaryOutputType(kxtp::Bytes *dst, ConstTDPtr x, ConstTDPtr y, int32 shape, int32 number, Bool32 top);
int32 ScalarBinaryType(kxtp::Bytes *dst, ConstTDPtr x, ConstTDPtr y, int32 number);
struct BinaryPrimRow {
  int32 code;  // four characters, padded with spaces
  int32 defaultX, defaultY, classesX, classesY, ruleX, ruleY, scalarRule;
};
extern const BinaryPrimRow kBinaryPrims[28];

// Groups 4 (I/O), 5 (array analysis) and 6 (GPIB): one letter rule per
// terminal, then per-primitive rules. Results 0, 4 or kCmpFailed.
int32 PropTypeIOPrim(OHeap heap, int32 node, int32 number);
int32 PropTypeArrayPrim(OHeap heap, int32 node, int32 number);
int32 PropTypeGPIBPrim(OHeap heap, int32 node, int32 number);
// Group 3 (array, cluster, string, variant and menu functions): the
// letters, then the rule of each primitive that has one (by its number in
// the group). An input the terminal check refused breaks the node.
int32 PropTypeGroup3(OHeap heap, int32 node, int32 number);
// The letter string of a row, one letter per slot of the primitive table
// (a space for an empty slot): a optional input, b required input, c
// output constant when the inputs are, d output always constant, e output
// whose reused input stops being constant, g required input outside the
// constant rule, h optional input (unwired: node flag 0x200), i / j
// numeric input marked when float (j required), k as e (unwired: clears
// node flag 0x200).
std::string PrimTermLetters(int32 index);
int32 ApplyTermLetters(OHeap heap, int32 node, const std::string &letters);
// Slot `to` takes the type wired to slot `from`; unwired, both take the
// default type of `from`. 0 or kCmpFailed.
int32 DefaultOrCopyType(OHeap heap, int32 node, int32 from, int32 to);
// 1 for an array of numbers or of clusters of two numbers.
int32 IsNumericArray(ConstTDPtr td);

// ---- Type fitting of panel controls (panelfit.cpp) ----
// A control asked (apply 0) whether it can show `type`: the difference;
// when it cannot take it, `type` becomes its own (or an adapted) type.
// Apply 1: the control is retyped to `type` (flag 0x8000 when it changed).
// Through the control's slot-45 method. kCmpFailed when memory runs out.
int32 FitControlType(OHeap heap, int32 ddo, kxtp::Bytes *type, int32 apply);
// The numeric family's rule: a probe's numeric shows what is wired (its
// format follows the kind); other VIs' numerics only compare.
int32 FitNumericControl(OHeap heap, int32 ddo, kxtp::Bytes *type, int32 apply);
// The control classes' fitting and the front-panel controller's rule.
void RegisterPanelFitting();
// The descriptor's name without leading blanks into a length-byte buffer
// (256 bytes); 1 when it is not empty.
int32 GetTDName(ConstTDPtr td, uInt8 *name);
// A chart's history type: standard type 38 whose element 3 is an array of
// `length` (a fixed size) of the chart's element (two dimensions for
// two-dimensional data); 0 when it cannot be made.
TypeID MakeChartHistoryType(OHeap heap, ConstTDPtr dataType, int32 length);
// A numeric's display follows a new type: the format word (64 signed, 65
// unsigned integers; floats 5 in a probe, else -2) and, for a number with
// units, its unit label's text. 1, or 0 when the unit label is missing.
// (An enumeration's items are not yet filled in.)
int32 SuitNumToTD(OHeap heap, int32 ddo, ConstTDPtr newType);
// An array control's type gets `dims` dimensions (its name kept; flag
// 0x8000 when it changed): 0, mgArgErr for a control that is not an array
// or a count outside 1-64, mFullErr when memory runs out.
int32 SetArrayControlTypeDims(OHeap heap, int32 array, int32 dims);
// The name in a control's type follows its label's text (an empty label:
// no name); the VI is marked modified. 1 when the type changed.
int32 SyncTDNameWithLabel(OHeap heap, int32 control);
// The type-change methods (slot 40) of the panel objects and constants
// (settype.cpp).
void RegisterSetTypeMethods();
// A numeric's format word after its type went from one numeric code to
// another: -2 for a new floating or complex kind, 64 (signed) or 65
// (unsigned) for a new integer kind (or an integer format kept), -2 for a
// complex type whose format is not a complex one (200-299, 512-1536).
int16 NumericFormatAfterRetype(int32 oldCode, int32 newCode, int16 format);
// A numeric's scale and digital displays (one per element of a cluster
// type) follow its type: 0, mgArgErr for an object that is not a numeric,
// 2 when memory runs out.
int32 SyncNumericPartsToType(OHeap heap, int32 control);
// A numeric's digital displays and scales take its format: 0x10080 when a
// part changed, plus 0x10 when one could not be backed up.
int32 SyncNumericFormatToParts(OHeap heap, int32 object);
// An array control shows `dims` dimensions: index displays deleted or
// added, its type given the count (SetType sent to its owner), the VI
// marked modified. 32 when the count changed and the control's second
// flag word has 0x100; 0 otherwise; mgArgErr for a count below 1 or an
// object that is not an array.
int32 SetArrayControlDims(OHeap heap, int32 array, int32 dims, int32 redraw);
// For a display object: the empty cluster added to the type heap; else 0.
TypeID MakeEmptyClusterType(OHeap heap, OHeap typeHeap, int32 object);
// 1 for an indicator's controller whose diagram terminal is unwired, or
// sits in a case structure or For Loop (which may leave it unwritten).
int32 IndicatorMayStayUnwritten(OHeap panelHeap, int32 dco);

// ---- Type-shape helpers of the primitive rules (primshape.cpp) ----
// How b matches a: 1 the same (isArray when a is an array), 2 a an array
// of b, 3 b an array of a (not with flag 27), 4 a of numbers and booleans
// only, 5 b only, 0 neither. Returns the kind.
int32 PolyMatchKind(ConstTDPtr a, ConstTDPtr b, int32 flag, int32 *kind, Bool32 *isArray);
// 1 when the type holds a number whose code differs from `code` other than
// by the decoration bit 0x10 (any number when `code` has a high byte).
int32 TDHasOtherNum(ConstTDPtr td, int32 code);
// The type with every number's decoration (enumeration items, units)
// dropped; its size, 0 when it cannot be built. `out` null: measured only.
int32 TDStripNumDecor(kxtp::Bytes *out, ConstTDPtr td);
// 1 when the type holds data the range check cannot take (void, complex,
// handles, blocks, variants, functions; byte strings and refnums only as
// the whole type or the first element of a top-level cluster).
int32 TDHasUnsupportedData(ConstTDPtr td, int32 position);
// 1 for flat data or a one-dimensional array of flat data.
int32 TDIsFlatOrFlatArray(ConstTDPtr td);

// ---- Services of subsystems not built yet ----
struct TypePropNeighbours {
  // The direction pass on a diagram root (fixes directions, finds the wire
  // cycles, counts every node's inputs). Empty: the compiler's own least
  // form over the stored wiring.
  void (*directionPass)(OHeap heap, int32 root) = nullptr;
  // GetTermDir(heap, terminal, 4). Empty: by the terminal's place in its
  // wire (entry 0 the source) and its controller's output bit.
  int32 (*getTermDir)(OHeap heap, int32 terminal) = nullptr;
  // ShowTypeChanges of a diagram root or panel root. Empty: the report the
  // compiler reads off node flags and wire states (0 for the panel).
  int32 (*showTypeChanges)(OHeap heap, int32 obj) = nullptr;
  // The edit transaction of action 50 around a propagation. Empty: the
  // propagation runs with the VI's transaction flag set for its span.
  void (*runTypePropTransaction)(InstrHandle vi) = nullptr;
  int32 (*undoGetOpenAction)(InstrHandle vi) = nullptr;  // empty: 0
  void (*undoMarkTypeProp)(InstrHandle vi) = nullptr;    // empty: nothing
  MgErr (*loadFPHeap)(InstrHandle vi) = nullptr;         // empty: nothing loaded
  void (*helpRefreshForVI)(InstrHandle vi) = nullptr;    // empty: nothing
  // DatalogRebuildType: 1 when the record type changed. Empty: 0.
  int32 (*datalogRebuildType)(InstrHandle vi) = nullptr;
  void (*docModRetrievers)(InstrHandle vi, uInt32 code) = nullptr;  // empty: nothing
  void (*panelUpdateRecordDS)(OHeap fp, int32 root, int32 mode) = nullptr;  // empty: nothing
  void (*dataMgrRunOnVI)(InstrHandle vi) = nullptr;      // empty: nothing
  // A test's seam: every node as the walk types it.
  void (*nodeTyped)(OHeap heap, int32 node) = nullptr;
  // VisaRefnumClassOK: whether an instrument session of this type is of a
  // class the primitive (its table index) accepts. Empty: no VISA here, so
  // no wired session is accepted.
  Bool32 (*visaRefnumClassOK)(int32 index, ConstTDPtr td) = nullptr;
  // The editor's checks of a case structure: its case values against the
  // selector's new type (an error code), and the selector label's size and
  // text after a retype (0, or nonzero when it failed). Empty: 0, the
  // values stay as they are.
  int32 (*checkCaseValues)(OHeap heap, int32 select) = nullptr;
  int32 (*syncCaseSelector)(OHeap heap, int32 selector) = nullptr;
  // Whether the attribute element `deepIndex` of a panel control's
  // attribute cluster changes how the control is drawn. Empty: 0.
  Bool32 (*attrChangesDrawing)(OHeap heap, int32 node, int32 deepIndex) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("directionPass", kxplat::kHookOptional, directionPass);
    v("getTermDir", kxplat::kHookOptional, getTermDir);
    v("showTypeChanges", kxplat::kHookOptional, showTypeChanges);
    v("runTypePropTransaction", kxplat::kHookOptional, runTypePropTransaction);
    v("undoGetOpenAction", kxplat::kHookOptional, undoGetOpenAction);
    v("undoMarkTypeProp", kxplat::kHookOptional, undoMarkTypeProp);
    v("loadFPHeap", kxplat::kHookOptional, loadFPHeap);
    v("helpRefreshForVI", kxplat::kHookOptional, helpRefreshForVI);
    v("datalogRebuildType", kxplat::kHookOptional, datalogRebuildType);
    v("docModRetrievers", kxplat::kHookOptional, docModRetrievers);
    v("panelUpdateRecordDS", kxplat::kHookOptional, panelUpdateRecordDS);
    v("dataMgrRunOnVI", kxplat::kHookOptional, dataMgrRunOnVI);
    v("nodeTyped", kxplat::kHookOptional, nodeTyped);
    v("visaRefnumClassOK", kxplat::kHookOptional, visaRefnumClassOK);
    v("checkCaseValues", kxplat::kHookOptional, checkCaseValues);
    v("syncCaseSelector", kxplat::kHookOptional, syncCaseSelector);
    v("attrChangesDrawing", kxplat::kHookOptional, attrChangesDrawing);
  }
};
KX_HOOK_TABLE_LISTED(TypePropNeighbours);
TypePropNeighbours &TypePropHooks();

// The least direction pass, the terminal direction and the type-change
// report (what the empty hooks do).
void TypePropDirections(OHeap heap, int32 root);
int32 TypePropTermDir(OHeap heap, int32 terminal);
int32 TypePropShowChanges(OHeap heap, int32 obj);

// Fills slot 45 of the diagram classes and joins the propagation to the
// compile driver, the loader and the primitive table.
void InstallTypeProp();
// The slot-45 rules of the node and controller classes (proptype.cpp).
void RegisterNodeTypeRules();
