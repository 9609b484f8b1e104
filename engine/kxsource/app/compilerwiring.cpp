// The compiler joined to the areas below it (kxcompilerwiring.h).
#include "kxcompilerwiring.h"

#include "execneighbours.h"
#include "kxappneighbours.h"
#include "kxallocate.h"
#include "kxbackend.h"
#include "kxclose.h"
#include "kxclump.h"
#include "kxcode.h"
#include "kxcompiler.h"
#include "kxformatprop.h"
#include "kxgenclump.h"
#include "kxgenpanel.h"
#include "kxgenprims.h"
#include "kxgenprocs.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxtypeprop.h"
#include "kxvidatalog.h"
#include "kxvisa.h"

void InstallCompilerWiring() {
  ExecNeighboursOf().compileAllVIs = CompileAllVIs;
  CloseNeighbourHooks().compileAllVIs = CompileAllVIs;
  CloseNeighbourHooks().propagateAllVIs = PropagateAllVIs;
  VIManagerHooks().compileVI = CompileVI;
  ObjEditHooks().compileVI = CompileVI;
  AppNeighbourHooks().initCodeGen = BackendInit;
  InstallVIProcedures();
  InstallDiagramCode();
  InstallDiagramPlan();
  InstallGenDefault();
  InstallPanelCode();
  CompilerHooks().genVICode = GenVICode;
  InstallPrimitiveCode();
  // Code made against retired run-time entries is generated again when the
  // VI links a library function.
  LinkNeighbourHooks().xfunNeedsStateBit = [](InstrHandle vi) -> Bool32 {
    return vi && CodeSegmentUsesRetired(Rec(vi)->cs);
  };
  InstallTypeProp();
  RegisterFormatNodeTyping();
  TypePropHooks().datalogRebuildType = [](InstrHandle vi) -> int32 {
    int32 changed = 0;
    return DatalogRebuildType(vi, &changed) == mgNoErr && changed ? 1 : 0;
  };
  // Instrument sessions are typed by the VISA manager's rule.
  TypePropHooks().visaRefnumClassOK = VisaSessionTypeOK;
  InstallClumper();
  InstallAllocator();
}
