// A dialog's UserItem on a real panel: its window is told of the hit test's
// and the action's answers with the item's number and may change them; on
// other panels the answers stand. A Picture keeps the mouse it was hit or
// hovered with.
#include <vector>

#include <gtest/gtest.h>

#include "kxclasses.h"
#include "kxpanel.h"
#include "kxuseritemact.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "wevent.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

// Sends hit tests and actions to objects on a real panel and compares the answers. The fixture
// puts an event procedure on the window that stores each user-item event in gTold and, when
// gAnswer is not negative, writes gAnswer into the answer slot of that kind of event. The tests
// and the window share nothing but these two globals, so a row sets gAnswer and empties gTold
// before it sends anything.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

std::vector<WEvent> gTold;
int32 gAnswer = -1;

class UserItemAction : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    InstallPanelWiring();
    gTold.clear();
    WSetEventProc(window, [](WEvent *e, int32) {
      if (e->kind == kEventUserItemHit || e->kind == kEventUserItemDoit) {
        gTold.push_back(*e);
        if (gAnswer >= 0) e->data[e->kind == kEventUserItemHit ? kUserItemHitAnswer : kUserItemDoitAnswer] = gAnswer;
      }
      return 0;
    });
  }
  // The procedure is taken off before the base fixture's teardown, so events sent during that no
  // longer reach gTold.
  void TearDown() override {
    WSetEventProc(window, nullptr);
    PanelFixture::TearDown();
  }
};

TEST_F(UserItemAction, TheDialogIsToldAndMayChangeTheAnswer) {
  struct Row {
    bool dialog;
    // The last row offers kHROperate on a panel not marked as a dialog; kHRHit must stand.
    int32 answer, hit, told;
  } rows[] = {{true, -1, kHRHit, 1}, {true, kHROperate, kHROperate, 1}, {false, kHROperate, kHRHit, 0}};
  for (const Row &r : rows) {
    panelheap::Panel p;
    p.SetWindow(window);
    // Made first, so that the item is controller number 2.
    p.Control(kClassNumeric, Rect{80, 10, 100, 50});
    const int32 item = p.Control(kClassUserItem, Rect{10, 10, 40, 60});
    W(p.heap, OHeapRoot(p.heap), 4 * kRootDialogWord) = r.dialog ? 1 : 0;
    gTold.clear();
    gAnswer = r.answer;
    HitTestMsg m{kHitOperate, Point{20, 20}, 0};
    ObjPathStep path[kObjPathSteps] = {};
    HitReply reply{};
    HitReplyInit(&reply, m.where);
    EXPECT_EQ(ObjSendHitTest(p.heap, item, &m, path, &reply), r.hit) << r.dialog << " " << r.answer;
    ASSERT_EQ(int32(gTold.size()), r.told);
    if (r.told) {
      EXPECT_EQ(gTold[0].data[0], 2) << "the second controller of the panel";
      // A corner is packed into one word: of the rectangle's last two numbers, 40 and 60, the 60
      // goes into the upper sixteen bits.
      EXPECT_EQ(gTold[0].data[1], (10 << 16) | 10);
      EXPECT_EQ(gTold[0].data[2], (60 << 16) | 40);
    }
    // The action too.
    gTold.clear();
    gAnswer = r.dialog ? 0x8 : -1;
    // A path of one step, the item itself, then a zeroed step.
    ObjPathStep self[2] = {{item, kx::FourCC("DDO "), kSelf, 0}, {}};
    HitReply param{};
    HitReplyInit(&param, m.where);
    const int32 done = ObjSendDoit(p.heap, item, 14, self, &param);
    EXPECT_EQ(int32(gTold.size()), r.told);
    if (r.dialog) {
      EXPECT_EQ(done, 0x8);
      EXPECT_EQ(gTold[0].data[4], 14);
    }
    W(p.heap, OHeapRoot(p.heap), 4 * kRootDialogWord) = 0;
  }
}

TEST_F(UserItemAction, APictureKeepsTheMouse) {
  panelheap::Panel p;
  const int32 pict = p.Control(kClassPicture, Rect{10, 10, 60, 110});
  struct Row {
    int32 kind;
    Point where;
    bool recorded;
  } rows[] = {{kHitOperate + 1, Point{20, 30}, true}, {kHitOperate, Point{25, 35}, true}, {kHitOperate, Point{90, 90}, false}};
  for (const Row &r : rows) {
    HitTestMsg m{r.kind, r.where, kHitModShift};
    ObjPathStep path[kObjPathSteps] = {};
    HitReply reply{};
    HitReplyInit(&reply, m.where);
    const int32 answer = ObjSendHitTest(p.heap, pict, &m, path, &reply);
    if (!r.recorded) {
      EXPECT_EQ(answer, kHRNone);
      continue;
    }
    EXPECT_TRUE(PictMouse().valid);
    EXPECT_EQ(PictMouse().where.v, r.where.v);
    EXPECT_EQ(PictMouse().where.h, r.where.h);
    EXPECT_EQ(PictMouse().modifiers, kHitModShift);
    EXPECT_EQ(PictMouse().picture, pict);
    if (answer == kHRHover) {
      EXPECT_EQ(reply.track.bottom - reply.track.top, 1);
      EXPECT_EQ(reply.track.right - reply.track.left, 1);
    }
  }
}

}  // namespace
