// The wiring of a whole engine, in the order a program installs it.
#include "kxenginewiring.h"

#include "connect.h"
#include "extcodeneighbours.h"
#include "fileneighbours.h"
#include "kxappmenus.h"
#include "kxappneighbours.h"
#include "kxclassmethods.h"
#include "kxcompilerwiring.h"
#include "kxctrlneighbours.h"
#include "kxctrlop.h"
#include "kxdatamgrwiring.h"
#include "kxdrawwiring.h"
#include "kxexecwiring.h"
#include "kxgpib.h"
#include "kxprim.h"
#include "kxvisa.h"
#include "kxgraphwiring.h"
#include "kxallocsup.h"
#include "kxinstrrec.h"
#include "kxlistbox.h"
#include "kxlistboxact.h"
#include "mainchain.h"
#include "kxtable.h"
#include "kxtableact.h"
#include "kxkeynav.h"
#include "kxselect.h"
#include "kxneighbours.h"
#include "kxblink.h"
#include "kxcallbacks.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxpubfun.h"
#include "kxscale.h"
#include "kxserver.h"
#include "kxobjmgr.h"
#include "kxpopup.h"
#include "kxsettings.h"
#include "kxsrvraccs.h"
#include "kxtermundo.h"
#include "kxundo.h"
#include "kxappneighbours.h"
#include "kxcompiler.h"
#include "kxtypeprop.h"
#include "kxtcpserve.h"
#include "kxvicall.h"
#include "kxviserver.h"
#include "kxviwiring.h"
#include "rtroutines.h"
#include "settingsneighbours.h"

namespace {

// The application window's timers that no plain call serves: the object
// callbacks' tick (id 0) here, the others to the hook installed before.
void (*gOtherTimers)(int32 id) = nullptr;
void EditorTimer(int32 id) {
  if (id == kCBTimerId) CBTick();
  else if (gOtherTimers) gOtherTimers(id);
}

}  // namespace

void InstallManagerWiring() {
  FileNeighbourHooks().engineString = GetEngineString;
  ExtcodeNeighbourHooks().engineString = GetEngineString;
  InstallDrawWiring();
}

void InstallSubsystemWiring() {
  InstallClassMethods();
  // The undo history behind the object layer's edits; its depth is read at
  // start-up, the compiler skips the backups it keeps.
  InstallUndoWiring();
  RegisterTerminalUndoMethods();
  AppNeighbourHooks().initUndo = InitUndo;
  CompilerHooks().isUndoBackupObj = UndoIsBkupObj;
  // What the transaction driver asks of the compiler after an edit.
  TransactHooks().propagateVITypes = PropagateVITypes;
  TransactHooks().propagateAllVIs = PropagateAllVIs;
  TransactHooks().compilePending = [] { return typePropPending; };
  InstallRTLibRoutines();
  InstallAppRoutines();
  // Start-up makes the VISA manager; shut-down closes the GPIB units and
  // every VISA session and unloads the VISA library.
  AppNeighbourHooks().startVISA = [] { VisaMgrInit(); };
  AppNeighbourHooks().closeInstruments = [] {
    CloseAllGPIB();
    VisaMgrShutdown();
  };
  // Instrument and driver session terminals take a wired session's type.
  PrimHooks().instrCheck = VisaRefnumTypeProp;
  PrimHooks().iviCheck = VisaOrIviRefnumTypeProp;
  // The default TCP access list names this machine by its dotted address,
  // as the connection manager resolves it.
  SettingsNeighbourHooks().hostName = [](PStr name) -> Bool32 {
    uInt8 empty[1] = {0};
    uInt32 address = 0;
    return name && NCStrToIP2(empty, &address) == mgNoErr && NCIPToStr2(address, name, true) == mgNoErr && name[0];
  };
  // The access lists the settings read are parsed here; the VI server asks
  // the exported-VI list before an outside caller opens a VI.
  InstallAccessLists();
  InstallLaunchWiring();
  InstallExecWiring();
  InstallControlsWiring();
  InstallPanelWiring();
  // The pop-up menus of panel objects are the application's fixed menus.
  PanelHooks().popupMenu = [](int32 id) { return AppMenu(id); };
  InstallGraphWiring();
  // The scale's own methods replace the panel's shared ones.
  RegisterScaleMethods();
  RegisterCtrlOpMethods();
  RegisterListboxMethods();
  RegisterListboxActions();
  // The listbox's symbol palette is one of the application's menus.
  AppNeighbourHooks().initListboxSymbolMenu = [] {
    if (Menu m = ListboxBuildSymbolMenu(MainResChain())) SetAppMenu(kListboxSymbolMenu, m);
  };
  RegisterTableMethods();
  RegisterTableActions();
  // What the control attributes ask of the panel objects.
  CtrlNeighbours &attrs = CtrlHooks();
  attrs.createCaptionFromLabel = CreateCaptionFromLabel;
  attrs.multiLabelShowString = [](OHeap heap, int32 mlabel, int32 n) -> Bool32 {
    return MultiLabelShowString(heap, mlabel, n);
  };
  attrs.slideSetActiveThumb = SlideSetActiveThumb;
  attrs.heapCommitKbdFocus = HeapCommitKbdFocus;
  attrs.objIsBlinking = BlinkWhichList;
  attrs.blinkSetOn = BlinkSetOn;
  InstallVIManagerWiring();
  InstallVICallWiring();
  // The diagram records' services: the flash callback registry made at
  // start-up and ticked by timer 0, its compaction and unloading notices,
  // and the debugger's walk of the diagrams.
  InstallDiagramRecordWiring();
  AppNeighbourHooks().initObjCallbacks = [] { CBInit(); };
  if (AppNeighbourHooks().timer != EditorTimer) {
    gOtherTimers = AppNeighbourHooks().timer;
    AppNeighbourHooks().timer = EditorTimer;
  }
  InstallVIServerWiring();
  // The VI server over TCP: its start, stop and status, and user event 24.
  InstallTCPServerWiring();
  InstallCompilerWiring();
  InstallDataMgrWiring();
  // The VI server's classes are the object manager's engine classes.
  InstallServerClasses();
  ObjMgrHooks().developerMode = [] { return Bool32{Settings().hiddenToolsDeveloperMode != 0}; };
  ObjMgrHooks().drawConnectorPane = DrawConPanePattern;
  ObjMgrHooks().popupString = GetPopupStr;
  // A VI without a data space yet (new, not compiled) gets its objects'
  // data when it is compiled.
  PanelInitHooks().dsReallocObject = [](OHeap heap, int32 obj) -> MgErr {
    UHandle vi = heap ? kx::HeapVI(heap) : nullptr;
    const auto *r = vi ? reinterpret_cast<const InstrRec *>(*vi) : nullptr;
    if (!r || !r->ds || !r->dsTM) return mgNoErr;
    return DSReallocObject(heap, obj);
  };
}
