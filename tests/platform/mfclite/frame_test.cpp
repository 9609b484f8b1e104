// The frame side through the sample single-document program: layout of
// the frame, menu bar, tool bars, status bar and splitter; the tree driven
// by scripted clicks; pop-up menus answered by the script; command routing
// and the update handlers' states on menu items and buttons.
#include <cstdlib>
#include <filesystem>

#include "mfctest.h"
#include "pngfile.h"
#include "sample.h"
#include "testenv.h"

using namespace mfctest;

namespace {

class Frame : public MfcTest {
 protected:
  void SetUp() override {
    MfcTest::SetUp();
    frame_ = StartSampleProgram(TRUE);
    ASSERT_NE(frame_, nullptr);
    Pump();
  }
  void TearDown() override {
    SetPopupMenuObserver(nullptr);
    if (frame_ && frame_->m_hWnd) frame_->DestroyWindow();
    AfxClearDocTemplates();
    MfcTest::TearDown();
  }
  // Pumps with the application's pre-translation, as its loop does.
  void PumpWithAccelerators() {
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      if (app_.PreTranslateMessage(&m)) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  RECT Rect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    POINT tl{r.left, r.top};
    ScreenToClient(frame_->m_hWnd, &tl);
    return RECT{tl.x, tl.y, tl.x + (r.right - r.left), tl.y + (r.bottom - r.top)};
  }
  CTreeCtrl &Tree() { return frame_->m_pTree->GetTreeCtrl(); }
  HTREEITEM Child(HTREEITEM item, int n) {
    HTREEITEM c = Tree().GetChildItem(item);
    while (c && n-- > 0) c = Tree().GetNextSiblingItem(c);
    return c;
  }
  // A click on the middle of the item's label, or of its state image.
  void ClickItem(HTREEITEM item, bool stateImage = false, int button = 1) {
    RECT label;
    ASSERT_TRUE(Tree().GetItemRect(item, &label, TRUE));
    POINT p{(label.left + label.right) / 2, (label.top + label.bottom) / 2};
    if (stateImage) p.x = label.left - 16 - 2 - 6;  // the state image sits before the icon
    ClientToScreen(Tree().m_hWnd, &p);
    QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, button, true, p.x, p.y), ButtonAt(0, button, false, p.x, p.y)});
    Pump();
  }
  // The item of the open pop-up at this position is clicked when the
  // pop-up of that depth shows.
  void AnswerPopups(std::vector<std::pair<std::size_t, int>> clicks) {
    SetPopupMenuObserver([clicks](HWND popup, HMENU) {
      const std::size_t depth = OpenPopupMenus().size() - 1;
      for (const auto &[d, position] : clicks) {
        if (d != depth) continue;
        RECT r;
        GetPopupItemRect(popup, position, &r);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(popup, &p);
        QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y)});
      }
    });
  }

  CWinApp app_{"SampleTest"};
  CSampleFrame *frame_ = nullptr;
};

