// Pop-up choices on a control of a VI in the started engine: the panel's
// runPopup seam is installed, the application's fixed menus are the
// pop-up's menus, and a choice reaches its action (Key Navigation... its
// dialog, a representation its new type).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxkeynav.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxpopup.h"
#include "kxrange.h"
#include "kxtypemgr.h"
#include "menu.h"
#include "shellneighbours.h"
#include "tdbuild.h"

namespace {

std::pair<int32, int32> gChoice;
int32 gTracked = 0;

int32 Track(Menu menu, Point, int32 *menuID, int32 *item) {
  ++gTracked;
  *menuID = *item = 0;
  for (const PopupItem &e : PopupItems()) {
    if (e.menuID != gChoice.first) continue;
    *menuID = e.menuID;
    *item = e.whole ? gChoice.second : PopupFindValue(e.menu, gChoice.second);
    return *item != 0;
  }
  return 0;
}

class PopupWiring : public apptest::AppEnvTest {
 protected:
  void Wire() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    kx::ClearRaisedFailures();
    PanelHooks().trackPopup = Track;
    gTracked = 0;
  }
  static OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap); }
  static int32 Top(OHeap heap) { return kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord); }
  // The seam a right-click reaches, as the hit test's action calls it.
  static void RightClick(OHeap heap, int32 ctl, int32 menu, int32 value) {
    gChoice = {menu, value};
    HitReply reply{};
    reply.where = Point{5, 5};
    ASSERT_NE(PanelHooks().runPopup, nullptr);
    PanelHooks().runPopup(heap, ctl, 0, &reply);
  }
};

TEST_F(PopupWiring, ChoicesReachTheirActions) {
  Wire();
  InstrHandle vi = NewVICore(reinterpret_cast<ConstPStr>("\x08Menu.vi"), kVITypeNormal);
  ASSERT_NE(vi, nullptr);
  OHeap heap = Panel(vi);
  tdtest::Bytes td = tdtest::TD("f64");
  tdtest::AddName(td, "Gain");
  const int32 ctl = CreateCtrlForType(heap, Top(heap), heap, TMAddTypeDesc(heap, td.data()), 0, kStyleModern);
  ASSERT_NE(ctl, 0);
  // The pop-up's menus are the application's own.
  EXPECT_EQ(PopupMenuOf(kMenuPopup), AppMenu(kMenuPopup));
  EXPECT_EQ(PopupMenuOf(kMenuRepresentation), AppMenu(kMenuRepresentation));

  DlgScriptClear();
  const size_t before = DlgHistory().size();
  RightClick(heap, ctl, kMenuPopup, kItemKeyNav);
  EXPECT_EQ(gTracked, 1);
  ASSERT_EQ(DlgHistory().size(), before + 1);
  EXPECT_EQ(DlgHistory().back().id, kKeyNavDialogId);

  // Items of the application's representation menu by their texts: each
  // gives the representation it names.
  const struct {
    const char *text;
    int32 code;
  } reps[] = {{"Long Integer", 3}, {"Unsigned Byte", 5}, {"Single Precision", 9}, {"Extended Precision", 11}};
  for (const auto &rep : reps) {
    Menu menu = AppMenu(kMenuRepresentation);
    int32 item = 0;
    for (int32 i = 1; i <= MCountItems(menu) && !item; ++i) {
      uInt8 text[256];
      MGetItemText(menu, i, text);
      if (std::string(reinterpret_cast<char *>(text + 1), text[0]) == rep.text) item = i;
    }
    ASSERT_NE(item, 0) << rep.text;
    RightClick(heap, ctl, kMenuRepresentation, item);
    ConstTDPtr now = TMGetTypeDesc(heap, kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(TDCode(now), rep.code) << rep.text;
  }
  // The time stamp is not a representation a numeric takes: nothing happens.
  RightClick(heap, ctl, kMenuRepresentation, 15);
  EXPECT_EQ(TDCode(TMGetTypeDesc(heap, kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc)), 11);

  // Change to Indicator and back, owned by the data controller.
  const int32 dco = kx::PartHdr(heap, ctl)->owner;
  RightClick(heap, ctl, kMenuPopup, kItemToIndicator);
  EXPECT_EQ(kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dco.flags & 1, 1);
  RightClick(heap, ctl, kMenuPopup, kItemToControl);
  EXPECT_EQ(kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dco.flags & 1, 0);

  DisposeVI(vi, 1);
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  AppCleanup();
}

// The fill menus of horizontal (45) and vertical (46) slides offer the
// same five fill styles.
TEST_F(PopupWiring, VerticalSlidesOfferTheSlideFillStyles) {
  Wire();
  Menu horizontal = AppMenu(kMenuSlideFill), vertical = AppMenu(kMenuVSlideFill);
  ASSERT_NE(horizontal, nullptr);
  ASSERT_NE(vertical, nullptr);
  ASSERT_EQ(MCountItems(vertical), 5);
  for (int32 i = 1; i <= 5; ++i) {
    uInt8 a[256], b[256];
    MGetItemText(horizontal, i, a);
    MGetItemText(vertical, i, b);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a + 1), a[0]), std::string(reinterpret_cast<char *>(b + 1), b[0]))
        << i;
  }
  uInt8 first[256];
  MGetItemText(vertical, 1, first);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(first + 1), first[0]), "Fill to Minimum");
  AppCleanup();
}

}  // namespace
