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

// Fills the procedure slots of CodeGenNeighbours with the generators above.
void InstallVIProcedures();
