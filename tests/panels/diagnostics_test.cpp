// The diagnostics dialog over a temporary installation: the real board
// libraries on simulated boards, a library without exports, a fake library
// that probes the host (buffers, results, prompt, stop and clean-up), the
// PCI id table, and the installation root it loads from.
#include <dlfcn.h>

#include <filesystem>

#include "boardmap.h"
#include "boardstest.h"
#include "vyraboard.h"
#include "registry.h"
#include "vyradialogs.h"
#include "zaroregs.h"

using namespace panelstest;

namespace {

// Tests set the root, install a library, open the dialog and then read its list, buttons and
// message boxes through window messages, so they see what a user would see. dialog_ holds one
// dialog at a time, and Open replaces it.
class Diagnostics : public BoardsTest {
 protected:
  void SetUp() override {
    BoardsTest::SetUp();
    // Each message box is answered Yes at once, so that a prompt from a library cannot stall a
    // test. The records are emptied, so a test counts just its own boxes.
    kxplat::SetMessageBoxAnswer([](const kxplat::MessageBoxRecord &) { return kxplat::IDYES; });
    kxplat::ClearMessageBoxes();
  }
  void TearDown() override {
    // Left alone, dialog_ would be destroyed with the fixture object, after the base class has
    // torn down. The reset ends the window and its library first.
    dialog_.reset();
    BoardsTest::TearDown();
  }
  // The root in the product key (engine text of the test's folder), and a
  // library copied into its BIN folder under a name.
  void SetRoot(const std::string &root) {
    // The byte count includes the terminating zero: the root "." is stored as 2 bytes. A failed
    // ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(kxplat::RegSetKeyValue(kxplat::kRegLocalMachine, kProductKey, "QVVYRAPATH", kxplat::kRegSz,
                                     reinterpret_cast<const std::uint8_t *>(root.c_str()),
                                     static_cast<std::uint32_t>(root.size() + 1)),
              kxplat::kRegSuccess);
  }
  std::string Root() const {
    // A folder "/tmp/a" becomes "C:\tmp\a", an absolute path in the engine's form.
    std::string root = "C:" + folder_;
    std::replace(root.begin(), root.end(), '/', '\\');
    return root;
  }
  std::string Install(const std::string &from, const char *name) {
    // Neither step minds what is already there, so one name can be installed twice in a test, as
    // the loop over the healthy boards does with test2874.dll.
    std::filesystem::create_directories(folder_ + "/bin");
    const std::string to = folder_ + "/bin/" + name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  // Real keeps the library's own name. Install alone can put a different library under the name
  // that a board id leads to.
  std::string Real(const char *name) { return Install(std::string(KX_DIAG_BIN) + "/" + name, name); }

  CDiagDlg &Open(std::uint32_t pciId, std::uint32_t serial) {
    // The id and the serial number must be in place before Create, because the board's lines and
    // its library are expected as soon as Create returns.
    dialog_ = std::make_unique<CDiagDlg>();
    dialog_->m_nPciId = pciId;
    dialog_->m_nSerialNumber = serial;
    // The dialog template is looked up in the module set here, so this comes before Create.
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    EXPECT_TRUE(dialog_->Create(IDD_DIAGNOSTICS));
    return *dialog_;
  }
  HWND Item(int id) const { return kxplat::GetDlgItem(dialog_->m_hWnd, id); }
  bool Enabled(int id) const { return kxplat::IsWindowEnabled(Item(id)) != 0; }
  bool Checked(int id) const { return kxplat::SendMessageA(Item(id), kxmfc::BM_GETCHECK, 0, 0) == 1; }
  // SendMessageA returns after the click has been handled, so a whole run is over when Click
  // returns and the list can be read on the next line.
  void Click(int id) { kxplat::SendMessageA(Item(id), kxmfc::BM_CLICK, 0, 0); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const int n = kxplat::SendMessageA(Item(IDC_DIAG_RESULTS), kxmfc::LB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
      // LB_GETTEXT takes no buffer size, so a line read here has to stay below 256 characters.
      char text[256] = {};
      kxplat::SendMessageA(Item(IDC_DIAG_RESULTS), kxmfc::LB_GETTEXT, static_cast<kxmfc::WPARAM>(i),
                           static_cast<kxmfc::LPARAM>(reinterpret_cast<std::uintptr_t>(text)));
      lines.push_back(text);
    }
    return lines;
  }
  // Reading also empties the records: each call gives the boxes since the call before, and an
  // empty result means that nothing was shown in between.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const kxplat::MessageBoxRecord &r : kxplat::MessageBoxes()) texts.push_back(r.text);
    kxplat::ClearMessageBoxes();
    return texts;
  }
  static bool StillLoaded(const std::string &path) {
    // RTLD_NOLOAD gives a handle just for a library that is already in the process and loads
    // nothing itself. That handle counts as one more reference, so it is closed again; otherwise
    // this question would keep the library loaded and the later check for unloading would fail.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  // Closes as the user would; the window goes with the dialog object.
  void Close() { kxplat::SendMessageA(dialog_->m_hWnd, kxplat::WM_CLOSE, 0, 0); }

  std::unique_ptr<CDiagDlg> dialog_;
};

