// The Type Definition's hit test on a real panel: a drag or resize inside a
// strict type definition's inner control moves the whole type definition,
// one whose flag forbids moving answers a plain hit, colours are refused
// with a beep inside a strict one, and a non-strict one leaves the inner
// control's answers alone.
#include <gtest/gtest.h>

#include "kxclasses.h"
#include "kxpanel.h"
#include "kxtypedefact.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "winput.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class TypeDefAction : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    InstallPanelWiring();
  }
};

TEST_F(TypeDefAction, AStrictTypeDefinitionMovesWhole) {
  struct Row {
    const char *what;
    int32 stamp, flags, kind, answer;
    bool whole;
  } rows[] = {
      {"strict: a drag inside moves the whole", 7, 0, kHitPosition, kHRDrag, true},
      {"strict and fixed: a plain hit", 7, 0x10, kHitPosition, kHRHit, false},
      {"not strict: the inner control's own drag", 0, 0, kHitPosition, kHRDrag, false},
      {"strict: colours refused", 7, 0, kHitColoring, kHRHit, false},
      {"not strict: colours allowed", 0, 0, kHitColoring, kHRColorPick, false},
  };
  for (const Row &row : rows) {
    panelheap::Panel p;
    const int32 td = p.Control(kClassTypeDefinition, Rect{10, 10, 60, 110});
    Hdr(p.heap, td).flags |= row.flags;
    kx::ObjRec<TypeDefinitionRec>(p.heap, td)->stamp = row.stamp;
    const int32 inner = p.Part(td, p.Make(kClassNumeric, Rect{10, 10, 60, 110}), 8010);
    const int32 frame = p.RectPart(inner, kPartFrame, Rect{10, 10, 60, 110}, 0xFFFFFF, kPFlagOpaque);
    (void)frame;
    const auto beeps = kxplat::BeepCount();
    HitTestMsg m{row.kind, Point{30, 50}, 0};
    ObjPathStep path[kObjPathSteps] = {};
    HitReply r{};
    HitReplyInit(&r, m.where);
    EXPECT_EQ(ObjSendHitTest(p.heap, td, &m, path, &r), row.answer) << row.what;
    if (row.whole) {
      EXPECT_EQ(r.obj, td) << row.what;
      EXPECT_EQ(path[0].obj, td) << row.what;
      EXPECT_EQ(path[0].link, kSelf) << row.what;
    } else if (row.answer == kHRDrag) {
      EXPECT_NE(r.obj, td) << row.what;
    }
    EXPECT_EQ(kxplat::BeepCount() - beeps, row.kind == kHitColoring && row.stamp ? 1u : 0u) << row.what;
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace
