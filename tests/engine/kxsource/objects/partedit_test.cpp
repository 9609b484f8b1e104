// Adding, duplicating, deleting, replacing, renumbering, showing and hiding
// parts, frame fitting, labels and ring items, on panel objects built in the
// panel heap of a VI, with a stand-in panel layer and a recording undo layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failurelog.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpalettesets.h"
#include "kxringmenus.h"
#include "kxtypemgr.h"
#include "panelbuild.h"
#include "partfakes.h"
#include "kxparts.h"
#include "winserver.h"

using paneltest::VI;

namespace {

// Initialising this constant registers the environment before main can reach RUN_ALL_TESTS.
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

// The helpers share h_ and ctl_. Part attaches to whatever ctl_ names when it is called, so a test
// points ctl_ at another object to build that one instead. Objects are int32 offsets from the
// start of the block that h_ points to, not pointers.
class PartEdit : public testing::Test {
 protected:
  // GoogleTest builds a new fixture, and so a new vi_, for each test. RingItems also calls this a
  // second time within one test: the heap stays the same and ctl_ becomes a new Numeric.
  void SetUp() override {
    kx::ClearRaisedFailures();
    partfake::Install();
    h_ = vi_.fp;
    ctl_ = VI::New(h_, "Numeric");
  }
  void TearDown() override { partfake::Remove(); }
  // Parts go in the list in the order of the calls, which is what the Layout expectations are
  // written against. A master of 0 leaves the part without one.
  int32 Part(int32 id, int32 order = 0, int32 master = 0, const char *cls = "Label") {
    int32 p = VI::New(h_, cls);
    VI::AddPart(h_, ctl_, p, id, order, master);
    return p;
  }
  // (id, order) of every part in list order.
  std::vector<std::pair<int, int>> Layout(int32 obj) {
    // The list is read from the heap on each call, so the result shows the state after the latest
    // edit. List order and partOrder are separate things, and the pairs let a test check both.
    std::vector<std::pair<int, int>> out;
    int32 list = kx::ObjPartsList(h_, obj);
    for (int32 i = 0; i < ObjListCount(h_, list); ++i) {
      const ObjPartHeader *p = kx::PartHdr(h_, ObjListEntry(h_, list, i));
      out.emplace_back(p->partID, p->partOrder);
    }
    return out;
  }
  using L = std::vector<std::pair<int, int>>;
  VI vi_;
  OHeap h_ = nullptr;
  int32 ctl_ = 0;
  partfake::Texts texts_;
};

TEST_F(PartEdit, ShowAndHideRecordBeforeTheChange) {
  int32 a = Part(23, 0), b = Part(23, 1), c = Part(31, 0);
  kx::PartHdr(h_, b)->flags |= kObjFlagHidden;
  // Part a matches the id too but is already visible, so it is neither changed nor put in the undo
  // log.
  EXPECT_EQ(ObjShowHideParts(h_, ctl_, 23, 1), 1);  // only b changes
  EXPECT_EQ(partfake::TheLog().backedUp, std::vector<int32>{b});
  EXPECT_EQ(ObjShowHideParts(h_, ctl_, 23, 1), 0);
  // Two parts are hidden here and the result is still 1: it tells whether something changed, not
  // how many parts did.
  EXPECT_EQ(ObjShowHideParts(h_, ctl_, 23, 0), 1);
  for (int32 p : {a, b}) EXPECT_TRUE(kx::PartHdr(h_, p)->flags & kObjFlagHidden);
  EXPECT_FALSE(kx::PartHdr(h_, c)->flags & kObjFlagHidden);
  // An id that no part has is not an error; the result is simply 0.
  EXPECT_EQ(ObjShowHideParts(h_, ctl_, 99, 0), 0);
}

// A part whose class has no Inval is shown and hidden without the message
// being reported as one its class does not understand.
TEST_F(PartEdit, ShowAndHideAPartWithoutInval) {
  int32 a = Part(23, 0);
  ObjSetErrorMethod(kClassCosmetic, kMsgInval);
  EXPECT_EQ(ObjShowHideParts(h_, ctl_, 23, 0), 1);
  EXPECT_TRUE(kx::PartHdr(h_, a)->flags & kObjFlagHidden);
  EXPECT_EQ(ObjShowHideParts(h_, ctl_, 23, 1), 1);
  EXPECT_FALSE(kx::PartHdr(h_, a)->flags & kObjFlagHidden);
  EXPECT_TRUE(partfake::TheLog().inval.empty());
  EXPECT_EQ(paneltest::Asserts(), 0);
}

TEST_F(PartEdit, AddPartAttachesToTheMainPartAtTheIndex) {
  Part(9);        // frame, main part
  Part(16, 0, 9);
  // Index 1 puts the part between 9 and 16 in the list. No master is passed in, so the 9 expected
  // below has to come from the owner's main part.
  int32 p = ObjAddPart(h_, ctl_, 23, kClassCosmetic, 1, 0);
  ASSERT_NE(p, 0);
  EXPECT_EQ(Layout(ctl_), (L{{9, 0}, {23, 0}, {16, 0}}));
  EXPECT_EQ(kx::PartHdr(h_, p)->owner, ctl_);
  EXPECT_EQ(kx::PartHdr(h_, p)->masterPart, 9);
  EXPECT_EQ(partfake::TheLog().created, std::vector<int32>{p});
  // The owner is backed up because its parts list changes. The new part appears only as created,
  // since it has no earlier state to save.
  EXPECT_EQ(partfake::TheLog().backedUp, std::vector<int32>{ctl_});
  EXPECT_EQ(partfake::TheLog().inval, std::vector<int32>{p});
  // An owner with no parts list gets one.
  int32 bare = VI::New(h_, "Boolean");
  int32 q = ObjAddPart(h_, bare, 9, kClassCosmetic, 0, 0);
  EXPECT_EQ(ObjFindPart(h_, bare, 9, 0), q);
  EXPECT_EQ(paneltest::Asserts(), 0);
}

TEST_F(PartEdit, DuplicateRenumbersAndTakesTheSourcePosition) {
  Part(9);
  int32 src = Part(23, 1);
  Part(23, 2);
  Part(23, 0);
  // Both passes copy the same object: the first moves src from order 1 to order 2, and the second
  // then asks for order 2. That is why the copy is compared with src both times.
  for (Bool32 claim : {0, 1}) {
    SCOPED_TRACE(claim);
    int32 copy = ObjDuplicatePart(h_, ctl_, 23, claim ? 2 : 1, claim ? 2 : 1, 0, claim);
    ASSERT_NE(copy, 0);
    EXPECT_NE(copy, src);
    EXPECT_EQ(kx::PartHdr(h_, copy)->owner, ctl_);
  }
  // First: (23,1) copied with new order 1: 1 and 2 became 2 and 3, the copy
  // took order 1 before the source. Second: the source now (23,2) copied as 2.
  EXPECT_EQ(Layout(ctl_), (L{{9, 0}, {23, 1}, {23, 2}, {23, 3}, {23, 4}, {23, 0}}));
  // There is no part (23,9) to copy, so the result is 0, and the assert count below shows that
  // this is not treated as a fault.
  EXPECT_EQ(ObjDuplicatePart(h_, ctl_, 23, 9, 0, 0, 0), 0);
  EXPECT_EQ(paneltest::Asserts(), 0);
}

TEST_F(PartEdit, DeleteWithRenumberClosesTheGapEvenWhenMissing) {
  Part(9);
  Part(23, 0);
  int32 one = Part(23, 1);
  Part(23, 3);
  // The last argument asks for renumbering. Orders above the deleted one drop by one even though
  // nothing was there to delete.
  EXPECT_EQ(ObjDeletePart(h_, ctl_, 23, 2, 1), 0);  // missing: 3 becomes 2
  EXPECT_EQ(Layout(ctl_), (L{{9, 0}, {23, 0}, {23, 1}, {23, 2}}));
  EXPECT_EQ(ObjDeletePart(h_, ctl_, 23, 1, 1), one);
  EXPECT_EQ(Layout(ctl_), (L{{9, 0}, {23, 0}, {23, 1}}));
  // The logs hold just the one part, so the earlier call for the missing order 2 disposed of
  // nothing and recorded nothing.
  EXPECT_EQ(partfake::TheLog().disposed, std::vector<int32>{one});
  EXPECT_EQ(partfake::TheLog().undoDisposed, std::vector<int32>{one});
  int32 zero = ObjFindPart(h_, ctl_, 23, 0);
  // Without renumbering the gap stays: the part with order 1 keeps it although order 0 is now
  // free.
  EXPECT_EQ(ObjDeletePart(h_, ctl_, 23, 0, 0), zero);  // not renumbered
  EXPECT_EQ(Layout(ctl_), (L{{9, 0}, {23, 1}}));
}

TEST_F(PartEdit, MutateReplacesInPlaceKeepingTheCorner) {
  Part(9);
  int32 a = Part(23, 0), b = Part(23, 1, 0);
  kx::PartHdr(h_, a)->bounds = Rect{40, 50, 60, 70};
  kx::PartHdr(h_, b)->bounds = Rect{5, 6, 7, 8};
  ObjMutateParts(h_, ctl_, 23, kClassMultiCosmetic);
  // The old ids a and b belong to the replaced objects, so the new parts have to be looked up by
  // id and order.
  int32 na = ObjFindPart(h_, ctl_, 23, 0), nb = ObjFindPart(h_, ctl_, 23, 1);
  EXPECT_EQ(OHeapObjClass(h_, na), kClassMultiCosmetic);
  EXPECT_EQ(OHeapObjClass(h_, nb), kClassMultiCosmetic);
  EXPECT_EQ(Layout(ctl_), (L{{9, 0}, {23, 0}, {23, 1}}));
  // Rect fields run top, left, bottom, right, so the kept corner of a is (40, 50) and that of b is
  // (5, 6).
  EXPECT_EQ(kx::PartHdr(h_, na)->bounds.top, 40);
  EXPECT_EQ(kx::PartHdr(h_, na)->bounds.left, 50);
  EXPECT_EQ(kx::PartHdr(h_, nb)->bounds.left, 6);
  EXPECT_EQ(kx::PartHdr(h_, na)->owner, ctl_);
  EXPECT_EQ(partfake::TheLog().undoDisposed, (std::vector<int32>{b, a}));  // from the end
}

TEST_F(PartEdit, RenumberAfterAddsAndDeletes) {
  Part(9);
  Part(23, 5);
  Part(31, 0);
  Part(23, 2);
  Part(23, 2);
  Part(31, 7);
  EXPECT_EQ(ObjRenumberParts(h_, ctl_), 1);
  // Each id is numbered from 0 by rank, and list positions do not move. For id 23 the orders 5, 2,
  // 2 become 2, 0, 1: equal orders are settled by list position. For id 31 the orders 0, 7 become
  // 0, 1.
  EXPECT_EQ(Layout(ctl_), (L{{9, 0}, {23, 2}, {31, 0}, {23, 0}, {23, 1}, {31, 1}}));
  // The orders are already dense after the first call, so a second one changes nothing and returns
  // 0.
  EXPECT_EQ(ObjRenumberParts(h_, ctl_), 0);
  // No main part: asserted, except for type definitions and groupers.
  int32 g = VI::New(h_, "Boolean");
  int32 p = VI::New(h_, "Label");
  VI::AddPart(h_, g, p, 16, 3, 9);
  // The missing main part is reported, but the work is still done: the lone part with order 3 is
  // renumbered and the result is 1.
  EXPECT_EQ(ObjRenumberParts(h_, g), 1);
  EXPECT_EQ(paneltest::Asserts(), 1);
}

TEST_F(PartEdit, ArrayAndClusterFramesFitTheirContents) {
  int32 arr = VI::New(h_, "Array");
  int32 frame = VI::New(h_, "Cosmetic"), content = VI::New(h_, "Cosmetic"), elem = VI::New(h_, "Numeric");
  std::swap(ctl_, arr);
  VI::AddPart(h_, ctl_, frame, 9);
  VI::AddPart(h_, ctl_, content, 28, 0, 9);
  kx::PartHdr(h_, frame)->bounds = Rect{0, 0, 50, 50};
  kx::PartHdr(h_, content)->bounds = Rect{4, 3, 46, 47};
  kx::PartHdr(h_, elem)->bounds = Rect{24, 23, 34, 43};  // 10 high, 20 wide
  // The element hangs from a field of the array object and is not in its parts list, so AddPart is
  // not used for it.
  kx::OHeapWord(h_, ctl_ + kArrayDdo) = elem;
  int16 *nrc = reinterpret_cast<int16 *>(*h_ + ctl_ + kArrayNRC);
  // The first two values are the last row and column indexes, not counts, so 2 and 1 mean 3 rows
  // and 2 columns.
  nrc[0] = 2;  // three rows, two columns
  nrc[1] = 1;
  nrc[2] = 2;  // the element stands at row 2, column 1
  nrc[3] = 1;
  EXPECT_EQ(ArrayFitFrame(h_, ctl_), 1);
  // This reference points straight into the heap block, so it is taken after the array's objects
  // are made and not used once the cluster's are allocated.
  const Rect &f = kx::PartHdr(h_, frame)->bounds;
  // The grid starts at 24 - 2*10 = 4 and 23 - 1*20 = 3, and ends at 4 + 3*10 = 34 and 3 + 2*20 =
  // 43. The frame stood 4 pixels outside the content above and below and 3 at the sides, which
  // gives 0, 0, 38, 46.
  EXPECT_EQ((std::vector<int>{f.top, f.left, f.bottom, f.right}), (std::vector<int>{0, 0, 38, 46}));
  EXPECT_EQ(ArrayFitFrame(h_, ctl_), 0);
  kx::PartHdr(h_, ctl_)->flags |= kDDOFlagEltBorder;  // cells one pixel larger each way
  EXPECT_EQ(ArrayFitFrame(h_, ctl_), 1);
  // Cells of 12 x 22 from (-1, 0), grown by the frame's margins (4, 3).
  EXPECT_EQ((std::vector<int>{f.top, f.left, f.bottom, f.right}), (std::vector<int>{-5, -3, 39, 47}));

  // A cluster grows only in the directions its flags allow.
  int32 cl = VI::New(h_, "Cluster");
  ctl_ = cl;
  int32 cf = VI::New(h_, "Cosmetic"), cc = VI::New(h_, "Cosmetic");
  VI::AddPart(h_, cl, cf, 9);
  VI::AddPart(h_, cl, cc, 28, 0, 9);
  kx::PartHdr(h_, cf)->bounds = Rect{0, 0, 20, 20};
  kx::PartHdr(h_, cc)->bounds = Rect{2, 1, 18, 19};
  int32 list = NewOHeapObj(h_, 12, kClassList);
  int32 e1 = VI::New(h_, "Boolean"), e2 = VI::New(h_, "Boolean"), hidden = VI::New(h_, "Boolean");
  kx::PartHdr(h_, e1)->bounds = Rect{10, 10, 30, 30};
  kx::PartHdr(h_, e2)->bounds = Rect{40, 5, 50, 60};
  // This rectangle would swamp the others if hidden elements counted, so the expected bounds also
  // prove that they are skipped.
  kx::PartHdr(h_, hidden)->bounds = Rect{0, 0, 900, 900};
  kx::PartHdr(h_, hidden)->flags |= kObjFlagHidden;
  // Index 9 is past the end, so each element is appended. The insert takes the address of list and
  // may change it, so the cluster gets the value only after the loop.
  for (int32 e : {e1, e2, hidden}) ObjListInsert(h_, &list, e, 9);
  kx::OHeapWord(h_, cl + kClusterDdoList) = list;
  kx::PartHdr(h_, cl)->flags |= kDDOFlagGrowV;
  EXPECT_EQ(ClusterFitFrame(h_, cl, 3), 1);
  const Rect &g = kx::PartHdr(h_, cf)->bounds;
  // The visible elements span 10, 5, 50, 60. The gap of 3 makes that 7, 2, 53, 63, and the frame's
  // margins of 2 and 1 make it 5, 1, 55, 64. Only vertical growth is allowed here, so left and
  // right stay at 0 and 20.
  EXPECT_EQ((std::vector<int>{g.top, g.left, g.bottom, g.right}), (std::vector<int>{5, 0, 55, 20}));
  kx::PartHdr(h_, cf)->bounds = Rect{0, 0, 20, 20};  // the content area did not follow: start again
  kx::PartHdr(h_, cl)->flags |= kDDOFlagGrowH;
  EXPECT_EQ(ClusterFitFrame(h_, cl, 3), 1);
  EXPECT_EQ((std::vector<int>{g.top, g.left, g.bottom, g.right}), (std::vector<int>{5, 1, 55, 64}));
  EXPECT_EQ(paneltest::Asserts(), 0);
}

TEST_F(PartEdit, ContainedObjectsAndStacksFitTheirFrames) {
  // A frame 5 pixels around the contained object (kept after the parts list).
  int32 box = VI::New(h_, "Numeric");
  std::swap(ctl_, box);
  int32 frame = Part(9, 0, 0, "Cosmetic"), content = Part(28, 0, 9, "Cosmetic");
  int32 inner = VI::New(h_, "Boolean");
  kx::PartHdr(h_, inner)->bounds = Rect{20, 30, 40, 60};
  kx::PartHdr(h_, content)->bounds = Rect{20, 30, 40, 60};
  // The contained object is linked through this word of its owner and is not one of its parts.
  kx::OHeapWord(h_, ctl_ + 28) = inner;
  EXPECT_EQ(ObjFitFrameToPart(h_, ctl_), 0);  // the content area already matches
  kx::PartHdr(h_, inner)->bounds = Rect{10, 30, 40, 70};
  EXPECT_EQ(ObjFitFrameToPart(h_, ctl_), 1);
  const Rect &f = kx::PartHdr(h_, frame)->bounds;
  // The new inner bounds 10, 30, 40, 70 are widened by 5 on each side.
  EXPECT_EQ((std::vector<int>{f.top, f.left, f.bottom, f.right}), (std::vector<int>{5, 25, 45, 75}));

  // Stacked parts (8002) meet end to end from the end of the list; part 30
  // ends 2 pixels below the last one; the template's text goes to the others.
  ctl_ = VI::New(h_, "Numeric");
  int32 sized = Part(30, 0, 0, "Cosmetic");
  // The parts are added in reverse so that s0 is last in the list, where stacking begins.
  int32 s2 = Part(8002, 2, 0, "Numeric"), s1 = Part(8002, 1, 0, "Numeric"), s0 = Part(8002, 0, 0, "Numeric");
  kx::PartHdr(h_, s0)->bounds = Rect{0, 0, 10, 50};
  kx::PartHdr(h_, s1)->bounds = Rect{30, 0, 42, 50};
  kx::PartHdr(h_, s2)->bounds = Rect{5, 0, 15, 50};
  kx::PartHdr(h_, sized)->bounds = Rect{0, 0, 5, 50};
  int32 texts[3];
  int32 stacked[3] = {s0, s1, s2};
  for (int i = 0; i < 3; ++i) {
    texts[i] = VI::New(h_, "Label");
    // This swap and the one below are a pair: the second restores ctl_ to the stack's owner, which
    // the checks after the loop depend on.
    std::swap(ctl_, stacked[i]);
    VI::AddPart(h_, ctl_, texts[i], 10);
    std::swap(ctl_, stacked[i]);
    texts_.Give(h_, texts[i], i == 0 ? "template" : "old");
  }
  // s0 keeps 0 to 10, s1 is 12 high and moves to 10 to 22, and s2 is 10 high and moves to 22 to
  // 32. Part 30 then ends at 32 + 2 = 34.
  EXPECT_EQ(StackFitParts(h_, ctl_, s0), 1);
  EXPECT_EQ(kx::PartHdr(h_, s1)->bounds.top, 10);
  EXPECT_EQ(kx::PartHdr(h_, s2)->bounds.top, 22);
  EXPECT_EQ(kx::PartHdr(h_, sized)->bounds.bottom, 34);
  EXPECT_EQ(partfake::Texts::Of(h_, texts[2]), "template");
  // Everything is already in place and there is no template to copy from, so nothing changes.
  EXPECT_EQ(StackFitParts(h_, ctl_, 0), 0);
}

TEST_F(PartEdit, NodeLabelsOrPrimitiveCodes) {
  OHeap bd = vi_.bd;
  int32 fn = VI::New(bd, "Function");
  ObjEditHooks().primID = [](OHeap, int32) { return int32{0x41646420}; };  // 'Add '
  // A Pascal string has its length in the first byte and its text after that, so the length has to
  // be passed on explicitly.
  auto text = [](ConstPStr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); };
  EXPECT_EQ(text(ObjLabelOrName(bd, fn)), "Add");
  int32 label = VI::New(bd, "Label");
  texts_.Give(bd, label, "  Sum \n");
  // Once the node has a label, its trimmed text is used in place of the primitive code.
  kx::OHeapWord(bd, fn + 12) = label;
  EXPECT_EQ(text(ObjLabelOrName(bd, fn)), "Sum");
}

