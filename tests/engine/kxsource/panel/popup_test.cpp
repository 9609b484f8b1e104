// Pop-up menus of panel objects on a real panel: what each build offers
// (edit and run mode, inside a cluster or on the panel), scripted choices
// reaching exactly one method, and the class items (representation, data
// range, mechanical actions, transparent colour).
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ctldata.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxdataspace.h"
#include "kxrunctl.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "kxparts.h"
#include "kxpopup.h"
#include "kxselect.h"
#include "kxtypemgr.h"
#include "listmenu.h"
#include "mgstring.h"
#include "mainchain.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "winserver.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

// gtest owns both environments and deletes them, so the pointers exist only to make registration
// run during static initialization. Environments are set up in registration order and torn down in
// reverse, so TypesEnv can rely on drawfix::Env being up.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

// What the tracked menu offered: (menu id, value) -> enabled, checked.
struct Seen {
  bool enabled, checked;
};
// Refilled each time Track runs and left alone otherwise. After a choice it therefore shows the
// menus as they stood before that choice took effect.
std::map<std::pair<int32, int32>, Seen> gSeen;
// The choice the scripted tracking makes: a menu id and an item value (the
// item number in a menu attached whole).
std::pair<int32, int32> gChoice{0, 0};
// The codes passed to the viDocMod hook, in call order. An empty list means that no modification
// was reported.
std::vector<uInt32> gDocMods;

// Stands in for the user at the tracked menu. The first pass records what is offered, the second
// answers with gChoice. When no entry has the chosen menu id, both results stay 0 and 0 is
// returned, which makes Choose with 0, 0 a plain look at the menus.
int32 Track(Menu, Point, int32 *menuID, int32 *item) {
  gSeen.clear();
  for (const PopupItem &e : PopupItems()) {
    // A menu attached whole has no single value to record, so Offered answers false for its items
    // even though they can be chosen.
    if (e.whole) continue;
    // Items are known by value but MGetItemInfo takes a position, so the value is looked up first.
    const int32 at = PopupFindValue(e.menu, e.value);
    MenuItemInfo info{};
    MGetItemInfo(e.menu, at, &info);
    gSeen[{e.menuID, e.value}] = Seen{info.enabled != 0, info.checked != 0};
  }
  *menuID = *item = 0;
  for (const PopupItem &e : PopupItems()) {
    // The first entry with the chosen menu id settles the answer and later entries are not tried.
    // In a whole menu the second number passes through unchecked. Elsewhere it is turned into a
    // position, and position 0 counts as nothing chosen. The enabled state is not consulted, so a
    // test can choose a disabled item.
    if (e.menuID != gChoice.first) continue;
    *menuID = e.menuID;
    *item = e.whole ? gChoice.second : PopupFindValue(e.menu, gChoice.second);
    return *item != 0;
  }
  return 0;
}

class Popup : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    MInitMenus();
    // The extra parentheses around the first iterator below keep the vector line from being parsed
    // as a function declaration.
    std::ifstream in(KX_MAIN_RSC, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fatal failure in SetUp skips the test body, but TearDown still runs, so TearDown has to
    // cope with a resource file that was not opened.
    ASSERT_FALSE(bytes.empty());
    UHandle image = AZNewHandle(static_cast<int32>(bytes.size()));
    std::memcpy(*image, bytes.data(), bytes.size());
    ASSERT_EQ(OpenEngineResImage(image), 0);
    RegisterPopupMethods();
    PanelHooks().trackPopup = Track;
    // The hook outlives the fixture object, so the lambda captures nothing and writes to a global.
    // TearDown sets the hook back to null.
    ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { gDocMods.push_back(code); };
    DlgScriptClear();
    gSeen.clear();
    // These globals survive from one test to the next, so each test has to start from cleared
    // values.
    gChoice = {0, 0};
    gDocMods.clear();
  }
  void TearDown() override {
    DlgScriptClear();
    ObjEditHooks().viDocMod = nullptr;
    CloseEngineResFiles();
    MExitMenus();
    PanelFixture::TearDown();
  }
  // A panel of an ordinary VI in edit mode.
  static void Ordinary(panelheap::Panel &p, bool edit = true) {
    p.Rec()->viType = 2;
    p.SetEditMode(edit);
  }
  static bool Offered(int32 menu, int32 value) { return gSeen.count({menu, value}) != 0; }
  // A missing item reads as disabled and unchecked. A false result alone does not prove that the
  // item was there, which is why several tests assert Offered first.
  static Seen Item(int32 menu, int32 value) {
    auto it = gSeen.find({menu, value});
    return it == gSeen.end() ? Seen{false, false} : it->second;
  }
  // Sets the scripted answer, then runs the whole pop-up, which calls back into Track. The result
  // is the reply of the action that was reached, or 0 when nothing was chosen.
  static int32 Choose(OHeap heap, int32 obj, int32 menu, int32 value) {
    gChoice = {menu, value};
    return RunPanelPopup(heap, obj, Point{5, 5});
  }
};

