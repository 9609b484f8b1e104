// The controls' notification rules as one table: which call or input makes
// the parent hear what. Each row starts from a fresh gallery dialog.
#include <functional>

#include "drawkit.h"
#include "mfctest.h"

using namespace mfctest;

namespace {

std::string Cmd(UINT id, UINT code) { return "cmd " + std::to_string(id) + ":" + std::to_string(code); }
// Notification codes are negative numbers held in an unsigned type; the cast prints them with
// their sign.
std::string Ntf(UINT id, UINT code) { return "notify " + std::to_string(id) + ":" + std::to_string(static_cast<int>(code)); }
std::string HScroll(UINT id, UINT code) { return "hscroll " + std::to_string(id) + ":" + std::to_string(code); }
std::string VScroll(UINT id, UINT code) { return "vscroll " + std::to_string(id) + ":" + std::to_string(code); }

// The gallery dialog, recording what its controls tell it.
class Recording : public CGalleryDialog {
 public:
  std::vector<std::string> heard;
  LRESULT deltaAnswer = 0;  // UDN_DELTAPOS: non-zero refuses the step
  // Each message is logged before the dialog handles it, so whatever that handling triggers in
  // turn is logged after it. The log therefore shows the order in which messages arrive.
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == WM_COMMAND) heard.push_back(Cmd(static_cast<UINT>(LoWord(w)), static_cast<UINT>(HiWord(w))));
    // A scroll message carries the control's window handle in its LPARAM and no id, so the id is
    // looked up from the window.
    if (message == WM_HSCROLL || message == WM_VSCROLL)
      heard.push_back((message == WM_HSCROLL ? HScroll : VScroll)(static_cast<UINT>(GetWindowLongA(static_cast<HWND>(l), GWL_ID)),
                                                                   static_cast<UINT>(LoWord(w))));
    if (message == WM_NOTIFY) {
      const auto *h = reinterpret_cast<const NMHDR *>(static_cast<std::intptr_t>(l));
      heard.push_back(Ntf(h->idFrom, h->code));
      // The step query is answered here and does not reach the gallery dialog, which leaves the
      // row in sole control of whether the step is taken.
      if (h->code == UDN_DELTAPOS) return deltaAnswer;
    }
    return CGalleryDialog::WindowProc(message, w, l);
  }
};

class Controls : public MfcTest {
 protected:
  HWND Item(const Recording &d, UINT id) { return ::kxplat::GetDlgItem(d.m_hWnd, static_cast<int>(id)); }
  // The buffer limits the result to 63 characters and a zero, which is ample for the short numbers
  // read here.
  std::string Text(HWND hwnd) {
    char text[64] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
  }
};

// One row of the table. What `before` causes is delivered and thrown away; `expected` must then
// match what `act` causes exactly, in order and in number, so an empty list means that the parent
// hears nothing.
struct Row {
  const char *what;
  std::function<void(Recording &)> before;  // set-up that is not heard
  std::function<void(Recording &)> act;
  std::vector<std::string> expected;
};

