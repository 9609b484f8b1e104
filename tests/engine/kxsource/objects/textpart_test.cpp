// Mouse-downs and keys in text parts, on text records of the text manager
// over the fake font back end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bigendian.h"
#include "clock.h"
#include "failurelog.h"
#include "font.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtextpart.h"
#include "kxobjlist.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "panelbuild.h"
#include "partfakes.h"
#include "wevent.h"
#include "winserver.h"

using paneltest::VI;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

// What the text manager stands on: threads and occurrences for the caret's
// blink, files and resources for the fonts.
class TextManagers : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
  }
};
const auto *const kTextEnv = testing::AddGlobalTestEnvironment(new TextManagers);

struct TextLog {
  std::vector<std::string> calls;
  bool editMode = true, active = true;
};
TextLog gT;

// Text records of the text manager, disposed with the test.
struct Texts {
  std::vector<TRec> made;
  TRec Make(const std::string &s) {
    const Rect r{0, 0, 16, 100};
    TRec te = TNew(&r, 0, reinterpret_cast<const uInt8 *>(s.data()), static_cast<int32>(s.size()), gAppFont, 0,
                   0xFFFFFF);
    made.push_back(te);
    return te;
  }
  void Give(OHeap h, int32 label, const std::string &s) {
    kx::OHeapWord(h, label + kLabelText) = reinterpret_cast<int32>(Make(s));
  }
  static std::string Text(TRec te) {
    LStrHandle t = (*te)->text;
    return std::string(reinterpret_cast<const char *>((*t)->str), (*t)->cnt);
  }
  ~Texts() {
    for (TRec te : made) {
      TDeactivate(te, 0);
      TDispose(te);
    }
  }
};

class TextPart : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    kxplat::SetFakeClock(kxplat::MonotonicUs(), kxplat::WallClockUs());
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    ASSERT_EQ(TXInitText(), mgNoErr);
    texts_ = std::make_unique<Texts>();
    partfake::Install();
    gT = TextLog{};
    TextPartNeighbours &t = TextPartHooks();
    t = TextPartNeighbours{};
    t.cut = [](TRec) { gT.calls.push_back("cut"); };
    t.copy = [](TRec) { gT.calls.push_back("copy"); };
    t.paste = [](TRec, int32) { gT.calls.push_back("paste"); };
    t.editMode = [](OHeap) -> Bool32 { return gT.editMode; };
    t.windowActive = [](OHeap) -> Bool32 { return gT.active; };
    h_ = vi_.fp;
    ctl_ = VI::New(h_, "Numeric");
    label_ = VI::New(h_, "Label");
    VI::AddPart(h_, ctl_, label_, 16, 0, 10);
    texts_->Give(h_, label_, "Speed");
  }
  void TearDown() override {
    partfake::Remove();
    TextPartHooks() = TextPartNeighbours{};
    texts_.reset();
    TXFinishText();
    kxplat::SetFontBackend(nullptr);
    kxplat::ClearFakeClock();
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
  std::unique_ptr<Texts> texts_;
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

// Keys by engine key code. A key that reaches the record leaves it as the
// same key leaves a twin record given it directly.
TEST_F(TextPart, KeysByEngineKeyCode) {
  struct Row {
    int32 key, ch;
    bool editMode;
    int32 partId;
    bool toRecord;
    std::vector<std::string> calls;
    bool changed;
    int beeps;
  } rows[] = {
      {27, 'a', true, 16, true, {}, true, 0},    // a character (key 27): to the record, changed
      {27, 'a', false, 16, false, {}, false, 1}, // labels are not typed into while running: a beep
      {27, 'a', false, 10, true, {}, true, 0},   // a digital display is
      {7, 0, false, 10, true, {}, false, 0},     // moving keys change nothing
      {10, 0, true, 16, true, {}, false, 0},
      {30, 0, true, 16, false, {"cut"}, true, 0},
      {32, 0, true, 16, false, {"paste"}, true, 0},
      {31, 0, false, 10, false, {"copy"}, false, 0},
      {30, 0, false, 22, false, {}, false, 1},  // cut of a part that may not be edited
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.key);
    texts_->Give(h_, label_, "Speed");
    TRec twin = texts_->Make("Speed");
    for (TRec te : {Rec(label_), twin}) TSelectText(te, 2, 2);
    gT.calls.clear();
    const int beeps = kxplat::BeepCount();
    gT.editMode = r.editMode;
    kx::PartHdr(h_, label_)->partID = static_cast<int16>(r.partId);
    Flags(label_) &= ~kTextFlagChanged;
    partfake::TheLog().backedUp.clear();
    EXPECT_EQ(Doit(Key(r.key, r.ch)), 1);
    if (r.toRecord) TKey(twin, r.key, r.ch, 0, 0);
    int32 start = 0, end = 0, twinStart = 0, twinEnd = 0;
    TGetSelection(Rec(label_), &start, &end);
    TGetSelection(twin, &twinStart, &twinEnd);
    EXPECT_EQ(Texts::Text(Rec(label_)), Texts::Text(twin));
    EXPECT_EQ(start, twinStart);
    EXPECT_EQ(end, twinEnd);
    if (r.toRecord) {
      EXPECT_TRUE(Texts::Text(twin) != "Speed" || twinStart != 2) << "the key does something";
    }
    EXPECT_EQ(gT.calls, r.calls);
    EXPECT_EQ((Flags(label_) & kTextFlagChanged) != 0, r.changed);
    EXPECT_EQ(partfake::TheLog().backedUp.size(), r.changed ? 1u : 0u);
    EXPECT_EQ(kxplat::BeepCount() - beeps, r.beeps);
  }
}