TEST_F(Popup, EditAndRunModeBuilds) {
  struct Row {
    bool edit;
    int32 menu, value;
    bool offered;
  };
  const Row rows[] = {
      {true, kMenuPopup, kItemToIndicator, true},   {true, kMenuPopup, kItemRequireValue, true},
      {true, kMenuPopup, kItemShowMenu, true},      {true, kMenuPopup, kItemDataMenu, true},
      {true, kMenuPopup, kItemCreate, true},        {true, kMenuPopup, kItemKeyNav, true},
      {true, kMenuPopup, kItemReplace, true},       {true, kMenuPopup, kItemFindTerminal, true},
      {true, kMenuPopup, 16, true},                 {true, kMenuData, kItemMakeDefault, true},
      {true, kMenuShow, kItemShowLabel, true},      {false, kMenuData, kItemMakeDefault, false},
      {false, kMenuData, kItemReinitDefault, true}, {false, kMenuData, kItemDescription, true},
      {false, kMenuData, kItemHelp, true},          {false, kMenuPopup, kItemKeyNav, false},
      {false, kMenuPopup, kItemToIndicator, false}, {false, kMenuPopup, 16, false},
  };
  // Each row gets its own panel, so edit mode set for one row cannot leak into the next.
  for (const Row &row : rows) {
    panelheap::Panel p;
    Ordinary(p, row.edit);
    const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80});
    EXPECT_EQ(Choose(p.heap, num, 0, 0), 0);
    EXPECT_EQ(Offered(row.menu, row.value), row.offered)
        << (row.edit ? "edit " : "run ") << row.menu << "/" << row.value;
    // The item list is empty again once the pop-up ends, so what was offered has to be copied out
    // during tracking, as Track does.
    EXPECT_TRUE(PopupItems().empty());
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(Popup, FindItemInsideAClusterAgainstOnThePanel) {
  panelheap::Panel p;
  Ordinary(p);
  const int32 onPanel = p.Control(kClassNumeric, Rect{20, 20, 40, 80});
  Choose(p.heap, onPanel, 0, 0);
  EXPECT_TRUE(Offered(kMenuPopup, kItemFindTerminal));
  EXPECT_FALSE(Offered(kMenuPopup, kItemFindMenu));

  const int32 cluster = p.Control(kClassCluster, Rect{60, 20, 160, 200});
  W(p.heap, cluster, kClusterDdoList) = p.NewList();
  W(p.heap, cluster, kClusterZPlaneList) = p.NewList();
  const int32 inner = p.Element(cluster, kClassNumeric, Rect{70, 30, 90, 90});
  // This second pop-up replaces gSeen, so everything expected of the numeric on the panel has to
  // be checked before it.
  Choose(p.heap, inner, 0, 0);
  EXPECT_FALSE(Offered(kMenuPopup, kItemFindTerminal));
  ASSERT_TRUE(Offered(kMenuPopup, kItemFindMenu));
  EXPECT_FALSE(Item(kMenuPopup, kItemFindMenu).enabled);
}

TEST_F(Popup, KeyNavigationReachesItsDialog) {
  panelheap::Panel p;
  Ordinary(p);
  const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80});
  // Counting from the present size keeps the check independent of dialogs already in the history.
  // The size is asserted before back() is read, because back() on an empty vector is undefined.
  const size_t before = DlgHistory().size();
  EXPECT_EQ(Choose(p.heap, num, kMenuPopup, kItemKeyNav), 0);
  ASSERT_EQ(DlgHistory().size(), before + 1);
  EXPECT_EQ(DlgHistory().back().id, kKeyNavDialogId);
}

