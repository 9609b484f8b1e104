// The value access of generated code: moves of a value of one type into a
// location of another (inline, or once per pair of types as a subroutine),
// the walk of structured data by its type descriptor with leaf callbacks,
// resets to defaults, the error exits after run-time calls, the error
// clusters of nodes, unit access and the shared small services (checked
// data-space procedure calls, temporaries, the type map operand).
#pragma once

#include <functional>

#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxdatatype.h"
#include "mgtypes.h"

// A datum's place and type: the element of every location list.
struct TypedLocation {
  Opnd operand;   // back-end operand
  int32 disp;     // displacement (data-space offset, frame offset, immediate)
  int32 tmOffset; // of the descriptor in the data space's type map; 0 none
  ConstTDPtr td;
};
static_assert(sizeof(TypedLocation) == 8 + 2 * sizeof(void *), "four words on the 32-bit target");

// Conditions of GenErrorExit beside the comparison codes.
enum : int32 { kErrAlways = 128, kErrNever = 129 };

// ---- Services ----

// A checked data-space procedure call: a wrong count or an unknown
// procedure emits nothing and fails the generation.
void GenCallVIProc(int32 mode, int32 proc, int32 count, const ExtCallArg *args);
// Pushes count {kind, operand, disp} triples, last first: the bytes pushed.
int32 GenPushArgList(int32 count, const ExtCallArg *args);
Opnd GenSetDisp(int32 *disp, Opnd operand, int32 value);
// n 4-byte temporaries: a data-space offset outside a subroutine, a
// (negative) frame offset inside one; -1 when none can be had.
int32 GenAllocTemps(int32 n);
// The operand holding the type map handle (argument `index` in a subroutine).
Opnd GenTypeMapOperand(int32 index, int32 *disp);
void GenSpillFloatStack();
void GenReloadFloatStack();

// ---- Terminals ----
// A terminal is wired when its ownerSig is set; its place comes from its
// GetDSOffset, GetDSTypeOffset and GetTypeID messages.

void GenLoadTerm(OHeap heap, int32 term, int32 type, int32 reg, int32 flags);
// The 4-byte handle of a string, path, handle kind or array terminal; any
// other type is a compiler error and emits nothing.
void genARLdVal(OHeap heap, int32 term, Opnd dst, int32 dstDisp);
void GenTermAddress(OHeap heap, int32 term, int32 reg, int32 flags);
void GenStoreTerm(OHeap heap, int32 term, int32 type, int32 reg, int32 flags);
void GenLoadInput(OHeap heap, int32 term, int32 type, int32 reg, int32 flags);
void GenInputAddress(OHeap heap, int32 term, int32 reg, int32 flags);
Opnd GenInputOperand(OHeap heap, int32 term, int32 *disp, int32 dflt);
void GenLoadInputDefault(OHeap heap, int32 term, int32 type, int32 reg, int32 flags, int32 dflt);
void GenLoadBoolInput(OHeap heap, int32 term, int32 reg, int32 flags, int32 dflt);
void GenOrFlagInput(OHeap heap, int32 term, Opnd dst, int32 dstDisp, int32 mask, int32 dflt);
int32 GenTermDataSource(OHeap heap, int32 term);
void GenMoveTermData(OHeap heap, int32 srcTerm, int32 dstTerm);
void GenMoveToTerm(OHeap heap, ConstTDPtr srcTD, int32 srcTM, Opnd src, int32 srcDisp, int32 dstTerm);
// Pushes the n terminals listed in the node's object at listOffset (a count,
// then n terminal offsets), the last first, through ESI (not kept): a
// string, path, handle kind or array by its 4-byte value, any other type by
// its address. operands[i] gives terminal i's {-, operand, disp}; null takes
// each terminal's own data-space place. The bytes pushed (4n); a list that
// does not fit its object, or a terminal without a type, pushes nothing and
// fails the generation.
int32 GenPushNodeArgs(OHeap heap, int32 node, int32 listOffset, const ExtCallArg *operands);

// ---- Typed moves ----

// Moves the datum at src (of srcTD) into dst (of dstTD). Structured moves
// that need loops become a subroutine per pair of types, reused. Error
// object 0 with no subroutine error label reports nothing. The source
// operand when both are the same location, else 0.
Opnd GenMoveData(OHeap heap, int32 errObj, ConstTDPtr srcTD, int32 srcTM, Opnd src, int32 srcDisp, ConstTDPtr dstTD,
                 int32 dstTM, Opnd dst, int32 dstDisp);
// Of two types walked together, the one whose structure drives the walk.
ConstTDPtr WalkDriverType(ConstTDPtr a, ConstTDPtr b);

// ---- The data walk ----

// mode: an operation code passed to the callback; 78..83 with two inputs
// and no output compare (GenState().compareDone is the decided label).
// hasOut: the number of outputs after the `count` inputs (0 to 2).
using WalkLeaf = void (*)(OHeap heap, int32 errObj, int32 mode, int32 count, int32 hasOut, TypedLocation *locs);
enum : int32 { kWalkPtrRegs = 1, kWalkCountReg = 2 };
enum : int32 { kCmpEQ = 78, kCmpGE = 79, kCmpLE = 80, kCmpNE = 81, kCmpGT = 82, kCmpLT = 83 };
void GenWalkData(WalkLeaf leaf, int32 mode, OHeap heap, int32 errObj, int32 count, int32 hasOut,
                 const TypedLocation *locs, int32 flags);
