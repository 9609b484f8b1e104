// The panel's methods installed in the class table, and the seams of the
// areas below that the panel owns filled with its own answers.
#include "execneighbours.h"
#include "kxfpexec.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxadopt.h"
#include "kxkeynav.h"
#include "kxsellabel.h"
#include "kxloadmethods.h"
#include "kxpanel.h"
#include "kxpopup.h"
#include "kxtaglist.h"
#include "kxblink.h"
#include "kxcolorchg.h"
#include "kxboolact.h"
#include "kxcolorboxact.h"
#include "kxrange.h"
#include "kxringact.h"
#include "kxscaleact.h"
#include "kxslideact.h"
#include "kxpathact.h"
#include "kxtypedefact.h"
#include "kxuseritemact.h"
#include "kxtagact.h"
#include "kxpanelinit.h"
#include "kxselect.h"
#include "kxconpane.h"
#include "kxtextpart.h"
#include "kxsize.h"
#include "winneighbours.h"

using namespace kx::panel;

namespace {

int32 FPMarkOverlap(OHeap heap, int32, ObjArg, ObjArg, ObjArg) {
  HeapMarkOverlap(heap);
  return 0;
}

// The panel's data controllers in controller-index order: its ddoList.
int32 PanelControllerList(OHeap fp) {
  // One answer, 0, covers both a heap without a front panel and a list word that fails
  // ObjListIsValid, so a caller has a single case to test.
  const int32 panel = FrontPanelOf(fp);
  const int32 list = Word(fp, panel, kClusterDdoList);
  return panel && ObjListIsValid(fp, list) ? list : 0;
}

// A value update redraws only the parts that show values.
void InvalControl(OHeap fp, int32 control) {
  // A class whose Inval entry is the error method is left out, because sending it the message
  // would count as an error and not as a redraw request.
  if (HasHdr(fp, control) && !ObjSlotIsErrorMethod(ClassOf(fp, control), kMsgInval))
    ObjSendInval(fp, control, kInvalValues);
}

uInt32 PanelFlags(OHeap fp) {
  const int32 panel = FrontPanelOf(fp);
  return panel ? static_cast<uInt32>(kx::PartHdr(fp, panel)->flags) : 0;
}

Bool32 PanelHasWindow(UHandle vi) {
  // A null handle, an emptied handle, a VI without a panel heap and a panel without a window all
  // give 0.
  if (!vi || !*vi) return 0;
  OHeap fp = reinterpret_cast<InstrRec *>(*vi)->fpHeap;
  return fp && PanelWindow(fp) ? 1 : 0;
}

void UpdateCosmFlag(OHeap heap, int32 cosmetic) { UpdateCosmImageFlag(heap, cosmetic); }

}  // namespace

void RegisterPanelMethods() {
  // The class table is set up before the calls below store their methods in it, so this call has
  // to stay first.
  InitObjClassTable();
  RegisterHitTestMethods();
  RegisterDrawMethods();
  RegisterInvalMethods();
  RegisterDisplayMethods();
  RegisterDoitMethods();
  RegisterSelectMethods();
  RegisterAdoptMethods();
  RegisterSelLabelMethods();
  RegisterInitMethods();
  RegisterDisposeMethods();
  RegisterSizeMethods();
  ObjSetMethod<kMsgMarkOverlap>(kClassFrontPanel, FPMarkOverlap);
}

namespace {

// The image manager's exit: the panel's kept images are forgotten first.
void (*gNextImageExit)() = nullptr;
void PanelImagesExit() {
  // The glyphs go before the chained exit runs, while the image manager is still there to take
  // them back. A null gNextImageExit means that no exit was installed earlier.
  ForgetRefNumGlyphs();
  if (gNextImageExit) gNextImageExit();
}

}  // namespace

void InstallPanelWiring() {
  RegisterPanelMethods();
  RegisterBoolActions();
  RegisterTagActions();
  RegisterRingActions();
  RegisterColorBoxActions();
  RegisterScaleActions();
  RegisterSlideActions();
  RegisterPathActions();
  RegisterTypeDefActions();
  RegisterUserItemActions();
  WinNeighbours &w = WinNeighbourHooks();
  // The test makes a second call harmless. Without it PanelImagesExit would be saved as its own
  // successor and would call itself without end.
  if (w.exitImageManager != PanelImagesExit) {
    gNextImageExit = w.exitImageManager;
    w.exitImageManager = PanelImagesExit;
  }
  FPExecNeighbours &exec = FPExecHooks();
  exec.controllerList = PanelControllerList;
  exec.invalControl = InvalControl;
  exec.panelFlags = PanelFlags;
  // The wrapper only narrows the int32 answer, which is 0 or mFullErr, to the error type that the
  // seam expects.
  exec.displayCtrlValue = [](OHeap fp, int32 control, const void *oldData, const void *newData) {
    return static_cast<MgErr>(DisplayCtrlValue(fp, control, oldData, newData));
  };
  ObjEditHooks().displayValNoBkup = PanelDisplayValNoBkup;
  ExecNeighboursOf().panelHasWindow = PanelHasWindow;
  ObjEditHooks().updateCosmImageFlag = UpdateCosmFlag;
  TextPartHooks().inNonStrictTypeDef = [](OHeap heap, int32 obj) -> Bool32 { return IsInNonStrictTypeDef(heap, obj); };
  InstallSelectionWiring();
  InstallKeyNavWiring();
  // The connector pane's look-ups for the panel's hit test.
  PanelNeighbours &pane = PanelHooks();
  pane.conPaneTermAt = ConPaneTermAtPoint;
  pane.conPaneTermController = ConPaneTermController;
  // The seam passes a terminal and an on/off switch, while the pane takes one number: switching
  // off sends -1 whatever terminal was named. With terminal 3, on gives 3 and off gives -1.
  pane.conPaneHiliteTerm = [](OHeap heap, int32 p, int32 terminal, Bool32 on) {
    (void)ConPaneHiliteTerm(heap, p, on ? terminal : -1);
  };
  pane.conPaneFirstHilite = ConPaneHilitedTerm;
  InstallRangeWiring();
  InstallPopupWiring();
  InstallBlinkWiring();
  RegisterColorChangeMethods();
  LoadMethodHooks().tagTable = TagListWord;
  LoadMethodHooks().tagCallback = TagItemProcWord;
}