TEST_F(TextPart, EndingTheEdit) {
  Flags(label_) |= kTextFlagChanged;
  TActivate(Rec(label_), 0);
  int32 r = Doit(Key(2));
  EXPECT_EQ(r, 0x80 | 64);  // ended, text changed, bit 0 cleared by the fix-up
  EXPECT_EQ(partfake::TheLog().docMods, std::vector<uInt32>{0x80000004u});
  EXPECT_TRUE((*Rec(label_))->state & kTextStateActive);  // an active window keeps the record active
  // Return with a line feed ends the edit of a part flagged 0x200000; the
  // caption (82) is a VI change of its own kind; an unchanged text only
  // invalidates; key 34 leaves the key unconsumed.
  int32 caption = VI::New(h_, "Label");
  VI::AddPart(h_, ctl_, caption, 82, 0, 10);
  texts_->Give(h_, caption, "c");
  Flags(caption) |= int32{kTextFlagEnterIsReturn} | int32{kTextFlagChanged};
  gT.active = false;
  Doit(Key(27, 10), caption);
  EXPECT_EQ(partfake::TheLog().docMods.back(), 0x80000100u);
  EXPECT_FALSE((*Rec(caption))->state & kTextStateActive);
  partfake::TheLog().inval.clear();
  EXPECT_EQ(Doit(Key(34), caption) & 1, 0);
  EXPECT_EQ(partfake::TheLog().inval, std::vector<int32>{caption});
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
  TRec from = texts_->Make(" km/h");
  (*Rec(label_))->selStart = (*Rec(label_))->selEnd = 5;
  TextPartPaste(from, Rec(label_), 0, 0);
  EXPECT_EQ(partfake::Texts::Of(h_, label_), "Speed km/h");
  EXPECT_EQ((*Rec(label_))->selStart, 10);
  TextPartPaste(from, Rec(label_), 0, 1);
  EXPECT_EQ(partfake::Texts::Of(h_, label_), " km/h");
  for (int32 id : {1, 12, 16, 22, 82}) EXPECT_FALSE(PartEditableInRunMode(id)) << id;
  for (int32 id : {10, 11, 8001}) EXPECT_TRUE(PartEditableInRunMode(id)) << id;
}

