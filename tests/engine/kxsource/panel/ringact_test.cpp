// The Ring's action from input scripts as tables: Up and Down held to the
// ring's items whatever the range, and the item menu opened by space or
// Control-Down with the focus, or a click on the text display; choosing the
// shown item changes nothing.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctldata.h"
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxringact.h"
#include "kxringmenus.h"
#include "kxtypemgr.h"
#include "mgstring.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "winput.h"

namespace {

using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr int32 kDDO = kx::FourCC("DDO ");
using ctldata::gData;
using ctldata::kAt;
// The ring's value, read and written directly in the test's data block.
int32 &Value() { return *reinterpret_cast<int32 *>(gData + kAt); }

// Globals, because the pop-up hook is a plain function pointer. The choice counts from 1, with 0
// for none, while the checked item counts from 0; -2 is a value no row expects.
int32 gChoice = 0, gMenus = 0, gChecked = -2;
// Stands in for the real menu: it counts the call, notes which item was checked and answers with
// the scripted choice at once.
int32 Popup(const RingListMenu &menu) {
  ++gMenus;
  gChecked = menu.checked;
  return gChoice;
}

class RingAction : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    data_ = std::make_unique<ctldata::Hooks>();
    RingMenuHooks().listMenuPopup = Popup;
    gMenus = 0;
    InstallPanelWiring();
  }
  void TearDown() override {
    // The data hooks go before the base fixture, in reverse of SetUp.
    data_.reset();
    RingMenuHooks().listMenuPopup = nullptr;
    PanelFixture::TearDown();
  }
  // A ring of three names (part 12) over an int32 value.
  struct Ring {
    panelheap::Panel p;
    int32 ring = 0, names = 0;
    Ring() {
      EXPECT_EQ(TMNewVI(p.VI()), 0);
      int32 dco = 0;
      ring = p.Control(kClassRing, Rect{10, 10, 30, 90}, &dco);
      tdtest::Bytes td = tdtest::TD("i32");
      const TypeID id = TMAddTypeDesc(p.heap, td.data());
      kx::ObjRec<DataDisplayObjectRec>(p.heap, ring)->typeDesc = id;
      kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
      names = p.Part(ring, p.Make(kClassMultiLabel, Rect{10, 10, 30, 90}), kPartRingNames);
      // Four zero bytes make an empty list; the names are then inserted at index 0, 1 and 2, the
      // values they stand for.
      auto list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
      int32 i = 0;
      for (const char *n : {"red", "green", "blue"}) {
        // A Pascal string, so "green" is stored as 5 and its five letters; the buffer has room for
        // 15 characters.
        uInt8 s[16] = {static_cast<uInt8>(std::strlen(n))};
        std::memcpy(s + 1, n, s[0]);
        EXPECT_EQ(CPStrInsert(list, s, i++), 0);
      }
      // The handle is kept as a plain 32-bit word of the part, which compiles only where pointers
      // are 32 bits wide.
      W(p.heap, names, kMLabelBuf) = reinterpret_cast<int32>(list);
    }
    // Runs before the panel member is destroyed: the list is freed here and its word zeroed, so
    // the part is not left holding a dead handle.
    ~Ring() {
      AZDisposeHandle(reinterpret_cast<UHandle>(W(p.heap, names, kMLabelBuf)));
      W(p.heap, names, kMLabelBuf) = 0;
      TMDisposeVI(p.VI());
    }
    // Sends one key press straight to the ring and gives back the reply bits, of which 0x8 tells
    // that the value changed.
    int32 Key(int32 key, int32 ch = 0) {
      WEvent e{};
      e.kind = weKey;
      e.data[kEvWordKey] = key;
      e.data[kEvWordChar] = ch;
      HitReply r{};
      r.event = &e;
      // The path has a single step, the ring itself, and an empty step ends it.
      ObjPathStep path[2] = {{ring, kDDO, kSelf, 0}, {}};
      return ObjSendDoit(p.heap, ring, 15, path, &r);
    }
    // Gives the ring the focus by writing its id into the heap root; the word index times 4 is the
    // byte offset.
    void Focus() { W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord) = ring; }
  };
  std::unique_ptr<ctldata::Hooks> data_;
};

TEST_F(RingAction, UpAndDownStayWithinTheItems) {
  // The step comes first and the limit after it: 7 down is 6, cut to the last item 2, and -3 up is
  // -2, raised to 0. At 2, up changes nothing, and the reply then lacks 0x8.
  struct Row {
    int32 before, key, after;
  } rows[] = {
      {0, vkUp, 1}, {1, vkUp, 2}, {2, vkUp, 2}, {2, vkDown, 1}, {0, vkDown, 0}, {7, vkDown, 2}, {-3, vkUp, 0},
  };
  Ring r;
  EXPECT_EQ(RingItemCount(r.p.heap, r.ring), 3);
  for (const Row &row : rows) {
    Value() = row.before;
    const int32 result = r.Key(row.key);
    EXPECT_EQ(Value(), row.after) << row.before << " " << row.key;
    EXPECT_EQ((result & 0x8) != 0, row.before != row.after) << row.before << " " << row.key;
  }
}

TEST_F(RingAction, TheItemMenu) {
  // A choice of 3 stores 2, as choices count from 1. Choosing item 2 while the value is 1 opens
  // the menu but is no change, so the reply lacks 0x8.
  struct Row {
    const char *what;
    bool focus;
    int32 key, ch, choice, before, after, menus;
  } rows[] = {
      {"space with the focus", true, vkAscii, 32, 3, 0, 2, 1},
      {"control-down with the focus", true, 40, 0, 1, 2, 0, 1},
      {"the shown item again", true, vkAscii, 32, 2, 1, 1, 1},
      {"no choice", true, vkAscii, 32, 0, 1, 1, 1},
      {"space without the focus", false, vkAscii, 32, 3, 0, 0, 0},
      {"another key", true, vkAscii, 'x', 3, 0, 0, 0},
  };
  for (const Row &row : rows) {
    // A new ring for each row, so the focus given in one row does not carry over to the next.
    Ring r;
    if (row.focus) r.Focus();
    Value() = row.before;
    gChoice = row.choice;
    gMenus = 0;
    const int32 result = r.Key(row.key, row.ch);
    EXPECT_EQ(Value(), row.after) << row.what;
    EXPECT_EQ(gMenus, row.menus) << row.what;
    EXPECT_EQ((result & 0x8) != 0, row.before != row.after) << row.what;
    // Without a menu gChecked still holds the item of an earlier row.
    if (row.menus) {
      EXPECT_EQ(gChecked, row.before) << row.what;
    }
  }
}

}  // namespace
