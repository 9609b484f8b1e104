// The configuration utility VyraConfig: a single-document program whose
// application object loads the settings at start and writes them back at
// exit, with its placeholder document and its About box.
#pragma once

#include <string>

#include "afxext.h"
#include "afxwin.h"
#include "hooktable.h"
#include "settings.h"

namespace vyraconfig {

// Resources and commands of the program.
constexpr kxmfc::UINT kMainResource = 128;     // document template, menu, title string
constexpr kxmfc::UINT kAppTitleString = 57344;  // the application's title
constexpr kxmfc::UINT kAboutDialog = 100;
constexpr kxmfc::UINT kAboutVersionText = 1000;  // the About box's title-and-version line
constexpr kxmfc::UINT kCommandFileNew = 57600;
constexpr kxmfc::UINT kCommandAbout = 57664;
constexpr kxmfc::UINT kCommandHelpContents = 32802;
constexpr kxmfc::UINT kCommandHelpSearch = 32803;
constexpr char kMainResourceText[] =
    "Vyra Configuration Utility\n\nVyraTr\n\n\nVyraConfig.Document\nVyraCf Document";
constexpr char kAppTitle[] = "Vyra Configuration Utility";
constexpr char kVersionText[] = "Version 2.2";

// What the application needs of the utility's frame library: the main frame
// with its commands and the tree view. Both optional: without a frame the
// template makes a plain frame with the program's title, without a view the
// frame has none.
struct UtilityNeighbours {
  kxmfc::CFrameWnd *(*makeFrame)() = nullptr;
  kxmfc::CView *(*makeView)() = nullptr;
  template <class V>
  constexpr void Slots(V &&v) {
    v("makeFrame", kxplat::kHookOptional, makeFrame);
    v("makeView", kxplat::kHookOptional, makeView);
  }
};
KX_HOOK_TABLE_LISTED(UtilityNeighbours);
UtilityNeighbours &UtilityHooks();

// The placeholder document: no data, a modified flag of its own.
class CVyraTreeDoc : public kxmfc::CDocument {
 public:
  kxmfc::BOOL OnNewDocument() override { return CDocument::OnNewDocument(); }
  kxmfc::BOOL IsModified() override { return modified_; }
  void SetModifiedFlag(kxmfc::BOOL modified = kxplat::TRUE) override { modified_ = modified; }

 private:
  kxmfc::BOOL modified_ = kxplat::FALSE;
};

class CAboutDlg : public kxmfc::CDialog {
 public:
  CAboutDlg() : CDialog(kAboutDialog) {}
};

class CVyraTreeApp : public kxmfc::CWinApp {
 public:
  CVyraTreeApp();
  // Settings, profile, the document template, the shell command, the main
  // window shown, the property-sheet library's resources.
  kxmfc::BOOL InitInstance() override;
  // Writes the settings back, then the class layer's exit.
  int ExitInstance() override;

  void OnAppAbout();
  void OnHelpContents();
  void OnHelpSearch();
  // The help file: "VyraConfig.hlp" in the program's folder.
  std::string HelpFilePath() const;
};

// The program's resources under the module given (the application's).
bool RegisterUtilityProgramResources(kxmfc::HINSTANCE module);

}  // namespace vyraconfig
