// The wiring of a whole engine, in the order a program installs it.
#include "kxenginewiring.h"

#include "extcodeneighbours.h"
#include "fileneighbours.h"
#include "kxappmenus.h"
#include "kxclassmethods.h"
#include "kxcompilerwiring.h"
#include "kxctrlneighbours.h"
#include "kxdrawwiring.h"
#include "kxexecwiring.h"
#include "kxpanel.h"
#include "kxpubfun.h"
#include "kxscale.h"
#include "kxsettings.h"
#include "kxvicall.h"
#include "kxviwiring.h"
#include "rtroutines.h"

void InstallManagerWiring() {
  FileNeighbourHooks().engineString = GetEngineString;
  ExtcodeNeighbourHooks().engineString = GetEngineString;
  InstallDrawWiring();
}

void InstallSubsystemWiring() {
  InstallClassMethods();
  InstallRTLibRoutines();
  InstallAppRoutines();
  InstallLaunchWiring();
  InstallExecWiring();
  InstallControlsWiring();
  InstallPanelWiring();
  // The scale's own methods replace the panel's shared ones.
  RegisterScaleMethods();
  InstallVIManagerWiring();
  InstallVICallWiring();
  InstallCompilerWiring();
}