TEST_F(Controls, NotificationRulesTable) {
  // Builds a set-up step that focuses one control. The id is captured by value because the
  // returned function runs later, after this call's parameter is gone.
  auto focus = [this](UINT id) { return [this, id](Recording &d) { SetFocus(Item(d, id)); }; };
  auto none = [](Recording &) {};
  auto spinUpper = [](Recording &d) { Click(d.m_spin.m_hWnd, 4, 2); };
  const UINT V = 4, End = 8;  // scroll codes: thumb position, end
  const std::vector<Row> rows = {
      {"program text on an edit", none, [](Recording &d) { d.m_name.SetWindowText("Board"); },
       {Cmd(kIdName, EN_UPDATE), Cmd(kIdName, EN_CHANGE)}},
      {"typing in an edit", focus(kIdName), [](Recording &) { QueueInput(CharAt(0, 'Q')); Pump(); },
       {Cmd(kIdName, EN_UPDATE), Cmd(kIdName, EN_CHANGE)}},
      {"typing in a read-only edit", focus(kIdSerial), [](Recording &) { QueueInput(CharAt(0, 'Q')); Pump(); }, {}},
      {"a letter in a number edit", focus(kIdNumber), [](Recording &) { QueueInput(CharAt(0, 'x')); Pump(); }, {}},
      {"program selection in a combo", none, [](Recording &d) { d.m_table.SetCurSel(4); }, {}},
      {"user's choice in a combo by key", focus(kIdTable), [](Recording &) { Key(VK_DOWN); },
       {Cmd(kIdTable, CBN_SELCHANGE)}},
      {"the same item again by key", focus(kIdTable), [](Recording &d) { d.m_table.SetCurSel(0); Key(VK_UP); }, {}},
      {"user's choice in the dropped list", none,
       [](Recording &d) {
         Click(d.m_table.m_hWnd);
         RECT r;
         GetWindowRect(d.m_table.m_hWnd, &r);
         // The dropped list is a window of its own, so it is found by a screen point just below
         // the combo's bottom edge. GetWindowRect gives screen coordinates, which is what
         // WindowFromPoint takes.
         const HWND list = WindowFromPoint(POINT{r.left + 5, r.bottom + 5});
         Click(list, 5, 3);  // the first item
       },
       {Cmd(kIdTable, CBN_DROPDOWN), Cmd(kIdTable, CBN_SELCHANGE), Cmd(kIdTable, CBN_CLOSEUP)}},
      {"program selection in a list", none, [](Recording &d) { d.m_list.SetCurSel(2); }, {}},
      {"click on a list item", none, [](Recording &d) { Click(d.m_list.m_hWnd, 10, 2 + 13 * 2 + 5); },
       {Cmd(kIdList, LBN_SELCHANGE)}},
      {"double click on a list item", none, [](Recording &d) { Click(d.m_list.m_hWnd, 10, 2 + 13 * 2 + 5, true); },
       {Cmd(kIdList, LBN_SELCHANGE), Cmd(kIdList, LBN_DBLCLK)}},
      {"click on a check box", none, [](Recording &d) { Click(d.m_check.m_hWnd); }, {Cmd(kIdCheck, BN_CLICKED)}},
      {"Space on a radio button", focus(kIdHigh), [](Recording &) { Key(VK_SPACE); }, {Cmd(kIdHigh, BN_CLICKED)}},
      {"click on a group box", none, [this](Recording &d) { Click(Item(d, kIdGroup), 60, 40); }, {}},
      {"click on the up-down's upper half", none, spinUpper,
       {Ntf(kIdSpin, UDN_DELTAPOS), Cmd(kIdNumber, EN_UPDATE), Cmd(kIdNumber, EN_CHANGE), VScroll(kIdSpin, V),
        VScroll(kIdSpin, End)}},
      {"a step the parent refuses", [](Recording &d) { d.deltaAnswer = 1; }, spinUpper,
       {Ntf(kIdSpin, UDN_DELTAPOS), VScroll(kIdSpin, End)}},
      {"a step without the buddy-integer style", none, spinUpper,  // the row's dialog uses 0xA8, below
       {Ntf(kIdSpin, UDN_DELTAPOS), VScroll(kIdSpin, V), VScroll(kIdSpin, End)}},
      {"program position on the up-down", none, [](Recording &d) { d.m_spin.SetPos(7); },
       {Cmd(kIdNumber, EN_UPDATE), Cmd(kIdNumber, EN_CHANGE)}},
      {"arrow key in the buddy", focus(kIdNumber), [](Recording &) { Key(VK_UP); },
       {Ntf(kIdSpin, UDN_DELTAPOS), Cmd(kIdNumber, EN_UPDATE), Cmd(kIdNumber, EN_CHANGE), VScroll(kIdSpin, V),
        VScroll(kIdSpin, End)}},
      {"trackbar line key", focus(kIdSlider), [](Recording &) { Key(VK_RIGHT); },
       {HScroll(kIdSlider, TB_LINEDOWN), HScroll(kIdSlider, TB_ENDTRACK)}},
      {"trackbar page keys", focus(kIdSlider), [](Recording &) { Key(VK_NEXT); Key(VK_PRIOR); },
       {HScroll(kIdSlider, TB_PAGEDOWN), HScroll(kIdSlider, TB_ENDTRACK), HScroll(kIdSlider, TB_PAGEUP),
        HScroll(kIdSlider, TB_ENDTRACK)}},
      {"trackbar Home and End", focus(kIdSlider), [](Recording &) { Key(VK_HOME); Key(VK_END); },
       {HScroll(kIdSlider, TB_TOP), HScroll(kIdSlider, TB_ENDTRACK), HScroll(kIdSlider, TB_BOTTOM),
        HScroll(kIdSlider, TB_ENDTRACK)}},
      {"click on the trackbar's channel", none, [](Recording &d) { Click(d.m_slider.m_hWnd, 150, 12); },
       {HScroll(kIdSlider, TB_PAGEDOWN), HScroll(kIdSlider, TB_ENDTRACK)}},
      {"dragging the trackbar's thumb", none,
       [](Recording &d) {
         // The thumb's centre for position 40 of 100: the channel is the 172 pixel width less 8 at
         // each side, so x = 8 + 40 * 156 / 100 = 70 in integer arithmetic.
         POINT p{8 + 40 * (172 - 16) / 100, 12};
         ClientToScreen(d.m_slider.m_hWnd, &p);
         // Move, press, drag 20 pixels to the right, release. Queued input uses screen
         // coordinates, hence the conversion above. The drag reports thumb tracking first, and the
         // release gives the final position and the end of the scroll.
         QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y), MoveAt(0, p.x + 20, p.y),
                     ButtonAt(0, 1, false, p.x + 20, p.y)});
         Pump();
       },
       {HScroll(kIdSlider, TB_THUMBTRACK), HScroll(kIdSlider, TB_THUMBPOSITION), HScroll(kIdSlider, TB_ENDTRACK)}},
      {"program position on the trackbar", none, [](Recording &d) { d.m_slider.SetPos(90); }, {}},
      {"click on another tab", none,
       [](Recording &d) {
         RECT t;
         // The control is asked where tab 1 lies, so the click hits its middle whatever width the
         // font gives the tabs.
         d.m_tabs.SendMessage(TCM_GETITEMRECT, 1, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(&t)));
         Click(d.m_tabs.m_hWnd, (t.left + t.right) / 2, (t.top + t.bottom) / 2);
       },
       {Ntf(kIdTabs, TCN_SELCHANGING), Ntf(kIdTabs, TCN_SELCHANGE)}},
      {"program selection of a tab", none, [](Recording &d) { d.m_tabs.SetCurSel(2); }, {}},
  };
  for (const Row &row : rows) {
    Recording d;
    // The row is recognised by its text, so renaming it in the table means changing it here too.
    // 0xA8 is the 0xAA style used further down without bit 0x02, the buddy-integer bit; without it
    // a step still scrolls but leaves the edit's text alone. The style is set before Create so
    // that the control is created with it.
    if (std::string(row.what) == "a step without the buddy-integer style") d.m_spinStyle = 0xA8;
    ASSERT_TRUE(d.Create(kGalleryDialog)) << row.what;
    d.ShowWindow(SW_SHOW);
    Pump();
    row.before(d);
    // Messages still queued by the set-up must arrive before the log is cleared, or they would
    // count as the row's own.
    Pump();
    d.heard.clear();
    row.act(d);
    EXPECT_EQ(d.heard, row.expected) << row.what;
    d.DestroyWindow();
  }
}

