// A window object's own scroll bars: set through CWnd, heard by OnHScroll
// and OnVScroll with no bar object; the list box keeps its bar on its items.
#include "mfctest.h"

using namespace mfctest;

namespace {

class WindowScrollBars : public MfcTest {
 protected:
  static void Press(int x, int y, int toY = -1) {
    std::vector<InputEvent> script{MoveAt(0, x, y), ButtonAt(0, 1, true, x, y)};
    if (toY >= 0) script.push_back(MoveAt(0, x, toY));
    script.push_back(ButtonAt(0, 1, false, x, toY >= 0 ? toY : y));
    QueueInput(script);
    Pump();
  }
  static SIZE Client(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return SIZE{r.right, r.bottom};
  }
};

class View : public CWnd {
 public:
  std::vector<std::string> heard;
  void OnVScroll(UINT code, UINT pos, CWnd *bar) override { Hear("V", SB_VERT, code, pos, bar); }
  void OnHScroll(UINT code, UINT pos, CWnd *bar) override { Hear("H", SB_HORZ, code, pos, bar); }

 private:
  void Hear(const char *which, int b, UINT code, UINT pos, CWnd *bar) {
    heard.push_back(std::string(which) + " " + std::to_string(code) + " " + std::to_string(pos) + (bar ? " bar" : ""));
    if (code == SB_LINEDOWN) SetScrollPos(b, GetScrollPos(b) + 1);
    if (code == SB_THUMBPOSITION) SetScrollPos(b, static_cast<int>(pos));
  }
};

TEST_F(WindowScrollBars, AWindowObjectSetsItsBarsAndHearsThem) {
  View v;
  ASSERT_TRUE(v.CreateEx(0, nullptr, "view", WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 250}, nullptr, 0));
  Pump();
  EXPECT_EQ(Client(v.m_hWnd).cx, 200);
  v.ShowScrollBar(SB_BOTH);
  EXPECT_EQ(Client(v.m_hWnd).cx, 184);
  EXPECT_EQ(Client(v.m_hWnd).cy, 134);
  v.SetScrollRange(SB_VERT, 0, 49);
  v.SetScrollRange(SB_HORZ, 0, 49);
  EXPECT_EQ(v.SetScrollPos(SB_VERT, 10), 0);
  EXPECT_EQ(v.GetScrollPos(SB_VERT), 10);
  int lo = -1, hi = -1;
  v.GetScrollRange(SB_VERT, &lo, &hi);
  EXPECT_EQ(hi, 49);

  // The vertical bar's down arrow, then its thumb dragged to the end; the
  // horizontal bar's right arrow.
  Press(292, 230);
  Press(292, 100 + 16 + 18 + 4, 400);
  Press(280, 242);
  const std::vector<std::string> expected = {"V 1 0", "V 8 0", "V 5 49", "V 4 49", "V 8 0", "H 1 0", "H 8 0"};
  EXPECT_EQ(v.heard, expected);
  EXPECT_EQ(v.GetScrollPos(SB_VERT), 49);
  EXPECT_EQ(v.GetScrollPos(SB_HORZ), 1);

  // Page and disabled bar through the scroll record.
  SCROLLINFO info{};
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
  info.nMax = 9;
  info.nPage = 10;
  EXPECT_TRUE(v.SetScrollInfo(SB_HORZ, &info));
  SCROLLINFO back{};
  EXPECT_TRUE(v.GetScrollInfo(SB_HORZ, &back));
  EXPECT_EQ(back.nPage, 10u);
  EXPECT_EQ(Client(v.m_hWnd).cy, 134) << "kept as a disabled bar";
  v.ShowScrollBar(SB_HORZ, FALSE);
  EXPECT_EQ(Client(v.m_hWnd).cy, 150);
  v.DestroyWindow();
}

// A list box made with WS_VSCROLL shows its bar only while its items do
// not fit, and scrolls by it.
TEST_F(WindowScrollBars, ListBoxKeepsItsBarOnItsItems) {
  View parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "p", WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 300}, nullptr, 0));
  // 82 pixels high: six rows of 13.
  HWND list = CreateWindowExA(0, kListClass, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 120, 82, parent.m_hWnd, 0, 0,
                              nullptr);
  ASSERT_NE(list, 0u);
  CListBox listBox;
  listBox.Attach(list);
  CListBox *box = &listBox;
  EXPECT_EQ(Client(list).cx, 120) << "no items: no bar";
  for (const char *t : {"a", "b", "c", "d", "e", "f"}) box->AddString(t);
  EXPECT_EQ(Client(list).cx, 120) << "six items fit";
  box->AddString("g");
  box->AddString("h");
  EXPECT_EQ(Client(list).cx, 104);
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(info.nMax, 7);
  EXPECT_EQ(info.nPage, 6u);
  // Each press on the down arrow shows the list from one item further, up
  // to the last page: a click on the first row then chooses "c".
  for (int want : {1, 2, 2}) {
    Press(100 + 112, 100 + 78);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), want);
  }
  Press(100 + 10, 100 + 5);
  EXPECT_EQ(box->GetCurSel(), 2);
  box->DeleteString(7);
  box->DeleteString(6);
  EXPECT_EQ(Client(list).cx, 120) << "fits again";
  listBox.Detach();
  parent.DestroyWindow();
}

}  // namespace