TEST_F(Popup, EachChoiceReachesOneMethod) {
  // The data controller owns 131 and the control owns 3: each toggles
  // only its own state once.
  panelheap::Panel p;
  Ordinary(p);
  int32 dco = 0;
  const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80}, &dco);
  const int32 label = p.Part(num, p.Label(Rect{8, 20, 20, 80}, "Gain"), kPartLabel);
  const int32 flagsBefore = W(p.heap, dco, 0);
  Choose(p.heap, num, kMenuPopup, kItemRequireValue);
  // The exclusive or expects bit 0x400 to flip, whatever it was before, and every other bit of the
  // word to stay the same.
  EXPECT_EQ(W(p.heap, dco, 0), flagsBefore ^ 0x400);
  EXPECT_FALSE(Hdr(p.heap, label).flags & kPFlagHidden);

  EXPECT_EQ(Choose(p.heap, num, kMenuShow, kItemShowLabel), 0x80);
  EXPECT_TRUE(Hdr(p.heap, label).flags & kPFlagHidden);
  // Hiding the label must leave the data controller's word as the first choice left it. The label
  // starts visible, so this choice hides it and the next one shows it again.
  EXPECT_EQ(W(p.heap, dco, 0), flagsBefore ^ 0x400);
  Choose(p.heap, num, kMenuShow, kItemShowLabel);
  EXPECT_FALSE(Hdr(p.heap, label).flags & kPFlagHidden);
  // One code per choice in order: the first from the data controller's item, then the same code
  // twice for hiding and showing the label. A choice handled by two methods would add an entry
  // here.
  EXPECT_EQ(gDocMods, (std::vector<uInt32>{0x80000004, 0x80000110, 0x80000110}));
}

TEST_F(Popup, ResetToDefaultAnswersByTheRangeWord) {
  panelheap::Panel p;
  Ordinary(p);
  const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80});
  // With the copy hook fixed at 0, only dsw differs between rows. The reply gains 0x1000 for 0x104
  // alone: 0x10c also has bit 8 set, while 0x004 and 0 lack bit 0x100.
  PanelHooks().ctrlCopyDefaultData = [](OHeap, int32, int32) { return 0; };
  const struct {
    int16 dsw;
    int32 reply;
  } rows[] = {{0x104, 0x1008}, {0x10c, 8}, {0x004, 8}, {0, 8}};
  for (const auto &row : rows) {
    kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->dsw = row.dsw;
    EXPECT_EQ(Choose(p.heap, num, kMenuData, kItemReinitDefault), row.reply) << row.dsw;
  }
}

TEST_F(Popup, MechanicalActions) {
  // The action is kept in the three bits under mask 0x70000, and the codes do not follow the
  // action numbers: action 2 is 4 << 16, action 3 is 1 << 16. Converting needs the table rather
  // than a shift.
  const struct {
    int32 action, flags;
  } rows[] = {{1, 0}, {2, 0x40000}, {3, 0x10000}, {4, 0x20000}, {5, 0x60000}, {6, 0x30000}};
  for (const auto &row : rows) {
    EXPECT_EQ(BoolMechActionFlags(row.action), row.flags);
    // The added 0x8 lies outside the mask and shows that the reverse lookup ignores unrelated flag
    // bits.
    EXPECT_EQ(BoolMechActionOf(row.flags | 0x8), row.action);
  }
  // Actions outside 1 to 6 give -1. Zero could not serve as the error value, since it is the valid
  // code of action 1.
  EXPECT_EQ(BoolMechActionFlags(0), -1);
  EXPECT_EQ(BoolMechActionFlags(7), -1);

  panelheap::Panel p;
  Ordinary(p);
  const int32 b = p.Control(kClassBoolean, Rect{20, 20, 40, 80});
  Choose(p.heap, b, 0, 0);
  ASSERT_TRUE(Offered(kMenuPopup, 17));
  for (const auto &row : rows) {
    gDocMods.clear();
    Choose(p.heap, b, kMenuMechAction, row.action);
    EXPECT_EQ(Hdr(p.heap, b).flags & 0x70000, row.flags);
    // A new control already has action 1, so the first row records no change. Every later row
    // starts from the action the row before it set, so the order of the table matters.
    EXPECT_EQ(gDocMods.size(), row.action == 1 ? 0u : 1u) << row.action;
    // The action already set records nothing.
    gDocMods.clear();
    Choose(p.heap, b, kMenuMechAction, row.action);
    EXPECT_TRUE(gDocMods.empty());
  }
}

TEST_F(Popup, MechanicalActionIsDisabledOnAnIndicator) {
  panelheap::Panel p;
  Ordinary(p);
  int32 dco = 0;
  const int32 b = p.Control(kClassBoolean, Rect{20, 20, 40, 80}, &dco);
  // Bit 0 of the data controller's first word makes the control an indicator. The menu then offers
  // the change back to a control, and the mechanical action entry stays but is disabled.
  W(p.heap, dco, 0) |= 1;
  Choose(p.heap, b, 0, 0);
  ASSERT_TRUE(Offered(kMenuPopup, 17));
  EXPECT_FALSE(Item(kMenuPopup, 17).enabled);
  EXPECT_TRUE(Offered(kMenuPopup, kItemToControl));
}

