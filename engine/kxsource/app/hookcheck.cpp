// The start-up check of the engine's hook tables.
#include "kxhookcheck.h"

#include "hooktable.h"
#include "managers.h"
#include "execneighbours.h"
#include "kxappmenus.h"
#include "kxappneighbours.h"
#include "kxarchive.h"
#include "kxbreakpts.h"
#include "kxbuildapp.h"
#include "kxclose.h"
#include "kxviserver.h"
#include "kxvimethods.h"
#include "kxproxy.h"
#include "kxcodegen.h"
#include "kxcompiler.h"
#include "kxrecipe.h"
#include "kxtypeprop.h"
#include "kxconvert.h"
#include "kxctrlneighbours.h"
#include "kxdatamgr.h"
#include "kxdragdata.h"
#include "kxdrvimport.h"
#include "kxextfunc.h"
#include "kxformatnode.h"
#include "kxfpexec.h"
#include "kxgraphneighbours.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxloadmethods.h"
#include "kxmasscomp.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "kxobjrc.h"
#include "kxpalettesets.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxpasswd.h"
#include "kxprim.h"
#include "kxprimconvert.h"
#include "kxringmenus.h"
#include "kxsave.h"
#include "kxsavescrp.h"
#include "kxsavetree.h"
#include "kxslide.h"
#include "kxstartdlg.h"
#include "kxtextpart.h"
#include "kxtypemgr.h"
#include "kxunitlabels.h"
#include "kxvicall.h"
#include "kxwiretable.h"
#include "rtneighbours.h"
#include "settingsneighbours.h"

namespace {

// Calls v(name, table) for every hook table of the application subsystems.
template <class V>
void VisitTables(V &&v) {
  // Both functions below reach these tables only through this list, so a table without a line here
  // is neither checked nor shown. The name is plain text that ends up in the reports, and nothing
  // ties it to the accessor beside it. The tables have different types, so v must accept any of
  // them, as a lambda with an auto parameter does. The order here is also the order of the
  // reports.
  v("AppMenuNeighbours", AppMenuHooks());
  v("AppNeighbours", AppNeighbourHooks());
  v("MassCompileNeighbours", MassCompileHooks());
  v("ObjRcNeighbours", ObjRcHooks());
  v("StartDialogNeighbours", StartDialogHooks());
  v("VICallNeighbours", VICallHooks());
  v("VIServerNeighbours", VIServerHooks());
  v("VIMethodNeighbours", VIMethodHooks());
  v("ProxyNeighbours", ProxyHooks());
  v("ArchiveHooks", ArchiveHookTable());
  v("EFNNeighbours", EFNNeighbourHooks());
  v("FormatNodeNeighbours", FormatNodeHooks());
  v("PrimConvertNeighbours", PrimConvertHooks());
  v("WireNeighbours", WireHooks());
  v("DropNeighbours", DropHooks());
  // InstallExecWiring sets runIdleCleanupProcs in this table, so what is found for that slot
  // depends on whether it has run.
  v("ExecNeighbours", ExecNeighboursOf());
  v("BreakpointNeighbours", DebugHooks());
  v("FPExecNeighbours", FPExecHooks());
  v("PrimNeighbours", PrimHooks());
  v("ObjNeighbours", ObjNeighbourHooks());
  v("ObjDataNeighbours", ObjDataHooks());
  v("ObjEditNeighbours", ObjEditHooks());
  // Holds oneButtonAlert, which the panel conversion tests for null before it shows an alert.
  v("ObjQueryNeighbours", ObjQueryHooks());
  v("UnitNeighbours", UnitNeighbourHooks());
  v("RingMenuNeighbours", RingMenuHooks());
  v("SlideNeighbours", SlideHooks());
  v("PanelNeighbours", PanelHooks());
  v("PanelInitNeighbours", PanelInitHooks());
  v("CtrlNeighbours", CtrlHooks());
  v("GraphNeighbours", GraphHooks());
  v("DataMgrNeighbours", DataMgrHooks());
  v("TextPartNeighbours", TextPartHooks());
  v("RTLibNeighbours", RTLibHooks());
  v("DrvImportNeighbours", DrvImportHooks());
  v("PaletteSetNeighbours", PaletteSetHooks());
  v("TypeMgrNeighbours", TypeMgrHooks());
  v("BuildAppNeighbours", BuildAppHooks());
  v("CloseNeighbours", CloseNeighbourHooks());
  v("CompilerNeighbours", CompilerHooks());
  v("TypePropNeighbours", TypePropHooks());
  v("RecipeNeighbours", RecipeHooks());
  v("CodeGenNeighbours", CodeGenHooks());
  v("ConversionNeighbours", ConversionNeighbourHooks());
  v("VIManagerNeighbours", VIManagerHooks());
  v("LinkNeighbours", LinkNeighbourHooks());
  v("LoadNeighbours", LoadNeighbourHooks());
  v("LoadingDialogNeighbours", LoadingDialogHooks());
  v("LoadMethodNeighbours", LoadMethodHooks());
  v("PasswdNeighbours", PasswdNeighbourHooks());
  v("SaveNeighbours", SaveNeighbourHooks());
  v("SaveScriptNeighbours", SaveScriptNeighbourHooks());
  v("SaveTreeNeighbours", SaveTreeHooks());
  v("SettingsNeighbours", SettingsNeighbourHooks());
}

}  // namespace

// Appends to the caller's list without clearing it; the managers' entries come first. The pointer
// must not be null, as it is dereferenced for each table.
void AddMissingEngineHooks(std::vector<std::string> *missing) {
  AddMissingManagerHooks(missing);
  VisitTables([&](const char *name, auto &table) { kxplat::AddMissingHooks(name, table, *missing); });
}

// Lists filled and empty slots alike, but only those of the tables above; the managers' hooks are
// not added here. The result is a snapshot, so a hook set later does not show in it.
std::vector<EngineHookSlot> EngineHookSlots() {
  std::vector<EngineHookSlot> slots;
  VisitTables([&](const char *table, auto &t) {
    // The slots have different function types, so the last parameter takes a pointer of any type,
    // by constant reference: the visit can test a hook but not change it.
    t.Slots([&](const char *slot, kxplat::HookNeed need, auto *const &fn) {
      // A slot appears as table and member, for instance "ExecNeighbours.runIdleCleanupProcs",
      // followed by whether it is required and whether it is set.
      slots.push_back({std::string(table) + "." + slot, need == kxplat::kHookRequired, fn != nullptr});
    });
  });
  return slots;
}