// Runs a walk; when the code being made returns its error (no error exit,
// GenState().subrErrorLabel -1) EAX holds 0 or the error code after it.
void GenWalkReturningError(int32 errObj, const std::function<void(int32 errObj)> &walk);
void GenMoveLeaf(OHeap heap, int32 errObj, int32 mode, int32 count, int32 hasOut, TypedLocation *locs);
void GenResetLeaf(OHeap heap, int32 errObj, int32 mode, int32 count, int32 hasOut, TypedLocation *locs);
// The datum becomes its type's default.
void GenResetData(OHeap heap, int32 errObj, ConstTDPtr td, int32 tmOffset, Opnd op, int32 disp);
// Sizes the output array to the counts in `dims` consecutive temporaries
// from countTemps and reports a failure for errObj.
void GenResizeOutArray(int32 errObj, int32 dims, const TypedLocation &out, int32 countTemps);
// Fills a subarray record at sub describing the whole array in the handle.
void GenMakeSubarray(Opnd handle, int32 handleDisp, Opnd sub, int32 subDisp, int32 dims, int32 firstOffset,
                     int32 elemSize);

// ---- Errors, units and panel transfer ----

// After a call whose result is in EAX: goes on when EAX meets `cond`
// against 0, else reports `code` (0: EAX) for errObj and leaves the clump.
void GenErrorExit(int32 errObj, int32 cond, int32 code);
// The error-in cluster of a node at `cluster`: unwired, it is cleared; wired,
// an incoming error resets `outputs` and goes to the returned end label
// (placed by the caller after the node), unless `skip` (the node handles
// it itself).
struct ErrorOutputs {
  int32 count;
  const TypedLocation *locs;
};
int32 GenErrorInCheck(bool wired, Opnd cluster, int32 clusterDisp, bool skip, const ErrorOutputs &outputs);
struct ErrorOutRec {
  Opnd cluster;      // the node's error cluster (its error-in, passed through)
  int32 clusterDisp;
  bool errInWired;
  Opnd code;         // the node's own error code
  int32 codeDisp;
  int32 nameRsrc;    // the node's name resource
  int32 label;       // placed after the error-out code
};
void GenErrorOutTest(const ErrorOutRec &r);
void GenErrorOut(const ErrorOutRec &r);
// Operation 1 acquire, 2 release, 0 leave a wait. resumeLabel 0: a new one.
void GenUnitAccess(Opnd unit, int32 unitDisp, int32 qeOffset, int32 resumeLabel, int32 op);

// The transfer between a front-panel controller and the diagram: its index
// among the panel's controllers (the procedures' argument), its data-space
// block (status word first), its flags (0x40 copy even when not recording,
// 0x400 wait for a pending panel update), whether its data are flat, the
// error object (its negated offset) and whether an indicator on the
// connector pane marks the word at dsOffset + 8.
enum : int32 { kPanelAlwaysCopy = 0x40, kPanelWaitsForUpdate = 0x400 };
struct PanelTransfer {
  int32 index;
  int32 dsOffset;
  int32 flags;
  bool flat;
  int32 errObj;
  bool connectorMark;
};
// The record of a front-panel controller (the controller's index given):
// its block, its copy flags, whether its data are flat, the negated
// controller as error object and the connector mark (an indicator on the
// connector pane whose compile bookkeeping record carries mark 1). False,
// with nothing filled, for an object that is not a front-panel controller.
bool GenPanelTransferOf(OHeap fp, int32 dco, int32 index, PanelTransfer *t);
// Front panel to diagram (procedure 14) and diagram to front panel (15).
void GenCopyToOp(const PanelTransfer &t);
void GenCopyFromOp(const PanelTransfer &t);

// ---- Run-time stand-ins ----
// Until the automation layer installs its own, the started back end fills
// the empty table entries that generated moves and the variant nodes call:
// 1604 (a number or Boolean into a variant; -1 for anything else), 1605 and
// 1608 (below) and 1607 (a variant copied, or emptied from no source). Entry 1618 is the VISA manager's
// VCookieToSesn; StandInVCookieToSesn (session 0) remains for the code
// generator's own tests of moves.
void InstallWalkStandIns();
extern "C" int32 StandInConvertToOLEVariant(const void *data, UHandle typeMap, int32 tmOffset, int32, int32, int32,
                                            void *variant);
extern "C" int32 StandInCopyOleVariant(int32, const void *source, void *destination);
// 1605 (a variant's number or Boolean into data of a numeric or Boolean
// type; -1 otherwise) and 1608 (variant clean-up: nothing to do here).
extern "C" int32 StandInConvertToKXData(const void *variant, void *data, UHandle typeMap, int32 tmOffset);
extern "C" int32 StandInSetUpOLEVariantCleanUp(void *dataSpace);
extern "C" int32 StandInVCookieToSesn(uInt32 refnum, uInt32 *session);