TEST_F(PartEdit, TrimSpace) {
  // Form feed and backspace count as space at both ends, while a space inside the text stays. A
  // string of nothing but spaces ends up with length 0.
  struct Row {
    std::string in, out;
  } rows[] = {{"  abc \t", "abc"}, {"   ", ""}, {"", ""}, {"\r\n\f\bx y\b", "x y"}, {"a", "a"}};
  for (const Row &r : rows) {
    auto s = paneltest::P(r.in.c_str());
    PStrTrimSpace(s.data());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.data() + 1), s[0]), r.out) << r.in;
  }
}

TEST_F(PartEdit, LabelRenameRenamesTheTypeAndMakesTheLabel) {
  int32 dco = 0;
  // Renaming reaches the type through the control's typeDesc, so this test needs a control made
  // with a type, not a bare object.
  int32 num = vi_.Control("Numeric", vi_.Type("i32"), &dco);
  ctl_ = num;
  Part(10);
  // The control has no label yet, so this call has to make one as well as rename the type.
  EXPECT_EQ(ObjSetLabelText(h_, num, paneltest::P("Speed").data(), 0), 0);
  int32 label = ObjFindPart(h_, num, kPartLabel, 0);
  ASSERT_NE(label, 0);
  EXPECT_EQ(ObjListEntry(h_, kx::ObjPartsList(h_, num), 0), label);  // at the front
  EXPECT_EQ(kx::PartHdr(h_, label)->masterPart, 10);
  ConstPStr name = TDName(TMGetTypeDesc(h_, kx::ObjRec<DataDisplayObjectRec>(h_, num)->typeDesc));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(name + 1), name[0]), "Speed");
  // The label takes the text once it has a text record.
  texts_.Give(h_, label, "old");
  EXPECT_EQ(ObjSetLabelText(h_, num, paneltest::P("  Rate ").data(), 0), 0);
  // The text is stored as given, spaces included; trimming happens only when it is read through
  // ObjGetLabelText.
  EXPECT_EQ(partfake::Texts::Of(h_, label), "  Rate ");
  auto got = ObjGetLabelText(h_, dco);  // through the controller, trimmed
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(got + 1), got[0]), "Rate");
  // An empty text hides the label unless forced.
  EXPECT_EQ(ObjSetLabelText(h_, num, nullptr, 0), 0);
  EXPECT_TRUE(kx::PartHdr(h_, label)->flags & kObjFlagHidden);
  // A hidden label still counts: the existing part comes back and no second one is made.
  EXPECT_EQ(ObjCreateLabel(h_, num), label);
  EXPECT_EQ(paneltest::Asserts(), 0);
  // A label text for an object that is not a control is asserted.
  ObjGetLabelText(h_, label);
  EXPECT_EQ(paneltest::Asserts(), 1);
}

