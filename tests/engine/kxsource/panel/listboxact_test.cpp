// The Listbox's action from input scripts as tables: keys and presses on
// its content reach the listbox with the control's value, under the test
// clock: mode 1 and mode 0 clicks, the 0x4 press, type-ahead within and
// after a second, and the navigation keys handed back.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock.h"
#include "ctldata.h"
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxdataspace.h"
#include "kxlistbox.h"
#include "kxlistboxact.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "winput.h"

namespace {

// Both environments register during static initialization, in this order; googletest sets them up
// before the first test and tears them down in reverse.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr int32 kDDO = kx::FourCC("DDO ");
constexpr Rect kContent{10, 10, 90, 150};
// Views the control's bytes in the shared test data as an int32, which matches the "i32" type that
// SetUp gives the listbox and its controller.
int32 &Value() { return *reinterpret_cast<int32 *>(ctldata::gData + ctldata::kAt); }

// Builds one listbox of four items on a fresh panel for each test. Key and Press send messages
// straight to the listbox, and the tests then compare Value() with the flags that Selected()
// reads.
class ListboxAction : public panelfix::PanelFixture {
 protected:
  static constexpr int32 kLBD = 1024;
  void SetUp() override {
    PanelFixture::SetUp();
    kxplat::SetFakeClock(4'000'000, 0);
    data_ = std::make_unique<ctldata::Hooks>();
    InstallPanelWiring();
    RegisterListboxMethods();
    RegisterListboxActions();
    p = std::make_unique<panelheap::Panel>(Rect{0, 0, 150, 200}, 0xFFFFFF);
    ASSERT_EQ(TMNewVI(p->VI()), 0);
    block.assign(4096, 0);
    // The heap gets a raw pointer into block, so block must not be resized or freed until TearDown
    // detaches it.
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), p->heap, 0);
    int32 dco = 0;
    lb = p->Control(kClassListbox, kContent, &dco);
    const TypeID id = TMAddTypeDesc(p->heap, tdtest::TD("i32").data());
    kx::ObjRec<DataDisplayObjectRec>(p->heap, lb)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p->heap, dco)->typeDesc = id;
    p->RectPart(lb, kListboxContentID, kContent);
    ListboxObjRec *r = ListboxRecOf(p->heap, lb);
    r->dsOffset = kLBD;
    r->tdOffset = 1;
    // Press assumes this row height. Five rows of 16 fill the content exactly, from 10 to 90.
    r->rowHeight = 16;
    r->numRows = 5;
    LBD *d = ListboxData(p->heap, lb);
    // The block starts zeroed and 0 is also an item index, so -1 is written explicitly.
    d->doubleClick = -1;
    ASSERT_EQ(ListboxResizeItems(p->heap, lb, 4), 0);
    int32 i = 0;
    for (const char *n : {"Alpha", "beta", "Bravo", "gamma"}) {
      const int32 len = int32(std::strlen(n));
      // A name is a 4-byte length followed by its characters without a terminator: "Alpha" takes 9
      // bytes.
      UHandle h = DSNewHandle(4 + len);
      *reinterpret_cast<int32 *>(*h) = len;
      std::memcpy(*h + 4, n, size_t(len));
      ListboxItemAt(d, i++)->name = h;
    }
  }
  // Order matters: the names are reached through the items handle, so they go first, and the data
  // space is detached while the panel's heap still exists.
  void TearDown() override {
    LBD *d = ListboxData(p->heap, lb);
    for (int32 i = 0; i < ListboxItemCount(d); ++i) DSDisposeHandle(ListboxItemAt(d, i)->name);
    DSDisposeHandle(d->items);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
    TMDisposeVI(p->VI());
    p.reset();
    data_.reset();
    kxplat::ClearFakeClock();
    PanelFixture::TearDown();
  }
  int32 Key(int32 key, int32 ch = 0) {
    WEvent e{};
    e.kind = weKey;
    e.data[kEvWordKey] = key;
    e.data[kEvWordChar] = ch;
    HitReply r{};
    r.event = &e;
    ObjPathStep path[2] = {{lb, kDDO, kSelf, 0}, {}};
    return ObjSendDoit(p->heap, lb, 15, path, &r);
  }
  int32 Press(int32 phase, int32 item, int32 modifiers = 0) {
    HitReply r{};
    r.partID = kListboxContentID;
    r.phase = phase;
    r.modifiers = modifiers;
    // Aims at the middle of a row: item 2 gives 10 + 32 + 8 = 50. Item 7 gives 130, below the last
    // item, which ends at 74.
    r.where = Point{int16(kContent.top + 16 * item + 8), 40};
    ObjPathStep path[2] = {{lb, kDDO, kSelf, 0}, {}};
    return ObjSendDoit(p->heap, lb, 14, path, &r);
  }
  void Click(int32 item, int32 modifiers = 0) {
    Press(1, item, modifiers);
    Press(2, item, modifiers);
  }
  // Reads the item flags rather than the control's value, so a test can catch the two disagreeing.
  std::vector<int32> Selected() {
    std::vector<int32> out;
    LBD *d = ListboxData(p->heap, lb);
    for (int32 i = 0; i < ListboxItemCount(d); ++i)
      if (ListboxItemAt(d, i)->flags & kItemSelected) out.push_back(i);
    return out;
  }
  std::unique_ptr<ctldata::Hooks> data_;
  std::unique_ptr<panelheap::Panel> p;
  std::vector<uInt8> block;
  int32 lb = 0;
};

