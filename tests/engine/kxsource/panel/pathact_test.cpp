// The Path control's action on a real panel: the browse menu's items from
// the hit test through the action (the second item twice: not-a-path, then
// nothing), typed text taken as a path, a dropped file and the glyph
// invalidated after each change.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ctldata.h"
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxpanel.h"
#include "kxpathact.h"
#include "kxtypemgr.h"
#include "mgpath.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "winput.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

Path &Value() { return *reinterpret_cast<Path *>(ctldata::gData + ctldata::kAt); }

int32 gItem = 0;
Path gDropped = nullptr;

class PathAction : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    data_ = std::make_unique<ctldata::Hooks>();
    InstallPanelWiring();
    PanelHooks().runMenu = [](OHeap, int32, Point, int32, int32) { return gItem; };
    PanelHooks().dragSingleFile = [](UHandle, Path *file) -> Bool32 {
      *file = nullptr;
      if (!gDropped) return 0;
      *file = FNotAPath(nullptr);
      FPathCpy(*file, gDropped);
      return 1;
    };
    p = std::make_unique<panelheap::Panel>();
    EXPECT_EQ(TMNewVI(p->VI()), 0);
    int32 dco = 0;
    path = p->Control(kClassPath, Rect{10, 10, 30, 150}, &dco);
    tdtest::Bytes td = tdtest::TD("p");
    const TypeID id = TMAddTypeDesc(p->heap, td.data());
    kx::ObjRec<DataDisplayObjectRec>(p->heap, path)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p->heap, dco)->typeDesc = id;
    text = p->Part(path, p->Label(Rect{12, 12, 28, 130}, ""), kPartText);
    glyph = p->RectPart(path, kPartBrowse, Rect{12, 132, 28, 148});
    Value() = FEmptyPath(nullptr);
  }
  void TearDown() override {
    if (Value()) FDisposePath(Value());
    Value() = nullptr;
    if (gDropped) FDisposePath(gDropped);
    gDropped = nullptr;
    TMDisposeVI(p->VI());
    p.reset();
    data_.reset();
    PanelFixture::TearDown();
  }
  // The operating tool on the browse glyph with the menu answering `item`,
  // then the action the hit answered.
  int32 Browse(int32 item) {
    gItem = item;
    HitTestMsg m{2, Point{20, 140}, 0};
    ObjPathStep steps[kObjPathSteps] = {};
    HitReply r{};
    HitReplyInit(&r, m.where);
    const int32 answer = ObjSendHitTest(p->heap, path, &m, steps, &r);
    if (answer != 22) return -answer;
    return ObjSendDoit(p->heap, path, 22, steps, &r);
  }
  std::unique_ptr<ctldata::Hooks> data_;
  std::unique_ptr<panelheap::Panel> p;
  int32 path = 0, text = 0, glyph = 0;
};

TEST_F(PathAction, TheBrowseMenuSwitchesValidity) {
  struct Row {
    int32 item, reply;
    bool valid;
  } rows[] = {{2, 0x8, false}, {2, 0, false}, {1, 0x8, true}, {1, 0, true}, {0, -1, true}};
  for (const Row &r : rows) {
    EXPECT_EQ(Browse(r.item) & (r.reply < 0 ? -1 : 0x8), r.reply) << r.item;
    EXPECT_EQ(FIsAPath(Value()) != 0, r.valid) << r.item;
  }
  EXPECT_TRUE(FIsEmptyPath(Value()));
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(PathAction, TypedTextAndADroppedFileBecomeTheValue) {
  // Typed text committed with a line feed (taken as Enter).
  W(p->heap, OHeapRoot(p->heap), 4 * kRootFocusWord) = path;
  TRec te = reinterpret_cast<TRec>(W(p->heap, text, kLabelText));
  TActivate(te, 0);
  HitReply r{};
  HitReplyInit(&r, Point{0, 0});
  ObjPathStep self[2] = {{path, kx::FourCC("DDO "), kSelf, 0}, {}};
  int32 reply = 0;
  for (char ch : std::string("/tmp/x\n")) {
    WEvent e{};
    e.kind = weKey;
    e.data[kEvWordKey] = vkAscii;
    e.data[kEvWordChar] = ch;
    r.event = &e;
    reply = ObjSendDoit(p->heap, path, 15, self, &r);
  }
  EXPECT_NE(reply & 0x8, 0);
  EXPECT_EQ(reply & 0x40, 0);
  EXPECT_TRUE(FIsAPath(Value()));
  EXPECT_FALSE(FIsEmptyPath(Value()));
  // A dropped file replaces it.
  gDropped = FEmptyPath(nullptr);
  r.event = nullptr;
  r.dragData = reinterpret_cast<UHandle>(1);
  EXPECT_NE(ObjSendDoit(p->heap, path, 12, self, &r) & 0x8, 0);
  EXPECT_TRUE(FIsEmptyPath(Value()));
  // The same file again changes nothing.
  EXPECT_EQ(ObjSendDoit(p->heap, path, 12, self, &r) & 0x8, 0);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace
