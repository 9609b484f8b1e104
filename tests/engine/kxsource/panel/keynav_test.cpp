// Key navigation on a real panel: the key slots and the Key Navigation
// dialog run from a script of item hits (its binding lines read back byte
// for byte), the key handler's translations and default button, giving,
// committing and ending the focus, and the arrow-key move of the selection.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "mainchain.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "winput.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class KeyNav : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    std::ifstream in(KX_MAIN_RSC, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    UHandle image = AZNewHandle(static_cast<int32>(bytes.size()));
    std::memcpy(*image, bytes.data(), bytes.size());
    ASSERT_EQ(OpenEngineResImage(image), 0);
    InstallKeyNavWiring();
    DlgScriptClear();
  }
  void TearDown() override {
    DlgScriptClear();
    ObjEditHooks().heapSetKbdFocus = nullptr;
    ObjEditHooks().heapKillKbdFocus = nullptr;
    ObjEditHooks().viDocMod = nullptr;
    CloseEngineResFiles();
    PanelFixture::TearDown();
  }
  // A control with a label on the panel.
  static int32 Labelled(panelheap::Panel &p, int32 cls, const char *label, int16 top) {
    const int32 c = p.Control(cls, Rect{top, 10, static_cast<int16>(top + 20), 60});
    p.Part(c, p.Label(Rect{static_cast<int16>(top - 12), 10, top, 60}, label), kPartLabel);
    return c;
  }
  static int32 Slot(panelheap::Panel &p, int32 n) { return ObjListEntry(p.heap, KeyMappingList(p.heap), n); }
  static int32 Focus(panelheap::Panel &p) { return W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord); }
  static void DumpAsserts() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text << " " << f.line;
  }
  static WEvent Key(int32 key, int32 ch = 0, int32 mods = 0) {
    WEvent e{};
    e.kind = weKey;
    e.data[kEvWordKey] = key;
    e.data[kEvWordChar] = ch;
    e.data[kEvWordModifiers] = mods;
    return e;
  }
};

TEST_F(KeyNav, SlotsAndDialogValuesRoundTrip) {
  for (int32 slot = -1; slot < kKeySlotCount; ++slot) {
    int32 ring, shift, ctrl;
    KeySlotToDialog(slot, &ring, &shift, &ctrl);
    EXPECT_EQ(KeySlotFromDialog(ring, shift, ctrl), slot) << slot;
  }
  struct Row {
    int32 ring, shift, ctrl, slot;
  } rows[] = {{0, 1, 1, -1}, {1, 0, 0, 0}, {2, 0, 0, 1}, {7, 0, 0, 6}, {8, 0, 0, 7}, {12, 1, 0, 23},
              {19, 0, 1, 42}, {8, 1, 1, 43}, {19, 1, 1, 54}};
  for (const Row &r : rows) EXPECT_EQ(KeySlotFromDialog(r.ring, r.shift, r.ctrl), r.slot) << r.ring;
}

TEST_F(KeyNav, TranslationTable) {
  panelheap::Panel p;
  struct Row {
    int32 key, ch, mods, kind;
    bool diagram;
    int32 code;
  } rows[] = {
      {vkAscii, 9, 0, weKey, false, kNavNext},       {vkAscii, 9, 2, weKeyRepeat, false, kNavPrev},
      {vkDown, 0, 0x31, weKey, false, kNavInto},     {vkUp, 0, 0x31, weKey, false, kNavOut},
      {vkRight, 0, 0x31, weKey, false, 0},           {vkRight, 0, 0x31, weKey, true, kNavNext},
      {vkLeft, 0, 0x31, weKey, true, kNavPrev},      {vkDown, 0, 0, weKey, false, 0},
      {vkAscii, 9, 0, weMouseDown, false, 0},
  };
  OHeap bd = NewOHeap(1000, kOHeapKindBDHP, kRootSize, kClassHdrExtension);
  for (const Row &r : rows) {
    WEvent e = Key(r.key, r.ch, r.mods);
    e.kind = r.kind;
    EXPECT_EQ(TranslateNavKey(r.diagram ? bd : p.heap, &e), r.code) << r.key << " " << r.mods;
    EXPECT_EQ(e.data[kEvWordKey], r.code ? r.code : r.key);
  }
  DisposeOHeap(bd);
}

