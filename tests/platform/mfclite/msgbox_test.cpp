// Message boxes as windows: every button set answered by a click on each of
// its buttons, Enter and Escape, the icon of each kind, the route of
// AfxMessageBox (sink headless, window under X11) and the box on an X
// server.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mfctest.h"
#include "png.h"
#include "xvfb.h"

using namespace mfctest;

namespace {

// These numbers serve twice, as the child ids used to find the buttons and as the answers the box
// returns.
constexpr int kAbort = 3, kRetry = 4, kIgnore = 5;

class MessageBoxes : public MfcTest {
 protected:
  // Some observers hold references to locals of a test, so the observer is dropped before the next
  // box could call it.
  void TearDown() override {
    SetMessageBoxObserver(nullptr);
    MfcTest::TearDown();
  }
  // Input queued for the box once it is up, by button id or key.
  static void PressOnShow(int buttonOrKey, bool key = false) {
    // The box runs its own message loop and the test gets control back only with the answer, so
    // the input has to be queued from the observer. The arguments are captured by value because
    // the observer runs after this function has returned.
    SetMessageBoxObserver([buttonOrKey, key](HWND box) {
      if (key) {
        QueueInput({KeyDownAt(0, buttonOrKey), KeyUpAt(0, buttonOrKey)});
        return;
      }
      const HWND button = ::kxplat::GetDlgItem(box, buttonOrKey);
      ASSERT_NE(button, 0u) << "button " << buttonOrKey;
      // The centre comes from the window rectangle and is already in screen coordinates, so it
      // goes to QueueInput without conversion.
      const POINT p = CentreOf(button);
      QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y)});
    });
  }
};

TEST_F(MessageBoxes, EveryButtonAnswersWithItsId) {
  struct Row {
    UINT style;
    std::vector<int> buttons;
  };
  // The low bits of the style pick the button set: 0x2 gives Abort, Retry and Ignore, 0x5 gives
  // Retry and Cancel.
  const Row rows[] = {
      {MB_OK, {IDOK}},
      {MB_OKCANCEL, {IDOK, IDCANCEL}},
      {0x2, {kAbort, kRetry, kIgnore}},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
      {MB_YESNO, {IDYES, IDNO}},
      {0x5, {kRetry, IDCANCEL}},
  };
  for (const Row &row : rows)
    for (int button : row.buttons) {
      // An answer ends the box, so each button gets a box of its own: 13 in all for the six rows.
      PressOnShow(button);
      EXPECT_EQ(AfxRunMessageBoxWindow(0, "Do it?", "Box", row.style | MB_ICONQUESTION), button)
          << "style " << row.style;
    }
  EXPECT_TRUE(::kxplat::MessageBoxes().empty()) << "a box shown as a window is not the sink's";
}

TEST_F(MessageBoxes, EnterEscapeAndCloseAnswerByTheStyle) {
  struct Row {
    UINT style;
    int key;  // 0: WM_CLOSE
    int answer;
  };
  // In the style 0x100 moves the default to the second button and 0x200 to the third. Enter on
  // Yes, No, Cancel with 0x200 therefore answers IDCANCEL, and on Abort, Retry, Ignore with 0x100
  // it answers Retry.
  const Row rows[] = {
      {MB_OK, VK_RETURN, IDOK},
      {MB_OK, VK_ESCAPE, IDOK},
      {MB_OKCANCEL, VK_ESCAPE, IDCANCEL},
      {MB_YESNO | 0x100, VK_RETURN, IDNO},  // the second button is the default
      {MB_YESNOCANCEL | 0x200, VK_RETURN, IDCANCEL},
      {0x2 | 0x100, VK_RETURN, kRetry},
      {MB_YESNOCANCEL, 0, IDCANCEL},
      {0x5, VK_ESCAPE, IDCANCEL},
  };
  for (const Row &row : rows) {
    if (row.key) {
      PressOnShow(row.key, true);
    } else {
      // The close request is posted, so the observer returns first and the box's own loop handles
      // it.
      SetMessageBoxObserver([](HWND box) { PostMessageA(box, WM_CLOSE, 0, 0); });
    }
    EXPECT_EQ(AfxRunMessageBoxWindow(0, "Text", "Box", row.style), row.answer) << "style " << row.style;
  }
  // Neither Cancel nor OK alone: Escape and the close box do nothing, a
  // button still answers.
  SetMessageBoxObserver([](HWND box) {
    // Escape and the close request are given before the click on Yes. If either ended the box, the
    // click would come too late and the answer would not be IDYES.
    QueueInput({KeyDownAt(0, VK_ESCAPE), KeyUpAt(0, VK_ESCAPE)});
    PostMessageA(box, WM_CLOSE, 0, 0);
    const POINT p = CentreOf(::kxplat::GetDlgItem(box, IDYES));
    QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y)});
  });
  EXPECT_EQ(AfxRunMessageBoxWindow(0, "Text", "Box", MB_YESNO), IDYES);
}

