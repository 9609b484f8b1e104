// Property sheets: page activation and refusals, Apply after SetModified,
// Cancel and close, the modeless flag's buttons, and a four-page sheet run
// on a user-interface thread of its own, reached from other threads.
#include <atomic>
#include <mutex>

#include "mfctest.h"

using namespace mfctest;

namespace {

// Runs a property sheet of four recording pages, on its own thread or on the test's, and checks
// the order of page calls, the state of the buttons and the result of the loop. Pages write their
// callbacks to a Log, and the private messages below let a test drive the sheet from outside.
// SheetThread publishes the sheet in a SheetBlock and sets the event before entering its loop, so
// a test uses the sheet only after Start has waited. SendMessageA returns when the sheet's thread
// has answered, so the log can be read right after it. Finish waits for the thread to end before
// the final results are checked.
constexpr UINT kFrameMessage = WM_USER + 12;  // answered with twice its wParam
constexpr UINT kActivate = WM_USER + 50;      // SetActivePage(wParam) on the sheet's thread
constexpr UINT kModify = WM_USER + 51;        // page wParam: SetModified(TRUE)
constexpr UINT kPress = WM_USER + 52;         // PressButton(wParam)

// The sheet's thread adds lines while the test's thread takes them, so both go through the mutex.
struct Log {
  std::mutex m;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(std::move(line));
  }
  // Copying and clearing happen under one lock, so no line added in between is lost. Each call
  // returns only what was logged since the one before.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(m);
    auto out = lines;
    lines.clear();
    return out;
  }
};

// Each callback logs before it looks at a refusal flag, so a refused call is seen in the log too.
class LoggedPage : public CGalleryPage {
 public:
  LoggedPage(int index, Log *log) : CGalleryPage(index), log_(log) {}
  // Atomic because a test sets them from its own thread while the sheet's thread reads them.
  std::atomic<bool> refuseKill{false}, refuseSet{false};
  BOOL OnSetActive() override {
    log_->Add("set " + std::to_string(m_index));
    // A refusal short-circuits, so the base class is not told of an activation that did not
    // happen.
    return !refuseSet && CGalleryPage::OnSetActive();
  }
  BOOL OnKillActive() override {
    log_->Add("kill " + std::to_string(m_index));
    return !refuseKill && CGalleryPage::OnKillActive();
  }
  BOOL OnApply() override {
    log_->Add("apply " + std::to_string(m_index));
    return TRUE;
  }
  void OnReset() override { log_->Add("reset " + std::to_string(m_index)); }

 private:
  Log *log_;
};

// A sheet as the panels make theirs: a popup that keeps its buttons, every
// page made once at the start, WM_CLOSE ending its loop.
class FourPageSheet : public CPropertySheet {
 public:
  // The sheet object owns its pages through pages_ and hands AddPage plain pointers, so the pages
  // must outlive their place in the sheet. The mapped messages run these operations on the thread
  // that owns the window.
  explicit FourPageSheet(Log *log, bool popup = true) : CPropertySheet("Four pages"), popup_(popup) {
    for (int i = 0; i < 4; ++i) {
      pages_[i] = std::make_unique<LoggedPage>(i, log);
      AddPage(pages_[i].get());
    }
    MapMessage(kFrameMessage, [](WPARAM w, LPARAM) { return static_cast<LRESULT>(w * 2); });
    MapMessage(kActivate, [this](WPARAM w, LPARAM) { return static_cast<LRESULT>(SetActivePage(static_cast<int>(w))); });
    // wParam indexes pages_ directly and must be 0 to 3.
    MapMessage(kModify, [this](WPARAM w, LPARAM) {
      pages_[w]->SetModified(TRUE);
      return LRESULT{0};
    });
    MapMessage(kPress, [this](WPARAM w, LPARAM) { return static_cast<LRESULT>(PressButton(static_cast<int>(w))); });
  }
  // The window and the page pointers go here, while pages_ is still alive: members are destroyed
  // after this body, and the base class after them. RemovePage also runs for pages a test has
  // already taken out.
  ~FourPageSheet() override {
    if (m_hWnd) DestroyWindow();
    for (auto &p : pages_) RemovePage(p.get());
  }
  // The buttons depend on the modeless flag as the base class sees it during its own
  // initialization. A popup sheet clears the flag for that call only and then sets it again.
  BOOL OnInitDialog() override {
    if (popup_) m_psh.dwFlags &= ~PSH_MODELESS;
    const BOOL r = CPropertySheet::OnInitDialog();
    if (popup_) m_psh.dwFlags |= PSH_MODELESS;
    // Visits every page once so that each has been active before the sheet is used, then returns
    // to the first.
    for (int i = 0; i < GetPageCount(); ++i) SetActivePage(i);
    SetActivePage(0);
    return r;
  }
  // Only ends the loop, with result 0. The window stays until SheetThread destroys it, and no page
  // is asked or reset.
  void OnClose() override { EndModalLoop(0); }
  LoggedPage &Page(int i) { return *pages_[i]; }