TEST_F(Frame, TheProgramLaysOutItsFrameBarsAndPanes) {
  RECT w;
  frame_->GetWindowRect(&w);
  EXPECT_EQ(w.right - w.left, 585);
  EXPECT_EQ(w.bottom - w.top, 418);
  EXPECT_EQ(frame_->GetStyle() & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u) << "removed before the window was made";
  CString title;
  frame_->GetWindowText(title);
  EXPECT_STREQ(title, "Vyra Sample") << "no document name in the title";
  EXPECT_EQ(AfxGetMainWnd(), frame_);

  RECT client;
  frame_->GetClientRect(&client);
  const RECT bar = Rect(frame_->MenuBarWindow()), toolA = Rect(frame_->m_toolA), status = Rect(frame_->m_status),
             split = Rect(frame_->m_wndSplitter);
  EXPECT_EQ(bar.top, 0);
  EXPECT_EQ(bar.bottom, kMenuBarHeight);
  EXPECT_EQ(toolA.top, kMenuBarHeight);
  EXPECT_FALSE(frame_->m_toolB.IsWindowVisible()) << "one tool bar at a time";
  EXPECT_EQ(status.bottom, client.bottom);
  EXPECT_EQ(split.top, toolA.bottom);
  EXPECT_EQ(split.bottom, status.top);
  int width = 0, minimum = 0;
  frame_->m_wndSplitter.GetColumnInfo(0, width, minimum);
  EXPECT_EQ(width, 250);
  EXPECT_EQ(Rect(*frame_->m_pView).left - Rect(*frame_->m_pTree).left, 250 + CSplitterWnd::kSplitterBar);

  // Swapping the bars keeps the panes below whichever shows.
  frame_->ShowColorToolbar(TRUE);
  EXPECT_TRUE(frame_->m_toolB.IsWindowVisible());
  EXPECT_EQ(Rect(frame_->m_toolB).top, kMenuBarHeight);
  frame_->ShowColorToolbar(FALSE);

  // The picture: menu bar text, the bars' faces, the tree's rows.
  kxtest::TempFolder dir("kxsample");
  Pump();
  ASSERT_TRUE(SaveWindowPng(frame_->m_hWnd, dir.File("sample.png")));
  const Image shot = ReadPngFile(dir.File("sample.png"));
  if (const char *keep = std::getenv("KX_KEEP_SAMPLE_PNG"))
    std::filesystem::copy_file(dir.File("sample.png"), keep, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(shot.width, 585);
  EXPECT_EQ(shot.height, 418);
  Image treeImage;
  ASSERT_TRUE(CopyClientImage(Tree().m_hWnd, &treeImage));
  const std::uint32_t screen = 0x0080C0;  // the computer image's screen (RGB 0, 128, 192)
  int screenPixels = 0;
  for (int y = 0; y < kTreeRowHeight; ++y)
    for (int x = 0; x < 80; ++x) screenPixels += treeImage.At(x, y) == screen ? 1 : 0;
  EXPECT_GT(screenPixels, 20) << "the root's image in the first row";
}

TEST_F(Frame, ScriptedClicksSelectTreeItemsWithOldAndNew) {
  const HTREEITEM root = frame_->m_pTree->Root();
  ASSERT_EQ(Tree().GetSelectedItem(), root);
  const HTREEITEM first = Tree().GetChildItem(root);
  EXPECT_STREQ(Tree().GetItemText(first), "VYRA PCI-2874 : img1.iid") << "the last board inserted first";
  const HTREEITEM board = Child(root, 1), channel2 = Child(board, 2);
  ASSERT_NE(channel2, 0u);
  EXPECT_EQ(Tree().GetParentItem(channel2), board);
  EXPECT_EQ(Tree().GetItemData(channel2), 16u);
  EXPECT_EQ(Tree().GetItemState(Child(board, 0), TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));

  frame_->m_pTree->changes.clear();
  ClickItem(board);
  ClickItem(channel2);
  ClickItem(channel2);  // the same item again: no notice
  using Change = std::pair<HTREEITEM, HTREEITEM>;
  EXPECT_EQ(frame_->m_pTree->changes, (std::vector<Change>{{root, board}, {board, channel2}}));
  EXPECT_TRUE(frame_->channelSelected);
  EXPECT_EQ(frame_->m_pView->shown, "Channel 2 : rs170.icd");

  // Hit tests by part of the row.
  RECT label;
  ASSERT_TRUE(Tree().GetItemRect(channel2, &label, TRUE));
  const int midY = (label.top + label.bottom) / 2;
  struct Row {
    int x;
    UINT flags;
  };
  for (const Row &r : {Row{label.left + 3, TVHT_ONITEMLABEL}, Row{label.left - 2 - 8, TVHT_ONITEMICON},
                       Row{label.left - 2 - 16 - 6, TVHT_ONITEMSTATEICON}, Row{label.right + 5, TVHT_ONITEMRIGHT},
                       Row{2, TVHT_ONITEMINDENT}}) {
    UINT flags = 0;
    EXPECT_EQ(Tree().HitTest(POINT{r.x, midY}, &flags), channel2) << r.x;
    EXPECT_EQ(flags, r.flags) << r.x;
  }
  UINT flags = 0;
  EXPECT_EQ(Tree().HitTest(POINT{5, 1000}, &flags), 0u);
  EXPECT_EQ(flags, TVHT_NOWHERE);

  // A click on the button folds the board; its selected channel gives the
  // selection to the board.
  ASSERT_TRUE(Tree().GetItemRect(board, &label, TRUE));
  Click(Tree().m_hWnd, label.left - 2 - 16 - 13 - 2 - kTreeIndent / 2, (label.top + label.bottom) / 2);
  EXPECT_FALSE(Tree().GetItemState(board, TVIS_EXPANDED));
  EXPECT_EQ(Tree().GetSelectedItem(), board);
}

TEST_F(Frame, ARightClickOpensAPopupThatTheScriptAnswers) {
  const HTREEITEM channel = Child(Child(frame_->m_pTree->Root(), 1), 1);
  // Camera > ccir: the range handler of the tree view, the active view.
  AnswerPopups({{0, 0}, {1, 1}});
  ClickItem(channel, false, 2);
  Pump();
  EXPECT_EQ(Tree().GetSelectedItem(), channel);
  EXPECT_EQ(frame_->m_pTree->cameraCommands, std::vector<UINT>{kCmdCameraFirst + 1});
  // "Save ..." is greyed while nothing is modified: a click does nothing.
  AnswerPopups({{0, 3}, {0, 99}});
  SetPopupMenuObserver([](HWND popup, HMENU menu) {
    EXPECT_EQ(kxmfc::GetMenuState(menu, 3, MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(kxmfc::GetMenuState(menu, 1, MF_BYPOSITION) & MF_GRAYED, 0u) << "New ... has a handler";
    RECT r;
    GetPopupItemRect(popup, 3, &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(popup, &p);
    QueueInput({ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y), KeyDownAt(0, VK_ESCAPE),
                KeyUpAt(0, VK_ESCAPE)});
  });
  ClickItem(channel, false, 2);
  Pump();
  EXPECT_TRUE(frame_->log.empty());
}

TEST_F(Frame, UpdateHandlersReachMenuItemsAndButtons) {
  struct Row {
    const char *what;
    bool channel, acquiring, autoSnap, modified;
    // Menu (Acquire): Snap, Grab, AutoSnap as "e" enabled / "g" greyed
    // and "c" checked; tool bar A: Save, Snap, Grab, Histograph, Diagnostic.
    const char *snap, *grab, *autoSnapItem;
    const char *buttons;
  };
  const std::vector<Row> rows = {
      {"nothing selected", false, false, false, false, "g", "g", "e", "g g g e g"},
      {"a channel", true, false, false, false, "e", "e", "e", "g e e e g"},
      {"grabbing", true, true, false, false, "g", "ec", "g", "g g ec e g"},
      {"auto snap, modified", true, false, true, true, "e", "e", "ec", "e e e e g"},
  };
  auto menuState = [](HMENU m, UINT id) {
    const UINT s = kxmfc::GetMenuState(m, id, MF_BYCOMMAND);
    std::string out = (s & MF_GRAYED) ? "g" : "e";
    if (s & MF_CHECKED) out += "c";
    return out;
  };
  auto buttons = [this] {
    std::string out;
    for (UINT id : {UINT(ID_FILE_SAVE), UINT(kCmdSnap), UINT(kCmdGrab), UINT(kCmdHistograph), UINT(kCmdDiagnostic)}) {
      const int state = frame_->m_toolA.GetToolBarCtrl().GetState(static_cast<int>(id));
      if (!out.empty()) out += " ";
      out += (state & TBSTATE_ENABLED) ? "e" : "g";
      if (state & TBSTATE_CHECKED) out += "c";
    }
    return out;
  };
  const HMENU acquire = GetSubMenu(*frame_->GetMenu(), 1);
  for (const Row &r : rows) {
    frame_->channelSelected = r.channel;
    frame_->acquiring = r.acquiring;
    frame_->autoSnap = r.autoSnap;
    frame_->modified = r.modified;
    frame_->SendMessage(WM_INITMENUPOPUP, static_cast<WPARAM>(acquire), 1);
    EXPECT_EQ(menuState(acquire, kCmdSnap), r.snap) << r.what;
    EXPECT_EQ(menuState(acquire, kCmdGrab), r.grab) << r.what;
    EXPECT_EQ(menuState(acquire, kCmdAutoSnap), r.autoSnapItem) << r.what;
    frame_->UpdateControlBars();
    EXPECT_EQ(buttons(), r.buttons) << r.what;
  }
  // The idle loop sends the same update.
  frame_->modified = false;
  app_.OnIdle(0);
  EXPECT_FALSE(frame_->m_toolA.GetToolBarCtrl().IsButtonEnabled(ID_FILE_SAVE));
  // A File menu item without any handler is greyed.
  const HMENU file = GetSubMenu(*frame_->GetMenu(), 0);
  frame_->SendMessage(WM_INITMENUPOPUP, static_cast<WPARAM>(file), 0);
  EXPECT_EQ(menuState(file, ID_FILE_OPEN), "g");
  EXPECT_EQ(menuState(file, ID_FILE_NEW), "e");
}

TEST_F(Frame, CommandsFromTheMenuBarButtonsAndKeys) {
  frame_->channelSelected = true;
  // The menu bar: Acquire > Grab.
  RECT item;
  ASSERT_TRUE(frame_->GetMenuBarItemRect(1, &item));
  AnswerPopups({{0, 1}});
  Click(frame_->MenuBarWindow(), (item.left + item.right) / 2, (item.top + item.bottom) / 2);
  Pump();
  EXPECT_EQ(frame_->log, std::vector<std::string>{"grab"});
  EXPECT_TRUE(frame_->acquiring);

  // The Grab button is a check button: pressed while the button is down,
  // checked after the click, and the command runs once.
  frame_->UpdateControlBars();
  CToolBarCtrl &bar = frame_->m_toolA.GetToolBarCtrl();
  EXPECT_EQ(frame_->m_toolA.GetButtonStyle(3) & 0xFF, TBBS_CHECKBOX);
  EXPECT_TRUE(bar.IsButtonChecked(kCmdGrab)) << "the update shows the grab";
  RECT button;
  ASSERT_TRUE(bar.GetItemRect(3, &button));
  POINT p{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
  ClientToScreen(frame_->m_toolA.m_hWnd, &p);
  QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y)});
  Pump();
  EXPECT_TRUE(bar.IsButtonPressed(kCmdGrab));
  QueueInput(ButtonAt(0, 1, false, p.x, p.y));
  Pump();
  EXPECT_FALSE(bar.IsButtonPressed(kCmdGrab));
  EXPECT_EQ(frame_->log, (std::vector<std::string>{"grab", "grab"}));
  EXPECT_FALSE(frame_->acquiring);
  // A disabled button takes no click.
  frame_->channelSelected = false;
  frame_->UpdateControlBars();
  QueueInput({ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y)});
  Pump();
  EXPECT_EQ(frame_->log.size(), 2u);

  // Accelerators: F5 runs refresh; Ctrl+S is refused while Save is greyed.
  Tree().SetFocus();
  QueueInput({KeyDownAt(0, VK_F1 + 4), KeyUpAt(0, VK_F1 + 4), KeyDownAt(0, VK_CONTROL), KeyDownAt(0, 'S'),
              KeyUpAt(0, 'S'), KeyUpAt(0, VK_CONTROL)});
  PumpWithAccelerators();
  EXPECT_EQ(frame_->log, (std::vector<std::string>{"grab", "grab", "refresh"}));
  frame_->modified = true;
  QueueInput({KeyDownAt(0, VK_CONTROL), KeyDownAt(0, 'S'), KeyUpAt(0, 'S'), KeyUpAt(0, VK_CONTROL)});
  PumpWithAccelerators();
  EXPECT_EQ(frame_->log.back(), "save");
}