// Each case takes the dialog through its whole life: open, run, details, close. The first two
// boards share test2874.dll, so the second case also shows that the library loads again after
// having been unloaded.
TEST_F(Diagnostics, TheBoardsLibraryRunsEveryTestOnAHealthyBoard) {
  struct Case {
    std::uint32_t model, serial, pciId;
    const char *library, *board;
    // The number of lines a standard run must leave, and whether the library gives the in-depth
    // choice something to run.
    std::size_t tests;
    bool inDepth;
  } const cases[] = {
      {0x2872, 0x2872A1, 0x6A751E3D, "test2874.dll", "VYRA PCI-2872", 5, true},
      {0x2874, 0x2874B2, 0x6A251E3D, "test2874.dll", "VYRA PCI-2874", 5, true},
      {0x2851, 0x2851C3, 0x6A451E3D, "test2851.dll", "VYRA PCI-2851", 4, false},
  };
  SetRoot(Root());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    StartMachine({{c.model, 4, c.serial}});
    const std::string path = Real(c.library);
    CDiagDlg &d = Open(c.pciId, c.serial);
    char serialLine[64];
    // The dialog shows the serial number in lower-case hexadecimal without a prefix: 0x2872A1
    // reads "Serial Number : 2872a1".
    std::snprintf(serialLine, sizeof serialLine, "Serial Number : %x", static_cast<unsigned>(c.serial));
    EXPECT_EQ(Lines(), (std::vector<std::string>{c.board, serialLine}));
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_TRUE(StillLoaded(path));
    EXPECT_TRUE(Checked(IDC_DIAG_STANDARD));
    EXPECT_EQ(Enabled(IDC_DIAG_INDEPTH), c.inDepth);
    EXPECT_FALSE(Enabled(IDC_DIAG_DETAILS));
    // Text printed during the run is captured and dropped, which keeps it out of the test log.
    testing::internal::CaptureStdout();
    Click(IDC_DIAG_RUN);
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines = Lines();
    // The loop uses the line's index for m_pStandard and m_details too, so the count has to be
    // right before it starts.
    ASSERT_EQ(lines.size(), c.tests);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], std::string(d.m_pStandard[i].name) + ": Passed");
      EXPECT_FALSE(d.m_details[i].empty());
    }
    EXPECT_TRUE(Enabled(IDC_DIAG_DETAILS));
    EXPECT_TRUE(Enabled(IDC_DIAG_RUN));
    // Details of the first line, selected after the run.
    Click(IDC_DIAG_DETAILS);
    ASSERT_EQ(kxplat::MessageBoxes().size(), 1u);
    EXPECT_EQ(kxplat::MessageBoxes()[0].text, d.m_details[0]);
    EXPECT_EQ(kxplat::MessageBoxes()[0].type, kxplat::MB_ICONASTERISK);
    kxplat::ClearMessageBoxes();
    Close();
    EXPECT_FALSE(StillLoaded(path)) << "the library is unloaded when the dialog closes";
    // The dialog goes before the machine, so the library is never left with a board that no longer
    // exists, and the next case starts from neither.
    dialog_.reset();
    machine_.reset();
  }
}

TEST_F(Diagnostics, ACriticalFailureEndsTheRunAfterItsLine) {
  constexpr std::uint32_t kSerial = 0x2874A1;
  StartMachine({{0x2874, 4, kSerial}});
  vyraboard::RegisterFault fault;
  // Bit 20 held at 1 turns the id 0x6A251E3D into 0x6A351E3D, which the id table below lists as a
  // PCI-2863.
  fault.stuckHigh = 0x00100000;  // the bus chip reports another board
  machine_->Board(0).SetRegisterFault(0, boardmap::kZaroBase + zaro::kPciId, fault);
  SetRoot(Root());
  Real("test2874.dll");
  Open(0x6A251E3D, kSerial);
  Click(IDC_DIAG_RUN);
  // The same library gives five lines on a healthy board. One line here shows that the run stopped
  // at the critical result, and m_details holds just that test's text.
  EXPECT_EQ(Lines(), std::vector<std::string>{"PCI-ZARO present test: Failed Critical"});
  EXPECT_EQ(dialog_->m_details, std::vector<std::string>{"ERROR Incorrect Board signature reported [X1.1]\n"});
}

