// Menus as objects and the pop-up loop: insertion by position and by
// command, item records read back, removal, and pop-ups answered through
// the input path.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "afxmenu.h"
#include "mfctest.h"
#include "pngfile.h"
#include "testenv.h"

using namespace mfctest;

namespace {

// The buffer starts zeroed, so an item without text, such as a separator, comes back as an empty
// string. It holds 63 characters and the terminator, which is ample for the names used here.
std::string TextAt(HMENU m, UINT pos) {
  char text[64] = {};
  GetMenuStringA(m, pos, text, sizeof text, MF_BYPOSITION);
  return text;
}

// Lists the whole menu in position order, so one comparison checks both the texts and where they
// stand. A stale handle counts -1 items, so the loop does not run and the list is empty.
std::vector<std::string> Texts(HMENU m) {
  std::vector<std::string> out;
  for (int i = 0; i < kxmfc::GetMenuItemCount(m); ++i) out.push_back(TextAt(m, static_cast<UINT>(i)));
  return out;
}

class Menus : public MfcTest {};

TEST_F(Menus, InsertionByPositionAndByCommand) {
  CMenu bar, file, recent;
  ASSERT_TRUE(bar.CreateMenu());
  ASSERT_TRUE(file.CreatePopupMenu());
  ASSERT_TRUE(recent.CreatePopupMenu());
  ASSERT_TRUE(file.AppendMenu(MF_STRING, 100, "&Open"));
  ASSERT_TRUE(file.AppendMenu(MF_STRING, 102, "&Save"));
  ASSERT_TRUE(recent.AppendMenu(MF_STRING, 200, "one.iid"));

  // The rows build on one another: each acts on the menu the row before it left, and after is the
  // full content expected at that point, not just the new item.
  struct Row {
    const char *what;
    UINT item, flags, id;
    const char *text;
    BOOL ok;
    std::vector<std::string> after;
  };
  // The third row finds command 103 because the second row has just added it as "Exit", so the
  // rows cannot be reordered freely. Position 99 in a menu of three items lands at index 3. The
  // last row must leave the list exactly as it was.
  const std::vector<Row> rows = {
      {"by position in the middle", 1, MF_BYPOSITION | MF_STRING, 101, "Close", TRUE, {"&Open", "Close", "&Save"}},
      {"by position past the end appends", 99, MF_BYPOSITION | MF_STRING, 103, "Exit", TRUE,
       {"&Open", "Close", "&Save", "Exit"}},
      {"by command: before that command", 103, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr, TRUE,
       {"&Open", "Close", "&Save", "", "Exit"}},
      {"by a command that is not there", 555, MF_BYCOMMAND | MF_STRING, 104, "Lost", FALSE,
       {"&Open", "Close", "&Save", "", "Exit"}},
  };
  for (const Row &r : rows) {
    // The return value and the resulting list are checked apart, so a call that reports failure
    // but still changes the menu is caught.
    EXPECT_EQ(file.InsertMenu(r.item, r.flags, r.id, r.text), r.ok) << r.what;
    EXPECT_EQ(Texts(file), r.after) << r.what;
  }
  // A submenu joins once; by command the search reaches into submenus.
  ASSERT_TRUE(file.InsertMenu(3, MF_BYPOSITION | MF_POPUP, recent.Detach(), "Recent"));
  // The handle is read back from position 3 because recent gave it up through Detach when it was
  // inserted.
  EXPECT_FALSE(bar.AppendMenu(MF_POPUP, file.GetSubMenu(3)->m_hMenu, "Twice")) << "already in a menu";
  // Command 200 sits inside the submenu, so the new item goes in front of "one.iid" there. The
  // outer menu keeps its six items, which is why positions 3, 4 and 5 below are still the submenu,
  // the separator and "Exit".
  ASSERT_TRUE(InsertMenuA(file, 200, MF_BYCOMMAND | MF_STRING, 199, "zero.iid"));
  // The plain handle is kept so that the submenu can still be asked about after it has left the
  // menu.
  const HMENU sub = GetSubMenu(file, 3);
  EXPECT_EQ(Texts(sub), (std::vector<std::string>{"zero.iid", "one.iid"}));
  EXPECT_EQ(kxmfc::GetMenuItemID(file, 3), 0xFFFFFFFFu) << "a submenu item has no command";
  EXPECT_EQ(kxmfc::GetMenuItemID(file, 4), 0xFFFFFFFFu) << "nor a separator";
  EXPECT_EQ(kxmfc::GetMenuItemID(file, 5), 103u);
  // For an item that opens a submenu the result packs two values: flags in the low byte and the
  // submenu's item count above it. With "zero.iid" and "one.iid" inside, the upper part is 2.
  EXPECT_EQ(kxmfc::GetMenuState(file, 3, MF_BYPOSITION) & 0xFF, MF_POPUP);
  EXPECT_EQ(kxmfc::GetMenuState(file, 3, MF_BYPOSITION) >> 8, 2u) << "a pop-up's item count";

  // RemoveMenu hands the submenu back, DeleteMenu destroys it.
  ASSERT_TRUE(RemoveMenu(file, 3, MF_BYPOSITION));
  // The handle must still be live here, since the same one goes back into the menu on the next
  // line. That insertion also shows that removal cleared its tie to the old place, as a submenu
  // already in a menu is refused.
  EXPECT_TRUE(IsMenu(sub));
  ASSERT_TRUE(file.InsertMenu(0, MF_BYPOSITION | MF_POPUP, sub, "Recent"));
  ASSERT_TRUE(kxmfc::DeleteMenu(file, 0, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(sub));
  // Command 555 was only named as a place to insert before and did not become an item, so there is
  // nothing to delete.
  EXPECT_FALSE(kxmfc::DeleteMenu(file, 555, MF_BYCOMMAND));

  // Destroying a menu destroys its submenus; stale handles fail cleanly.
  ASSERT_TRUE(bar.AppendMenu(MF_POPUP, file.Detach(), "&File"));
  // The handle is fetched before bar is destroyed, because afterwards there is no parent left to
  // ask.
  const HMENU fileMenu = GetSubMenu(bar, 0);
  ASSERT_TRUE(bar.DestroyMenu());
  EXPECT_FALSE(IsMenu(fileMenu));
  // The answer -1 tells a dead handle from a live empty menu, which would count 0.
  EXPECT_EQ(kxmfc::GetMenuItemCount(fileMenu), -1);
  EXPECT_FALSE(AppendMenuA(fileMenu, MF_STRING, 1, "x"));
}

// One pass writes every record and a second reads them back, so each item is checked in the
// finished menu and not straight after its own insertion.
TEST_F(Menus, ItemRecordsReadBackAsWritten) {
  CMenu menu, sub;
  ASSERT_TRUE(menu.CreatePopupMenu());
  ASSERT_TRUE(sub.CreatePopupMenu());
  // The bitmaps serve as two distinct handles; their pixels play no part in the comparisons.
  CBitmap on, off;
  ASSERT_TRUE(on.CreateBitmap(12, 12, 1, 32, nullptr));
  ASSERT_TRUE(off.CreateBitmap(12, 12, 1, 32, nullptr));

  struct Row {
    const char *what;
    MENUITEMINFOA in;
    const char *text;
  };
  // The record starts zeroed, so dwTypeData and cch stay empty until the loops below fill them.
  // The text is kept beside the record in the row because the record holds just a pointer.
  auto info = [](UINT mask, UINT type, UINT state, UINT id, HMENU subMenu, HBITMAP c, HBITMAP u, DWORD data) {
    MENUITEMINFOA i{};
    i.cbSize = sizeof i;
    i.fMask = mask;
    i.fType = type;
    i.fState = state;
    i.wID = id;
    i.hSubMenu = subMenu;
    i.hbmpChecked = c;
    i.hbmpUnchecked = u;
    i.dwItemData = data;
    return i;
  };
  // The same mask is used for writing and reading. A field whose bit is left out of fMask takes no
  // part in the call, so dropping a bit here would make its comparison meaningless.
  const UINT all = MIIM_TYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_DATA;
  const std::vector<Row> rows = {
      {"plain command", info(all, MFT_STRING, 0, 501, 0, 0, 0, 0), "&Snap"},
      {"checked and greyed with data", info(all, MFT_STRING, MFS_CHECKED | MFS_GRAYED, 502, 0, 0, 0, 0xCAFE), "&Grab"},
      {"column break", info(all, MFT_MENUBARBREAK, 0, 503, 0, 0, 0, 7), "Histograph"},
      {"check bitmaps", info(all, MFT_STRING, MFS_CHECKED, 504, 0, on, off, 0), "AutoSnap"},
      {"separator", info(all, MFT_SEPARATOR, 0, 0, 0, 0, 0, 0), ""},
      {"submenu", info(all, MFT_STRING, 0, 0, sub.m_hMenu, 0, 0, 9), "Camera"},
  };
  // The index doubles as the position: row k goes in when the menu holds k items, so each
  // insertion appends and the read-back can find row k at position k. The separator and the
  // submenu share id 0, so a lookup by command could not tell them apart.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    MENUITEMINFOA in = rows[k].in;
    // The record needs a writable pointer, hence a local copy. It is gone when the iteration ends,
    // so the read-back relies on the menu keeping its own text.
    std::string text = rows[k].text;
    in.dwTypeData = text.data();
    ASSERT_TRUE(InsertMenuItemA(menu, static_cast<UINT>(k), TRUE, &in)) << rows[k].what;
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const MENUITEMINFOA &want = rows[k].in;
    char text[32] = {};
    MENUITEMINFOA got{};
    got.cbSize = sizeof got;
    got.fMask = all;
    got.dwTypeData = text;
    // On the way in cch is the room in the buffer, here 32 bytes; on return it is the length of
    // the text, for example 10 for "Histograph".
    got.cch = sizeof text;
    ASSERT_TRUE(GetMenuItemInfoA(menu, static_cast<UINT>(k), TRUE, &got)) << rows[k].what;
    EXPECT_EQ(got.fType, want.fType) << rows[k].what;
    EXPECT_EQ(got.fState, want.fState) << rows[k].what;
    EXPECT_EQ(got.wID, want.wID) << rows[k].what;
    EXPECT_EQ(got.hSubMenu, want.hSubMenu) << rows[k].what;
    EXPECT_EQ(got.hbmpChecked, want.hbmpChecked) << rows[k].what;
    EXPECT_EQ(got.hbmpUnchecked, want.hbmpUnchecked) << rows[k].what;
    EXPECT_EQ(got.dwItemData, want.dwItemData) << rows[k].what;
    EXPECT_STREQ(text, rows[k].text) << rows[k].what;
    EXPECT_EQ(got.cch, std::strlen(rows[k].text)) << rows[k].what;
  }
  sub.Detach();  // the menu owns it now

  // A short buffer: the text is cut, the length is the whole.
  char small[4] = {};
  MENUITEMINFOA cut{};
  cut.cbSize = sizeof cut;
  cut.fMask = MIIM_TYPE;
  cut.dwTypeData = small;
  // Four bytes hold three characters and the terminator, so "Histograph" reads back as "His" while
  // cch still reports 10. A caller can compare the two to see that the text was cut.
  cut.cch = sizeof small;
  ASSERT_TRUE(GetMenuItemInfoA(menu, 503, FALSE, &cut));
  EXPECT_STREQ(small, "His");
  EXPECT_EQ(cut.cch, 10u);
  // A wrong record size or an item that is not there fails.
  cut.cbSize = 40;
  EXPECT_FALSE(GetMenuItemInfoA(menu, 503, FALSE, &cut));
  // The right size is restored first, so the failure that follows can come only from the absent
  // command 999.
  cut.cbSize = sizeof cut;
  EXPECT_FALSE(GetMenuItemInfoA(menu, 999, FALSE, &cut));

  // The state calls act on the same records.
  EXPECT_EQ(menu.EnableMenuItem(502, MF_BYCOMMAND | MF_ENABLED) & MF_GRAYED, MF_GRAYED);
  // Both state calls return the state from before the change. Item 502 was written checked and
  // greyed, so the first reports MF_GRAYED, this one reports MF_CHECKED, and the state read next
  // is 0.
  EXPECT_EQ(menu.CheckMenuItem(502, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(menu.GetMenuState(502, MF_BYCOMMAND), 0u);
  // The column break is a type bit and not a state bit, yet GetMenuState reports it in the same
  // value.
  EXPECT_EQ(menu.GetMenuState(503, MF_BYCOMMAND), MF_MENUBARBREAK);
  // The unchecked bitmap comes first in this call and the checked one second, so on must read back
  // as hbmpChecked.
  EXPECT_TRUE(menu.SetMenuItemBitmaps(501, MF_BYCOMMAND, off, on));
  MENUITEMINFOA marks{};
  marks.cbSize = sizeof marks;
  marks.fMask = MIIM_CHECKMARKS;
  ASSERT_TRUE(menu.GetMenuItemInfo(501, &marks));
  EXPECT_EQ(marks.hbmpChecked, static_cast<HBITMAP>(on));
  EXPECT_EQ(marks.hbmpUnchecked, static_cast<HBITMAP>(off));
}

TEST_F(Menus, SystemMenuHandlesReachTheWindowServer) {
  CWnd w;
  ASSERT_TRUE(w.CreateEx(0, nullptr, "x", WS_OVERLAPPED | WS_SYSMENU, RECT{0, 0, 100, 100}, nullptr, 0));
  // With FALSE the window gets its own copy of the system menu to change, so the deletion below
  // stays with this window.
  const HMENU sys = GetSystemMenu(w, FALSE);
  const int before = kxmfc::GetMenuItemCount(sys);
  // A failed lookup would give -1 or 0 and make the comparison with before - 1 worthless, so the
  // test stops here in that case.
  ASSERT_GT(before, 0);
  EXPECT_TRUE(kxmfc::DeleteMenu(sys, SC_CLOSE, MF_BYCOMMAND));
  EXPECT_EQ(kxmfc::GetMenuItemCount(sys), before - 1);
}

// A window that owns the pop-ups and records what reaches it.
class Owner : public CWnd {
 public:
  std::vector<UINT> commands;
  std::vector<HMENU> initialised;
  // Called with the low word of each WM_MENUSELECT, which is the command id for an ordinary item.
  // A test can use it to act while the pop-up loop is still running.
  std::function<void(UINT)> onSelect;
  // The message is recorded and then passed on to CWnd unchanged, so watching does not alter how
  // the window behaves.
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == WM_MENUSELECT && onSelect) onSelect(static_cast<UINT>(LoWord(w)));
    if (message == WM_COMMAND) commands.push_back(static_cast<UINT>(LoWord(w)));
    if (message == WM_INITMENUPOPUP) initialised.push_back(static_cast<HMENU>(w));
    return CWnd::WindowProc(message, w, l);
  }
};

class Popups : public MfcTest {
 protected:
  // The items end up at fixed positions that the tests count on: 0 "Camera" with its submenu, 1
  // "New ...", 2 the separator, 3 the greyed "Digital", 4 "Save ..." and 5 "Save As ..." at the
  // head of the second column.
  void SetUp() override {
    MfcTest::SetUp();
    ASSERT_TRUE(owner_.CreateEx(0, nullptr, "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{50, 50, 450, 350}, nullptr, 0));
    ASSERT_TRUE(menu_.CreatePopupMenu());
    CMenu sub;
    ASSERT_TRUE(sub.CreatePopupMenu());
    sub.AppendMenu(MF_STRING, 9500, "rs170");
    sub.AppendMenu(MF_STRING, 9501, "ccir");
    menu_.AppendMenu(MF_POPUP, sub.Detach(), "Camera");
    menu_.AppendMenu(MF_STRING, 57600, "New ...");
    menu_.AppendMenu(MF_SEPARATOR);
    menu_.AppendMenu(MF_STRING | MF_GRAYED, 32786, "Digital");
    menu_.AppendMenu(MF_STRING | MF_CHECKED, 57603, "Save ...");
    menu_.AppendMenu(MF_STRING | MF_MENUBARBREAK, 57604, "Save As ...");
  }
  void TearDown() override {
    // The observers capture the fixture or locals of a test, so they must be gone before those
    // objects are.
    SetPopupMenuObserver(nullptr);
    owner_.DestroyWindow();
    MfcTest::TearDown();
  }
  // Queues a click on the item of the pop-up at that depth when it opens.
  void ClickWhenOpen(std::size_t depth, int position, int button = 1) {
    clicks_.push_back({depth, position, button});
    // The observer is replaced on every call, but each one reads the shared clicks_ list, so the
    // clicks asked for earlier still count.
    SetPopupMenuObserver([this](HWND popup, HMENU) {
      // The pop-up that has just opened is the last one in the list: the first gives depth 0, its
      // submenu depth 1. Each click is thereby held back until the pop-up it is meant for exists.
      const std::size_t depth = OpenPopupMenus().size() - 1;
      for (const Click &c : clicks_) {
        if (c.depth != depth) continue;
        RECT r;
        ASSERT_TRUE(GetPopupItemRect(popup, c.position, &r));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        // The item rectangle is in the pop-up's client coordinates, while queued input takes
        // screen coordinates.
        ClientToScreen(popup, &p);
        QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, c.button, true, p.x, p.y), ButtonAt(0, c.button, false, p.x, p.y)});
      }
    });
  }
  // Inside this fixture the name hides the Click helper of MfcTest. Button 1 is the left one and 2
  // the right one.
  struct Click {
    std::size_t depth;
    int position, button;
  };
  std::vector<Click> clicks_;
  Owner owner_;
  CMenu menu_;
};

