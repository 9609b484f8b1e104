// The primitive table and primitive nodes: the 328 built-in functions of
// the dataflow language, one 18-byte row each (number within its group,
// group, resID, four-character code, connector pattern, terminal list,
// slot and real-terminal counts, flags), the per-group and per-check-class
// procedure tables, the icon cache, the accessors that editing, loading,
// comparison and compilation read the table through, and the methods of
// the node class Function and its data-controller class Parameter.
//
// A node keeps its row's resID as its identity; the row index it also keeps
// is a cache, repaired from the resID when a VI is loaded.
#pragma once

#include "hooktable.h"

#include <cstddef>

#include "kxdatatype.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgimage.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- The table ----

#pragma pack(push, 2)
// One connector slot.
struct PrimTermDesc {
  uInt8 ip;          // initial propagation byte of the terminal's parameter
  uInt8 stdType;     // standard type index of the terminal's default type
  uInt8 checkClass;  // 0 to 12: the type check applied to a connected wire
  uInt8 flags;       // kPrimSlot... bits
};
// One row.
struct PrimRec {
  uInt8 number;        // number within the group
  uInt8 group;         // 1 to 6
  int16 resID;         // the primitive's identity
  char primID[4];      // the code in reading order, padded with blanks
  int16 termPattern;   // 'CPAN' 4800 + (termPattern >> 3), orientation termPattern & 7
  const PrimTermDesc *terminals;
  uInt8 count;         // connector slots (0 to 16)
  uInt8 realCount;     // slots that hold a terminal: computed by PrimInitTable
  uInt16 flags;        // kPrimFlag... bits
};
#pragma pack(pop)
static_assert(sizeof(PrimTermDesc) == 4, "a terminal description is 4 bytes");
static_assert(sizeof(PrimRec) == 18, "a row of the primitive table is 18 bytes");
static_assert(offsetof(PrimRec, resID) == 2 && offsetof(PrimRec, primID) == 4 && offsetof(PrimRec, termPattern) == 8 &&
                  offsetof(PrimRec, terminals) == 10 && offsetof(PrimRec, count) == 14 &&
                  offsetof(PrimRec, flags) == 16,
              "row field offsets");

constexpr int32 kPrimTableRows = 328;
// The rows in table order, followed by a row of zeros.
extern PrimRec PrimTable[kPrimTableRows + 1];

// Slot flag bits.
enum : int32 {
  kPrimSlotOutput = 0x01, kPrimSlotParm16 = 0x02, kPrimSlotParm17 = 0x04, kPrimSlotParm18 = 0x08,
  kPrimSlotHelpClass0 = 0x10, kPrimSlotHelpClass1 = 0x20, kPrimSlotEmpty = 0x80
};
// Row flag bits and the node flags they preset.
enum : int32 { kPrimFlagSetsBit9 = 0x1, kPrimFlagSetsBit7 = 0x2, kPrimFlagSetsBit8 = 0x4, kPrimFlagSetsBit23 = 0x10 };
enum : int32 {
  kNodeFlagTypeError = 0x4, kNodeFlagBit7 = 0x80, kNodeFlagBit8 = 0x100, kNodeFlagBit9 = 0x200,
  kNodeFlagBit23 = 0x800000, kNodeFlagsFromRow = 0x284
};
// Parameter flag bits preset from slot flag bits 0 to 3.
enum : int32 { kParmFlagOutput = 0x1, kParmFlag16 = 0x10000, kParmFlag17 = 0x20000, kParmFlag18 = 0x40000 };

// ---- Records of the node and its parameters ----

// Function (class 47): the node record, then the identity and the cache.
struct FunctionRec {
  int32 flags;
  int32 owner;     // the diagram
  int32 termList;  // object list of its terminals, in slot order
  int32 label;
  Rect bounds;
  int16 fireCount;
  int16 shortCount;
  int32 clumpNum;
  int32 description;
  int16 resID;
  int16 index;  // table index, a cache of resID
};
static_assert(sizeof(FunctionRec) == 40 && offsetof(FunctionRec, resID) == 36, "Function instance layout");

