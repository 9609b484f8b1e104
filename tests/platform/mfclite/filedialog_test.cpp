// The file dialogs: what they offer (filters, default extension, initial
// name and folder, flags, the folder's files) and how their answers are
// checked, driven by scripted input on the real dialog.
#include <fstream>

#include "afxext.h"
#include "mfctest.h"
#include "testenv.h"

using namespace mfctest;

namespace {

// Runs CFileDialog modally over a temporary folder of four small files, then checks the recorded
// offer, the result and the message boxes. Because DoModal blocks, each test installs an observer
// beforehand; it is called when the dialog shows, sets the controls and queues clicks that the
// dialog's own loop then handles. SetUp fills the folder before any dialog lists it. TearDown
// removes the observer, the box answer and the recorded offers so that none reaches the next test.
class FileDialogs : public MfcTest {
 protected:
  void SetUp() override {
    MfcTest::SetUp();
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before a dialog looks for them.
    for (const char *name : {"img0.iid", "img1.iid", "rs170.icd", "readme.txt"}) std::ofstream(data_.File(name)) << "x";
    // The dialog works with Windows-style paths: a folder /tmp/a becomes C:\tmp\a after the loop
    // below.
    folder_ = "C:" + data_.Path();
    for (char &c : folder_)
      if (c == '/') c = '\\';
  }
  void TearDown() override {
    SetFileDialogObserver(nullptr);
    SetMessageBoxAnswer(nullptr);
    ClearFileDialogOffers();
    MfcTest::TearDown();
  }
  // When the dialog shows: type the name, then press each button in turn.
  static void Answer(const std::string &name, std::vector<UINT> buttons) {
    // Name and buttons are captured by value, since the observer runs inside DoModal, after Answer
    // has returned.
    SetFileDialogObserver([name, buttons](HWND dialog, const FileDialogOffer &) {
      SetWindowTextA(GetDlgItem(dialog, static_cast<int>(kFileNameEdit)), name.c_str());
      for (UINT id : buttons) {
        const HWND b = GetDlgItem(dialog, static_cast<int>(id));
        RECT r;
        GetWindowRect(b, &r);
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        // Time 0 makes the events due at once, and they are handled in queue order. With {IDOK,
        // IDCANCEL}, Cancel is reached only if OK left the dialog open.
        QueueInput({MoveAt(0, x, y), ButtonAt(0, 1, true, x, y), ButtonAt(0, 1, false, x, y)});
      }
    });
  }

