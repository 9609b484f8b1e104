// Standard controls placed on the panel of a VI in the started engine,
// saved with the VI and loaded back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxparts.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "mgtextedit.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "vibuilder.h"

namespace {

class PanelPlace : public apptest::AppEnvTest {
 protected:
  void Wire() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    kx::ClearRaisedFailures();
    kx::SetDebugging(true);
  }
  static OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap); }
  static int32 Top(OHeap heap) { return kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord); }
  static std::string LabelText(OHeap heap, int32 ctl) {
    const int32 label = ObjFindPart(heap, ctl, kPartLabel, 0);
    TRec te = label ? reinterpret_cast<TRec>(kx::OHeapWord(heap, label + kLabelText)) : nullptr;
    LStrHandle t = te ? TGetText(te) : nullptr;
    return t && *t ? std::string(reinterpret_cast<const char *>((*t)->str), static_cast<size_t>((*t)->cnt)) : "";
  }
};

TEST_F(PanelPlace, AStandardControlPlacedOnAPanelSavesAndLoadsBack) {
  Wire();
  InstrHandle vi = NewVICore(reinterpret_cast<ConstPStr>("\x09Placed.vi"), kVITypeNormal);
  ASSERT_NE(vi, nullptr);
  OHeap heap = Panel(vi);
  const int32 fp = Top(heap);
  // The Front Panel's Init made its lists and key slots.
  ASSERT_TRUE(ObjListIsValid(heap, kx::OHeapWord(heap, fp + kClusterDdoList)));
  EXPECT_EQ(ObjListCount(heap, kx::OHeapWord(heap, fp + kFPKeyMappingList)), kKeySlotCount);

  tdtest::Bytes td = tdtest::TD("f64");
  tdtest::AddName(td, "Gain");
  const TypeID type = TMAddTypeDesc(heap, td.data());
  const int32 ctl = CreateCtrlForType(heap, fp, heap, type, 0, kStyleModern);
  ASSERT_NE(ctl, 0);
  EXPECT_EQ(LabelText(heap, ctl), "Gain");
  const int32 dco = kx::PartHdr(heap, ctl)->owner;
  ASSERT_EQ(ObjListEntry(heap, kx::OHeapWord(heap, fp + kClusterDdoList), 0), dco);

  const std::string file = dir_ + "/tmp/Placed.vi";
  Path path = apptest::EnginePath(file);
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, path), 0);
  DisposeVI(vi, 1);

  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(path, openReadOnly, &rf, nullptr, nullptr), 0);
  InstrHandle loaded = nullptr;
  EXPECT_EQ(LoadInstrument(path, 0, nullptr, rf, &loaded, 0), 2);
  FDisposePath(path);
  ASSERT_NE(loaded, nullptr);
  OHeap back = Panel(loaded);
  ASSERT_NE(back, nullptr);
  const int32 controllers = kx::OHeapWord(back, Top(back) + kClusterDdoList);
  ASSERT_EQ(ObjListCount(back, controllers), 1);
  const int32 again = kx::ObjRec<FrontPanelDataControllerRec>(back, ObjListEntry(back, controllers, 0))->ddo;
  EXPECT_EQ(kx::panel::ClassOf(back, again), kClassNumeric);
  EXPECT_EQ(LabelText(back, again), "Gain");
  ConstTDPtr loadedType = TMGetTypeDesc(back, kx::ObjRec<DataDisplayObjectRec>(back, again)->typeDesc);
  ASSERT_NE(loadedType, nullptr);
  EXPECT_EQ(TDCode(loadedType), 10);
  DisposeVI(loaded, 1);
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  kx::SetDebugging(false);
  AppCleanup();
}

// Control files: a control VI whose panel holds one control is taken; a
// VI of another kind, or a control VI with two controls, gives nothing.
TEST_F(PanelPlace, OnlyAControlVIWithOneControlIsAControlFile) {
  Wire();
  struct Case {
    const char *leaf;
    int16 kind;
    int32 controls;
    bool taken;
  };
  const Case cases[] = {{"One.ctl", kVITypeControl, 1, true},
                        {"Plain.vi", kVITypeNormal, 1, false},
                        {"Two.ctl", kVITypeControl, 2, false},
                        {"None.ctl", kVITypeControl, 0, false}};
  for (const Case &c : cases) {
    std::vector<vibuild::Terminal> terminals;
    for (int32 i = 0; i < c.controls; ++i) terminals.push_back({int16(i), 0, false, kClassNumeric});
    vibuild::VIBuilder b(c.leaf);
    b.Kind(c.kind).Panel(vibuild::TerminalPanel(terminals)).Types();
    Path path = apptest::EnginePath(dir_ + "/tmp/" + c.leaf);
    ASSERT_EQ(b.Write(path), 0) << c.leaf;
    InstrHandle vi = LoadControlFile(reinterpret_cast<ConstPStr>("\x01x"), path);
    EXPECT_EQ(vi != nullptr, c.taken) << c.leaf;
    if (vi) {
      EXPECT_NE(ControlFileControl(vi), 0);
    }
    FDisposePath(path);
  }
  // Placed on a panel: a copy centred on the point; a wrong file places
  // nothing.
  InstrHandle target = NewVICore(reinterpret_cast<ConstPStr>("\x09Target.vi"), kVITypeNormal);
  ASSERT_NE(target, nullptr);
  OHeap heap = Panel(target);
  Path one = apptest::EnginePath(dir_ + "/tmp/One.ctl"), two = apptest::EnginePath(dir_ + "/tmp/Two.ctl");
  const int32 placed = PlaceCustomControl(heap, Point{50, 60}, nullptr, one, 0);
  ASSERT_NE(placed, 0);
  EXPECT_EQ(kx::panel::ClassOf(heap, placed), kClassNumeric);
  const Rect b = kx::PartHdr(heap, placed)->bounds;
  EXPECT_EQ((b.top + b.bottom) / 2, 50);
  EXPECT_EQ((b.left + b.right) / 2, 60);
  EXPECT_EQ(PlaceCustomControl(heap, Point{50, 60}, nullptr, two, 0), 0);
  FDisposePath(one);
  FDisposePath(two);
  DisposeVI(target, 1);
  kx::SetDebugging(false);
  AppCleanup();
}

}  // namespace