TEST_F(Popup, TransparentColourItem) {
  panelheap::Panel p;
  Ordinary(p);
  const int32 box = p.Control(kClassColorBox, Rect{20, 20, 40, 80});
  Choose(p.heap, box, 0, 0);
  ASSERT_TRUE(Offered(kMenuPopup, 209));
  EXPECT_FALSE(Item(kMenuPopup, 209).checked);
  // A colour box has no representation item.
  EXPECT_FALSE(Offered(kMenuPopup, 16));
  Choose(p.heap, box, kMenuPopup, 209);
  EXPECT_TRUE(Hdr(p.heap, box).flags & 0x100000);
  // The pop-up has to be opened again to see the check mark, because gSeen still holds the state
  // from before the choice.
  Choose(p.heap, box, 0, 0);
  EXPECT_TRUE(Item(kMenuPopup, 209).checked);
}

TEST_F(Popup, NothingChosenChangesNothing) {
  panelheap::Panel p;
  Ordinary(p);
  int32 dco = 0;
  const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80}, &dco);
  const int32 before = W(p.heap, dco, 0);
  // The menu id matches but the value does not, so Track names the menu yet returns 0 with item 0.
  // The pop-up must treat that as no choice.
  EXPECT_EQ(Choose(p.heap, num, kMenuPopup, 9999), 0);
  EXPECT_EQ(W(p.heap, dco, 0), before);
  EXPECT_TRUE(gDocMods.empty());
}

// The last two dimensions are lowered by the extra rows and columns shown, the leading ones only
// by 1. For sizes 10 and 20 with Point{2, 3}, the index is 10 - 1 - 2 = 7 and 20 - 1 - 3 = 16. For
// sizes 4, 3, 6 with Point{1, 1}, it is 3, 1, 4.
TEST_F(Popup, ArrayIndexShowingTheLastElements) {
  const struct {
    std::vector<int32> dims;
    Point nRC;
    std::vector<int32> index;
  } rows[] = {
      {{10, 20}, Point{2, 3}, {7, 16}},   // 3 rows and 4 columns shown
      {{5}, Point{0, 2}, {2}},            // a vector lowers its only index by the columns
      {{2, 2}, Point{2, 3}, {0, 0}},      // never below 0
      {{0, 7}, Point{0, 0}, {0, 6}},      // an empty dimension stays at 0
      {{4, 3, 6}, Point{1, 1}, {3, 1, 4}},
  };
  for (const auto &row : rows) {
    // Starting from -1 exposes any element the function leaves unwritten, as no expected index is
    // negative.
    std::vector<int32> index(row.dims.size(), -1);
    ArrayIndexOfLast(row.dims.data(), static_cast<int32>(row.dims.size()), row.nRC, index.data());
    EXPECT_EQ(index, row.index) << row.dims.size();
  }
}

// A count of -1 marks the kind of item a row does not use. At least two items are needed before
// one may go. With part 8001 the texts need three, while two pictures are still enough.
TEST_F(Popup, RingRemoveItemEnabling) {
  const struct {
    int32 partID, texts, pictures;
    bool allowed;
  } rows[] = {
      {0, 1, -1, false},   {0, 2, -1, true},    {8001, 2, -1, false}, {8001, 3, -1, true},
      {0, -1, 1, false},   {0, -1, 2, true},    {0, -1, 0, false},    {8001, -1, 2, true},
  };
  for (const auto &row : rows)
    EXPECT_EQ(RingRemoveAllowed(row.partID, row.texts, row.pictures), row.allowed)
        << row.partID << " " << row.texts << " " << row.pictures;
}

// A ring of names over an int32 value kept in the test buffer.
struct RingPanel {
  panelheap::Panel p;
  ctldata::Hooks data;
  int32 ring = 0, names = 0;
  // Builds the ring completely before any pop-up opens: the VI's type table first, then one type
  // id shared by the display object and its data controller, then the names part and its list.
  explicit RingPanel(std::vector<const char *> items) {
    EXPECT_EQ(TMNewVI(p.VI()), 0);
    p.Rec()->viType = 2;
    p.SetEditMode(true);
    int32 dco = 0;
    ring = p.Control(kClassRing, Rect{10, 10, 30, 90}, &dco);
    tdtest::Bytes td = tdtest::TD("i32");
    const TypeID id = TMAddTypeDesc(p.heap, td.data());
    kx::ObjRec<DataDisplayObjectRec>(p.heap, ring)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
    names = p.Part(ring, p.Make(kClassMultiLabel, Rect{10, 10, 30, 90}), kPartRingNames);
    // Four cleared bytes form a list whose count is 0, and each insert then appends at position i.
    auto list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
    int32 i = 0;
    for (const char *n : items) {
      // Names are length-prefixed and copied without a terminator. The 16-byte buffer limits a
      // name to 15 characters.
      uInt8 s[16] = {static_cast<uInt8>(std::strlen(n))};
      std::memcpy(s + 1, n, s[0]);
      EXPECT_EQ(CPStrInsert(list, s, i++), 0);
    }
    // The handle is stored as an int32 word, which works only where pointers are 32 bits wide.
    W(p.heap, names, kMLabelBuf) = reinterpret_cast<int32>(list);
  }
  // Returns a reference into the shared test buffer, so assigning to it changes the value the
  // control reads.
  int32 &Value() { return *reinterpret_cast<int32 *>(ctldata::gData + ctldata::kAt); }
  int32 Count() { return (*reinterpret_cast<CPStrHandle>(W(p.heap, names, kMLabelBuf)))->cnt; }
};

