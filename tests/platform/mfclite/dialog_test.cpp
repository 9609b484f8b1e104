// Dialogs from templates, resource modules and their search, the handle
// map, modal loops ended by scripted input, message boxes, bitmaps and the
// wait cursor, and worker threads.
#include <atomic>

#include "clock.h"
#include "mfctest.h"

using namespace mfctest;

namespace {

// Exercises the dialog library through a gallery dialog built from a template, and through small
// subclasses of it. DoModal blocks its caller, so those subclasses queue their own clicks or keys
// in OnInitDialog, and the test clock, set to run when idle, lets the queued times come due.
// Shared settings such as the clock mode, the resource handle and the message-box answer are put
// back at the end of the test that changed them. The thread tests wait on thread or event handles,
// never on elapsed time.
class Dialogs : public MfcTest {};

TEST_F(Dialogs, TemplatesArePlacedByTheFontsBaseUnits) {
  CGalleryDialog d;
  ASSERT_TRUE(d.Create(kGalleryDialog));
  RECT client;
  d.GetClientRect(&client);
  // 8 points: 6 by 13 pixels a character, 4 by 8 dialog units.
  EXPECT_EQ(client.right, 262 * 6 / 4);
  // Integer division drops the fraction: 172 * 13 / 8 = 2236 / 8 = 279, while the width 262 * 6 /
  // 4 is exactly 393.
  EXPECT_EQ(client.bottom, 172 * 13 / 8);
  const HWND list = ::kxplat::GetDlgItem(d.m_hWnd, kIdList);
  RECT r;
  GetWindowRect(list, &r);
  // GetWindowRect answers in screen coordinates but the template counts from the dialog's client
  // corner, so the corner is converted before it is compared.
  POINT tl{r.left, r.top};
  ScreenToClient(d.m_hWnd, &tl);
  EXPECT_EQ(tl.x, 140 * 6 / 4);
  EXPECT_EQ(tl.y, 7 * 13 / 8);
  EXPECT_EQ(r.right - r.left, 115 * 6 / 4);
  // A rectangle of 4 by 8 dialog units is one average character, so mapping it gives back the base
  // units themselves.
  RECT units{0, 0, 4, 8};
  MapDialogRect(d.m_hWnd, &units);
  EXPECT_EQ(units.right, 6);
  EXPECT_EQ(units.bottom, 13);
  EXPECT_FALSE(d.IsWindowVisible()) << "a template without WS_VISIBLE stays hidden";
  // DDX_Control attached the member objects to the items.
  EXPECT_EQ(CWnd::FromHandlePermanent(list), &d.m_list);
  EXPECT_EQ(d.m_list.GetCount(), 5);
  // The group box has no member object attached, so FromHandle has to supply a temporary one,
  // which the permanent lookup must not report.
  CWnd *temporary = CWnd::FromHandle(::kxplat::GetDlgItem(d.m_hWnd, kIdGroup));
  ASSERT_NE(temporary, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(temporary->m_hWnd), nullptr) << "a temporary object is not attached";
  d.DestroyWindow();
  EXPECT_EQ(d.m_list.m_hWnd, 0u) << "objects let go of destroyed windows";
  CGalleryDialog missing;
  EXPECT_FALSE(missing.Create(999));
}

// Presses a button of its own through the input path once it is up.
class ClickingDialog : public CGalleryDialog {
 public:
  // Cancel is the default, and the owner test relies on it by expecting IDCANCEL without setting a
  // button.
  int button = IDCANCEL;
  BOOL OnInitDialog() override {
    CGalleryDialog::OnInitDialog();
    RECT r;
    ::kxplat::GetWindowRect(::kxplat::GetDlgItem(m_hWnd, button), &r);
    // The middle of the button in screen coordinates, which is what the queued mouse events take.
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    const std::int64_t now = TickCountMs();
    // Press and release are 50 ms apart: with now at 1000, the move and press fall at 1100 and the
    // release at 1150.
    QueueInput({MoveAt(now + 100, x, y), ButtonAt(now + 100, 1, true, x, y), ButtonAt(now + 150, 1, false, x, y)});
    return TRUE;
  }
};

TEST_F(Dialogs, ModalLoopsEndWithTheButtonPressed) {
  // The clicks lie 100 ms and more ahead of the clock, so it has to advance while the modal loop
  // has nothing else to do.
  RunTestClockWhenIdle(true);
  for (int button : {IDOK, IDCANCEL}) {
    ClickingDialog d;
    d.button = button;
    EXPECT_EQ(d.DoModal(), button);
    EXPECT_EQ(d.m_hWnd, 0u);
  }
  CDialog none(999);
  // -1 cannot be mistaken for a button's id, so a dialog that could not be made differs from one
  // that was cancelled.
  EXPECT_EQ(none.DoModal(), -1) << "no template";
  RunTestClockWhenIdle(false);
}

class KeyDialog : public CGalleryDialog {
 public:
  int vk = VK_RETURN;
  BOOL OnInitDialog() override {
    CGalleryDialog::OnInitDialog();
    // The focus goes to a child control so that the key arrives there first and the dialog has to
    // pick it out of the child's input.
    m_name.SetFocus();
    QueueInput({KeyDownAt(TickCountMs() + 50, vk), KeyUpAt(TickCountMs() + 60, vk)});
    return TRUE;
  }
};

TEST_F(Dialogs, EnterAndEscapeReachTheDialogFromTheFocusedControl) {
  RunTestClockWhenIdle(true);
  KeyDialog enter;
  EXPECT_EQ(enter.DoModal(), IDOK);
  KeyDialog escape;
  escape.vk = VK_ESCAPE;
  EXPECT_EQ(escape.DoModal(), IDCANCEL);
  RunTestClockWhenIdle(false);
}

TEST_F(Dialogs, ModalDialogDisablesItsOwnerWhileItRuns) {
  CGalleryDialog owner;
  ASSERT_TRUE(owner.Create(kGalleryDialog));
  RunTestClockWhenIdle(true);
  // Samples the owner's state during the modal run, since DoModal has enabled the owner again by
  // the time it returns. The inherited click on Cancel then ends the loop.
  struct Probe : ClickingDialog {
    HWND owner = 0;
    BOOL ownerEnabled = TRUE;
    BOOL OnInitDialog() override {
      ownerEnabled = ::kxplat::IsWindowEnabled(owner);
      return ClickingDialog::OnInitDialog();
    }
  } d;
  d.owner = owner.m_hWnd;
  // The parent is set by hand before DoModal, which takes from it the window to disable.
  d.m_pParentWnd = &owner;
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_FALSE(d.ownerEnabled);
  EXPECT_TRUE(owner.IsWindowEnabled());
  RunTestClockWhenIdle(false);
}

TEST_F(Dialogs, ResourcesAreFoundInTheThreadsModuleThenAlongTheChain) {
  const HINSTANCE mine = AfxRegisterModule("Other.dll");
  ASSERT_NE(mine, 0u);
  EXPECT_EQ(AfxRegisterModule("other.DLL"), mine) << "module names compare without case";
  DialogResource small;
  small.caption = "Mine";
  small.cx = small.cy = 20;
  // The same id as the gallery's own dialog, so the caption found tells which module answered.
  AfxAddDialogResource(mine, kGalleryDialog, small);
  AfxAddStringResource(mine, 1, "Mine");
  // The gallery is in the chain; the thread's own module comes first.
  EXPECT_EQ(AfxFindDialogResource(kGalleryDialog)->caption, "Every control");
  AfxSetResourceHandle(mine);
  EXPECT_EQ(AfxFindDialogResource(kGalleryDialog)->caption, "Mine");
  std::string text;
  EXPECT_TRUE(AfxFindStringResource(1, &text));
  EXPECT_EQ(text, "Mine");
  EXPECT_NE(AfxFindDialogResource(kGalleryPages[0]), nullptr) << "what the module lacks comes from the chain";
  // Another thread has its own resource module.
  std::string seen;
  CWinThread *t = AfxBeginThread(
      [](LPVOID p) -> UINT {
        *static_cast<std::string *>(p) = AfxFindDialogResource(kGalleryDialog)->caption;
        return 0;
      },
      &seen, 0, 0, CREATE_SUSPENDED);
  // Cleared while the thread is still suspended. Once running, an auto-deleting thread could free
  // the object before the wait reads m_hThread.
  t->m_bAutoDelete = FALSE;
  t->ResumeThread();
  // The thread writes into the local string, so it must have ended before that string is read.
  WaitForSingleObject(t->m_hThread, INFINITE);
  delete t;
  EXPECT_EQ(seen, "Every control");
  // The thread's handle is reset before the module is unregistered, so that no later search starts
  // in a module that is gone.
  AfxSetResourceHandle(0);
  AfxUnregisterModule(mine);
  EXPECT_EQ(AfxFindDialogResource(999), nullptr);
}

TEST_F(Dialogs, ExtensionLibrariesJoinAndLeaveTheSearch) {
  const HINSTANCE lib = AfxRegisterModule("Extension.dll");
  AfxAddStringResource(lib, 4242, "from the extension");
  AFX_EXTENSION_MODULE state;
  EXPECT_FALSE(AfxInitExtensionModule(state, 0));
  ASSERT_TRUE(AfxInitExtensionModule(state, lib));
  EXPECT_FALSE(AfxFindStringResource(4242, nullptr)) << "not searched before it joins";
  {
    // The scope is the membership: the constructor puts the library into the search and the
    // destructor takes it out, as the lookups inside and after the block show.
    CDynLinkLibrary joined(state);
    std::string text;
    EXPECT_TRUE(AfxFindStringResource(4242, &text));
    EXPECT_EQ(text, "from the extension");
  }
  EXPECT_FALSE(AfxFindStringResource(4242, nullptr));
  AfxTermExtensionModule(state);
  EXPECT_FALSE(state.bInitialized);
  AfxUnregisterModule(lib);
}

TEST_F(Dialogs, MessageBoxesGoToTheSinkWithTheirAnswers) {
  // The application object supplies the caption of boxes that name none, hence "Tester" in the
  // first record.
  CWinApp app("Tester");
  ClearMessageBoxes();
  // Chosen by the button bits: MB_YESNO | MB_ICONQUESTION is 0x24, and 0x24 & 4 is nonzero, giving
  // IDNO; MB_OK | MB_ICONEXCLAMATION is 0x30, which gives IDOK.
  SetMessageBoxAnswer([](const MessageBoxRecord &box) { return box.type & MB_YESNO ? IDNO : IDOK; });
  EXPECT_EQ(AfxMessageBox("Save changes?", MB_YESNO | MB_ICONQUESTION), IDNO);
  CGalleryDialog d;
  ASSERT_TRUE(d.Create(kGalleryDialog));
  EXPECT_EQ(d.MessageBox("Range 1 to 32767", "Limits", MB_OK | MB_ICONEXCLAMATION), IDOK);
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Save changes?");
  EXPECT_EQ(boxes[0].caption, "Tester");
  EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(boxes[1].owner, d.m_hWnd);
  EXPECT_EQ(boxes[1].caption, "Limits");
  d.DestroyWindow();
  SetMessageBoxAnswer(nullptr);
}

TEST_F(Dialogs, BitmapsCountTheirObjectsAndShowTheirCurves) {
  // Counts are compared with this starting value, so bitmaps alive elsewhere do not disturb the
  // test.
  const int before = CBitmap::LiveObjects();
  {
    CBitmap log, binary;
    ASSERT_TRUE(log.LoadBitmap(kGalleryCurveFirst + 2));
    ASSERT_TRUE(binary.LoadBitmap(kGalleryCurveFirst + 4));
    EXPECT_FALSE(log.LoadBitmap(kGalleryCurveFirst)) << "an object holds one bitmap";
    EXPECT_EQ(CBitmap::LiveObjects(), before + 2);
    Image pixels;
    ASSERT_TRUE(CopyBitmapImage(binary, &pixels));
    ASSERT_EQ(pixels.width, 64);
    // Binary: zero on the left half, full on the right (top rows are high).
    EXPECT_EQ(pixels.At(10, 63), 0x0000C0u);
    // Row 0 is the top of the picture, so the full level is drawn there and zero at row 63; row 40
    // in the right half is plain background.
    EXPECT_EQ(pixels.At(50, 0), 0x0000C0u);
    EXPECT_EQ(pixels.At(50, 40), 0xFFFFFFu);
    CBitmap none;
    EXPECT_FALSE(none.LoadBitmap(4711));
  }
  EXPECT_EQ(CBitmap::LiveObjects(), before);
}

TEST_F(Dialogs, WaitCursorIsRecorded) {
  ClearWaitCursorRecords();
  {
    CWaitCursor wait;
    EXPECT_EQ(WaitCursorRecords(), (std::vector<std::string>{"begin"}));
  }
  EXPECT_EQ(WaitCursorRecords(), (std::vector<std::string>{"begin", "end"}));
}

TEST_F(Dialogs, WorkerThreadsGiveTheirResultAndDeleteThemselves) {
  // Started suspended so that auto-delete can be turned off and STILL_ACTIVE read before the
  // function has a chance to return 17.
  CWinThread *kept = AfxBeginThread([](LPVOID) -> UINT { return 17; }, nullptr, 0, 0, CREATE_SUSPENDED);
  ASSERT_NE(kept, nullptr);
  kept->m_bAutoDelete = FALSE;
  DWORD code = 0;
  GetExitCodeThread(kept->m_hThread, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  kept->ResumeThread();
  EXPECT_EQ(WaitForSingleObject(kept->m_hThread, INFINITE), WAIT_OBJECT_0);
  GetExitCodeThread(kept->m_hThread, &code);
  EXPECT_EQ(code, 17u);
  delete kept;
  // An auto-deleting thread deletes its object when it ends.
  struct Gone : CWinThread {
    HANDLE deleted;
    explicit Gone(HANDLE e) : deleted(e) {}
    // The destructor signals the event, which lets the test see the deletion without touching an
    // object that may be gone.
    ~Gone() override { SetEvent(deleted); }
  };
  // Manual reset and initially unsignalled: the signal stays set even if the thread ends before
  // the test starts to wait.
  const HANDLE deleted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(AfxBeginThread(new Gone(deleted)), nullptr);  // InitInstance refuses: ExitInstance, then the end
  EXPECT_EQ(WaitForSingleObject(deleted, INFINITE), WAIT_OBJECT_0);
  CloseObjectHandle(deleted);
}

// A user-interface thread: its loop runs until its main window goes.
constexpr UINT kDestroyYourself = WM_USER + 7;

// The test's thread creates and deletes this object, but the dialog is made and destroyed on the
// new thread, because a window belongs to the thread that created it. The atomic handle and the
// event carry the window across.
class UiThread : public CWinThread {
 public:
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> window{0};
  std::unique_ptr<CGalleryDialog> dialog;
  BOOL InitInstance() override {
    dialog = std::make_unique<CGalleryDialog>();
    if (!dialog->Create(kGalleryDialog)) return FALSE;
    // DestroyWindow has to run on the window's own thread, so the test asks by message; the
    // handler's TRUE becomes the result of its SendMessage.
    dialog->MapMessage(kDestroyYourself, [this](WPARAM, LPARAM) { return static_cast<LRESULT>(dialog->DestroyWindow()); });
    m_pMainWnd = dialog.get();
    // Stored before the event is set, so a waiter that wakes up finds the handle filled in.
    window = dialog->m_hWnd;
    SetEvent(ready);
    return TRUE;
  }
  int ExitInstance() override {
    dialog.reset();
    // Becomes the thread's exit code, which the test reads after the wait.
    return 5;
  }
  ~UiThread() override { CloseObjectHandle(ready); }
};

TEST_F(Dialogs, UserInterfaceThreadRunsUntilItsMainWindowIsGone) {
  auto *t = new UiThread;
  t->m_bAutoDelete = FALSE;
  ASSERT_EQ(AfxBeginThread(t), t);
  WaitForSingleObject(t->ready, INFINITE);
  const HWND w = t->window;
  EXPECT_EQ(SendMessageA(::kxplat::GetDlgItem(w, kIdList), LB_GETCOUNT, 0, 0), 5) << "answered on the dialog's thread";
  // A zero timeout only polls: the loop is still running while its main window exists.
  EXPECT_EQ(WaitForSingleObject(t->m_hThread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(SendMessageA(w, kDestroyYourself, 0, 0), TRUE);
  EXPECT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t->m_hThread, &code);
  EXPECT_EQ(code, 5u) << "Run ends with ExitInstance's answer";
  EXPECT_FALSE(IsWindow(w));
  // Auto-delete is off, so the test owns the object and frees it only after the thread has ended.
  delete t;
}

}  // namespace