 private:
  bool popup_;
  std::unique_ptr<LoggedPage> pages_[4];
};

// What a sheet thread shares with the test: the sheet's window once ready.
struct SheetBlock {
  Log log;
  // Manual reset and unset at first: once set it stays set, even if the thread gets there before
  // the test waits.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> sheet{0};
  std::atomic<FourPageSheet *> object{nullptr};
  // -2 means that the loop has not returned; it differs from the 0, IDOK and IDCANCEL that the
  // tests expect.
  std::atomic<int> loopResult{-2};
  ~SheetBlock() { CloseObjectHandle(ready); }
};

// Creates, runs and destroys the sheet on one thread, because a window belongs to the thread that
// made it. The exit code is 1 if the window could not be made, otherwise 0.
UINT SheetThread(LPVOID param) {
  auto *block = static_cast<SheetBlock *>(param);
  auto sheet = std::make_unique<FourPageSheet>(&block->log);
  if (!sheet->Create(nullptr, 0x80C80081)) return 1;  // popup, caption, system menu, modal frame; hidden
  // Both pointers are stored before the event is set, so whoever has waited for it finds them
  // filled.
  block->object = sheet.get();
  block->sheet = sheet->m_hWnd;
  SetEvent(block->ready);
  block->loopResult = sheet->RunModalLoop(0);
  // Cleared before the sheet object is destroyed at the end of this function.
  block->object = nullptr;
  if (sheet->m_hWnd) sheet->DestroyWindow();
  return 0;
}

class Sheets : public MfcTest {
 protected:
  // Starts a sheet thread and waits until its sheet is ready.
  CWinThread *Start(SheetBlock &block) {
    // Started suspended so that m_bAutoDelete is cleared before the thread can run. Otherwise it
    // might end and delete the object that Finish still needs.
    CWinThread *t = AfxBeginThread(SheetThread, &block, 0, 0, CREATE_SUSPENDED);
    if (!t) return nullptr;
    t->m_bAutoDelete = FALSE;
    t->ResumeThread();
    EXPECT_EQ(WaitForSingleObject(block.ready, 60000), WAIT_OBJECT_0);
    return t;
  }
  // Waits for the thread, reads its exit code and deletes the object, so the pointer must not be
  // used afterwards. The starting value 99 is no code that SheetThread returns.
  static DWORD Finish(CWinThread *t) {
    EXPECT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(t->m_hThread, &code);
    delete t;
    return code;
  }
};