TEST_F(MessageBoxes, TextLinesIconAndOwner) {
  CDialog owner;
  ASSERT_TRUE(owner.Create(kGalleryDialog));
  // The line has 92 characters. Two runs with their blank make 61, and the third would go past 80,
  // so the break falls at the second blank.
  const std::string longLine = std::string(30, 'a') + " " + std::string(30, 'b') + " " + std::string(30, 'c');
  // The defaults are the opposite of what is expected, so a box whose observer did not run fails
  // the checks.
  struct Seen {
    std::vector<std::string> lines;
    bool ownerEnabled = true;
    std::uint32_t iconCentre = 0, iconCorner = 0;
    bool hasIcon = false;
  };
  // The kinds: the centre of each icon shows its mark or its ground.
  const struct {
    UINT kind;
    std::uint32_t ground;
  } kinds[] = {{MB_ICONHAND, 0xD01010u}, {MB_ICONQUESTION, 0x2040C0u}, {MB_ICONEXCLAMATION, 0xF0D000u},
               {MB_ICONASTERISK, 0x2040C0u}};
  for (const auto &k : kinds) {
    Seen seen;
    SetMessageBoxObserver([&seen, &owner](HWND box) {
      // The text lines are child items with consecutive ids from 0xFF10, so the first id without
      // an item ends the list.
      for (int id = 0xFF10; ::kxplat::GetDlgItem(box, id); ++id) {
        char text[200] = {};
        GetWindowTextA(::kxplat::GetDlgItem(box, id), text, sizeof text);
        seen.lines.push_back(text);
      }
      seen.ownerEnabled = ::kxplat::IsWindowEnabled(owner.m_hWnd);
      seen.hasIcon = ::kxplat::GetDlgItem(box, 0xFF00) != 0;
      Image icon;
      if (seen.hasIcon && CopyClientImage(::kxplat::GetDlgItem(box, 0xFF00), &icon)) {
        seen.iconCorner = icon.At(0, 0);
        // The two samples tell the shape from its surroundings: the corner pixel lies outside the
        // icon, this one inside its coloured ground.
        seen.iconCentre = icon.At(16, 4);  // above the mark, inside the ground
      }
      // The box has OK alone, so closing it counts as OK and the call below returns IDOK.
      PostMessageA(box, WM_CLOSE, 0, 0);
    });
    const HWND before = owner.m_hWnd;
    // The doubled newline must survive as an empty line of its own, the second entry in the
    // expected list.
    EXPECT_EQ(AfxRunMessageBoxWindow(owner.m_hWnd, ("First line\n\n" + longLine).c_str(), "Box", MB_OK | k.kind), IDOK);
    EXPECT_FALSE(seen.ownerEnabled) << "the owner is disabled while the box shows";
    EXPECT_TRUE(::kxplat::IsWindowEnabled(before)) << "the owner is enabled again";
    ASSERT_TRUE(seen.hasIcon);
    EXPECT_EQ(seen.iconCentre, k.ground) << "kind " << k.kind;
    EXPECT_EQ(seen.iconCorner, 0xC0C0C0u) << "outside the shape: the face colour";
    const std::vector<std::string> lines{"First line", "", std::string(30, 'a') + " " + std::string(30, 'b'),
                                         std::string(30, 'c')};
    EXPECT_EQ(seen.lines, lines) << "lines kept, a long one broken at a blank before 80 characters";
  }
  // No icon bit: no icon item, the text starts at the margin.
  CMessageBox plain("x", "Box", MB_OK);
  // The layout is examined without showing a box, so no observer or input is needed here.
  const DialogResource d = plain.Layout();
  for (const DialogItemResource &item : d.items) EXPECT_NE(item.id, 0xFF00);
  EXPECT_EQ(d.items.front().x, 7);
  owner.DestroyWindow();
}