// A pane whose view is destroyed (its object deleted with its window) is
// empty: the splitter never reaches the deleted view again when it lays
// out its panes (the sanitizers would see it), and a new view takes the
// pane where the old one was.
TEST_F(Frame, ADestroyedPaneIsEmptyAndCanBeMadeAgain) {
  CSplitterWnd &split = frame_->m_wndSplitter;
  ASSERT_EQ(split.GetPane(0, 1), frame_->m_pView);
  frame_->m_pView->DestroyWindow();
  frame_->m_pView = nullptr;
  EXPECT_EQ(split.GetPane(0, 1), nullptr);
  EXPECT_EQ(split.GetPane(0, 0), frame_->m_pTree);
  frame_->SetWindowPos(nullptr, 0, 0, 600, 430, SWP_NOMOVE | SWP_NOZORDER);
  split.RecalcLayout();
  Pump();
  ASSERT_TRUE(split.CreateView(0, 1, [] { return new CSampleView; }, SIZE{0, 0}, nullptr));
  frame_->m_pView = static_cast<CSampleView *>(split.GetPane(0, 1));
  ASSERT_NE(frame_->m_pView, nullptr);
  EXPECT_EQ(Rect(*frame_->m_pView).left - Rect(*frame_->m_pTree).left, 250 + CSplitterWnd::kSplitterBar);
  EXPECT_FALSE(split.CreateView(0, 1, [] { return new CSampleView; }, SIZE{0, 0}, nullptr)) << "a pane holds one view";
  EXPECT_EQ(split.GetPane(0, 1), frame_->m_pView);
}

