// The front panel's share of a VI's procedures: each front-panel data
// controller's parts of INIT, DISPOSE, the range check, the copies and the
// defaults, the panel parts of RUN_CODE (the diagram's slots, the caller's
// inputs and outputs, the refresh of changed controls, the range check of
// caller inputs), an indicator's display after the diagram wrote it, and
// the code of panel objects that keep state beside their value (GenCode,
// slot 58, of the controller, Cluster, Type Definition, strip charts and
// latching Booleans).
#pragma once

#include <vector>

#include "kxcodegen.h"
#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The modes of GenCode sent to the front-panel data controllers.
enum : int32 {
  kFPModeWrite = 0,    // DCO_COPYTOOP: ESI the new value, EAX 0
  kFPModeRead = 1,     // DCO_COPYFROP: EDI the value read, EAX 0
  kFPModeInit = 4,     // INIT
  kFPModeDispose = 5,  // DISPOSE
  kFPModeQuestion = 6  // the DCO table's two words; no code
};

// The panel's data controllers in controller-index order (the order of the
// DCO table and of the engine's controller list): the Front Panel's list
// holds the controllers, or (as older panels do) the controls, each with
// its controller as owner.
std::vector<int32> GenPanelControllers(OHeap fp);

// GenCode of a front-panel data controller (heap, controller, value offset,
// mode): nonzero when it made code after which EAX holds a status the
// caller tests. In mode 6 the two words are left in *words.
int32 GenControllerCode(OHeap fp, int32 dco, int32 valueOffset, int32 mode, int32 words[2] = nullptr);

// The range check of a control whose value has the type: a subroutine
// entered with ESI the value's address, answering in EAX (0 in range, 4
// out, 8 coerced; containers OR their elements'), other registers kept.
// Its label, 0 when the control checks nothing (genctlrange.cpp).
int32 GenControlRangeRoutine(OHeap fp, int32 ddo, ConstTDPtr td);
// Whether the control (or an element of it) has a range check.
bool ControlHasRangeCheck(OHeap fp, int32 ddo, ConstTDPtr td);

// Registers GenCode (slot 58) of the panel classes that keep state
// (genfpobj.cpp).
void RegisterPanelObjectCode();
// Registers GenCode (slot 58) of the panel classes that keep state and
// fills the panel slots of CodeGenNeighbours (fpControllerCount,
// genControllerPart, genPanelTerminals, genIndicatorPart).
void InstallPanelCode();
