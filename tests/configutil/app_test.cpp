// The application object: its start (settings, template, main window, the
// property-sheet library), its commands, its About box and its exit, which
// writes the profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "clock.h"
#include "msgbox.h"
#include "testenv.h"
#include "vyraconfig.h"
#include "vyrapanels.h"
#include "winserver.h"

namespace {

namespace fs = std::filesystem;
using namespace kxmfc;
using vyraconfig::CVyraTreeApp;

// Counts over the whole process and SetUp does not touch it, so a test that reads it has to set it
// to 0 first.
int framesMade = 0;

class CountedFrame : public CFrameWnd {
 public:
  CountedFrame() { ++framesMade; }
};

// Each test gets its own temporary Windows folder and a window server reset before and after.
// Document templates, the sheet module and the hooks are process-wide, so TearDown clears them: a
// hook left set would give the next test a CountedFrame, and a leftover template would break the
// check for exactly one.
class Application : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kxtest::MakeTempFolder("vyraconfigapp");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/WINDOWS");
    // Has to be in place before an application starts, since InitInstance reads the profile from
    // this folder. The variable takes the path with a drive letter, while ReadIni and the test's
    // streams open the same folder without it.
    env_ = std::make_unique<kxtest::ScopedEnv>("KX_WINDOWS_DIR", "C:" + root_ + "/WINDOWS");
    kxplat::ResetWindowServer();
    kxplat::SetMessageBoxEcho(false);
    kxplat::StartTestClock(1000);
    AfxSetCommandLine({});
  }
  void TearDown() override {
    AfxClearDocTemplates();
    vyrapanels::DetachVyraPanels();
    vyraconfig::UtilityHooks() = {};
    kxplat::ResetWindowServer();
    env_.reset();
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(root_, ec);
  }
  // Keeps the bytes as written, so the expected lines can include their \r\n; a file that does not
  // exist gives an empty string.
  std::string ReadIni() const {
    std::ifstream in(root_ + "/WINDOWS/vyraconfig.ini", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string root_;
  std::unique_ptr<kxtest::ScopedEnv> env_;
};

TEST_F(Application, StartsWithItsSettingsAndWritesThemBackAtExit) {
  std::ofstream(root_ + "/WINDOWS/vyraconfig.ini") << "[Settings]\r\nOnBoard=1\r\n[Recent File List]\r\nFile1=a\r\n";
  vyraconfig::UtilityHooks().makeFrame = [] { return static_cast<CFrameWnd *>(new CountedFrame); };
  framesMade = 0;
  CVyraTreeApp app;
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(framesMade, 1);
  ASSERT_NE(app.m_pMainWnd, nullptr);
  EXPECT_TRUE(kxplat::IsWindowVisible(app.m_pMainWnd->m_hWnd));
  EXPECT_EQ(vyraconfig::Settings().onBoard, 1);
  // The profile above has no entry for this setting, so 2 is the default, while OnBoard=1 comes
  // from the file.
  EXPECT_EQ(vyraconfig::Settings().nbRingBuffers, 2);
  EXPECT_EQ(app.RecentFiles(), std::vector<std::string>{"a"});
  EXPECT_NE(vyrapanels::VyraPanelsModule(), 0u) << "the sheets' resources are registered";
  std::string title;
  EXPECT_TRUE(AfxFindStringResource(vyraconfig::kAppTitleString, &title));
  EXPECT_EQ(title, "Vyra Configuration Utility");
  ASSERT_EQ(AfxDocTemplates().size(), 1u);
  auto *docTemplate = static_cast<CSingleDocTemplate *>(AfxDocTemplates()[0].get());
  CString docName;
  EXPECT_TRUE(docTemplate->GetDocString(docName, 5));
  EXPECT_EQ(docName.str(), "VyraConfig.Document");
  auto *doc = dynamic_cast<vyraconfig::CVyraTreeDoc *>(docTemplate->Document());
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(doc->IsModified());
  doc->SetModifiedFlag(TRUE);
  EXPECT_TRUE(doc->IsModified());

  // The commands reach the application through the frame.
  for (UINT id : {vyraconfig::kCommandAbout, vyraconfig::kCommandHelpContents, vyraconfig::kCommandHelpSearch,
                  vyraconfig::kCommandFileNew})
    EXPECT_TRUE(app.m_pMainWnd->OnCmdMsg(id, 0, nullptr, true)) << id;
  // The calls in the loop pass true and only ask whether a handler exists. These two leave it out
  // and run the command, which is why exactly two help requests are expected.
  app.m_pMainWnd->OnCmdMsg(vyraconfig::kCommandHelpContents, 0, nullptr);
  app.m_pMainWnd->OnCmdMsg(vyraconfig::kCommandHelpSearch, 0, nullptr);
  const std::vector<kxplat::HelpRequest> help = kxplat::HelpRequests();
  ASSERT_EQ(help.size(), 2u);
  EXPECT_EQ(help[0].command, kxplat::HELP_INDEX);
  EXPECT_NE(help[0].file.find("VyraConfig.hlp"), std::string::npos) << help[0].file;
  EXPECT_EQ(help[1].command, kxplat::HELP_KEY);
  EXPECT_EQ(help[1].keyword, "");

  vyraconfig::Settings().autoSnap = 1;
  // The profile writes the serial in decimal: 0x1234 becomes Img1=4660. Slot 0 was never assigned
  // and still gets a line, Img0=0 with an empty name.
  vyraconfig::LastInterfaces().Assign(1, 0x1234, "img1.iid");
  app.m_pMainWnd->DestroyWindow();
  app.ExitInstance();
  const std::string ini = ReadIni();
  for (const char *line : {"OnBoard=1\r\n", "AutoSnap=1\r\n", "DiagPos=0,0\r\n", "Img0=0,\r\n", "Img1=4660,img1.iid\r\n",
                           "File1=a\r\n"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
}

// No makeFrame hook is set here, so InitInstance has to supply the frame itself.
TEST_F(Application, WithoutTheFrameOfItsOwnAPlainFrameCarriesTheTitle) {
  CVyraTreeApp app;
  ASSERT_TRUE(app.InitInstance());
  ASSERT_NE(app.m_pMainWnd, nullptr);
  char text[128] = {};
  kxplat::GetWindowTextA(app.m_pMainWnd->m_hWnd, text, sizeof text);
  EXPECT_NE(std::string(text).find("Vyra Configuration Utility"), std::string::npos) << text;
  app.m_pMainWnd->DestroyWindow();
  app.ExitInstance();
}

TEST_F(Application, TheAboutBoxShowsTheVersionAndEndsWithOk) {
  CVyraTreeApp app;
  ASSERT_TRUE(app.InitInstance());
  const std::shared_ptr<const DialogResource> about = AfxFindDialogResource(vyraconfig::kAboutDialog);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->caption, "About Vyra Configuration Utility");
  bool version = false, ok = false;
  for (const DialogItemResource &item : about->items) {
    version = version || item.text.find("Version 2.2") != std::string::npos;
    ok = ok || (item.id == IDOK && item.text == "OK");
  }
  EXPECT_TRUE(version);
  EXPECT_TRUE(ok);

  // DoModal returns only when the dialog ends, so the Return key (0x0D) is queued beforehand, 50
  // ms ahead. The clock must advance while the dialog idles, or that key would never fall due.
  kxplat::RunTestClockWhenIdle(true);
  const std::int64_t now = kxplat::TickCountMs();
  kxplat::QueueInput({kxplat::KeyDownAt(now + 50, 0x0D), kxplat::KeyUpAt(now + 60, 0x0D)});
  vyraconfig::CAboutDlg dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  kxplat::RunTestClockWhenIdle(false);
  app.m_pMainWnd->DestroyWindow();
  app.ExitInstance();
}

}  // namespace