TEST_F(Diagnostics, TheHostClearsTheBufferStopsAndCleansUp) {
  SetRoot(Root());
  // The fake library takes the name test2851.dll because the id opened next leads to that name. It
  // runs without a simulated machine.
  const std::string path = Install(KX_FAKEDIAG_SO, "test2851.dll");
  CDiagDlg &d = Open(0x6A551E3D, 0x2851AB);
  // The prompt asked three times at start: Yes and No, answered Yes.
  const std::vector<kxplat::MessageBoxRecord> prompts = kxplat::MessageBoxes();
  ASSERT_EQ(prompts.size(), 3u);
  for (const auto &p : prompts) EXPECT_EQ(p.type, kxplat::MB_YESNO);
  kxplat::ClearMessageBoxes();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"VYRA PXI-2851", "Serial Number : 2851ab"}));
  // An empty in-depth table leaves "Standard" the only choice.
  EXPECT_TRUE(Checked(IDC_DIAG_STANDARD));
  EXPECT_FALSE(Checked(IDC_DIAG_INDEPTH));
  EXPECT_FALSE(Enabled(IDC_DIAG_INDEPTH));
  // Details before a run show nothing, even with a line selected.
  kxplat::SendMessageA(Item(IDC_DIAG_RESULTS), kxmfc::LB_SETCURSEL, 0, 0);
  // The handler is called directly because the Details button is disabled before a run.
  d.OnDetails();
  EXPECT_EQ(Boxes(), std::vector<std::string>{});

  Click(IDC_DIAG_RUN);
  // The plain failure of "Answers" does not end the run, since two more lines follow it. A result
  // code the host does not know gets a line of its own.
  const std::vector<std::string> lines = {"Full: Passed", "Unterminated: Skipped", "Answers: Failed",
                                          "Odd: Unknown result", "Critical: Failed Critical"};
  EXPECT_EQ(Lines(), lines);
  ASSERT_EQ(d.m_details.size(), 5u);
  EXPECT_EQ(d.m_details[0], std::string(diag::kMessageSize - 1, 'x')) << "the text ends inside the buffer";
  // A buffer left uncleared would still hold the x's of the first test behind these two letters.
  EXPECT_EQ(d.m_details[1], "ok") << "the buffer is cleared before each test";
  // All three prompts were answered Yes, so the last 0 comes from the kind that prompt was called
  // with, not from the answer.
  EXPECT_EQ(d.m_details[2], "serial 2851ab answers 1 1 0") << "1 for Yes only when the low byte of kind is 1";
  EXPECT_EQ(Boxes(), std::vector<std::string>{"stop"}) << "TestStop after the run";
  // A double click on a line shows its text.
  kxplat::SendMessageA(Item(IDC_DIAG_RESULTS), kxmfc::LB_SETCURSEL, 2, 0);
  kxplat::SendMessageA(d.m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(IDC_DIAG_RESULTS, kxmfc::LBN_DBLCLK),
                       static_cast<kxmfc::LPARAM>(Item(IDC_DIAG_RESULTS)));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"serial 2851ab answers 1 1 0"});
  EXPECT_TRUE(StillLoaded(path));
  Close();
  // The library's clean-up shows its box while its code is still loaded; the unloading comes after
  // it.
  EXPECT_EQ(Boxes(), std::vector<std::string>{"cleanup"});
  EXPECT_FALSE(StillLoaded(path));
  // Closing again (the object's end) cleans up nothing twice.
  dialog_.reset();
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(Diagnostics, ALibraryWithoutEntryPointsNamesEachOne) {
  SetRoot(Root());
  // This library loads but exports nothing, so each of the five lookups fails with its own box
  // instead of the single "Test DLL not found".
  Install(KX_NOEXPORTS_SO, "test2874.dll");
  Open(0x6A851E3D, 1);
  const std::vector<std::string> boxes = {
      "TestInitialize not found in Test DLL", "IsBoardSupported not found in Test DLL",
      "CameraAttachedAndActive not found in Test DLL", "TestStop not found in Test DLL",
      "TestCleanup not found in Test DLL"};
  EXPECT_EQ(Boxes(), boxes);
  EXPECT_FALSE(Enabled(IDC_DIAG_RUN));
  // The board's name and serial number depend on the id alone and appear even when no test can
  // run.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"VYRA PXI-2872", "Serial Number : 1"}));
}

