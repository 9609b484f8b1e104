// The generated procedures of a VI's code segment: what RUN_CODE, RETRY,
// RESUME, RESET, DISPOSE, LOAD, SAVE, CONSTFOLD, REINIT and INIT do when the
// engine calls them, and the dispatchers of the range check, the copies and
// the defaults. The driver (GenVICode) calls them through CodeGenNeighbours,
// which InstallVIProcedures fills.
#pragma once

#include "kxcodegen.h"
#include "mgtypes.h"

// The kinds of GenDefault (slot 40) sent to the top diagram and its objects.
enum : int32 {
  kDefaultInit = 0, kDefaultDispose = 1, kDefaultLoad = 2, kDefaultSave = 3, kDefaultReset = 4,
  kDefaultReInit = 5
};
// The parts of a front-panel data controller's code (its GenCode, slot 58,
// and its value copies) the procedures ask for, controller k from 0.
enum : int32 {
  kCtlDCOEntry,   // INIT: the controller's words of the DCO table
  kCtlInit,       // INIT: its data set up; EAX nonzero on failure
  kCtlDispose,    // DISPOSE
  kCtlRangeCheck, // DDO_RCHK: its check of the value at [ESI]; answer in EAX
  kCtlCopy,       // DCO_COPY: a value [ESI] -> [EDI]
  kCtlCopyToOp,   // DCO_COPYTOOP: from [ESI] into the operate copy
  kCtlCopyFrOp,   // DCO_COPYFROP: from the operate copy to [ESI]
  kCtlDefault     // DCO_DFLT and ALL_DFLT: the default copy into the value
};
// The panel terminals' parts of RUN_CODE and INIT.
enum : int32 {
  kPanelCallerInputs,    // subroutine VI: inputs from the caller's table (EBX)
  kPanelInputs,          // diagram slots of the controls, defaults of unwired inputs
  kPanelRangeChecks,     // the range check of the caller's inputs
  kPanelIndicatorMarks,  // connector-pane indicators' written marks cleared
  kPanelOutputs,         // indicators copied back to the caller
  kPanelParamTable       // INIT: the parameter table's entries
};

// EAX := the label's address, stored as the element's resume address
// (pc, [EBP + qeOffset + 12]); then EAX := the element's address.
void GenSetResumePC(int32 label, int32 qeOffset);

// The driver's procedure generators.
void GenRunCodeEntry(CodeGenState &g, int32 pass);
void GenRunCodeExit(CodeGenState &g, int32 pass);
void GenPanelPart(CodeGenState &g, int32 part);
void GenVIProcedure(CodeGenState &g, int32 proc, int32 pass);

// ---- Range checks of numeric controls ----
// Bits of a control's response word (dsw): the check is on; each of the
// three switched off; coercion instead of a report.
enum : int32 {
  kRangeNoMin = 0x20, kRangeNoMax = 0x40, kRangeNoInc = 0x80, kRangeOn = 0x100, kRangeCoerce = 0x200
};
// The data-space offsets of a range record's three values.
struct RangeOffsets {
  int32 min, max, inc;
};
// Whether the word asks for any check.
bool GenRangeCheckWanted(int32 dsw);
// The check of the value at [ESI] of a number type (integers up to 32
// bits, float32, float64; bit 0x10 ignored), its answer in EAX (0 in range,
// 4 out, 8 coerced); EBX, ECX, EDX are used. False when nothing was made.
bool GenRangeCheckNum(int32 type, int32 dsw, const RangeOffsets &r);
// The same as a subroutine at the label that keeps every register but EAX.
bool GenRangeCheckSubroutine(int32 label, int32 type, int32 dsw, const RangeOffsets &r);

// ---- Front-panel objects that keep state beside their value ----
// A strip chart's append when a new value is written (the control's value
// at ESI): a one-dimensional array appends its elements (none when it is
// empty), any other value one element; ESI is kept. Answers 1.
struct ChartAppend {
  bool oneDimArray;
  int32 elemSize, firstOffset;  // the element and its offset in the array's block
  int32 valueOffset;            // of the chart's value in the control's value
  int32 chartObject, historyOffset;
};
int32 GenChartAppend(const ChartAppend &c);
// A latching Boolean's write (value at ESI): a value other than its default
// marks the control block's operate data (flag 2). EAX ends 0. Answers 1.
int32 GenLatchWrite(int32 valueOffset, int32 defaultPosition, int32 block);

// Fills the procedure slots of CodeGenNeighbours with the generators above.
void InstallVIProcedures();
// Fills genDefault: the diagram objects' parts of the procedures by kind
// (gendefault.cpp).
void InstallGenDefault();
// A class's part of the procedures (GenDefault of a kind); a class without
// one takes its parent's.
using GenDefaultMethod = void (*)(CodeGenState &g, OHeap heap, int32 obj, int32 kind);
void SetGenDefaultMethod(int32 cls, GenDefaultMethod method);