struct DoitCall {
  int32 obj, action;
  const ObjPathStep *step;
};
std::vector<DoitCall> gDoits;
int32 gSkip = 0;  // the object whose Doit answers 0x800
bool gClearStash = false;

int32 FakeDoit(OHeap h, int32 obj, ObjArg action, ObjArg step, ObjArg) {
  gDoits.push_back({obj, action.Int(), step.Ptr<const ObjPathStep>()});
  if (gClearStash) kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootStashWord) = 0;
  return obj == gSkip ? 0x800 : 0x1;
}

class TextEnds : public TextPart {
 protected:
  void SetUp() override {
    TextPart::SetUp();
    gDoits.clear();
    gSkip = 0;
    gClearStash = false;
    for (int32 c : {kClassCosmetic, kClassGrouperObject}) ObjSetMethod<kMsgDoit>(c, FakeDoit);
  }
  void TearDown() override {
    for (int32 c : {kClassCosmetic, kClassGrouperObject}) ObjSetMethodAny(c, kMsgDoit, nullptr);
    TextPart::TearDown();
  }
  void Root(int32 word, int32 v) { kx::OHeapWord(h_, OHeapRoot(h_) + 4 * word) = v; }
  int32 Root(int32 word) { return kx::OHeapWord(h_, OHeapRoot(h_) + 4 * word); }
};

TEST_F(TextEnds, CommitAlongTheObjectPath) {
  int32 top = VI::New(h_, "Front Panel");
  Root(kRootTopWord, top);
  UHandle path = AZNewHClr(4 * sizeof(ObjPathStep));
  ObjPathStep *p = reinterpret_cast<ObjPathStep *>(*path);
  p[0] = {top, kx::FourCC("FPSC"), 0, 0};
  p[1] = {ctl_, kx::FourCC("DDO "), 1, 0};
  p[2] = {label_, kx::FourCC("COSM"), 0, 0};
  Root(kRootPathWord, reinterpret_cast<int32>(path));
  ObjCommitStashText(h_, 0);  // no focus, no stash: nothing
  EXPECT_TRUE(gDoits.empty());
  Root(kRootFocusWord, ctl_);
  Root(kRootStashWord, 0x1234);
  gClearStash = true;
  ObjCommitStashText(h_, 0);
  ASSERT_EQ(gDoits.size(), 1u);
  EXPECT_EQ(gDoits[0].obj, top);
  EXPECT_EQ(gDoits[0].action, 15);
  EXPECT_EQ(gDoits[0].step, p);
  Root(kRootStashWord, 0x1234);
  ObjCommitStashText(h_, label_);
  ASSERT_EQ(gDoits.size(), 2u);
  EXPECT_EQ(gDoits[1].obj, label_);
  EXPECT_EQ(gDoits[1].step, p + 2);
  EXPECT_EQ(paneltest::Asserts(), 0);
  // A stash the Doit left is reported and cleared.
  gClearStash = false;
  Root(kRootStashWord, 0x1234);
  ObjCommitStashText(h_, 0);
  EXPECT_EQ(Root(kRootStashWord), 0);
  EXPECT_EQ(paneltest::Asserts(), 1);
  Root(kRootPathWord, 0);
  AZDisposeHandle(path);
}

