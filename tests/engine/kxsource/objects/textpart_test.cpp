// Mouse-downs and keys in text parts, with a recording stand-in for the
// text platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failurelog.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtextpart.h"
#include "panelbuild.h"
#include "partfakes.h"
#include "wevent.h"

using paneltest::VI;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

struct TextLog {
  std::vector<int32> keys;
  std::vector<std::string> calls;
  int beeps = 0;
  bool editMode = true, active = true;
};
TextLog gT;

class TextPart : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    partfake::Install();
    gT = TextLog{};
    TextPartNeighbours &t = TextPartHooks();
    t = TextPartNeighbours{};
    t.key = [](TRec, int32 key, int32, int32) { gT.keys.push_back(key); };
    t.cut = [](TRec) { gT.calls.push_back("cut"); };
    t.copy = [](TRec) { gT.calls.push_back("copy"); };
    t.paste = [](TRec, int32) { gT.calls.push_back("paste"); };
    t.beep = [] { ++gT.beeps; };
    t.editMode = [](OHeap) -> Bool32 { return gT.editMode; };
    t.windowActive = [](OHeap) -> Bool32 { return gT.active; };
    t.draw = [](TRec, Bool32 greyed, uInt32 colour) {
      gT.calls.push_back(std::string("draw") + (greyed ? " grey " : " ") + std::to_string(colour));
    };
    h_ = vi_.fp;
    ctl_ = VI::New(h_, "Numeric");
    label_ = VI::New(h_, "Label");
    VI::AddPart(h_, ctl_, label_, 16, 0, 10);
    texts_.Give(h_, label_, "Speed");
  }
  void TearDown() override {
    partfake::Remove();
    TextPartHooks() = TextPartNeighbours{};
  }
  WEvent Key(int32 key, int32 ch = 0) {
    WEvent e{};
    e.kind = kEvKindKey;
    e.data[kEvWordKey] = key;
    e.data[kEvWordChar] = ch;
    return e;
  }
  int32 Doit(WEvent e, int32 part = 0) {
    int32 r = 1;
    TextPartDoit(h_, part ? part : label_, &e, &r);
    return r;
  }
  int32 &Flags(int32 part) { return kx::PartHdr(h_, part)->flags; }
  TRec Rec(int32 part) { return kx::TextPartRecord(h_, part); }
  VI vi_;
  OHeap h_ = nullptr;
  int32 ctl_ = 0, label_ = 0;
  partfake::Texts texts_;
};

TEST_F(TextPart, MouseDownTakesTheFocusAndSelects) {
  WEvent e{};
  e.kind = kEvKindMouseDown;
  e.data[kEvWordTextStart] = 1;
  e.data[kEvWordTextEnd] = 3;
  EXPECT_EQ(Doit(e), 1);
  EXPECT_EQ((*Rec(label_))->selStart, 1);
  EXPECT_EQ((*Rec(label_))->selEnd, 3);
  EXPECT_TRUE((*Rec(label_))->state & kTextStateActive);
  EXPECT_EQ(kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootFocusWord), label_);
  ObjEditHooks().heapSetKbdFocus = [](OHeap, int32, int32, UHandle) { return 1; };
  EXPECT_EQ(Doit(e), 0);  // refused: not consumed
}

TEST_F(TextPart, KeysByEngineKeyCode) {
  struct Row {
    int32 key;
    bool editMode;
    int32 partId;
    std::vector<int32> toRecord;
    std::vector<std::string> calls;
    bool changed;
    int beeps;
  } rows[] = {
      {65, true, 16, {65}, {}, true, 0},   // a character: recorded and changed
      {65, false, 10, {}, {}, false, 1},   // not editable: a beep
      {65, false, 16, {65}, {}, true, 0},  // labels may be edited while running
      {5, false, 10, {5}, {}, false, 0},   // moving keys change nothing
      {12, true, 16, {12}, {}, false, 0},
      {30, true, 16, {}, {"cut"}, true, 0},
      {32, true, 16, {}, {"paste"}, true, 0},
      {31, false, 10, {}, {"copy"}, false, 0},
      {30, false, 10, {}, {}, false, 1},   // cut of a part that may not be edited
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.key);
    gT.keys.clear();
    gT.calls.clear();
    gT.beeps = 0;
    gT.editMode = r.editMode;
    kx::PartHdr(h_, label_)->partID = static_cast<int16>(r.partId);
    Flags(label_) &= ~kTextFlagChanged;
    partfake::TheLog().backedUp.clear();
    EXPECT_EQ(Doit(Key(r.key)), 1);
    EXPECT_EQ(gT.keys, r.toRecord);
    EXPECT_EQ(gT.calls, r.calls);
    EXPECT_EQ((Flags(label_) & kTextFlagChanged) != 0, r.changed);
    EXPECT_EQ(partfake::TheLog().backedUp.size(), r.changed ? 1u : 0u);
    EXPECT_EQ(gT.beeps, r.beeps);
  }
}