TEST_F(Frame, DraggingTheSplitBarAndTheKeyIndicators) {
  const RECT tree = Rect(*frame_->m_pTree);
  const int barX = tree.right + CSplitterWnd::kSplitterBar / 2;
  POINT from{barX, tree.top + 40}, to{barX + 60, tree.top + 40};
  ClientToScreen(frame_->m_hWnd, &from);
  ClientToScreen(frame_->m_hWnd, &to);
  QueueInput({MoveAt(0, from.x, from.y), ButtonAt(0, 1, true, from.x, from.y), MoveAt(0, to.x, to.y),
              ButtonAt(0, 1, false, to.x, to.y)});
  Pump();
  int width = 0, minimum = 0;
  frame_->m_wndSplitter.GetColumnInfo(0, width, minimum);
  EXPECT_EQ(width, 250 + 60);
  EXPECT_EQ(Rect(*frame_->m_pView).left, Rect(*frame_->m_pTree).left + 310 + CSplitterWnd::kSplitterBar);

  frame_->UpdateControlBars();
  EXPECT_EQ(frame_->m_status.GetCount(), 4);
  EXPECT_STREQ(frame_->m_status.GetPaneText(1), "CAP");
  EXPECT_FALSE(frame_->m_status.IsPaneEnabled(1)) << "Caps Lock is off";
  QueueInput({KeyDownAt(0, VK_CAPITAL), KeyUpAt(0, VK_CAPITAL)});
  Pump();
  frame_->UpdateControlBars();
  EXPECT_TRUE(frame_->m_status.IsPaneEnabled(1));
  EXPECT_FALSE(frame_->m_status.IsPaneEnabled(2));
  QueueInput({KeyDownAt(0, VK_CAPITAL), KeyUpAt(0, VK_CAPITAL)});
  Pump();
}