// Parameter (class 48): the block-diagram data controller, then the table
// index (a copy of the node's), the connector slot and the propagation byte.
struct ParameterRec {
  DataControllerRec dco;
  Rect termBounds;
  Point termHotPoint;
  int32 termBMPs;
  int16 p;
  uInt8 c;
  uInt8 ip;
};
static_assert(sizeof(ParameterRec) == 40 && offsetof(ParameterRec, p) == 36, "Parameter instance layout");

// ---- Start-up ----

// Counts the rows, computes every row's realCount, makes the icon cache and
// reads the setting "convert4xData". 0, or 2 when the cache cannot be made.
MgErr PrimInitTable();
// Releases the icon cache and its images (the end of the process).
void PrimExitTable();
// The row count PrimInitTable found (0 before it ran).
int32 PrimRowCount();
// The setting "convert4xData" as PrimInitTable read it (default true).
Bool32 PrimConvert4xData();
void SetPrimConvert4xData(Bool32 on);

// ---- Accessors (an index outside the table is a consistency failure) ----

int32 PrimID(int32 index);  // the code as kx::FourCC gives it
int32 PrimResID(int32 index);
int32 PrimTermPattern(int32 index);
int32 PrimFlags(int32 index);
int32 PrimNumber(int32 index);  // not checked
int32 PrimGroup(int32 index);   // not checked
int32 PrimRealTermCount(int32 index);
int32 PrimTermCount(int32 index);
int32 PrimTermFlags(int32 index, int32 slot);
// The standard descriptor of the slot's default type (index 24 plain).
ConstTDPtr PrimTermStdType(int32 index, int32 slot);
const PrimTermDesc *PrimTermDescOf(int32 index, int32 slot);
// The position of a (non-empty) slot among the real terminals.
int32 PrimTermRealIndex(int32 index, int32 slot);
// The slot of the n-th real terminal.
int32 PrimTermSlot(int32 index, int32 n);
// -1 when no row has the resID.
int32 PrimIndexFromResID(int32 resID);
// The resID of the first row with the code (kx::FourCC form); 0 when none.
int32 PrimResIDFromCode(int32 code);
// The primitive's name (string 1 of its list) from the main resource file.
void PrimName(int32 index, PStr out);

// The group procedures. Type propagation: (heap, node, number) -> 0, a
// negative value when memory runs out, anything else a type error. Popup:
// (heap, node, number, the message's argument, whether its mode is 2).
typedef int32 (*PrimTypePropProc)(OHeap heap, int32 node, int32 number);
typedef int32 (*PrimPopupProc)(OHeap heap, int32 node, int32 number, int32 arg, Bool32 mode2);
struct PrimGroupProcRec {
  PrimTypePropProc *typeProp;  // the procedure's place (filled by the compiler front end)
  PrimPopupProc *popup;        // the procedure's place (by diagram editing); null: none
};
extern const PrimGroupProcRec PrimGroupProcs[7];
// which 0: type propagation, 1: popup. The procedure (null when none) as a
// untyped pointer, the row's number in *number.
void *PrimGroupProc(int32 index, int32 which, int32 *number);

// The terminal check classes 0 to 12: (heap, the parameter's type ID, the
// other end's heap and type ID) -> 0 when accepted, else type-error bits.
typedef int32 (*PrimTermCheckProc)(OHeap heap, TypeID parmType, OHeap otherHeap, TypeID otherType);
extern const PrimTermCheckProc PrimTermCheckProcs[13];

// The icon of a row (cached for the life of the process); 0 when it cannot
// be loaded.
ImageID PrimIcon(int32 index);

// The execution system a node must run in: 0 the user-interface system,
// -1 no requirement, else the VI's preferred execution system.
int32 PrimNodeExecSystem(OHeap heap, int32 node);

// ---- Methods ----

// Function Init: (heap, node, drop point (Point*), resID). The node, or 0.
int32 PrimOInitMethod(OHeap heap, int32 node, ObjArg where, ObjArg resID, ObjArg);
// Function Load: the common node load, the index repaired from the resID,
// the load-time conversion marks. 0, or the load error (74 for a resID no
// row carries).
int32 PrimOLoadMethod(OHeap heap, int32 node);
// Function PropType.
int32 PrimOPropTypeMethod(OHeap heap, int32 node, ObjArg arg, ObjArg);
// Parameter PropType: (heap, parameter, other heap, other data controller).
int32 ParmOPropTypeMethod(OHeap heap, int32 parm, ObjArg otherHeap, ObjArg otherDCO);
// The popup of a primitive node.
int32 PrimPopup(OHeap heap, int32 node, ObjArg arg);
// Fills the slots of Function and Parameter. Called while the class table
// is built.
void RegisterPrimMethods();