TEST_F(Sheets, FourPageSheetOnItsOwnThread) {
  SheetBlock block;
  CWinThread *t = Start(block);
  ASSERT_NE(t, nullptr);
  const HWND sheet = block.sheet;
  EXPECT_EQ(block.log.Take(), (std::vector<std::string>{"set 0", "kill 0", "set 1", "kill 1", "set 2", "kill 2",
                                                         "set 3", "kill 3", "set 0"}))
      << "every page made and activated once, in order, then the first again";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // Another thread's send waits for the sheet's loop and gets its answer.
  EXPECT_EQ(SendMessageA(sheet, kFrameMessage, 21, 0), 42);

  // A page that refuses to be left stays the current page.
  FourPageSheet &s = *block.object;
  // The object lives on the other thread and stays valid only while its loop runs. The test
  // touches just the flags and the active index directly and sends messages for the rest.
  s.Page(0).refuseKill = true;
  EXPECT_EQ(SendMessageA(sheet, kActivate, 2, 0), FALSE);
  // Page 2 is never asked, because the refusal comes first.
  EXPECT_EQ(block.log.Take(), (std::vector<std::string>{"kill 0"}));
  EXPECT_EQ(s.GetActiveIndex(), 0);
  s.Page(0).refuseKill = false;
  // A page that refuses to become current sends the sheet back.
  s.Page(2).refuseSet = true;
  EXPECT_EQ(SendMessageA(sheet, kActivate, 2, 0), FALSE);
  EXPECT_EQ(block.log.Take(), (std::vector<std::string>{"kill 0", "set 2", "set 0"}));
  EXPECT_EQ(s.GetActiveIndex(), 0);
  s.Page(2).refuseSet = false;
  EXPECT_EQ(SendMessageA(sheet, kActivate, 1, 0), TRUE);
  EXPECT_EQ(block.log.Take(), (std::vector<std::string>{"kill 0", "set 1"}));

  // Apply is enabled by a page's SetModified and runs every page's apply.
  const HWND apply = ::kxplat::GetDlgItem(sheet, static_cast<int>(ID_APPLY_NOW));
  ASSERT_NE(apply, 0u) << "a popup sheet that cleared the modeless flag keeps its buttons";
  EXPECT_FALSE(IsWindowEnabled(apply));
  // Page 3 is marked while page 1 is current: any page can enable Apply, not just the one shown.
  SendMessageA(sheet, kModify, 3, 0);
  EXPECT_TRUE(IsWindowEnabled(apply));
  SendMessageA(sheet, kPress, PSBTN_APPLYNOW, 0);
  // The current page is first asked whether it may be left, hence "kill 1"; then all four apply in
  // page order.
  EXPECT_EQ(block.log.Take(), (std::vector<std::string>{"kill 1", "apply 0", "apply 1", "apply 2", "apply 3"}));
  EXPECT_FALSE(IsWindowEnabled(apply));
  EXPECT_EQ(block.loopResult.load(), -2) << "Apply leaves the sheet open";

  // Cancel resets every page and leaves the sheet without a current page,
  // which ends its loop.
  SendMessageA(sheet, kPress, PSBTN_CANCEL, 0);
  EXPECT_EQ(Finish(t), 0u);
  EXPECT_EQ(block.log.Take(), (std::vector<std::string>{"reset 0", "reset 1", "reset 2", "reset 3"}));
  EXPECT_EQ(block.loopResult.load(), IDCANCEL);
  EXPECT_FALSE(IsWindow(sheet));
}

TEST_F(Sheets, CloseEndsTheLoopWithoutResetOrApply) {
  SheetBlock block;
  CWinThread *t = Start(block);
  ASSERT_NE(t, nullptr);
  // Drops the lines from the start, so the empty log expected below speaks for the close alone.
  block.log.Take();
  // Posted, not sent: the call returns at once, and Finish does the waiting.
  PostMessageA(block.sheet, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(t), 0u);
  EXPECT_EQ(block.loopResult.load(), 0);
  EXPECT_EQ(block.log.Take(), std::vector<std::string>{});
}

TEST_F(Sheets, TwoSheetsOnTwoThreadsAtOnce) {
  SheetBlock a, b;
  CWinThread *ta = Start(a);
  CWinThread *tb = Start(b);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_NE(ta->m_nThreadID, tb->m_nThreadID);
  EXPECT_NE(GetWindowThreadProcessId(a.sheet, nullptr), GetWindowThreadProcessId(b.sheet, nullptr));
  // The ranges keep the answers apart: the first sheet gives 0 to 98, the second 2000 to 2098.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(SendMessageA(a.sheet, kFrameMessage, i, 0), 2 * i);
    EXPECT_EQ(SendMessageA(b.sheet, kFrameMessage, 1000 + i, 0), 2 * (1000 + i));
  }
  SendMessageA(b.sheet, kPress, PSBTN_OK, 0);
  EXPECT_EQ(Finish(tb), 0u);
  EXPECT_EQ(b.loopResult.load(), IDOK);
  EXPECT_EQ(SendMessageA(a.sheet, kFrameMessage, 5, 0), 10) << "the other sheet goes on";
  PostMessageA(a.sheet, WM_CLOSE, 0, 0);
  EXPECT_EQ(Finish(ta), 0u);
}