TEST_F(MessageBoxes, HeadlessAfxMessageBoxGoesToTheSink) {
  // The expectations below hold for the headless presenter alone, so the test stops if another one
  // is active.
  ASSERT_EQ(CurrentPresenter(), PresenterKind::Headless);
  EXPECT_FALSE(AfxMessageBoxesAreWindows());
  // This observer turns any box that opens as a window into a test failure.
  SetMessageBoxObserver([](HWND) { ADD_FAILURE() << "no window headless"; });
  SetMessageBoxAnswer([](const MessageBoxRecord &) { return IDNO; });
  EXPECT_EQ(AfxMessageBox("Sure?", MB_YESNO | MB_ICONQUESTION), IDNO);
  CWnd none;
  // The CWnd has no window behind it, and its message box still takes the same route to the sink
  // as AfxMessageBox.
  EXPECT_EQ(none.MessageBox("Again?", "Title", MB_YESNO), IDNO);
  const auto boxes = ::kxplat::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Sure?");
  EXPECT_EQ(boxes[0].type, UINT(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(boxes[1].caption, "Title");
}

TEST_F(MessageBoxes, AWindowOnAnXServer) {
  if (!X11PresenterBuilt()) GTEST_SKIP() << "this build has no libX11 for i386";
  xvfb::DisplayScope display;
  const std::string failed = display.Start();
  if (!failed.empty()) GTEST_SKIP() << failed;
  std::string why;
  ASSERT_EQ(StartPresenter(PresenterKind::X11, &why), PresenterKind::X11) << why;
  EXPECT_TRUE(AfxMessageBoxesAreWindows());
  // mkdtemp writes the unique name over the XXXXXX in place, so the string must be writable and
  // already complete.
  std::string tmpl = (std::filesystem::temp_directory_path() / "mfcbox-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string file = tmpl + "/x11.png";
  bool shown = false;
  SetMessageBoxObserver([&](HWND box) {
    // The expected screen is composed once, while the box is up, and each picture taken from the X
    // server is compared with it pixel by pixel.
    const Image screen = ComposeScreen();
    // The server draws in its own time, so the comparison is retried: 200 tries with 50 ms between
    // them allow about ten seconds.
    for (int attempt = 0; attempt < 200 && !shown; ++attempt) {
      ASSERT_TRUE(SavePresentedPng(file));
      std::ifstream in(file, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Image shot;
      shown = DecodeStoredPng(bytes, &shot) && shot.pixels == screen.pixels;
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the X server's pace
    }
    // The click follows even when the tries run out, so the box still ends and the mismatch is
    // reported by the check on shown.
    const POINT p = CentreOf(::kxplat::GetDlgItem(box, IDNO));
    QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y)});
  });
  EXPECT_EQ(AfxMessageBox("Keep the changes?", MB_YESNOCANCEL | MB_ICONEXCLAMATION), IDNO);
  EXPECT_TRUE(shown) << "the X server shows the box";
  EXPECT_TRUE(::kxplat::MessageBoxes().empty()) << "not the sink's";
  std::filesystem::remove_all(tmpl);
  // The presenter is stopped while its display still exists, and the display is restored after
  // that.
  StopPresenter();
  display.Restore();
}

}  // namespace