TEST_F(PartEdit, AutoDisposeLabels) {
  // This label has an owner, so it is hidden and kept. Both calls share one log, and the check at
  // the end, which finds only top, also proves that this label was not disposed of.
  int32 label = Part(16, 0, 9);
  texts_.Give(h_, label, "");
  kx::PartHdr(h_, label)->flags |= kTextFlagAutoDispose | kTextFlagChanged;
  int32 r = FixAutoDisposeLabels(h_, label, nullptr, 1);
  EXPECT_EQ(r, 64 | 0x80);
  EXPECT_TRUE(kx::PartHdr(h_, label)->flags & kObjFlagHidden);
  EXPECT_FALSE(kx::PartHdr(h_, label)->flags & kTextFlagChanged);
  // A top-level label is disposed.
  int32 top = VI::New(h_, "Label");
  texts_.Give(h_, top, "");
  kx::PartHdr(h_, top)->flags |= kTextFlagAutoDispose;
  EXPECT_EQ(FixAutoDisposeLabels(h_, top, nullptr, 0), 0x80);
  EXPECT_EQ(partfake::TheLog().disposed, std::vector<int32>{top});
}

// Rings: a names part (12), an entries part (14), a content area (28) and
// an item table kept by a stand-in for the ring's data.
class RingItems : public PartEdit {
 protected:
  // The copy test calls this again to build a second ring in the same heap. That overwrites
  // namesList_, items_ and table_, so the caller must save the first ring's handles and free them
  // itself.
  void SetUp() override {
    PartEdit::SetUp();
    ring_ = VI::New(h_, "Ring");
    ctl_ = ring_;
    Part(9, 0, 0, "Cosmetic");
    int32 content = Part(28, 0, 9, "Cosmetic");
    kx::PartHdr(h_, content)->bounds = Rect{10, 20, 30, 60};
    names_ = Part(12, 0, 9, "MultiLabel");
    // Four cleared bytes are a count of 0, which makes an empty name list.
    namesList_ = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
    // The heap keeps the handle in a 32-bit word, so this cast needs 32-bit pointers.
    kx::OHeapWord(h_, names_ + kMLabelBuf) = reinterpret_cast<int32>(namesList_);
    Part(14, 0, 9, "BigMultiCosmetic");
    // The first word is the item count and one word per item follows, so four cleared bytes make
    // an empty table.
    items_ = AZNewHClr(4);
    table_ = items_;
    ObjEditHooks().ringItemData = [](OHeap, int32) { return table_; };
    ObjEditHooks().ringAddOrRemoveItem = [](OHeap, int32, int32 index, Bool32 insert) -> int32 {
      int32 n = *reinterpret_cast<int32 *>(*table_);
      if (insert && n >= refuseAt_) return -1;
      if (insert) {
        // This leaves room for the count and n + 1 items. The block may move, so the data pointer
        // is read again afterwards.
        AZSetHandleSize(table_, 4 * (n + 2));
        int32 *t = reinterpret_cast<int32 *>(*table_);
        // Going from the end down keeps values from being overwritten before they are moved. With
        // n = 2 and index 0, word 2 goes to 3, then word 1 to 2, and word 1 is cleared.
        for (int32 i = n; i > index; --i) t[1 + i] = t[i];
        t[1 + index] = 0;
        t[0] = n + 1;
      } else {
        int32 *t = reinterpret_cast<int32 *>(*table_);
        // Removal closes the gap and lowers the count but leaves the block at its old size.
        for (int32 i = index; i < n - 1; ++i) t[1 + i] = t[2 + i];
        t[0] = n - 1;
      }
      return index;
    };
  }
  void TearDown() override {
    AZDisposeHandle(reinterpret_cast<UHandle>(namesList_));
    AZDisposeHandle(items_);
    PartEdit::TearDown();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (int32 i = 0; i < (*namesList_)->cnt; ++i) {
      uInt8 b[256];
      ObjGetRingItemName(h_, ring_, i, b);
      out.emplace_back(reinterpret_cast<char *>(b + 1), b[0]);
    }
    return out;
  }
  std::vector<int32> Items() {
    const int32 *t = reinterpret_cast<const int32 *>(*items_);
    return std::vector<int32>(t + 1, t + 1 + t[0]);
  }
  // The part is looked up on each call, so a test need not hold its id across inserts that change
  // the part's size.
  int32 Entries() { return ObjFindPart(h_, ring_, kPartRingEntries, 0); }
  std::vector<int32> EntryImages() {
    std::vector<int32> out;
    int32 e = Entries();
    // A damaged table gives a count of -1, so the loop does not run.
    for (int32 i = 0; i < RingEntryCount(h_, e); ++i)
      out.push_back(reinterpret_cast<RingEntry *>(*h_ + e + kBigMultiEntries)[i].image);
    return out;
  }
  // The hook lambdas capture nothing and can reach only static state. It outlives a test, so one
  // that lowers refuseAt_ has to set it back.
  static inline UHandle table_ = nullptr;
  static inline int32 refuseAt_ = 1000;
  int32 ring_ = 0, names_ = 0;
  CPStrHandle namesList_ = nullptr;
  UHandle items_ = nullptr;
};