TEST_F(Controls, ValuesAfterTheUsersChanges) {
  Recording d;
  ASSERT_TRUE(d.Create(kGalleryDialog));
  d.ShowWindow(SW_SHOW);
  Pump();
  // The buddy shows the position after a step; the get-position answer
  // carries it in its low 16 bits.
  Click(d.m_spin.m_hWnd, 4, 2);
  EXPECT_EQ(Text(d.m_number.m_hWnd), "129");
  EXPECT_EQ(d.m_spin.GetPos(), 129);
  // Typing into the buddy is read back; text that is no number sets the
  // error half.
  d.m_number.SetWindowText("200");
  // The whole answer is compared, not only its low half, so this also checks that the error half
  // is zero for a valid number.
  EXPECT_EQ(d.m_spin.GetPos(), 200);
  d.m_number.SetWindowText("");
  // An empty buddy gives no number: the low half keeps the last good position, 200, while the high
  // half reports the error.
  EXPECT_EQ(d.m_spin.GetPos() & 0xFFFF, 200);
  EXPECT_NE(d.m_spin.GetPos() >> 16, 0);
  // The step stops at the range's end.
  d.m_spin.SetPos(255);
  // One more step up from 255 must leave both position and text unchanged.
  Click(d.m_spin.m_hWnd, 4, 2);
  EXPECT_EQ(Text(d.m_number.m_hWnd), "255");

  Click(d.m_check.m_hWnd);
  // The click toggles the box, which the gallery shows checked at the start.
  EXPECT_EQ(d.m_check.GetCheck(), 0);
  SetFocus(::kxplat::GetDlgItem(d.m_hWnd, kIdHigh));
  Key(VK_SPACE);
  // The state is read from both buttons, since choosing one radio must also clear the other of its
  // group.
  EXPECT_EQ(SendMessageA(::kxplat::GetDlgItem(d.m_hWnd, kIdHigh), BM_GETCHECK, 0, 0), 1);
  EXPECT_EQ(SendMessageA(::kxplat::GetDlgItem(d.m_hWnd, kIdLow), BM_GETCHECK, 0, 0), 0) << "one radio of a group";

  SetFocus(d.m_slider.m_hWnd);
  Key(VK_NEXT);
  EXPECT_EQ(d.m_slider.GetPos(), 50);
  Key(VK_END);
  // End has already put the thumb at 100, so this key tries to step past the range.
  Key(VK_RIGHT);
  EXPECT_EQ(d.m_slider.GetPos(), 100) << "kept in the range";

  SetFocus(d.m_table.m_hWnd);
  Key(VK_END);
  CString chosen;
  // End selects the last item; its text is fetched by the current selection's index, so the check
  // covers both the selection and the item order.
  d.m_table.GetLBText(d.m_table.GetCurSel(), chosen);
  EXPECT_EQ(chosen, "Inverse Binary");
  d.DestroyWindow();
}