TEST_F(Popups, AClickChoosesAndTheOwnerHearsTheCommand) {
  ClickWhenOpen(0, 1);
  // Without TPM_RETURNCMD the result says only that the call worked; the chosen id reaches the
  // owner as a message, which is why the queue is pumped before commands is read.
  EXPECT_TRUE(menu_.TrackPopupMenu(TPM_LEFTALIGN, 100, 100, &owner_));
  EXPECT_TRUE(OpenPopupMenus().empty()) << "the pop-up is gone";
  Pump();
  EXPECT_EQ(owner_.commands, std::vector<UINT>{57600});
  // "New ..." opens no submenu, so exactly one pop-up announces itself to the owner.
  EXPECT_EQ(owner_.initialised, std::vector<HMENU>{menu_.m_hMenu});
}

TEST_F(Popups, SubmenusGreyedItemsAndDismissal) {
  // The answer is the id returned under TPM_RETURNCMD, or 0 when nothing was chosen. A row uses
  // either clicks or keys.
  struct Row {
    const char *what;
    std::vector<Click> clicks;
    std::vector<int> keys;
    UINT flags;
    BOOL answer;
  };
  // In the first row the click on position 0 opens the "Camera" submenu and the click at depth 1
  // picks "ccir", 9501. For the keys, the first Down reaches "Camera", the second "New ..." and
  // the third passes the separator to the greyed "Digital".
  const std::vector<Row> rows = {
      {"submenu item chosen", {{0, 0, 1}, {1, 1, 1}}, {}, TPM_RETURNCMD, 9501},
      {"right button with TPM_RIGHTBUTTON", {{0, 4, 2}}, {}, TPM_RETURNCMD | TPM_RIGHTBUTTON, 57603},
      {"the second column", {{0, 5, 1}}, {}, TPM_RETURNCMD, 57604},
      {"keys: down twice and Enter", {}, {VK_DOWN, VK_DOWN, VK_RETURN}, TPM_RETURNCMD, 57600},
      {"keys skip the separator", {}, {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, TPM_RETURNCMD, 0 /* greyed: stays */},
      {"Escape dismisses", {}, {VK_ESCAPE}, TPM_RETURNCMD, 0},
  };
  for (const Row &r : rows) {
    // ClickWhenOpen appends, so without this reset a row would repeat the clicks of the rows
    // before it.
    clicks_ = {};
    for (const Click &c : r.clicks) ClickWhenOpen(c.depth, c.position, c.button);
    if (r.clicks.empty()) {
      std::vector<int> keys = r.keys;
      // A row whose Enter lands on a greyed item then needs Escape to end.
      if (r.answer == 0 && keys.back() == VK_RETURN) keys.push_back(VK_ESCAPE);
      SetPopupMenuObserver([keys](HWND, HMENU) {
        for (int k : keys) QueueInput({KeyDownAt(0, k), KeyUpAt(0, k)});
      });
    }
    EXPECT_EQ(menu_.TrackPopupMenu(r.flags, 100, 100, &owner_), r.answer) << r.what;
    Pump();
    // The queue has been pumped by now, so a posted command would have shown up in the list.
    EXPECT_TRUE(owner_.commands.empty()) << r.what << ": TPM_RETURNCMD posts nothing";
  }
  // A greyed item does not choose; a click outside every pop-up dismisses.
  clicks_ = {};
  SetPopupMenuObserver([](HWND popup, HMENU) {
    RECT r;
    GetPopupItemRect(popup, 3, &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(popup, &p);
    // Both clicks are queued at once. Had the greyed item been chosen, the call would return
    // 32786; the 0 expected below shows the pop-up stayed until the click at 900, 700.
    QueueInput({ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y), ButtonAt(0, 1, true, 900, 700),
                ButtonAt(0, 1, false, 900, 700)});
  });
  EXPECT_EQ(menu_.TrackPopupMenu(TPM_RETURNCMD, 100, 100, &owner_), 0);
}

TEST_F(Popups, AnOpenPopupAsAPicture) {
  kxtest::TempFolder dir("kxmenu");
  Image shot;
  // Two Down keys take the highlight over "Camera" to "New ...", and the second step triggers the
  // picture.
  SetPopupMenuObserver([&](HWND, HMENU) {
    QueueInput({KeyDownAt(0, VK_DOWN), KeyUpAt(0, VK_DOWN), KeyDownAt(0, VK_DOWN), KeyUpAt(0, VK_DOWN)});
  });
  // The picture is taken when "New ..." is highlighted, then Escape ends.
  owner_.onSelect = [&](UINT id) {
    // The highlight reaches "Camera" first, and that selection is passed over.
    if (id != 57600) return;
    const HWND popup = OpenPopupMenus().front();
    ASSERT_TRUE(SaveWindowPng(popup, dir.File("popup.png")));
    shot = ReadPngFile(dir.File("popup.png"));
    if (const char *keep = std::getenv("KX_KEEP_MENU_PNG"))
      std::filesystem::copy_file(dir.File("popup.png"), keep, std::filesystem::copy_options::overwrite_existing);
    QueueInput({KeyDownAt(0, VK_ESCAPE), KeyUpAt(0, VK_ESCAPE)});
  };
  EXPECT_EQ(menu_.TrackPopupMenu(TPM_RETURNCMD, 100, 100, &owner_), 0);
  // The image gets its size inside onSelect, so this also fails if "New ..." was not highlighted
  // at all.
  ASSERT_GT(shot.width, 0);
  // The picture: the hovered item alone is highlighted; the column break
  // makes it wider than one column.
  const std::uint32_t highlight = GetSysColor(COLOR_HIGHLIGHT);
  // A COLORREF has red in its lowest byte and an image pixel has blue there, so the two outer
  // bytes change places: 0x800000 becomes 0x000080.
  const std::uint32_t hl = (highlight & 0xFF) << 16 | (highlight & 0xFF00) | (highlight >> 16 & 0xFF);
  int lit = 0, rows = 0;
  for (int y = 0; y < shot.height; ++y) {
    bool any = false;
    // The whole row is scanned but counted once, so lit is the number of pixel rows that touch the
    // highlight, whatever its width.
    for (int x = 0; x < shot.width; ++x) any = any || shot.At(x, y) == hl;
    lit += any ? 1 : 0;
    rows = y;
  }
  EXPECT_EQ(lit, kMenuRowHeight) << "one highlighted row: New ...";
  // The value left in rows is the last row's index, one less than the height. The first column
  // alone holds four text items and a separator.
  EXPECT_GT(rows, 4 * kMenuRowHeight);
  EXPECT_GT(shot.width, 2 * 60) << "two columns";
}

TEST_F(Popups, AcceleratorsTurnKeysIntoCommands) {
  // The first entry matches a plain key, the second needs Control held as well.
  const ACCEL table[] = {{FVIRTKEY, VK_F1 + 4, 32805}, {FVIRTKEY | FCONTROL, 'S', 57603}};
  const HACCEL accel = CreateAcceleratorTableA(table, 2);
  ASSERT_NE(accel, 0u);
  MSG f5{owner_.m_hWnd, WM_KEYDOWN, VK_F1 + 4, 0, 0, {0, 0}};
  EXPECT_EQ(TranslateAcceleratorA(owner_, accel, &f5), 1);
  // The message is built by hand and no Control press was queued, so the key state has Control up
  // and 'S' alone finds no entry.
  MSG s{owner_.m_hWnd, WM_KEYDOWN, 'S', 0, 0, {0, 0}};
  EXPECT_EQ(TranslateAcceleratorA(owner_, accel, &s), 0) << "Control is not down";
  // No queue is pumped in this test, so the command must have been sent straight to the owner.
  EXPECT_EQ(owner_.commands, std::vector<UINT>{32805});
  EXPECT_TRUE(DestroyAcceleratorTable(accel));
  EXPECT_EQ(TranslateAcceleratorA(owner_, accel, &f5), 0);
}

}  // namespace
