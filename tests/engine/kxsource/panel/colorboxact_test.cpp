// The Color Box's action as a table: a chosen colour becomes the value;
// the transparent colour on a box that does not offer it beeps and
// changes nothing.
#include <memory>

#include <gtest/gtest.h>

#include "ctldata.h"
#include "kxclasses.h"
#include "kxcolorboxact.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "winserver.h"

namespace {

// googletest takes ownership of both environments and sets them up in the order they are
// registered, so drawfix::Env is ready before TypesEnv starts; teardown runs in reverse.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr int32 kDDO = kx::FourCC("DDO ");
constexpr uInt32 kTransparent = 0x1000000;

class ColorBoxAction : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    // The hooks zero the test buffer and send a controller's datum to offset kAt in it, so the
    // action's write can be read straight back from there.
    data_ = std::make_unique<ctldata::Hooks>();
    InstallPanelWiring();
  }
  void TearDown() override {
    // Puts the saved data hooks back before the base fixture goes down, the reverse of SetUp.
    data_.reset();
    PanelFixture::TearDown();
  }
  std::unique_ptr<ctldata::Hooks> data_;
};

TEST_F(ColorBoxAction, ChosenColoursAndTheRefusedTransparent) {
  // Bit 0x100 of the mask goes with fg and 0x200 with bg: the second row picks bg, so after is
  // 0x00FF00. A refused row ends at 0x123456, the value set before the action.
  struct Row {
    const char *what;
    int32 flags, mask;
    uInt32 fg, bg, after;
    int beeps;
  } rows[] = {
      {"foreground", 0, 0x10100, 0xFF0000, 0, 0xFF0000, 0},
      {"background", 0, 0x10200, 0, 0x00FF00, 0x00FF00, 0},
      {"transparent refused", 0, 0x10100, kTransparent, 0, 0x123456, 1},
      {"transparent background refused", 0, 0x10200, 0, kTransparent, 0x123456, 1},
      {"transparent offered", kColorBoxTransparentOk, 0x10100, kTransparent, 0, kTransparent, 0},
  };
  for (const Row &r : rows) {
    panelheap::Panel p;
    ASSERT_EQ(TMNewVI(p.VI()), 0);
    int32 dco = 0;
    const int32 box = p.Control(kClassColorBox, Rect{10, 10, 30, 30}, &dco, r.flags);
    tdtest::Bytes td = tdtest::TD("u32");
    const TypeID id = TMAddTypeDesc(p.heap, td.data());
    kx::ObjRec<DataDisplayObjectRec>(p.heap, box)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
    auto &value = *reinterpret_cast<uInt32 *>(ctldata::gData + ctldata::kAt);
    value = 0x123456;
    HitReply reply{};
    reply.partID = kPartColorSwatch;
    reply.colorMask = r.mask;
    reply.colors[0] = r.fg;
    reply.colors[1] = r.bg;
    ObjPathStep path[2] = {{box, kDDO, kSelf, 0}, {}};
    // The beep counter keeps running across rows, so the test compares the difference.
    const int before = kxplat::BeepCount();
    const int32 result = ObjSendDoit(p.heap, box, 6, path, &reply);
    EXPECT_EQ(value, r.after) << r.what;
    EXPECT_EQ(kxplat::BeepCount() - before, r.beeps) << r.what;
    // A changed value reports 0x8; a refusal reports 0.
    EXPECT_EQ(result, r.beeps ? 0 : 0x8) << r.what;
    TMDisposeVI(p.VI());
  }
}

}  // namespace
