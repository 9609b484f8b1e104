// The compiler joined to the areas below it (kxcompilerwiring.h).
#include "kxcompilerwiring.h"

#include "execneighbours.h"
#include "kxappneighbours.h"
#include "kxallocate.h"
#include "kxbackend.h"
#include "kxclose.h"
#include "kxclump.h"
#include "kxcompiler.h"
#include "kxinstr.h"
#include "kxneighbours.h"
#include "kxtypeprop.h"

void InstallCompilerWiring() {
  ExecNeighboursOf().compileAllVIs = CompileAllVIs;
  CloseNeighbourHooks().compileAllVIs = CompileAllVIs;
  CloseNeighbourHooks().propagateAllVIs = PropagateAllVIs;
  VIManagerHooks().compileVI = CompileVI;
  ObjEditHooks().compileVI = CompileVI;
  AppNeighbourHooks().initCodeGen = BackendInit;
  InstallTypeProp();
  InstallClumper();
  InstallAllocator();
}