TEST_F(TextEnds, TabMovesTheFocusAndWraps) {
  int32 cl = VI::New(h_, "Cluster");
  int32 a = VI::New(h_, "Numeric"), b = VI::New(h_, "Numeric"), c = VI::New(h_, "Numeric");
  int32 list = NewOHeapObj(h_, 4, kClassList);
  for (int32 o : {a, b, c}) ObjListInsert(h_, &list, o, 9);
  kx::OHeapWord(h_, cl + kClusterDdoList) = list;
  ObjPathStep at{a, 0, 1, 0};
  WEvent tab = Key(42);
  gSkip = b;
  EXPECT_EQ(TextPartTabNext(h_, cl, &at, &tab), 1);
  ASSERT_EQ(gDoits.size(), 2u);  // b passes, c takes it
  EXPECT_EQ(gDoits[1].obj, c);
  EXPECT_EQ(tab.data[kEvWordTextEnd], 0x7fffffff);
  gDoits.clear();
  tab.data[kEvWordModifiers] = 0x2;  // backwards from a wraps to c
  EXPECT_EQ(TextPartTabNext(h_, cl, &at, &tab), 1);
  EXPECT_EQ(gDoits[0].obj, c);
  // Nobody takes it: 0; a single control takes it back.
  gDoits.clear();
  gSkip = c;
  kx::OHeapWord(h_, list + 4 + 4 * 1) = c;  // list a, c, c
  EXPECT_EQ(TextPartTabNext(h_, cl, &at, &tab), 0);
  ObjListDeleteAt(h_, list, 2);
  ObjListDeleteAt(h_, list, 1);
  gDoits.clear();
  EXPECT_EQ(TextPartTabNext(h_, cl, &at, &tab), 1);
  ASSERT_EQ(gDoits.size(), 1u);
  EXPECT_EQ(gDoits[0].obj, a);
}

TEST_F(TextEnds, NumericTextUnitLabelAndDefaultWindow) {
  static std::vector<int32> shown;
  static int32 windowDuring;
  shown.clear();
  ObjEditHooks().displayValNoBkup = [](OHeap hh, int32 obj, const void *, const void *) -> int32 {
    shown.push_back(obj);
    windowDuring = kx::OHeapWord(hh, OHeapRoot(hh) + 4 * kRootWindowWord);
    return 0x4;
  };
  int32 num = vi_.Control("Numeric", vi_.Type("i32"));
  int32 digital = VI::New(h_, "Label");
  VI::AddPart(h_, num, digital, 10);
  texts_->Give(h_, digital, "0");
  int32 v = 42;
  EXPECT_EQ(ObjUpdateNumText(h_, num, &v, &v), 0x4);
  EXPECT_EQ(partfake::Texts::Of(h_, digital), "0");  // without flag 0x20000 only the value
  kx::PartHdr(h_, digital)->flags |= kTextFlagDigitalBound;
  EXPECT_EQ(ObjUpdateNumText(h_, num, &v, &v), 0x4);
  EXPECT_EQ(partfake::Texts::Of(h_, digital), "42");
  EXPECT_EQ(shown, (std::vector<int32>{num, num}));
  EXPECT_EQ(ObjUpdateNumText(h_, num, nullptr, &v), 0);

  // The unit label takes the source text, or three blanks.
  int32 unit = VI::New(h_, "Numeric"), unitLabel = VI::New(h_, "Label");
  VI::AddPart(h_, num, unit, 8009);
  ctl_ = unit;
  VI::AddPart(h_, unit, unitLabel, 65);
  texts_->Give(h_, unitLabel, "");
  ObjUnitLabelFollow(h_, num, label_);
  EXPECT_EQ(partfake::Texts::Of(h_, unitLabel), "Speed");
  ObjUnitLabelFollow(h_, num, 0);
  EXPECT_EQ(partfake::Texts::Of(h_, unitLabel), "   ");

  // The default window stands in for the heap's window for the duration.
  kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootWindowWord) = 0x777;
  ObjEditHooks().defaultWindow = [] { return int32{0x999}; };
  DisplayValInDefaultWindow(h_, num, &v, 0);
  EXPECT_EQ(windowDuring, 0x999);
  EXPECT_EQ(kx::OHeapWord(h_, OHeapRoot(h_) + 4 * kRootWindowWord), 0x777);
  kx::OHeapWord(h_, num + 40) = digital;  // via the object in the eleventh word
  DisplayValInDefaultWindow(h_, num, &v, 1);
  EXPECT_EQ(shown.back(), digital);
}

}  // namespace
