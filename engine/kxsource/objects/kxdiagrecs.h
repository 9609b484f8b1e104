// The records of the block-diagram classes as they lie in a diagram heap
// (and, field by field in big-endian order, in a VI file): diagrams, nodes,
// structures, terminals and data controllers. Every record is a plain
// struct whose fields sit at their stored offsets on the 32-bit target,
// with its size and offsets asserted; the Standardize table (vi/stdtable.h)
// says which of these fields a stored heap swaps, and a test holds the two
// together.
//
// Every reference to another diagram object is a body offset in the same
// heap (0 none), with the exceptions named at the fields. A list field
// holds the offset of an ObjectList that belongs to the record's object.
//
// The records of the same classes that other layers already read in part
// (kxobjparts.h, kxobjslots.h, kxformularec.h) agree with these; the
// nodes' word offsets of kxgrownode.h are these records' offsets.
#pragma once

#include <cstddef>

#include "kxformularec.h"
#include "kxobjparts.h"
#include "mgtypes.h"

namespace kx::bd {

// ---- Diagram (class 27) ----

// The node and wire lists lead: the compiler, the code generator and the
// stored VIs of this engine have always found them at 8 and 12; the
// drawing order follows them.
struct DiagramRec {
  int32 flags;       // kDiagFlag...
  int32 owner;       // the structure whose diagramList holds it; 0 at top level
  int32 nodeList;    // element 0 is the diagram's own SelfRefNode
  int32 signalList;  // its wires
  int32 zPlaneList;  // drawing and hit-testing order: nodes, cosmetics, free terminals
  uInt32 bkgndColor;
  int32 nodeBase;    // first node's number in the data space's debug table
  int32 reserved;    // kept by copying; never converted when stored
};
static_assert(sizeof(DiagramRec) == 32 && offsetof(DiagramRec, nodeList) == 8 &&
                  offsetof(DiagramRec, signalList) == 12 && offsetof(DiagramRec, zPlaneList) == 16 &&
                  offsetof(DiagramRec, bkgndColor) == 20 && offsetof(DiagramRec, nodeBase) == 24 &&
                  offsetof(DiagramRec, reserved) == 28,
              "Diagram offsets are a file format");
enum : int32 { kDiagFlagBreakpoint = 0x2000, kDiagFlagWiringChanged = 0x800 };

// ---- Nodes ----

// The fields every node class begins with (StandardNode, class 28, and
// SelfRefNode, 29, have nothing more).
#define KX_BD_NODE_FIELDS                                                                  \
  int32 flags;                                                                             \
  int32 owner;       /* the Diagram whose nodeList holds the node */                       \
  int32 termList;    /* its terminals in connector order */                                \
  int32 label;       /* its Label (class 10) or 0; always 0 on a SelfRefNode */            \
  Rect bounds;       /* in diagram coordinates */                                          \
  int16 fireCount;                                                                         \
  int16 shortCount;                                                                        \
  int32 clumpNum;    /* the compiler's clump number */                                     \
  int32 description  /* LStr handle or 0: saved as its own resource, never converted */

struct StandardNodeRec {
  KX_BD_NODE_FIELDS;
};
static_assert(sizeof(StandardNodeRec) == 36 && offsetof(StandardNodeRec, termList) == 8 &&
                  offsetof(StandardNodeRec, label) == 12 && offsetof(StandardNodeRec, bounds) == 16 &&
                  offsetof(StandardNodeRec, fireCount) == 24 && offsetof(StandardNodeRec, shortCount) == 26 &&
                  offsetof(StandardNodeRec, clumpNum) == 28 && offsetof(StandardNodeRec, description) == 32,
              "StandardNode offsets are a file format");

// Node flags common to every node.
enum : int32 {
  kNodeFlagPopupSwitch = 0x8,
  kNodeFlagErrorBits = 0x2 | 0x4 | 0x80,
  kNodeFlagWarning = 0x400,
  kNodeFlagFresh = 0x1000
};

// StructureNode (30): the node, then the content rectangle, the tunnels and
// the diagrams.
#define KX_BD_STRUCT_FIELDS                                                      \
  KX_BD_NODE_FIELDS;                                                             \
  Rect contRect;       /* where the diagrams are shown */                        \
  int32 tunnelList;    /* tunnels of the structure's own tunnel class */         \
  int32 visDiagram;    /* index in diagramList of the diagram shown */           \
  int32 diagramList;   /* diagrams in frame order */                             \
  uInt32 bkgndColor    /* colour of the frame */

struct StructureNodeRec {
  KX_BD_STRUCT_FIELDS;
};
static_assert(sizeof(StructureNodeRec) == 60 && offsetof(StructureNodeRec, contRect) == 36 &&
                  offsetof(StructureNodeRec, tunnelList) == 44 && offsetof(StructureNodeRec, visDiagram) == 48 &&
                  offsetof(StructureNodeRec, diagramList) == 52 && offsetof(StructureNodeRec, bkgndColor) == 56,
              "StructureNode offsets are a file format");
// Flags a structure never has; set at creation of a Sequence and a Select;
// a shift register was added; a new Select with both preferences on; made
// by a wizard.
enum : int32 {
  kStructFlagsNever = static_cast<int32>(0xFE008070u),
  kStructFlagFrames = 0x10000,
  kStructFlagShiftRegAdded = 0x800,
  kStructFlagSelectPrefs = 0x200000,
  kStructFlagWizard = 0x800000
};

// For Loop (32) and While Loop (33).
struct LoopRec {
  KX_BD_STRUCT_FIELDS;
  int32 loopIndexDCO;  // its Loop Count
  int32 loopEndDCO;    // Loop Max (For Loop) or Loop Test (While Loop)
  int32 srDCOList;     // right ends (class 40) of its shift registers
};
static_assert(sizeof(LoopRec) == 72 && offsetof(LoopRec, loopIndexDCO) == 60 && offsetof(LoopRec, loopEndDCO) == 64 &&
                  offsetof(LoopRec, srDCOList) == 68,
              "loop offsets are a file format");

// Sequence (41).
struct SequenceRec {
  KX_BD_STRUCT_FIELDS;
  int32 seqLocDCOList;  // its Sequence Locals
};
static_assert(sizeof(SequenceRec) == 64 && offsetof(SequenceRec, seqLocDCOList) == 60,
              "Sequence offsets are a file format");

// Select (44), the case structure. A Select saved by older engines is 75
// bytes or less and ends after caseSelDCO.
struct SelectRec {
  KX_BD_STRUCT_FIELDS;
  int32 caseSelDCO;    // its Case Selector
  int32 selString;     // the selector label, a cosmetic the Select owns
  int32 caseDSOffset;  // the case values in the data space; 0 until allocated
  int32 caseTDOffset;
};
static_assert(sizeof(SelectRec) == 76 && offsetof(SelectRec, caseSelDCO) == 60 && offsetof(SelectRec, selString) == 64 &&
                  offsetof(SelectRec, caseDSOffset) == 68 && offsetof(SelectRec, caseTDOffset) == 72,
              "Select offsets are a file format");
// The largest stored Select of the older form.
constexpr int32 kSelectOldFormMax = 75;

// GrowableNode (31) and the row-building nodes that add nothing (Bundle,
// Unbundle, Build Array, Build Cluster Array, Concatenate Strings,
// Decimate 1D Array, Interleave 1D Arrays).
#define KX_BD_GROW_FIELDS                                              \
  KX_BD_NODE_FIELDS;                                                   \
  int32 dcoList;  /* the rows' controllers in row order */             \
  int32 dcoAgg    /* the aggregate on the other side of the rows */

struct GrowableNodeRec {
  KX_BD_GROW_FIELDS;
};
static_assert(sizeof(GrowableNodeRec) == 44 && offsetof(GrowableNodeRec, dcoList) == 36 &&
                  offsetof(GrowableNodeRec, dcoAgg) == 40,
              "GrowableNode offsets are a file format");

// Index Array (68).
struct IndexArrayRec {
  KX_BD_GROW_FIELDS;
  int32 srcDCO;  // the array input; its terminal is termList entry 0
};
static_assert(sizeof(IndexArrayRec) == 48 && offsetof(IndexArrayRec, srcDCO) == 44,
              "Index Array offsets are a file format");

// Replace Array Element (70).
struct ReplaceArrayEltRec {
  KX_BD_GROW_FIELDS;
  int32 inArrDCO;
  int32 eltDCO;  // the new element
};
static_assert(sizeof(ReplaceArrayEltRec) == 52 && offsetof(ReplaceArrayEltRec, inArrDCO) == 44 &&
                  offsetof(ReplaceArrayEltRec, eltDCO) == 48,
              "Replace Array Element offsets are a file format");

// Array Subset (72): termList is the array input, the aggregate, then per
// row its index terminal and its length terminal.
struct ArraySubsetRec {
  KX_BD_GROW_FIELDS;
  int32 inArrDCO;
  int32 lengthDCOList;  // one length controller per row, parallel to dcoList
};
static_assert(sizeof(ArraySubsetRec) == 52 && offsetof(ArraySubsetRec, inArrDCO) == 44 &&
                  offsetof(ArraySubsetRec, lengthDCOList) == 48,
              "Array Subset offsets are a file format");

// (Un)Bundle by Name (99).
struct NamedBundleRec {
  KX_BD_GROW_FIELDS;
  int32 ddo;          // with node flag 0x20000: the panel control (panel heap) or type definition
  int32 reserved[2];  // never converted when stored
};
static_assert(sizeof(NamedBundleRec) == 56 && offsetof(NamedBundleRec, ddo) == 44 &&
                  offsetof(NamedBundleRec, reserved) == 48,
              "(Un)Bundle by Name offsets are a file format");
enum : int32 { kNamedBundleBound = 0x20000, kNamedBundleUnbundles = 0x10000 };

// Code Interface Node (56).
struct CINNodeRec {
  KX_BD_GROW_FIELDS;
  int32 dsOffset;  // its data in the data space; 0 in a fresh copy
  int32 codeRef;   // the loaded module, or the stored reference with flag 0x20000; never converted
  int32 cinPath;   // Path handle or 0; never converted
  int32 reserved;  // never converted
  uInt8 fName[32]; // length-prefixed module name, at most 31 characters
};
static_assert(sizeof(CINNodeRec) == 92 && offsetof(CINNodeRec, dsOffset) == 44 && offsetof(CINNodeRec, codeRef) == 48 &&
                  offsetof(CINNodeRec, cinPath) == 52 && offsetof(CINNodeRec, reserved) == 56 &&
                  offsetof(CINNodeRec, fName) == 60,
              "Code Interface Node offsets are a file format");
constexpr int32 kCINNameMax = 31;
enum : int32 { kCINFlagUnresolved = 0x20000 };

// Function (47), a primitive node.
struct FunctionNodeRec {
  KX_BD_NODE_FIELDS;
  int16 resID;  // the primitive's id, as given to its Init
  int16 index;  // its entry in the primitive table
};
static_assert(sizeof(FunctionNodeRec) == 40 && offsetof(FunctionNodeRec, resID) == 36 &&
                  offsetof(FunctionNodeRec, index) == 38,
              "Function offsets are a file format");
constexpr int32 kFunctionFlagsMax = 0x1FFFFFF;

// Cast Unit (102).
struct CastUnitRec {
  KX_BD_NODE_FIELDS;
  int32 unit;  // the Label holding the unit text
};
static_assert(sizeof(CastUnitRec) == 40 && offsetof(CastUnitRec, unit) == 36, "Cast Unit offsets are a file format");

// SubVICore (173), SubVI (49), Global Variable (50).
struct SubVICoreRec {
  KX_BD_NODE_FIELDS;
  int32 callOffset;        // 0 in a fresh copy
  int32 connectorTM;       // TypeID of the callee's connector cluster; 0 for a local variable
  int32 paramTableOffset;  // 0 in a fresh copy
};
static_assert(sizeof(SubVICoreRec) == 48 && offsetof(SubVICoreRec, callOffset) == 36 &&
                  offsetof(SubVICoreRec, connectorTM) == 40 && offsetof(SubVICoreRec, paramTableOffset) == 44,
              "SubVICore offsets are a file format");
struct SubVINodeRec {
  SubVICoreRec core;
  int32 link;  // the callee (through ObjGetLinkedVI only); never converted
};
static_assert(sizeof(SubVINodeRec) == 52 && offsetof(SubVINodeRec, link) == 48, "SubVI offsets are a file format");
enum : int32 { kSubVIFlagUnresolved = 0x8000000, kSubVIFlagDatalog = 0x4000000 };

// HierarchyNode (26) and HierarchySignal (25), in the hierarchy window's
// own heap.
struct HierarchyNodeRec {
  int32 flags;
  int32 owner;
  int32 vi;  // through ObjGetLinkedVI
  Rect bounds, subVIGlyphBounds, callerGlyphBounds, iconBounds;
  int16 level, position;
  float32 bary;
  int32 hFlags;
  int32 numSubVIs;
  int32 inVILib;
};
static_assert(sizeof(HierarchyNodeRec) == 64 && offsetof(HierarchyNodeRec, bounds) == 12 &&
                  offsetof(HierarchyNodeRec, iconBounds) == 36 && offsetof(HierarchyNodeRec, level) == 44 &&
                  offsetof(HierarchyNodeRec, bary) == 48 && offsetof(HierarchyNodeRec, inVILib) == 60,
              "HierarchyNode layout");
struct HierarchySignalRec {
  int32 flags;
  int32 owner;
  int32 caller, callee;
  Point start, end;
};
static_assert(sizeof(HierarchySignalRec) == 24 && offsetof(HierarchySignalRec, start) == 16, "HierarchySignal layout");

// ---- Wires ----

// Signal (23): one wire of a diagram. The first terminal of termList is the
// source; the geometry is the owned wire table.
struct SignalRec {
  int32 flags;        // kSigFlag... below; the rest are the generic object flags
  int32 owner;        // the Diagram whose signalList holds it
  int32 termList;     // its terminals, the source first
  int32 label;        // its Label or 0
  int32 wireTable;    // its Wire Table (replaced by copy-on-write)
  int16 signalKind;   // wire appearance code of its type: low byte colour, high byte width
  int16 state;        // kSigState... below
  int32 wireID;       // the segment the wiring tool last hit (packed joint pair)
  int32 reserved;
  int32 source;       // its entry in the VI's data-space table, 0 none
  int32 description;  // LStr handle or 0, copied with the signal
};
static_assert(sizeof(SignalRec) == 40 && offsetof(SignalRec, termList) == 8 && offsetof(SignalRec, label) == 12 &&
                  offsetof(SignalRec, wireTable) == 16 && offsetof(SignalRec, signalKind) == 20 &&
                  offsetof(SignalRec, state) == 22 && offsetof(SignalRec, wireID) == 24 &&
                  offsetof(SignalRec, source) == 32 && offsetof(SignalRec, description) == 36,
              "Signal offsets are a file format");
enum : int32 { kSigFlagGeometryChanged = 0x1, kSigFlagHot = 0x8, kSigFlagNotCopied = 0x1000 };
enum : int32 { kSigStateBroken = 0x7fc6, kSigStateLooseKept = 0x8 };

// ---- Terminals ----

// Terminal (21) is TerminalRec of kxobjparts.h. Its flags:
enum : int32 {
  kTermFlagBorder = 0x40,
  kTermFlagInsideAlone = 0x100,
  kTermFlagSecond = 0x20000,
  kTermFlagMultiFrame = 0x400000,
  kTermFlagFlash = 0x80000,
  kTermFlagWiredTunnel = 0x200000,
  kTermFlagFresh = 0x1000
};

// Front Panel Terminal (22).
struct FPTerminalRec {
  TerminalRec term;  // its dco lies in the panel heap
  Rect bounds;
  Point hotPoint;
  int32 label;       // a Label in the diagram heap repeating the control's label
};
static_assert(sizeof(FPTerminalRec) == 36 && offsetof(FPTerminalRec, bounds) == 20 &&
                  offsetof(FPTerminalRec, hotPoint) == 28 && offsetof(FPTerminalRec, label) == 32,
              "Front Panel Terminal offsets are a file format");
constexpr int32 kFPTermFlagsAtCreation = 0x1040;

// ---- Data controllers ----

// DataController (17) is DataControllerRec and BDConstant (19) BDConstantRec
// of kxobjparts.h. Direction bit of every controller:
enum : int32 { kDCOFlagIndicator = 0x1, kDCOFlagConstant = 0x100000, kDCOFlagCopiedConstant = 0x8000 };

// BlockDiagDataController (20), the base of every diagram controller but
// BDConstant and Inner Loop Tunnel; also the whole record of Loop Count,
// Loop Test, Loop Max, Sequence Tunnel, Select Tunnel, Case Selector and the
// element controllers of the growable nodes.
#define KX_BD_BDDCO_FIELDS                                              \
  DataControllerRec dco;                                                \
  Rect termBounds;     /* its terminal picture on the owner's border */ \
  Point termHotPoint;  /* the wiring point of that picture */           \
  int32 termBMPs       /* the glyph of the picture */

struct BDDataControllerRec {
  KX_BD_BDDCO_FIELDS;
};
static_assert(sizeof(BDDataControllerRec) == 36 && offsetof(BDDataControllerRec, termBounds) == 20 &&
                  offsetof(BDDataControllerRec, termHotPoint) == 28 && offsetof(BDDataControllerRec, termBMPs) == 32,
              "BlockDiagDataController offsets are a file format");

// Loop Tunnel (34).
struct LoopTunnelRec {
  KX_BD_BDDCO_FIELDS;
  int32 innerLpTunDCO;  // its Inner Loop Tunnel or 0
};
static_assert(sizeof(LoopTunnelRec) == 40 && offsetof(LoopTunnelRec, innerLpTunDCO) == kLoopTunnelInner,
              "Loop Tunnel offsets are a file format");

// Inner Loop Tunnel (35): a plain controller; owner 0, its termList the
// terminals of its Loop Tunnel.
struct InnerLoopTunnelRec {
  DataControllerRec dco;
  int32 lpTunDCO;
  int32 ePtrOff, eSizeOff;  // auto-indexing's element pointer and size in the data space
};
static_assert(sizeof(InnerLoopTunnelRec) == 32 && offsetof(InnerLoopTunnelRec, lpTunDCO) == kInnerTunnelOuter &&
                  offsetof(InnerLoopTunnelRec, eSizeOff) == 28,
              "Inner Loop Tunnel offsets are a file format");

// Shift Register, left end (39) and right end (40).
struct ShiftRegLeftRec {
  KX_BD_BDDCO_FIELDS;
  int32 rsrDCO;  // the right end it belongs to
};
static_assert(sizeof(ShiftRegLeftRec) == 40 && offsetof(ShiftRegLeftRec, rsrDCO) == 36,
              "left shift register offsets are a file format");
struct ShiftRegRightRec {
  KX_BD_BDDCO_FIELDS;
  int32 lsrDCOList;  // its left ends
  int32 tblOffset;   // 0 in a copy
};
static_assert(sizeof(ShiftRegRightRec) == 44 && offsetof(ShiftRegRightRec, lsrDCOList) == 36 &&
                  offsetof(ShiftRegRightRec, tblOffset) == 40,
              "right shift register offsets are a file format");

// Sequence Local (43).
struct SequenceLocalRec {
  KX_BD_BDDCO_FIELDS;
  int16 writer;    // the frame whose diagram writes the local; -1 none
  int16 reserved;  // never converted
};
static_assert(sizeof(SequenceLocalRec) == 40 && offsetof(SequenceLocalRec, writer) == 36,
              "Sequence Local offsets are a file format");

// Parameter (48), a primitive node's controller.
struct ParameterDCORec {
  KX_BD_BDDCO_FIELDS;
  int16 p;   // the node's primitive-table index
  uInt8 c;   // its position among the node's parameters
  uInt8 ip;  // first byte of its terminal entry in the primitive table
};
static_assert(sizeof(ParameterDCORec) == 40 && offsetof(ParameterDCORec, p) == 36 && offsetof(ParameterDCORec, c) == 38 &&
                  offsetof(ParameterDCORec, ip) == 39,
              "Parameter offsets are a file format");

// IUseDCO (51) and GRefDCO (103).
struct IUseDCORec {
  KX_BD_BDDCO_FIELDS;
  int32 paramIdx;  // connector index (subVI) or variable index (global); -1 none
};
static_assert(sizeof(IUseDCORec) == 40 && offsetof(IUseDCORec, paramIdx) == 36, "IUseDCO offsets are a file format");

// NamedMuxDCO (98).
struct NamedMuxDCORec {
  KX_BD_BDDCO_FIELDS;
  int16 i;      // the element the row names; -1 none
  int16 spare;  // converted as a 16-bit word like i
};
static_assert(sizeof(NamedMuxDCORec) == 40 && offsetof(NamedMuxDCORec, i) == 36, "NamedMuxDCO offsets are a file format");

// FormulaBoxDCO (75) is FormulaBoxDCORec of kxformularec.h, whose word at
// 36 is its name's text record, saved as a resource of its own.

// ---- Class table facts ----

// A controller class's terminal-image word (the class record's
// defaultTypeWord): the type code of its default type in the high half, the
// glyph of a new controller's terminal in the low half, sign-extended.
constexpr int32 TermImageTypeCode(int32 word) { return static_cast<int32>(static_cast<uInt32>(word) >> 16); }
constexpr int32 TermImageGlyph(int32 word) { return static_cast<int16>(word & 0xFFFF); }

}  // namespace kx::bd