TEST_F(RingItems, InsertSetDeleteClearAndCopy) {
  RingEntry e{{1, 2, 3, 4}, 5, 6, 77};
  EXPECT_EQ(ObjInsertRingItem(h_, ring_, paneltest::P("one").data(), &e, 0, 0), 0);
  e.image = 88;
  // An index past the end is brought back to the end, and a negative one, as in the next call, to
  // 0.
  EXPECT_EQ(ObjInsertRingItem(h_, ring_, paneltest::P("two").data(), &e, 5, 1), 0);  // appended
  EXPECT_EQ(ObjInsertRingItem(h_, ring_, nullptr, nullptr, -3, 0), 0);               // at 0, empty
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "one", "two"}));
  EXPECT_EQ(EntryImages(), (std::vector<int32>{0, 77, 88}));
  EXPECT_EQ(Items(), (std::vector<int32>{0, 0, 1}));
  // The new entry is an empty rectangle at the content area's centre.
  const RingEntry &fresh = reinterpret_cast<RingEntry *>(*h_ + Entries() + kBigMultiEntries)[0];
  EXPECT_EQ((std::vector<int>{fresh.bounds.top, fresh.bounds.left, fresh.bounds.bottom, fresh.bounds.right}),
            (std::vector<int>{20, 40, 20, 40}));

  // Setting item 1 without an entry builds one from the part's own fields.
  ObjSetRingItem(h_, ring_, paneltest::P("uno").data(), nullptr, 1, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "uno", "two"}));
  EXPECT_EQ(EntryImages(), (std::vector<int32>{0, 0, 88}));
  EXPECT_EQ(Items(), (std::vector<int32>{0, 1, 1}));

  // The names, the entries and the item table must stay in step, so a deletion has to remove the
  // same position from each.
  ObjDeleteRingItem(h_, ring_, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"uno", "two"}));
  EXPECT_EQ(EntryImages(), (std::vector<int32>{0, 88}));
  EXPECT_EQ(Items(), (std::vector<int32>{1, 1}));

  // Copying into a second ring of the same kind.
  int32 src = ring_;
  // These handles belong to the first ring. TearDown frees only what the members hold after the
  // second SetUp, so the test frees these two at its end.
  CPStrHandle srcNames = namesList_;
  UHandle srcItems = items_;
  int32 srcEntries = Entries();
  SetUp();
  // The item hook returns table_ whichever ring is asked about, so item values are not compared
  // after the copy, only names and images.
  EXPECT_EQ(ObjCopyRingItems(h_, ring_, h_, src), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"uno", "two"}));
  EXPECT_EQ(EntryImages(), (std::vector<int32>{0, 88}));
  EXPECT_EQ(ObjClearRingItems(h_, ring_), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{});
  EXPECT_EQ(RingEntryCount(h_, Entries()), 0);
  EXPECT_EQ(Items(), std::vector<int32>{});
  AZDisposeHandle(reinterpret_cast<UHandle>(srcNames));
  AZDisposeHandle(srcItems);
  (void)srcEntries;
  EXPECT_EQ(paneltest::Asserts(), 0);
}