TEST_F(Controls, UpDownAcceleratesWhileAKeyIsHeld) {
  Recording d;
  ASSERT_TRUE(d.Create(kGalleryDialog));
  d.ShowWindow(SW_SHOW);
  Pump();
  d.m_spin.SetPos(0);
  SetFocus(d.m_number.m_hWnd);
  // Held: repeats at 0.5 s steps; 1 a step for 2 s, then 5, then 20 from 5 s.
  std::vector<InputEvent> script;
  // Thirteen key-down events without a key-up between them, at 1000, 1500 and so on to 7000, count
  // as one held key. The release at 7100 lies after the last repeat, so it cannot cut the hold
  // short.
  for (int t = 0; t <= 6000; t += 500) script.push_back(KeyDownAt(1000 + t, VK_UP));
  script.push_back(KeyUpAt(7100, VK_UP));
  QueueInput(script);
  std::vector<int> positions;
  for (int t = 0; t <= 6000; t += 500) {
    // The first round does not move the clock; each later one moves it by one repeat interval.
    // Pumping after each move lets the position be read after every single repeat.
    AdvanceTestClock(t == 0 ? 0 : 500);
    Pump();
    positions.push_back(d.m_spin.GetPos() & 0xFFFF);
  }
  // Repeats at 0 to 1.5 s add 1 each and reach 4; those at 2 to 4.5 s add 5 each and reach 34;
  // those at 5, 5.5 and 6 s add 20 each and reach 94.
  EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 4, 9, 14, 19, 24, 29, 34, 54, 74, 94}));
  d.DestroyWindow();
}

// A label's '&' marks its mnemonic: the letter after it is underlined and
// the '&' itself is not drawn; "&&" shows one '&'. A static text with
// SS_NOPREFIX shows its text as it is.
TEST_F(Controls, LabelsUnderlineTheirMnemonic) {
  // `mark` is the index in the shown text, not in the label: "Save &As" marks the 'A' at 5. In
  // "&&&x" the first two characters give one '&' and the third marks the 'x', now at index 1. An
  // '&' at the very end has no letter to mark and is kept.
  const struct {
    const char *label, *shown;
    int mark;
  } rows[] = {{"&Open", "Open", 0},  {"Save &As", "Save As", 5}, {"A&&B", "A&B", -1},
              {"&&&x", "&x", 1},     {"end&", "end&", -1},       {"plain", "plain", -1}};
  for (const auto &r : rows) {
    // Neither an index nor the "no mark" answer of -1, so a call that leaves `mark` unset fails
    // the check.
    int mark = -2;
    EXPECT_EQ(drawkit::LabelShown(r.label, &mark), r.shown) << r.label;
    EXPECT_EQ(mark, r.mark) << r.label;
  }

  Recording d;
  ASSERT_TRUE(d.Create(kGalleryDialog));
  d.ShowWindow(SW_SHOW);
  Pump();
  const HWND parent = d.m_hWnd;
  // Each label drawn alone at the same place, so only its text differs.
  auto shot = [parent](const char *cls, const char *text, DWORD style) {
    const HWND w = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 80, 20, parent, 0, 0, nullptr);
    Pump();
    Image image;
    // EXPECT is used since ASSERT returns without a value, which a lambda returning an Image
    // cannot do. A failed copy is caught by the width checks at the call.
    EXPECT_TRUE(CopyClientImage(w, &image));
    // The control is destroyed and the queue pumped before the next shot, so that two labels never
    // share the spot.
    DestroyWindow(w);
    Pump();
    return image;
  };
  // Each pair sets a marked label against the plain text it should look like. Where `underlined`
  // is false the two images must be identical.
  const struct {
    const char *cls;
    DWORD style;
    const char *marked, *plain;
    bool underlined;
  } pairs[] = {{kButtonClass, BS_PUSHBUTTON, "&Open", "Open", true},
               {kButtonClass, BS_AUTOCHECKBOX, "&Open", "Open", true},
               {kStaticClass, 0, "&Open", "Open", true},
               {kStaticClass, 0, "A&&B", "A&B", false},
               {kStaticClass, 0, "A&B", "AB", true},
               {kStaticClass, SS_NOPREFIX, "A&B", "A&B", false}};
  for (const auto &p : pairs) {
    // The twin shows its text as it is.
    const DWORD literal = p.cls == kStaticClass ? SS_NOPREFIX : 0;
    const Image ia = shot(p.cls, p.marked, p.style), ib = shot(p.cls, p.plain, p.style | literal);
    ASSERT_EQ(ia.width, 80);
    ASSERT_EQ(ib.width, 80);
    std::vector<int> rowsDiffering;
    for (int y = 0; y < 20; ++y) {
      bool differs = false;
      // One differing pixel is enough to count the row, so an underline of any length adds exactly
      // one entry.
      for (int x = 0; x < 80; ++x) differs |= ia.At(x, y) != ib.At(x, y);
      if (differs) rowsDiffering.push_back(y);
    }
    // Only the underline's row differs, and only when a letter is marked.
    EXPECT_EQ(rowsDiffering.size(), p.underlined ? 1u : 0u) << p.cls << " " << p.marked;
  }
  d.DestroyWindow();
}