  kxtest::TempFolder data_{"kxdata"};
  std::string folder_;
};

TEST_F(FileDialogs, WhatASaveDialogOffersAndItsAnswer) {
  // FALSE asks for a save dialog. The filter string is pairs of label and pattern split by bars,
  // with a double bar at the end.
  CFileDialog dlg(FALSE, "iid", "untitled", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "Interface (*.iid)|*.iid||");
  // Only the pointer is stored here, so the string must outlive DoModal; folder_ is a fixture
  // member and does.
  dlg.m_ofn.lpstrInitialDir = folder_.c_str();
  Answer("untitled", {IDOK});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  const std::vector<FileDialogOffer> offers = FileDialogOffers();
  ASSERT_EQ(offers.size(), 1u);
  const FileDialogOffer &o = offers[0];
  EXPECT_FALSE(o.open);
  EXPECT_EQ(o.title, "Save As");
  EXPECT_EQ(o.filters, (std::vector<std::pair<std::string, std::string>>{{"Interface (*.iid)", "*.iid"}}));
  EXPECT_EQ(o.defaultExtension, "iid");
  EXPECT_EQ(o.initialName, "untitled");
  EXPECT_EQ(o.initialFolder, folder_);
  EXPECT_EQ(o.flags, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
  EXPECT_EQ(o.files, (std::vector<std::string>{"img0.iid", "img1.iid"})) << "the filter's files only";
  EXPECT_STREQ(dlg.GetPathName(), (folder_ + "\\untitled.iid").c_str());
  EXPECT_STREQ(dlg.GetFileName(), "untitled.iid");
  EXPECT_STREQ(dlg.GetFileExt(), "iid");
  EXPECT_STREQ(dlg.GetFileTitle(), "untitled");
  // The overwrite prompt is on, but no untitled.iid exists in the folder, so nothing is asked.
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(FileDialogs, AnswersCheckedAgainstTheFlags) {
  struct Row {
    const char *what;
    BOOL open;
    DWORD flags;
    const char *typed;
    int boxAnswer;  // what the message-box sink answers
    // Rows whose OK is refused press Cancel as well, because otherwise the dialog would stay open
    // and DoModal would not return.
    std::vector<UINT> buttons;
    INT_PTR result;
    const char *file;  // the chosen file's name when IDOK
    const char *box;   // the start of the box's text, or "" for none
  };
  const DWORD save = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, open = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
  const std::vector<Row> rows = {
      {"save over a file: No keeps the dialog", FALSE, save, "img0", IDNO, {IDOK, IDCANCEL}, IDCANCEL, "", "C:"},
      {"save over a file: Yes takes it", FALSE, save, "img0", IDYES, {IDOK}, IDOK, "img0.iid", "C:"},
      {"save without the prompt flag", FALSE, OFN_HIDEREADONLY, "img1.iid", IDNO, {IDOK}, IDOK, "img1.iid", ""},
      {"open a file that is missing", TRUE, open, "missing", IDOK, {IDOK, IDCANCEL}, IDCANCEL, "", "missing.iid\nFile not found."},
      {"open a file that is there", TRUE, open, "img1", IDOK, {IDOK}, IDOK, "img1.iid", ""},
      {"open a folder", TRUE, open, ".", IDOK, {IDOK, IDCANCEL}, IDCANCEL, "", "C:"},
      {"an empty name does nothing", TRUE, open, "", IDOK, {IDOK, IDCANCEL}, IDCANCEL, "", ""},
  };
  for (const Row &r : rows) {
    ClearMessageBoxes();
    const int answer = r.boxAnswer;
    SetMessageBoxAnswer([answer](const MessageBoxRecord &) { return answer; });
    CFileDialog dlg(r.open, "iid", "untitled", r.flags, "Interface (*.iid)|*.iid||");
    dlg.m_ofn.lpstrInitialDir = folder_.c_str();
    Answer(r.typed, r.buttons);
    EXPECT_EQ(dlg.DoModal(), r.result) << r.what;
    if (r.result == IDOK) {
      EXPECT_STREQ(dlg.GetFileName(), r.file) << r.what;
    }
    const std::vector<MessageBoxRecord> boxes = MessageBoxes();
    if (std::string(r.box).empty()) {
      EXPECT_TRUE(boxes.empty()) << r.what;
    } else {
      ASSERT_EQ(boxes.size(), 1u) << r.what;
      // rfind from position 0 matches only at the start. For boxes that open with a full path,
      // "C:" is enough, as the temporary folder's name is not fixed.
      EXPECT_EQ(boxes[0].text.rfind(r.box, 0), 0u) << r.what << ": " << boxes[0].text;
      // The mask keeps the icon bits and drops the button bits: 0x34 & 0xF0 = 0x30, which is
      // MB_ICONEXCLAMATION.
      EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONEXCLAMATION) << r.what;
    }
  }
}

TEST_F(FileDialogs, ChoosingFromTheListAndTheTypes) {
  CFileDialog dlg(TRUE, "icd", nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                  "Interface (*.iid)|*.iid|Camera (*.icd)|*.icd|All|*.iid;*.icd||");
  dlg.m_ofn.lpstrInitialDir = folder_.c_str();
  std::vector<std::vector<std::string>> listed;
  SetFileDialogObserver([&](HWND dialog, const FileDialogOffer &offer) {
    EXPECT_EQ(offer.filters.size(), 3u);
    // The third type lists both patterns; a click on a row names its file.
    const HWND combo = GetDlgItem(dialog, static_cast<int>(kFileTypeCombo));
    SendMessageA(combo, CB_SETCURSEL, 2, 0);
    // CB_SETCURSEL does not notify the parent, so the selection change is sent by hand to make the
    // dialog list the files again.
    SendMessageA(dialog, WM_COMMAND, MakeWParam(static_cast<int>(kFileTypeCombo), CBN_SELCHANGE), static_cast<LPARAM>(combo));
    const HWND list = GetDlgItem(dialog, static_cast<int>(kFileList));
    std::vector<std::string> names;
    for (int i = 0; i < SendMessageA(list, LB_GETCOUNT, 0, 0); ++i) {
      char n[64] = {};
      // LB_GETTEXT is given no buffer size; the 64 bytes hold the fixture's short names, the
      // longest being readme.txt.
      SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(n)));
      names.push_back(n);
    }
    listed.push_back(names);
    RECT r;
    GetWindowRect(list, &r);
    // Rows are taken as 13 pixels high below a 2 pixel edge, so 2 + 26 + 5 = 33 pixels down lies
    // inside the third row, rs170.icd.
    const int x = r.left + 20, y = r.top + 2 + 13 * 2 + 5;  // the third row
    QueueInput({ButtonAt(0, 1, true, x, y), ButtonAt(0, 1, false, x, y)});
    const HWND ok = GetDlgItem(dialog, IDOK);
    GetWindowRect(ok, &r);
    // Queued after the click on the row, which has to name the file first, as this dialog starts
    // without a name.
    QueueInput({ButtonAt(0, 1, true, (r.left + r.right) / 2, (r.top + r.bottom) / 2),
                ButtonAt(0, 1, false, (r.left + r.right) / 2, (r.top + r.bottom) / 2)});
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (std::vector<std::string>{"img0.iid", "img1.iid", "rs170.icd"}));
  EXPECT_STREQ(dlg.GetFileName(), "rs170.icd");
  // nFilterIndex counts from 1 while the combo box counts from 0, so selection 2 is reported as 3.
  EXPECT_EQ(dlg.m_ofn.nFilterIndex, 3u);
}

}  // namespace