TEST_F(KeyNav, DialogBindsReplacesAndWritesTheBindingLines) {
  panelheap::Panel p;
  std::vector<uInt32> mods;
  static std::vector<uInt32> *gMods = &mods;
  ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { gMods->push_back(code); };
  const int32 a = Labelled(p, kClassNumeric, "Gain\tA", 20);
  const int32 b = Labelled(p, kClassBoolean, "Stop", 60);
  const int32 c = p.Control(kClassNumeric, Rect{100, 10, 120, 60});

  // Shift-F5 binds slot 23; the binding text was empty.
  DlgScriptPush(kKeyNavDialogId, {{kKNRing, 12}, {kKNShift, 1}, {kKNOK, 0}});
  EXPECT_EQ(KeyNavDialog(p.heap, a), 0);
  EXPECT_EQ(Slot(p, 23), a);
  EXPECT_EQ(ObjListCount(p.heap, KeyMappingList(p.heap)), kKeySlotCount);
  ASSERT_FALSE(DlgHistory().empty());
  const DlgRec &first = DlgHistory().back();
  EXPECT_EQ(first.items[kKNBindings - 1].text, "");
  EXPECT_EQ(first.items[kKNControl - 1].text, "Ctrl");
  EXPECT_NE(first.items[kKNHelp - 1].text.find("Function keys"), std::string::npos);
  EXPECT_EQ(mods, std::vector<uInt32>{kDocModKeyNav});

  // Return moves it to slot 0 and clears 23; the dialog showed Shift-F5
  // with both boxes enabled.
  DlgScriptPush(kKeyNavDialogId, {{kKNRing, 1}, {kKNOK, 0}});
  EXPECT_EQ(KeyNavDialog(p.heap, a), 0);
  EXPECT_EQ(Slot(p, 0), a);
  EXPECT_EQ(Slot(p, 23), 0);

  // A taken slot is replaced silently; the unnamed control is "Not Named".
  DlgScriptPush(kKeyNavDialogId, {{kKNRing, 1}, {kKNOK, 0}});
  EXPECT_EQ(KeyNavDialog(p.heap, b), 0);
  EXPECT_EQ(Slot(p, 0), b);
  EXPECT_EQ(KeySlotOfControl(p.heap, a), -1);
  DlgScriptPush(kKeyNavDialogId, {{kKNRing, 8}, {kKNControl, 1}, {kKNOK, 0}});
  EXPECT_EQ(KeyNavDialog(p.heap, c), 0);
  EXPECT_EQ(Slot(p, 31), c);
  DlgScriptPush(kKeyNavDialogId, {{kKNRing, 19}, {kKNShift, 1}, {kKNControl, 1}, {kKNOK, 0}});
  EXPECT_EQ(KeyNavDialog(p.heap, a), 0);
  EXPECT_EQ(Slot(p, 54), a);

  // Escape disables and clears both boxes; cancel changes nothing; the
  // binding lines are those of the slots in order.
  DlgScriptPush(kKeyNavDialogId, {{kKNRing, 2}, {kKNShift, 1}, {kKNCancel, 0}});
  EXPECT_EQ(KeyNavDialog(p.heap, a), 0);
  const DlgRec &last = DlgHistory().back();
  EXPECT_EQ(last.result, kKNCancel);
  EXPECT_EQ(last.items[kKNRing - 1].value, 2);
  EXPECT_FALSE(last.items[kKNShift - 1].enabled);
  EXPECT_FALSE(last.items[kKNControl - 1].enabled);
  EXPECT_EQ(last.items[kKNShift - 1].value, 0);
  EXPECT_EQ(last.items[kKNControl - 1].value, 0);
  EXPECT_EQ(last.items[kKNBindings - 1].text,
            "Return -->\"Stop\"\nCtrl-F1 -->\"Not Named\"\nShift-Ctrl-F12 -->\"Gain A\"\n");
  EXPECT_EQ(Slot(p, 54), a);

  // The skip flag toggles alone; no script at all cancels.
  DlgScriptPush(kKeyNavDialogId, {{kKNSkip, 1}, {kKNOK, 0}});
  EXPECT_EQ(KeyNavDialog(p.heap, c), 0);
  EXPECT_NE(Hdr(p.heap, c).flags & kFlagSkipWhenTabbing, 0);
  EXPECT_EQ(Slot(p, 31), c);
  EXPECT_EQ(KeyNavDialog(p.heap, c), 0);
  EXPECT_EQ(DlgHistory().back().result, kKNCancel);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(KeyNav, BindingLineTable) {
  struct Row {
    const char *name, *label, *line;
  } rows[] = {
      {"F1", "Run", "F1 -->\"Run\"\n"},
      {"Return", "", "Return -->\"Not Named\"\n"},
      {"Home", "two\nlines\there", "Home -->\"two lines here\"\n"},
      {"", "\"q\"", " -->\"\"q\"\"\n"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(KeyBindingLine(reinterpret_cast<const uInt8 *>(r.name), int32(std::strlen(r.name)),
                             reinterpret_cast<const uInt8 *>(r.label), int32(std::strlen(r.label))),
              r.line);
}

TEST_F(KeyNav, ReturnReachesTheDefaultButtonExceptFromABoolean) {
  panelheap::Panel p;
  const int32 num = Labelled(p, kClassNumeric, "N", 20);
  const int32 button = Labelled(p, kClassBoolean, "OK", 60);
  const int32 other = Labelled(p, kClassBoolean, "Other", 100);
  DlgScriptPush(kKeyNavDialogId, {{kKNRing, 1}, {kKNOK, 0}});
  ASSERT_EQ(KeyNavDialog(p.heap, button), 0);

  // No focus: Return goes to the default button.
  WEvent ret = Key(vkEnter);
  EXPECT_EQ(HeapKeyEvent(&ret, p.heap), 1);
  EXPECT_EQ(Focus(p), button);
  // From a numeric holding the focus, too (the numeric ends its focus).
  ASSERT_EQ(HeapSetKbdFocus(p.heap, num, 0, nullptr), 0);
  ASSERT_EQ(Focus(p), num);
  ret = Key(vkEnter);
  EXPECT_EQ(HeapKeyEvent(&ret, p.heap), 1);
  EXPECT_EQ(Focus(p), button);
  // A Boolean with the focus keeps Return for itself.
  ASSERT_EQ(HeapSetKbdFocus(p.heap, other, 0, nullptr), 0);
  ret = Key(vkEnter);
  HeapKeyEvent(&ret, p.heap);
  EXPECT_NE(Focus(p), button);
  // Tab from nothing gives the first control the focus.
  HeapKillKbdFocus(p.heap);
  EXPECT_EQ(Focus(p), 0);
  WEvent tab = Key(vkAscii, 9);
  EXPECT_EQ(HeapKeyEvent(&tab, p.heap), 1);
  EXPECT_EQ(Focus(p), num);
  // The stored path leads to the control, not to the panel the key went to.
  UHandle h = reinterpret_cast<UHandle>(W(p.heap, OHeapRoot(p.heap), 4 * kRootPathWord));
  const ObjPathStep *s = reinterpret_cast<const ObjPathStep *>(*h);
  const int32 steps = AZGetHandleSize(h) / int32(sizeof(ObjPathStep));
  ASSERT_GE(steps, 2);
  EXPECT_EQ(s[steps - 2].obj, num);
  EXPECT_EQ(s[steps - 1].kind, 0);
  DumpAsserts();
}

TEST_F(KeyNav, FocusPathIsStoredAndEndingClearsTheFocus) {
  panelheap::Panel p;
  const int32 a = Labelled(p, kClassNumeric, "A", 20);
  const int32 b = Labelled(p, kClassNumeric, "B", 60);
  ASSERT_EQ(HeapSetKbdFocus(p.heap, b, 0, nullptr), 0);
  UHandle h = reinterpret_cast<UHandle>(W(p.heap, OHeapRoot(p.heap), 4 * kRootPathWord));
  ASSERT_NE(h, nullptr);
  // The panel's step, the controller's, the control's and the ending step.
  ASSERT_EQ(AZGetHandleSize(h), 4 * int32(sizeof(ObjPathStep)));
  const ObjPathStep *s = reinterpret_cast<const ObjPathStep *>(*h);
  EXPECT_EQ(s[0].obj, p.fp);
  EXPECT_EQ(s[0].link, kHierarch);
  EXPECT_EQ(s[0].index, 1);
  EXPECT_EQ(s[2].obj, b);
  EXPECT_EQ(s[3].kind, 0);
  Hdr(p.heap, b).flags |= kPFlagFocusFrame;
  // Another object taking the focus ends b's first.
  ASSERT_EQ(HeapSetKbdFocus(p.heap, a, 0, nullptr), 0);
  EXPECT_EQ(Hdr(p.heap, b).flags & kPFlagFocusFrame, 0);
  EXPECT_EQ(Focus(p), a);
  // Commit: the control answers Enter with 0, so the focus ends.
  EXPECT_EQ(HeapCommitKbdFocus(p.heap), 0);
  EXPECT_EQ(Focus(p), 0);
  EXPECT_EQ(HeapCommitKbdFocus(p.heap), 0);  // nothing to commit
  EXPECT_EQ(HeapKillKbdFocus(p.heap), 0);
  // An object no path reaches only loses the focus.
  const int32 loose = p.Make(kClassNumeric, Rect{100, 10, 120, 50});
  ASSERT_EQ(HeapSetKbdFocus(p.heap, loose, 0, nullptr), 0);
  EXPECT_EQ(HeapKillKbdFocus(p.heap), 0);
  EXPECT_EQ(Focus(p), 0);
  EXPECT_EQ(panelfix::Asserts(), 0);
  // Ending a focus in panel-order mode is an assertion.
  ASSERT_EQ(HeapSetKbdFocus(p.heap, a, 0, nullptr), 0);
  p.Rec()->state |= kVIStatePanelOrder;
  HeapKillKbdFocus(p.heap);
  EXPECT_EQ(panelfix::Asserts(), 1);
}

TEST_F(KeyNav, ArrowsMoveTheSelectionAndBackspaceDeletesIt) {
  panelheap::Panel p;
  p.SetEditMode(true);
  const int32 d = p.Cosm(kClassCosmetic, Rect{50, 50, 60, 70});
  p.Place(d);
  HeapSelectObj(p.heap, d);
  struct Row {
    int32 key, mods;
    Rect after;
  } rows[] = {
      {vkRight, 0, {50, 51, 60, 71}}, {vkDown, 0, {51, 51, 61, 71}}, {vkLeft, 2, {51, 43, 61, 63}},
      {vkUp, 2, {43, 43, 53, 63}},
  };
  for (const Row &r : rows) {
    WEvent e = Key(r.key, 0, r.mods);
    EXPECT_EQ(HeapKeyEvent(&e, p.heap), 1) << r.key;
    EXPECT_TRUE(panelfix::Same(Hdr(p.heap, d).bounds, r.after)) << r.key;
  }
  WEvent other = Key(vkHome);
  EXPECT_EQ(HeapKeyMoveSelection(p.heap, &other), 0);
  // Outside edit mode the selection keys beep and do nothing.
  p.SetEditMode(false);
  WEvent run = Key(vkRight);
  EXPECT_EQ(HeapKeyEvent(&run, p.heap), 0);
  EXPECT_TRUE(panelfix::Same(Hdr(p.heap, d).bounds, Rect{43, 43, 53, 63}));
  p.SetEditMode(true);
  WEvent bs = Key(vkAscii, 8);
  EXPECT_EQ(HeapKeyEvent(&bs, p.heap), 1);
  EXPECT_EQ(HeapSelCount(p.heap), 0);
  EXPECT_EQ(ObjListFind(p.heap, W(p.heap, p.fp, kClusterZPlaneList), d), -1);
}

TEST_F(KeyNav, FocusPortAreas) {
  panelheap::Panel p;
  Wind port = nullptr;
  WClipSave clip{};
  EXPECT_TRUE(SetupFocusPort(p.heap, kFocusAreaDrawing, &port, &clip));
  RestoreFocusPort(port, &clip);
  for (int32 area : {kFocusAreaHScroll, kFocusAreaVScroll, kFocusAreaIcon, kFocusAreaToolbar, kFocusAreaMenuBar}) {
    EXPECT_FALSE(SetupFocusPort(p.heap, area, &port, &clip)) << area;  // no window frame
    RestoreFocusPort(port, &clip);
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
  EXPECT_FALSE(SetupFocusPort(p.heap, 3, &port, &clip));
  EXPECT_EQ(panelfix::Asserts(), 1);
}

}  // namespace

namespace {

// The key handler's neighbours still to come: every key ends a comparison's
// difference highlight first; Escape with a palette object waiting to be
// placed drops it and sets the window's cursor from a mouse move; ending
// with no focus takes the caret from the record number of a VI retrieving
// its datalog (a blank one is left alone), else from the panel order's
// number.
struct Neighbours {
  static inline int32 diffEnds = 0, cursorSets = 0, cursorKind = 0;
  static inline bool pending = false;
  static inline TRec retrieval = nullptr;
};

TEST_F(KeyNav, DifferenceHighlightCursorAndRetrievalText) {
  panelheap::Panel p;
  Labelled(p, kClassNumeric, "N", 20);
  Neighbours::diffEnds = Neighbours::cursorSets = Neighbours::cursorKind = 0;
  PanelHooks().endDiffHighlight = [](OHeap) { ++Neighbours::diffEnds; };
  PanelHooks().dropPendingPlacement = [](OHeap) -> Bool32 {
    const bool was = Neighbours::pending;
    Neighbours::pending = false;
    return was;
  };
  PanelHooks().setWindowCursor = [](OHeap, const WEvent *e) {
    ++Neighbours::cursorSets;
    Neighbours::cursorKind = e->kind;
  };
  struct Row {
    bool pending;
    int32 diffEnds, cursorSets, cursorKind;
  } rows[] = {{true, 1, 1, weMouseMove}, {false, 2, 1, weMouseMove}};
  for (const Row &r : rows) {
    Neighbours::pending = r.pending;
    WEvent esc = Key(vkAscii, 27);
    HeapKeyEvent(&esc, p.heap);
    EXPECT_EQ(Neighbours::diffEnds, r.diffEnds) << r.pending;
    EXPECT_EQ(Neighbours::cursorSets, r.cursorSets) << r.pending;
    EXPECT_EQ(Neighbours::cursorKind, r.cursorKind) << r.pending;
  }

  // The record number being typed loses its caret when the focus ends.
  const Rect view{2, 2, 14, 60};
  for (const char *text : {"12", ""}) {
    TRec te = TNew(&view, 0, reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)), gAppFont, 0, 0);
    ASSERT_NE(te, nullptr);
    TActivate(te, 0);
    ASSERT_TRUE(TIsActive(te));
    Neighbours::retrieval = te;
    PanelHooks().retrievalText = [](OHeap) { return Neighbours::retrieval; };
    p.Rec()->state |= 0x800;
    EXPECT_EQ(HeapKillKbdFocus(p.heap), 0);
    EXPECT_EQ(TIsActive(te) != 0, *text == 0) << '"' << text << '"';
    p.Rec()->state &= ~0x800;
    TDispose(te);
  }
  DumpAsserts();
}

}  // namespace

namespace {

// While the VI has a transaction open, the key handler's clipboard keys,
// its arrow keys to the top object and the delivery of a commit run
// without undo; other keys, and everything with no transaction open, with.
struct Runs {
  static inline std::vector<std::pair<int32, Bool32>> seen;  // action, without undo
  static inline int32 open = 0;
};

TEST_F(KeyNav, WithoutUndoWhileATransactionIsOpen) {
  panelheap::Panel p;
  const int32 num = Labelled(p, kClassNumeric, "N", 20);
  PanelHooks().undoOpenAction = [](UHandle) { return Runs::open; };
  PanelHooks().doTransaction = [](OHeap heap, ObjPathStep *path, int32 action, HitReply *r, Bool32 noUndo) {
    Runs::seen.push_back({action, noUndo});
    return path && path[0].kind ? ObjSendDoit(heap, path[0].obj, action, path, r) : 0;
  };
  enum How { kKey, kFocusKey, kCommit };
  struct Row {
    How how;
    int32 key, open, action;
    Bool32 noUndo;
  } rows[] = {
      {kFocusKey, vkCut, 5, 45, 1}, {kFocusKey, vkPaste, 0, 45, 0}, {kKey, vkRight, 5, 15, 1},
      {kKey, vkRight, 0, 15, 0},    {kKey, vkHome, 5, 15, 0},       {kCommit, 0, 5, 15, 1},
      {kCommit, 0, 0, 15, 0},
  };
  for (const Row &r : rows) {
    Runs::seen.clear();
    Runs::open = 0;
    if (r.how != kKey) {
      ASSERT_EQ(HeapSetKbdFocus(p.heap, num, 0, nullptr), 0);
    }
    Runs::open = r.open;
    if (r.how == kCommit) {
      HeapCommitKbdFocus(p.heap);
    } else {
      WEvent e = Key(r.key);
      HeapKeyEvent(&e, p.heap);
    }
    ASSERT_FALSE(Runs::seen.empty()) << r.how << " " << r.key;
    EXPECT_EQ(Runs::seen[0].first, r.action) << r.how << " " << r.key;
    EXPECT_EQ(Runs::seen[0].second, r.noUndo) << r.how << " " << r.key << " " << r.open;
    Runs::open = 0;
    HeapKillKbdFocus(p.heap);
  }
  PanelHooks().undoOpenAction = nullptr;
  PanelHooks().doTransaction = nullptr;
  DumpAsserts();
}

}  // namespace