TEST_F(Popup, RingInsertAfterTheLastAndRemoveIt) {
  RingPanel r({"red", "green", "blue"});
  // Value 2 selects "blue", the last of three. Inserting after it gives four items and moves the
  // value to 3, and removing that item brings back three items and value 2.
  r.Value() = 2;
  Choose(r.p.heap, r.ring, 0, 0);
  EXPECT_TRUE(Item(kMenuPopup, 92).enabled);
  Choose(r.p.heap, r.ring, kMenuPopup, 91);
  EXPECT_EQ(r.Count(), 4);
  EXPECT_EQ(r.Value(), 3);
  // The new item is empty and comes after the one shown.
  uInt8 name[256];
  ObjGetRingItemName(r.p.heap, r.ring, 3, name);
  EXPECT_EQ(name[0], 0);
  ObjGetRingItemName(r.p.heap, r.ring, 2, name);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "blue");

  Choose(r.p.heap, r.ring, kMenuPopup, 92);
  EXPECT_EQ(r.Count(), 3);
  EXPECT_EQ(r.Value(), 2);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(Popup, RingOfOneTextCannotLoseIt) {
  RingPanel r({"only"});
  Choose(r.p.heap, r.ring, 0, 0);
  ASSERT_TRUE(Offered(kMenuPopup, 92));
  EXPECT_FALSE(Item(kMenuPopup, 92).enabled);
  // Track answers with the item although it is disabled, so the only text survives even when the
  // choice gets past the menu's own state.
  Choose(r.p.heap, r.ring, kMenuPopup, 92);
  EXPECT_EQ(r.Count(), 1);
}

