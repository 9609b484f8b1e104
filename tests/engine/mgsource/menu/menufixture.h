// Menus on the window manager: the drawing manager, the text manager over
// the scripted fake font back end (6-pixel characters, 10-pixel lines, so
// menu rows are 12 pixels), the menu manager started, a document window that
// owns the menus, and the test clock run by the test's own thread so that
// scripted input plays out exactly.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "draw/drawfixture.h"
#include "failurelog.h"
#include "font.h"
#include "listdraw.h"
#include "menu.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgtextedit.h"

namespace menufix {

using namespace winfix;

class MenuTest : public drawfix::ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    kx::draw::DInstallDrawManager();
    auto &hooks = WinNeighbourHooks();
    hooks.makeScratchRegion();
    ASSERT_EQ(hooks.initDrawingManager(), 0);
    kxplat::FakeFontScript script;
    script.metricsFromHeight = true;
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(script));
    ASSERT_EQ(TXInitText(), mgNoErr);
    MenuNeighbourHooks() = MenuNeighbours{};
    MInitMenus();
    h = MSys().itemHeight + 2;
    doc = Make(kWDocFrame, Rect{100, 100, 500, 600});
    Pump();
    kx::ClearRaisedFailures();
    SeenEvents().clear();
  }
  void TearDown() override {
    kxplat::RunTestClockWhenIdle(false);
    if (kxplat::TestClockRunning()) kxplat::StopTestClock();
    for (Menu m : made) MDisposeMenu(m);
    MExitMenus();
    TXFinishText();
    kxplat::SetFontBackend(nullptr);
    auto &hooks = WinNeighbourHooks();
    hooks.exitDrawingManager();
    hooks.disposeScratchRegion();
    ColourTest::TearDown();
  }
  // A list menu with the given item texts (with shortcuts after colons allowed), kept for tear-down.
  Menu List(const char *title, int32 id, const std::vector<std::string> &items) {
    Menu m = nullptr;
    EXPECT_EQ(MNewListMenu(&m, P(title), id), 0);
    for (const std::string &s : items) {
      uInt8 itemText[256];
      itemText[0] = static_cast<uInt8>(s.size());
      std::memcpy(itemText + 1, s.data(), s.size());
      uInt8 name[256], tag[256];
      int32 ch = 0, code = 0, mods = 0;
      MParseItemSpec(itemText, name, tag, &ch, &code, &mods);
      if (name[0] == 1 && name[1] == '-')
        EXPECT_EQ(MInsertSeparator(m, tag, -1, 0), 0);
      else
        EXPECT_EQ(MInsertItem(m, name, tag, 0, nullptr, 0, -1, 100 * id + MCountItems(m) + 1), 0);
      if (code) MSetItemKey(m, MCountItems(m), ch, code, mods);
    }
    made.push_back(m);
    return m;
  }
  static std::string Text(ConstPStr p) { return std::string(reinterpret_cast<const char *>(p) + 1, p[0]); }
  // A screen point from a point in the document window.
  kxplat::POINT Screen(int x, int y) const {
    Point p{static_cast<int16>(y), static_cast<int16>(x)};
    WLocalToGlobal(doc, &p);
    return kxplat::POINT{p.h, p.v};
  }
  // Starts the clock that runs itself while this thread waits.
  void RunClock() {
    kxplat::StartTestClock(1000);
    kxplat::RunTestClockWhenIdle(true);
  }
  static std::int64_t Now() { return kxplat::TickCountMs(); }
  // The items highlighted (-116 events to the document window), in order.
  std::vector<int32> Highlights() const {
    std::vector<int32> out;
    for (const Seen &s : SeenEvents())
      if (s.window == doc && s.kind == kMsgItemHighlighted) out.push_back(s.data[1]);
    return out;
  }
  Wind doc = nullptr;
  int32 h = 12;
  std::vector<Menu> made;
};

}  // namespace menufix