TEST_F(Sheets, ButtonsFollowTheModelessFlagAtStart) {
  Log log;
  CDialog host;
  DialogResource d;
  d.caption = "Host";
  d.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  d.cx = 300;
  d.cy = 200;
  ASSERT_TRUE(host.CreateIndirect(d, nullptr));
  const struct {
    const char *what;
    bool popup;  // clears the flag around the start
    DWORD style;
    bool buttons;
  } cases[] = {
      {"popup sheet that clears the flag", true, 0x80C80081, true},
      {"modeless popup that keeps it", false, 0x80C80081, false},
      {"embedded child sheet", false, WS_CHILD | WS_VISIBLE, false},
  };
  for (const auto &c : cases) {
    // The sheet goes at the end of each pass, and so before its host window is destroyed.
    FourPageSheet sheet(&log, c.popup);
    ASSERT_TRUE(sheet.Create(&host, c.style)) << c.what;
    EXPECT_EQ(::kxplat::GetDlgItem(sheet.m_hWnd, IDOK) != 0, c.buttons) << c.what;
    EXPECT_EQ(::kxplat::GetDlgItem(sheet.m_hWnd, static_cast<int>(ID_APPLY_NOW)) != 0, c.buttons) << c.what;
    EXPECT_EQ(sheet.GetTabControl()->GetItemCount(), 4) << c.what;
    EXPECT_EQ((sheet.GetStyle() & WS_CHILD) != 0, (c.style & WS_CHILD) != 0) << c.what;
  }
  host.DestroyWindow();
}

TEST_F(Sheets, TabClicksAskTheOldPageFirst) {
  Log log;
  FourPageSheet sheet(&log);
  // The same style as in the other tests plus WS_VISIBLE (0x10000000), since the clicks need a
  // sheet on the screen.
  ASSERT_TRUE(sheet.Create(nullptr, 0x90C80081));
  Pump();
  log.Take();
  CTabCtrl *tab = sheet.GetTabControl();
  // Asks the tab control where the tab lies and clicks its middle. The address of r can travel in
  // the LPARAM because the control is in the same process.
  auto clickTab = [&](int i) {
    RECT r;
    tab->SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(i), static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(&r)));
    Click(tab->m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  sheet.Page(0).refuseKill = true;
  clickTab(3);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"kill 0"}));
  EXPECT_EQ(tab->GetCurSel(), 0) << "the tab stays with the page";
  sheet.Page(0).refuseKill = false;
  clickTab(3);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"kill 0", "set 3"}));
  EXPECT_EQ(sheet.GetActiveIndex(), 3);
  EXPECT_TRUE(sheet.Page(3).IsWindowVisible());
  EXPECT_FALSE(sheet.Page(0).IsWindowVisible());

  // A user's change on a page marks it modified while its ready flag is set.
  const HWND apply = ::kxplat::GetDlgItem(sheet.m_hWnd, static_cast<int>(ID_APPLY_NOW));
  EXPECT_FALSE(IsWindowEnabled(apply));
  Click(::kxplat::GetDlgItem(sheet.Page(3).m_hWnd, 1401), 10, 2 + 13 + 5);
  // The test does not call SetModified here; the click on the page's control has to cause it.
  EXPECT_TRUE(sheet.Page(3).IsModified());
  EXPECT_TRUE(IsWindowEnabled(apply));
}

TEST_F(Sheets, RemovingPagesKeepsACurrentPage) {
  Log log;
  FourPageSheet sheet(&log);
  ASSERT_TRUE(sheet.Create(nullptr, 0x80C80081));
  ASSERT_TRUE(sheet.SetActivePage(2));
  sheet.RemovePage(2);
  EXPECT_EQ(sheet.GetPageCount(), 3);
  // Removing the current page makes the one before it current. Page(1) counts in pages_, which
  // keeps its numbering whatever the sheet removes.
  EXPECT_EQ(sheet.GetActivePage(), &sheet.Page(1));
  EXPECT_EQ(sheet.GetTabControl()->GetItemCount(), 3);
  EXPECT_EQ(sheet.GetTabControl()->GetCurSel(), 1);
  // The page object still exists in pages_, so its window handle can be asked for.
  EXPECT_FALSE(IsWindow(sheet.Page(2).m_hWnd)) << "a removed page's window goes";
  sheet.RemovePage(0);
  // The page removed stood before the current one, so the index drops from 1 to 0 while the
  // current page stays the same.
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
  EXPECT_EQ(sheet.GetActivePage(), &sheet.Page(1));
}

}  // namespace