TEST_F(RingItems, RefusalsAndDamagedEntryTables) {
  refuseAt_ = 1;
  EXPECT_EQ(ObjInsertRingItem(h_, ring_, paneltest::P("a").data(), nullptr, 0, 0), 0);
  // The table already holds one item, so the hook answers -1 and the insert reports 2.
  EXPECT_EQ(ObjInsertRingItem(h_, ring_, paneltest::P("b").data(), nullptr, 0, 0), 2);
  refuseAt_ = 1000;
  // An entry count that runs past the part's body is refused, not walked.
  int32 e = Entries();
  *reinterpret_cast<int16 *>(*h_ + e + kBigMultiCount) = 3000;
  EXPECT_EQ(RingEntryCount(h_, e), -1);
  kx::ClearRaisedFailures();
  EXPECT_NE(ObjInsertRingItem(h_, ring_, paneltest::P("c").data(), nullptr, 0, 0), 0);
  EXPECT_NE(ObjClearRingItems(h_, ring_), 0);
  *reinterpret_cast<int16 *>(*h_ + e + kBigMultiCount) = -1;
  // A negative count is refused in the same way as one that is too large.
  EXPECT_EQ(RingEntryCount(h_, e), -1);
  EXPECT_GE(paneltest::Asserts(), 2);
}