TEST_F(Popup, StringDisplayItems) {
  // The columns are the chosen item, the display before and the display after. Items 241 to 244
  // each set one whole state, whatever was there before. Item 311 toggles update while typing and
  // keeps 0x20000 but clears 0x40000. An unknown item such as 999 leaves the state alone.
  const struct {
    int32 item;
    StrDisplay now, next;
  } rows[] = {
      {241, {true, 0x20000, false}, {false, 0, false}},
      {242, {false, 0x40000, false}, {true, 0, false}},
      {242, {false, 0, true}, {true, 0, false}},          // codes end update while typing
      {243, {true, 0, false}, {false, 0x20000, false}},
      {244, {false, 0x20000, true}, {false, 0x40000, false}},
      {311, {false, 0x40000, false}, {false, 0, true}},    // turning it on drops hex
      {311, {false, 0x20000, true}, {false, 0x20000, false}},
      {999, {true, 0x40000, false}, {true, 0x40000, false}},
  };
  for (const auto &row : rows) {
    const StrDisplay next = StrNextDisplay(row.item, row.now);
    EXPECT_EQ(next.codes, row.next.codes) << row.item;
    EXPECT_EQ(next.modeBits, row.next.modeBits) << row.item;
    EXPECT_EQ(next.updateTyping, row.next.updateTyping) << row.item;
  }

  panelheap::Panel p;
  Ordinary(p);
  const int32 str = p.Control(kClassString, Rect{20, 20, 80, 120});
  const int32 text = p.Part(str, p.Label(Rect{22, 22, 78, 118}, "secret"), kPartText);
  TRec te = kx::panel::TextRecOf(p.heap, text);
  ASSERT_NE(te, nullptr);
  Choose(p.heap, str, 0, 0);
  EXPECT_TRUE(Item(kMenuPopup, 241).checked);
  EXPECT_TRUE(Offered(kMenuPopup, 232));
  EXPECT_TRUE(Item(kMenuShow, 21).enabled);
  EXPECT_EQ(Choose(p.heap, str, kMenuPopup, 243), 0x10000);
  EXPECT_EQ(TGetMode(te) & 0x60000, 0x20000);
  EXPECT_EQ(Choose(p.heap, str, kMenuPopup, 243), 0);  // already so
  Choose(p.heap, str, kMenuPopup, 242);
  // The mask keeps both mode bits and the low four bits. A result of 1 therefore shows that the
  // 0x20000 set by item 243 was cleared as well as the low bits being set.
  EXPECT_EQ(TGetMode(te) & 0x6000F, 1);
  EXPECT_TRUE(Hdr(p.heap, text).flags & 0x1000000);
  // A path has no limit-to-one-line item.
  const int32 path = p.Control(kClassPath, Rect{100, 20, 120, 120});
  p.Part(path, p.Label(Rect{102, 22, 118, 118}, "c:"), kPartText);
  Choose(p.heap, path, 0, 0);
  EXPECT_TRUE(Offered(kMenuPopup, 241));
  EXPECT_FALSE(Offered(kMenuPopup, 232));
  EXPECT_FALSE(Item(kMenuShow, 21).enabled);  // too low for a scroll bar
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(Popup, TypeDefinitionPassesToItsInnerControl) {
  for (const bool strict : {false, true}) {
    panelheap::Panel p;
    Ordinary(p);
    const int32 td = p.Control(kClassTypeDefinition, Rect{20, 20, 40, 80});
    const int32 inner = p.Part(td, p.Make(kClassNumeric, Rect{20, 20, 40, 80}), 8010);
    // A nonzero stamp makes the type definition strict, and 0 makes it loose.
    kx::ObjRec<TypeDefinitionRec>(p.heap, td)->stamp = strict ? 7 : 0;
    Choose(p.heap, td, 0, 0);
    // A loose type definition's numeric keeps its representation items.
    EXPECT_EQ(Offered(kMenuPopup, 16), !strict) << strict;
    EXPECT_EQ(Offered(kMenuPopup, 202), !strict) << strict;
    EXPECT_TRUE(Offered(kMenuPopup, 200));
    EXPECT_FALSE(Item(kMenuPopup, 200).enabled);
    EXPECT_TRUE(Offered(kMenuData, kItemDescription));
    // The relay global has to be back at 0 once the pop-up ends, or it would carry over into the
    // next object's menu.
    EXPECT_EQ(gRelayTypeDef, 0);
    if (!strict) {
      // The check mark is the reverse of flag 0x20000: checked while the bit is clear, unchecked
      // once the choice sets it. The bit goes on the type definition and not on the control inside
      // it.
      EXPECT_TRUE(Item(kMenuPopup, 202).checked);
      EXPECT_EQ(Choose(p.heap, td, kMenuPopup, 202), 0x10000);
      EXPECT_TRUE(Hdr(p.heap, td).flags & 0x20000);
      EXPECT_FALSE(Hdr(p.heap, inner).flags & 0x20000);
      Choose(p.heap, td, 0, 0);
      EXPECT_FALSE(Item(kMenuPopup, 202).checked);
    }
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Every enabled item each class offers, chosen once on a fresh panel:
// nothing breaks and no consistency check fails.
TEST_F(Popup, EveryOfferedItemOfEveryClass) {
  const int32 classes[] = {kClassNumeric, kClassBoolean, kClassColorBox, kClassString, kClassPath,
                           kClassCluster, kClassArray,   kClassRing,     kClassPicture, kClassTypeDefinition};
  // Gives each class the parts its menu items work on, such as text for strings and paths and the
  // two lists for a cluster. It is called again for every choice, so each one starts from the same
  // object.
  auto make = [](panelheap::Panel &p, int32 cls) {
    const int32 c = p.Control(cls, Rect{20, 20, 80, 120});
    p.Part(c, p.Label(Rect{8, 20, 20, 120}, "Label"), kPartLabel);
    if (cls == kClassString || cls == kClassPath) p.Part(c, p.Label(Rect{22, 22, 78, 118}, "text"), kPartText);
    if (cls == kClassPicture) p.Part(c, p.Make(kClassCosmetic, Rect{22, 22, 78, 118}), 28);
    if (cls == kClassCluster) {
      W(p.heap, c, kClusterDdoList) = p.NewList();
      W(p.heap, c, kClusterZPlaneList) = p.NewList();
    }
    if (cls == kClassTypeDefinition) p.Part(c, p.Make(kClassNumeric, Rect{20, 20, 80, 120}), 8010);
    return c;
  };
  for (int32 cls : classes) {
    // The items are copied out of gSeen first, because every later Choose clears and refills that
    // map.
    std::vector<std::pair<int32, int32>> items;
    {
      panelheap::Panel p;
      Ordinary(p);
      Choose(p.heap, make(p, cls), 0, 0);
      // Changing direction sends SetDirFlag, a method of the controls'
      // wiring that this suite does not install.
      for (const auto &[key, seen] : gSeen)
        if (seen.enabled && key.second != kItemToIndicator && key.second != kItemToControl) items.push_back(key);
    }
    EXPECT_FALSE(items.empty()) << cls;
    for (const auto &[menu, value] : items) {
      // A fresh panel for each choice keeps one item's effect from changing what the next one
      // meets.
      panelheap::Panel p;
      Ordinary(p);
      const int32 c = make(p, cls);
      const int32 reply = Choose(p.heap, c, menu, value);
      EXPECT_EQ(reply & 0x10, 0) << cls << " " << menu << "/" << value;
    }
    // The whole menus: each representation and mechanical action.
    for (int32 item = 1; item <= 6; ++item) {
      panelheap::Panel p;
      Ordinary(p);
      const int32 c = make(p, cls);
      // A class that does not attach the representation menu is harmless here: Track finds no
      // entry with that id and answers that nothing was chosen.
      Choose(p.heap, c, cls == kClassBoolean ? kMenuMechAction : kMenuRepresentation, item);
    }
    // Failures are gathered over all choices of a class, reported with the class number and then
    // cleared, so they are not counted again for the next class.
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << cls << ": " << f.text << " " << f.line;
    kx::ClearRaisedFailures();
  }
}

TEST_F(Popup, BooleanTextShownAndAttached) {
  panelheap::Panel p;
  Ordinary(p);
  const int32 b = p.Control(kClassBoolean, Rect{20, 20, 60, 100});
  const int32 button = p.Part(b, p.Make(kClassCosmetic, Rect{20, 20, 60, 60}), kPartBoolFace);
  const int32 text = p.Part(b, p.Label(Rect{70, 70, 80, 90}, "OK"), kPartBoolText);
  Choose(p.heap, b, 0, 0);
  EXPECT_TRUE(Item(kMenuShow, 33).checked);
  EXPECT_TRUE(Offered(kMenuPopup, 142));
  EXPECT_EQ(Choose(p.heap, b, kMenuPopup, 142), 128);
  // Centred on the button.
  const Rect t = Hdr(p.heap, text).bounds;
  // The button spans 20 to 60 both ways, so its centre is 40, 40. The text began centred at 75,
  // 80, so it really has to move.
  EXPECT_EQ((t.top + t.bottom) / 2, 40);
  EXPECT_EQ((t.left + t.right) / 2, 40);
  Choose(p.heap, b, 0, 0);
  EXPECT_TRUE(Offered(kMenuPopup, 143));
  // Hiding the text also withdraws item 143, which was offered while the text was visible.
  Choose(p.heap, b, kMenuShow, 33);
  EXPECT_TRUE(Hdr(p.heap, text).flags & kPFlagHidden);
  Choose(p.heap, b, 0, 0);
  EXPECT_FALSE(Item(kMenuShow, 33).checked);
  EXPECT_FALSE(Offered(kMenuPopup, 143));
  (void)button;
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Replace offers the panel palette whole; replacing belongs to the
// editor's transaction, so a palette item chosen here beeps and changes
// nothing.
TEST_F(Popup, APaletteItemUnderReplaceBeeps) {
  panelheap::Panel p;
  Ordinary(p);
  int32 dco = 0;
  const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80}, &dco);
  // The beep counter is read before the choice so that only the difference matters.
  const int beeps = kxplat::BeepCount();
  EXPECT_EQ(Choose(p.heap, num, kMenuPanelPalette, 3), 0);
  EXPECT_EQ(kxplat::BeepCount() - beeps, 1);
  EXPECT_EQ(kx::ObjRec<FrontPanelDataControllerRec>(p.heap, dco)->ddo, num);
  EXPECT_TRUE(gDocMods.empty());
}

// A decoration or label has no pop-up yet: a right-click on one shows
// nothing and asks no method it lacks.
TEST_F(Popup, ObjectsWithoutAPopupShowNothing) {
  panelheap::Panel p;
  Ordinary(p);
  const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80});
  const int32 label = p.Part(num, p.Label(Rect{8, 20, 20, 80}, "Gain"), kPartLabel);
  const int32 decoration = p.Make(kClassCosmetic, Rect{100, 100, 120, 140});
  p.Place(decoration);
  for (int32 obj : {label, decoration}) {
    // No tracking is expected here, so nothing else would empty gSeen, and entries left by an
    // earlier object would spoil the check below.
    gSeen.clear();
    EXPECT_EQ(Choose(p.heap, obj, kMenuPopup, kItemShowLabel), 0);
    EXPECT_TRUE(gSeen.empty());
  }
  EXPECT_FALSE(Hdr(p.heap, label).flags & kPFlagHidden);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// The array data items on a 10 x 20 array showing 3 rows and 4 columns:
// its value in the test buffer, its index records in a data space.
TEST_F(Popup, ArrayDataItemsOnARealArray) {
  panelheap::Panel p;
  Ordinary(p);
  ctldata::Hooks data;
  ASSERT_EQ(TMNewVI(p.VI()), 0);
  int32 dco = 0;
  const int32 array = p.Control(kClassArray, Rect{20, 20, 120, 200}, &dco);
  p.Array(array, kClassNumeric, Rect{30, 30, 50, 70}, Point{2, 3});
  tdtest::Bytes td = tdtest::TD("[2]i32");
  const TypeID id = TMAddTypeDesc(p.heap, td.data());
  kx::ObjRec<DataDisplayObjectRec>(p.heap, array)->typeDesc = id;
  kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
  // The value is two int32 dimension sizes followed by 10 x 20 = 200 int32 elements, 808 bytes in
  // all.
  UHandle value = DSNewHClr(8 + 4 * 200);
  reinterpret_cast<int32 *>(*value)[0] = 10;
  reinterpret_cast<int32 *>(*value)[1] = 20;
  std::memcpy(ctldata::gData + ctldata::kAt, &value, sizeof value);
  // The data space: the three index records at offset 1024.
  std::vector<int32> space(1024, 0);
  auto *ds = reinterpret_cast<DataSpace *>(space.data());
  UHandle index[3];
  for (UHandle &h : index) {
    // Each index record is a count followed by that many int32 values, so two dimensions take 12
    // bytes.
    h = DSNewHClr(12);
    reinterpret_cast<int32 *>(*h)[0] = 2;
  }
  std::memcpy(reinterpret_cast<uInt8 *>(space.data()) + 1024, index, sizeof index);
  // This has to match the byte offset the three handles were copied to, since the array finds its
  // index records through it.
  kx::ObjRec<ArrayRec>(p.heap, array)->dsOffset = 1024;
  ExecAttachFPHeap(ds, reinterpret_cast<UHandle>(p.heap), 0);
  // Goes through the handle on every call, so it still reads the right memory if a block has
  // moved, and skips the leading count.
  auto at = [&](int32 rec, int32 k) { return reinterpret_cast<int32 *>(*index[rec])[1 + k]; };

  Choose(p.heap, array, 0, 0);
  EXPECT_TRUE(Offered(kMenuData, 24));
  EXPECT_FALSE(Item(kMenuData, 159).checked);
  Choose(p.heap, array, kMenuData, 24);
  // The same result as ArrayIndexOfLast gives for sizes 10 and 20 with three rows and four columns
  // shown.
  EXPECT_EQ(at(0, 0), 7);
  EXPECT_EQ(at(0, 1), 16);
  // Item 128 copies the current index, 7 and 16, into record 1. Item 223 then puts that record's
  // first entry back to 0 and writes the full sizes, 10 and 20, into record 2.
  Choose(p.heap, array, kMenuData, 128);
  EXPECT_EQ(at(1, 0), 7);
  EXPECT_EQ(at(1, 1), 16);
  Choose(p.heap, array, kMenuData, 223);
  EXPECT_EQ(at(1, 0), 0);
  EXPECT_EQ(at(2, 0), 10);
  EXPECT_EQ(at(2, 1), 20);
  Choose(p.heap, array, kMenuData, 159);
  EXPECT_TRUE(Hdr(p.heap, array).flags & 0x20000);
  // Empty Array: no elements left, the index back to the start.
  EXPECT_EQ(Choose(p.heap, array, kMenuData, 25), 8);
  // The handle is read again from the buffer because emptying the array may have replaced it, and
  // the copy read here is the one disposed of at the end.
  value = *reinterpret_cast<UHandle *>(ctldata::gData + ctldata::kAt);
  EXPECT_EQ(reinterpret_cast<int32 *>(*value)[0], 0);
  EXPECT_EQ(reinterpret_cast<int32 *>(*value)[1], 0);
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(0, 1), 0);
  EXPECT_EQ(panelfix::Asserts(), 0);

  // The data space is detached before its handles are disposed of. The vector behind it is also
  // destroyed before the panel, which was declared first, so the heap must not keep pointing to
  // it.
  ExecAttachFPHeap(ds, nullptr, 0);
  for (UHandle h : index) DSDisposeHandle(h);
  DSDisposeHandle(value);
}

}  // namespace