TEST_F(ListboxAction, TheValueIsTheControls) {
  EXPECT_EQ(CtlValuePtr(p->heap, lb), static_cast<void *>(&Value()));
}

// The rows share one listbox and depend on their order: the click on item 7 in mode 1 keeps the 2
// chosen just before, and the second click on item 3 clears the first.
TEST_F(ListboxAction, ClicksInModesOneAndZero) {
  struct Row {
    int32 mode, item, value;
    std::vector<int32> selected;
  } rows[] = {
      {1, 2, 2, {2}}, {1, 7, 2, {2}},  // exactly one: a click below the items keeps it
      {0, 1, 1, {1}}, {0, 7, -1, {}},  // zero or one: it lets go
      {kListClickDeselects, 3, 3, {3}}, {kListClickDeselects, 3, -1, {}},
  };
  for (const Row &r : rows) {
    ListboxRecOf(p->heap, lb)->listFlags = r.mode;
    Click(r.item);
    EXPECT_EQ(Value(), r.value) << r.mode << " click " << r.item;
    EXPECT_EQ(Selected(), r.selected) << r.mode << " click " << r.item;
  }
}

// Each step starts from the selection the last one left. "br" finds "Bravo", so case is ignored,
// and the second Down stays on item 3 because it is the last.
TEST_F(ListboxAction, KeysTypeAheadAndNavigation) {
  struct Step {
    int32 advanceMs, key, ch, value;
  } steps[] = {
      {0, vkAscii, 'b', 1},    {400, vkAscii, 'r', 2},  // "br" within a second
      {1200, vkAscii, 'g', 3},                         // a new search after a pause
      {0, vkUp, 0, 2},         {0, vkDown, 0, 3},      {0, vkDown, 0, 3},
      {1500, vkAscii, 'A', 0},
  };
  for (const Step &s : steps) {
    // The clock moves before the key is sent, so advanceMs is the pause since the previous key.
    kxplat::AdvanceFakeClock(int64_t(s.advanceMs) * 1000);
    Key(s.key, s.ch);
    EXPECT_EQ(Value(), s.value) << s.key << " '" << char(s.ch) << "'";
  }
  // The focus-navigation keys go back to the panel.
  EXPECT_NE(Key(38) & 0x1, 0);
}

}  // namespace