TEST_F(Controls, DisabledControlsDropTheirInput) {
  // Each control has the focus before it is disabled, so keys still reach it.
  const struct {
    const char *what;
    UINT id;
    std::function<void(HWND)> act;
  } cases[] = {
      {"edit", kIdName, [](HWND) { QueueInput(CharAt(0, 'Q')); Pump(); }},
      {"combo", kIdTable, [](HWND h) { Key(VK_DOWN); Click(h); }},
      {"list", kIdList, [](HWND h) { Key(VK_DOWN); Click(h, 10, 20); }},
      {"check box", kIdCheck, [](HWND h) { Key(VK_SPACE); Click(h); }},
      {"up-down", kIdSpin, [](HWND h) { Click(h, 4, 2); }},
      {"trackbar", kIdSlider, [](HWND h) { Key(VK_RIGHT); Click(h, 150, 12); }},
      {"tab control", kIdTabs, [](HWND h) { Key(VK_RIGHT); Click(h, 60, 10); }},
  };
  for (const auto &c : cases) {
    Recording d;
    ASSERT_TRUE(d.Create(kGalleryDialog));
    d.ShowWindow(SW_SHOW);
    Pump();
    const HWND h = ::kxplat::GetDlgItem(d.m_hWnd, static_cast<int>(c.id));
    SetFocus(h);
    ::kxplat::EnableWindow(h, FALSE);
    // Moving the focus and disabling the control may themselves notify the parent; only what
    // follows counts.
    d.heard.clear();
    c.act(h);
    EXPECT_EQ(d.heard, std::vector<std::string>{}) << c.what;
    d.DestroyWindow();
  }
}

}  // namespace

namespace {

TEST_F(Controls, BuddyTextHasThousandsSeparatorsUnlessTheStyleSaysNo) {
  // The two styles differ only in bit 0x80, the one that turns the separators off, so any
  // difference in the text comes from it.
  for (const DWORD style : {DWORD{0x2A}, DWORD{0xAA}}) {
    Recording d;
    d.m_spinStyle = style;
    ASSERT_TRUE(d.Create(kGalleryDialog));
    // The range has to include both four-digit values, or the positions set below would not be
    // kept as given.
    d.m_spin.SetRange32(-5000, 5000);
    d.m_spin.SetPos(-1234);
    EXPECT_EQ(Text(d.m_number.m_hWnd), style == 0xAA ? "-1234" : "-1,234") << style;
    d.m_spin.SetPos(1234);
    // With style 0x2A the buddy holds "1,234", which has to be parsed back to 1234. The mask keeps
    // the low half, where the position is.
    EXPECT_EQ(d.m_spin.GetPos() & 0xFFFF, 1234) << "the buddy's text reads back, separators and all";
    d.DestroyWindow();
  }
}

}  // namespace