TEST_F(RingItems, ListAndPictureMenus) {
  for (const char *n : {"red", "gr\neen", "blue"}) ObjInsertRingItem(h_, ring_, paneltest::P(n).data(), nullptr, 9, 0);
  // The last argument sets the item's word to 1, which the list menu shows as disabled.
  ObjSetRingItem(h_, ring_, paneltest::P("blue").data(), nullptr, 2, 1);  // flagged: disabled
  // It is static so that the lambda, which captures nothing, can store the menu for the checks
  // below.
  static RingListMenu seen;
  RingMenuHooks().listMenuPopup = [](const RingListMenu &m) {
    seen = m;
    return 2;
  };
  kx::PartHdr(h_, ObjFindPart(h_, ring_, kPartFrame, 0))->bounds = Rect{0, 0, 20, 80};
  EXPECT_EQ(RingPopupMenu(h_, ring_, names_, 1, 0), 2);
  EXPECT_EQ(seen.menuId, 109);
  // Each name gets two leading characters in the list menu, and a line break inside a name becomes
  // a space.
  EXPECT_EQ(seen.items, (std::vector<std::string>{"__red", "__gr een", "__blue"}));
  EXPECT_EQ(seen.disabled, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(seen.checked, 1);
  EXPECT_EQ(seen.width, 80);  // the main part: the frame
  EXPECT_FALSE(seen.aboveWhenShort);
  EXPECT_EQ(RingPopupMenu(h_, ring_, names_, 1, 1), 2);
  EXPECT_EQ(seen.checked, -1);  // a picture ring checks nothing
  EXPECT_TRUE(seen.aboveWhenShort);
  EXPECT_EQ(seen.minItemsBelow, 5);
  // No menu is opened without a names part, and the result equals the item passed in.
  EXPECT_EQ(RingPopupMenu(h_, ring_, 0, 1, 0), 1);  // no names

  // The palette menu: columns from the count, the size from the images,
  // disabled items by the palette mode, a refusal when it cannot show all.
  int32 entries = Entries();
  RingEntry *e = reinterpret_cast<RingEntry *>(*h_ + entries + kBigMultiEntries);
  e[0].bounds = Rect{0, 0, 16, 40};
  e[1].image = 7;
  kx::PartHdr(h_, entries)->flags |= 0x10000000;
  RingPictMenu m;
  ASSERT_TRUE(PictRingMenuItems(h_, entries, names_, 0, 0, 111, 1, &m));
  EXPECT_EQ(m.columns, 3);
  // The size is the longer side of the largest image, here 40 from the 16 by 40 entry; the other
  // two entries are empty rectangles.
  EXPECT_EQ(m.itemSize, 40);
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_EQ(m.items[1].name, "gr een");
  EXPECT_EQ(m.items[1].image, 7);
  SetPaletteViewMode(kPaletteViewIcons);
  ASSERT_TRUE(PictRingMenuItems(h_, entries, names_, 0, 0, 111, 1, &m));
  EXPECT_EQ(m.items[2].disabled, false);  // mode 1 disables 3 to 9
  SetPaletteViewMode(kPaletteViewText);
  ASSERT_TRUE(PictRingMenuItems(h_, entries, names_, 0, 0, 111, 1, &m));
  EXPECT_TRUE(m.items[0].disabled && m.items[2].disabled);
  // Index 99 appends, so the first three items, and the disabled one at index 2, keep their places
  // as the count reaches ten.
  for (int n = 0; n < 7; ++n) ObjInsertRingItem(h_, ring_, nullptr, nullptr, 99, 0);
  SetPaletteViewMode(kPaletteViewPerPalette);
  ASSERT_TRUE(PictRingMenuItems(h_, Entries(), names_, 0, 0, 111, 1, &m));
  EXPECT_EQ(m.columns, 4);  // ten items: 4 x 4 is the first square that holds them
  // The counter runs on across calls, so only the difference is checked. It covers both calls
  // below, and only the refused one beeps.
  const int beeps = kxplat::BeepCount();
  RingMenuHooks().maxPictMenuItems = [](int32 columns, int32) { return columns * 2; };
  EXPECT_TRUE(PictRingMenuItems(h_, Entries(), names_, 0, 4, 111, 1, &m));  // 4 columns hold 8: one more
  EXPECT_EQ(m.columns, 5);
  // Ten columns would be needed to hold ten items at this rate. The search gives up before that,
  // so the menu is refused.
  RingMenuHooks().maxPictMenuItems = [](int32 columns, int32) { return columns; };
  EXPECT_FALSE(PictRingMenuItems(h_, Entries(), names_, 0, 4, 111, 1, &m));
  EXPECT_EQ(kxplat::BeepCount() - beeps, 1);
  // The hooks are global, so they are put back to their defaults before the next part of the test
  // sets its own.
  RingMenuHooks() = RingMenuNeighbours{};
  // The pop-up disables flagged items.
  static RingPictMenu shown;
  RingMenuHooks().palMenuPopupAt = [](const RingPictMenu &pm, Point) {
    shown = pm;
    return 4;
  };
  *reinterpret_cast<int16 *>(*h_ + ring_ + 56) = 7;  // the ring's stored column count
  EXPECT_EQ(PictRingPopup(h_, ring_, Point{5, 5}, 0), 4);
  EXPECT_EQ(shown.menuId, 111);
  // The ring's stored count of 7 wins over the 4 that would be worked out from ten items.
  EXPECT_EQ(shown.columns, 7);
  EXPECT_TRUE(shown.items[2].disabled);
  EXPECT_FALSE(shown.items[1].disabled);
  RingMenuHooks() = RingMenuNeighbours{};
  EXPECT_EQ(paneltest::Asserts(), 0);
}

}  // namespace