// Makes a primitive node of the resID at a point of a diagram (ObjNew and
// Init): the node or 0.
int32 PrimNewNode(OHeap heap, int32 resID, Point where);

// ---- What the table needs from subsystems built beside or after it ----

struct PrimNeighbours {
  // Per group (1 to 6) the type-propagation and popup procedures.
  PrimTypePropProc typeProp[7] = {};
  PrimPopupProc popup[7] = {};
  // The common node propagation. Empty: 0.
  int32 (*commonPropType)(OHeap heap, int32 node, int32 arg) = nullptr;
  // SetTermTypeFlags: records a check result on a parameter. Empty: not
  // recorded.
  void (*setTermTypeFlags)(OHeap heap, int32 parm, int32 flags) = nullptr;
  // Checks of sessions (classes 9 and 12), automation refnums (10) and VI
  // refnums (11). Empty: a refnum of the parameter's kind is accepted,
  // anything else gives 256.
  PrimTermCheckProc instrCheck = nullptr, autoCheck = nullptr, viRefCheck = nullptr, iviCheck = nullptr;
  // Bit 1 of the diagram root's state word: the types stand as they are.
  // Empty: clear.
  Bool32 (*typesKept)(OHeap heap) = nullptr;
  // The state word of a wire. Empty: its first word.
  int32 (*signalState)(OHeap heap, int32 signal) = nullptr;
  // The loader's note on a node of an older VI whose data or wiring is
  // converted after the load (PrimMarkForConversion). Empty: no node of an
  // older VI is converted.
  void (*markForConversion)(OHeap heap, int32 node, int32 index) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("commonPropType", kxplat::kHookOptional, commonPropType);
    v("setTermTypeFlags", kxplat::kHookOptional, setTermTypeFlags);
    v("typesKept", kxplat::kHookOptional, typesKept);
    v("signalState", kxplat::kHookOptional, signalState);
    v("markForConversion", kxplat::kHookRequired, markForConversion);
    for (auto &proc : typeProp) v("typeProp", kxplat::kHookOptional, proc);
    for (auto &proc : popup) v("popup", kxplat::kHookOptional, proc);
    v("instrCheck", kxplat::kHookOptional, instrCheck);
    v("autoCheck", kxplat::kHookOptional, autoCheck);
    v("viRefCheck", kxplat::kHookOptional, viRefCheck);
    v("iviCheck", kxplat::kHookOptional, iviCheck);
  }
};
PrimNeighbours &PrimHooks();

// The connector-pane record: 32 at 0; 16 at 4, 6, 8, 10; bytes 12 to 15 as
// they are, byte 15 the number n of terminal entries; n entries of 16 bytes
// from 16 (32 at 0, six 16-bit words from 4). This form trusts the record.
void ConPaneStandardize(void *record, int32 direction);
// The same within `size` bytes: false (nothing converted) when the entries
// do not fit.
bool ConPaneStandardizeSized(void *record, int32 size, int32 direction);
// The record's terminal entries: 16 bytes each from byte 16 (the linked
// controller, the flag word, the state word), the terminal's rectangle at
// 8 within its entry; the pane's square at byte 4.
constexpr int32 kConPaneHead = 16, kConPaneEntry = 16, kConPaneEntryRect = 8, kConPaneBounds = 4;
// Turns a connector-pane record from the orientation stored in its byte 13
// to `orientation` and stores it there: bits 0 and 1 count quarter turns,
// bit 2 mirrors across the pane's horizontal midline (after the turns).
void ConPaneSetPermutation(uInt8 *record, int32 size, int32 orientation);
// The connector-pane record of a pattern: 'CPAN' 4800 + pattern / 8 of the
// main resource chain in native order, oriented by the pattern's bits 0-2.
// Null when it cannot be read (*err the manager's error) or is damaged
// (*err mCorruptErr); the caller disposes of it.
UHandle ConPaneLoadPattern(int32 pattern, MgErr *err);