TEST_F(Diagnostics, NoLibraryWithoutAnAbsoluteRootOrAKnownId) {
  // A library that a load relative to the current folder would find.
  std::filesystem::create_directories("bin");
  std::filesystem::copy_file(std::string(KX_DIAG_BIN) + "/test2874.dll", "bin/test2874.dll");
  // With the library also in the installation, the first three rows fail because of the root or
  // the id, not for want of a file. The last row asks for test2861.dll, which is not installed.
  Real("test2874.dll");
  struct Case {
    const char *what;
    std::string root;
    std::uint32_t pciId;
    std::vector<std::string> lines;
  } const cases[] = {
      {"no root", "", 0x6A251E3D, {"VYRA PCI-2874", "Serial Number : 5"}},
      {"a relative root", ".", 0x6A251E3D, {"VYRA PCI-2874", "Serial Number : 5"}},
      {"an unknown id", Root(), 0x12345678, {"", "Serial Number : 5"}},
      {"a library that is not there", Root(), 0x6A651E3D, {"VYRA PCI-2861", "Serial Number : 5"}},
  };
  for (const Case &c : cases) {
    // An empty root stands for a product key that does not exist at all, so the key is deleted
    // rather than given an empty value.
    if (c.root.empty()) kxplat::RegDeleteKey(kxplat::kRegLocalMachine, kProductKey);
    else SetRoot(c.root);
    Open(c.pciId, 5);
    EXPECT_EQ(Lines(), c.lines) << c.what;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Test DLL not found"}) << c.what;
    EXPECT_FALSE(Enabled(IDC_DIAG_RUN)) << c.what;
    EXPECT_EQ(dialog_->m_hLibrary, nullptr) << c.what;
    dialog_.reset();
  }
  std::filesystem::remove_all("bin");
}

TEST_F(Diagnostics, TheRadioButtonsExcludeEachOther) {
  SetRoot(Root());
  // The 2874 library is used because it has in-depth tests; with test2851.dll that button would be
  // disabled.
  Real("test2874.dll");
  Open(0x6A251E3D, 5);
  Click(IDC_DIAG_INDEPTH);
  EXPECT_TRUE(Checked(IDC_DIAG_INDEPTH));
  EXPECT_FALSE(Checked(IDC_DIAG_STANDARD));
  Click(IDC_DIAG_STANDARD);
  EXPECT_TRUE(Checked(IDC_DIAG_STANDARD));
  EXPECT_FALSE(Checked(IDC_DIAG_INDEPTH));
}

TEST(DiagnosticPromptTest, AnswersOneOnlyForYesToKindOne) {
  // This test has no fixture, so it resets the window server itself at both ends.
  kxplat::ResetWindowServer();
  struct Case {
    // Just the low byte of kind counts: 0x201 has the low byte 1 and behaves as kind 1, while
    // kinds 2 and 0 give 0 even for Yes.
    std::int32_t kind;
    int answer;
    std::int32_t result;
  } const cases[] = {
      {1, kxplat::IDYES, 1}, {1, kxplat::IDNO, 0}, {0x201, kxplat::IDYES, 1}, {2, kxplat::IDYES, 0}, {0, kxplat::IDYES, 0},
  };
  for (const Case &c : cases) {
    kxplat::SetMessageBoxAnswer([&](const kxplat::MessageBoxRecord &) { return c.answer; });
    EXPECT_EQ(DiagnosticPrompt(c.kind, "Go on?"), c.result) << c.kind << " " << c.answer;
  }
  // The last answer function refers to a loop variable that is gone by now, so it must not stay
  // installed.
  kxplat::SetMessageBoxAnswer(nullptr);
  kxplat::ResetWindowServer();
}

// The id has to match as a whole: the last row differs from the first by one in its lowest digit
// and gets two empty texts. The library names begin with a backslash, so they can follow a root
// that ends without one.
TEST(DiagnosticBoards, TheTenPciIds) {
  struct Row {
    std::uint32_t id;
    const char *board, *library;
  } const rows[] = {
      {0x6A051E3D, "VYRA PCI-2852", "\\bin\\test2852.dll"}, {0x6A151E3D, "VYRA PXI-2852", "\\bin\\test2852.dll"},
      {0x6A251E3D, "VYRA PCI-2874", "\\bin\\test2874.dll"}, {0x6A351E3D, "VYRA PCI-2863", "\\bin\\test2863.dll"},
      {0x6A451E3D, "VYRA PCI-2851", "\\bin\\test2851.dll"}, {0x6A551E3D, "VYRA PXI-2851", "\\bin\\test2851.dll"},
      {0x6A651E3D, "VYRA PCI-2861", "\\bin\\test2861.dll"}, {0x6A751E3D, "VYRA PCI-2872", "\\bin\\test2874.dll"},
      {0x6A851E3D, "VYRA PXI-2872", "\\bin\\test2874.dll"}, {0x6A951E3D, "VYRA PXI-2861", "\\bin\\test2861.dll"},
      {0x6A051E3E, "", ""},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(DiagnosticBoardOf(r.id).board, r.board) << std::hex << r.id;
    EXPECT_EQ(DiagnosticBoardOf(r.id).library, r.library) << std::hex << r.id;
  }
}

}  // namespace