TEST_F(Frame, RoutingOrderViewDocumentFrameApplication) {
  std::vector<std::string> heard;
  CDocument *doc = frame_->GetActiveDocument();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(frame_->GetActiveView(), frame_->m_pTree);
  const UINT id = 40001;
  app_.MapCommand(0, id, [&] { heard.push_back("app"); });
  frame_->SendMessage(WM_COMMAND, id, 0);
  frame_->MapCommand(0, id, [&] { heard.push_back("frame"); });
  frame_->SendMessage(WM_COMMAND, id, 0);
  doc->MapCommand(0, id, [&] { heard.push_back("document"); });
  frame_->SendMessage(WM_COMMAND, id, 0);
  frame_->m_pTree->MapCommand(0, id, [&] { heard.push_back("view"); });
  frame_->SendMessage(WM_COMMAND, id, 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"app", "frame", "document", "view"}));
  // An update handler may let the route go on.
  frame_->m_pTree->MapUpdateCommandUI(id, [](CCmdUI *ui) { ui->ContinueRouting(); });
  frame_->MapUpdateCommandUI(id, [](CCmdUI *ui) { ui->Enable(FALSE); });
  frame_->SendMessage(WM_COMMAND, id, 0);
  EXPECT_EQ(heard.size(), 4u) << "disabled by the frame's handler: not run";
}

}  // namespace