TEST_F(TextPart, EndingTheEdit) {
  Flags(label_) |= kTextFlagChanged;
  (*Rec(label_))->state |= kTextStateActive;
  int32 r = Doit(Key(2));
  EXPECT_EQ(r, 0x80 | 64);  // ended, text changed, bit 0 cleared by the fix-up
  EXPECT_EQ(partfake::TheLog().docMods, std::vector<uInt32>{0x80000004u});
  EXPECT_TRUE((*Rec(label_))->state & kTextStateActive);  // an active window keeps the record active
  // Return with a line feed ends the edit of a part flagged 0x200000; the
  // caption (82) is a VI change of its own kind; an unchanged text only
  // invalidates; key 34 leaves the key unconsumed.
  int32 caption = VI::New(h_, "Label");
  VI::AddPart(h_, ctl_, caption, 82, 0, 10);
  texts_.Give(h_, caption, "c");
  Flags(caption) |= int32{kTextFlagEnterIsReturn} | int32{kTextFlagChanged};
  gT.active = false;
  Doit(Key(27, 10), caption);
  EXPECT_EQ(partfake::TheLog().docMods.back(), 0x80000100u);
  EXPECT_FALSE((*Rec(caption))->state & kTextStateActive);
  partfake::TheLog().inval.clear();
  EXPECT_EQ(Doit(Key(34), caption) & 1, 0);
  EXPECT_EQ(partfake::TheLog().inval, std::vector<int32>{caption});
}

TEST_F(TextPart, RestoreTakesTheStash) {
  TRec stash = texts_.Make("before");
  kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootStashWord) = reinterpret_cast<int32>(stash);
  kx::OHeapWord(h_, label_ + kCosmFgColor) = 0x1000000;  // transparent
  Flags(label_) |= 0x40;                                   // disabled
  Doit(Key(33));
  EXPECT_EQ(Rec(label_), stash);
  EXPECT_EQ(kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootStashWord), 0);
  EXPECT_EQ(gT.calls, std::vector<std::string>{"draw grey 11776947"});  // 0xB3B3B3
}

TEST_F(TextPart, KeysThroughTheControl) {
  kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootFocusWord) = ctl_;
  WEvent tab = Key(42);
  tab.data[kEvWordTextStart] = 0;
  tab.data[kEvWordTextEnd] = 5;
  EXPECT_EQ(TextPartKey(h_, ctl_, 0, 16, &tab, 0), 1);  // neither 0x1 nor 0x800: not handled
  EXPECT_NE(kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootFocusTextWord), reinterpret_cast<int32>(Rec(label_)));
  EXPECT_EQ(TextPartKey(h_, ctl_, 0, 16, &tab, 1), 1);
  EXPECT_EQ(kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootFocusTextWord), reinterpret_cast<int32>(Rec(label_)));
  EXPECT_EQ((*Rec(label_))->selEnd, 5);
  // Other keys go to the part; a changed part flagged 0x400000 reports it.
  Flags(label_) |= kTextFlagReportChange;
  WEvent a = Key(65);
  EXPECT_EQ(TextPartKey(h_, ctl_, 0, 16, &a, 0), 1 | 64);
  EXPECT_FALSE(Flags(label_) & kTextFlagChanged);
  // Ending the edit deactivates and reports a pending change.
  Flags(label_) |= kTextFlagChanged;
  EXPECT_EQ(TextPartKey(h_, ctl_, label_, 0, &a, 0x800), 0x800 | 64);
  EXPECT_FALSE((*Rec(label_))->state & kTextStateActive);
  // A hidden part leaves the flags as they are.
  Flags(label_) |= kObjFlagHidden;
  EXPECT_EQ(TextPartKey(h_, ctl_, 0, 16, &a, 7), 7);
  EXPECT_EQ(paneltest::Asserts(), 0);
  // A key for a control without the focus is asserted.
  Flags(label_) &= ~kObjFlagHidden;
  kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootFocusWord) = 0;
  TextPartKey(h_, ctl_, 0, 16, &a, 0);
  EXPECT_EQ(paneltest::Asserts(), 1);
}

TEST_F(TextPart, ResetModeAndPaste) {
  (*Rec(label_))->mode = 0x8072;
  Flags(label_) |= kTextFlagDigitalBound;
  TextPartResetMode(h_, label_);  // needs both flags
  EXPECT_EQ((*Rec(label_))->mode, 0x8072u);
  Flags(label_) |= kTextFlagModeReset | kTextFlagCentred;
  TextPartResetMode(h_, label_);
  EXPECT_EQ((*Rec(label_))->mode, 0x8071u);
  EXPECT_FALSE(Flags(label_) & (kTextFlagDigitalBound | kTextFlagModeReset));
  TRec from = texts_.Make(" km/h");
  (*Rec(label_))->selStart = (*Rec(label_))->selEnd = 5;
  TextPartPaste(from, Rec(label_), 0, 0);
  EXPECT_EQ(partfake::Texts::Of(h_, label_), "Speed km/h");
  EXPECT_EQ((*Rec(label_))->selStart, 10);
  TextPartPaste(from, Rec(label_), 0, 1);
  EXPECT_EQ(partfake::Texts::Of(h_, label_), " km/h");
  EXPECT_TRUE(IsRunEditablePartId(82));
  EXPECT_FALSE(IsRunEditablePartId(10));
}

}  // namespace
