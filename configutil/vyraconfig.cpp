#include "vyraconfig.h"

#include "controls.h"
#include "hostpath.h"
#include "vyrapanels.h"

namespace vyraconfig {

using namespace kxmfc;

UtilityNeighbours &UtilityHooks() {
  static UtilityNeighbours hooks;
  return hooks;
}

bool RegisterUtilityProgramResources(HINSTANCE module) {
  DialogResource about;
  about.caption = "About Vyra Configuration Utility";
  about.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  about.cx = 217;
  about.cy = 55;
  about.items = {
      {0xFFFF, "STATIC", "", SS_ICON, 11, 17, 20, 20},
      {static_cast<WORD>(kAboutVersionText), "STATIC", std::string(kAppTitle) + " " + kVersionText, SS_LEFT, 40, 10,
       119, 8},
      {0xFFFF, "STATIC", "Copyright (C) Quorvan", SS_LEFT, 40, 25, 119, 8},
      {IDOK, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_GROUP, 178, 7, 32, 14},
  };
  return AfxAddStringResource(module, kMainResource, kMainResourceText) &&
         AfxAddStringResource(module, kAppTitleString, kAppTitle) &&
         AfxAddDialogResource(module, kAboutDialog, std::move(about));
}

CVyraTreeApp::CVyraTreeApp() : CWinApp("VyraConfig") {
  // One profile file for the utility, the provider and VyraBoot.
  m_strExeName = kProfileName;
  MapCommand(0, kCommandAbout, [this] { OnAppAbout(); });
  MapCommand(0, kCommandHelpContents, [this] { OnHelpContents(); });
  MapCommand(0, kCommandHelpSearch, [this] { OnHelpSearch(); });
  MapCommand(0, kCommandFileNew, [this] { OnFileNew(); });
}

BOOL CVyraTreeApp::InitInstance() {
  // The class layer's controls are always three-dimensional and any window
  // may hold them: enabling the control container and 3-D controls is
  // nothing to do here.
  LoadSettings(*this, &Settings(), &LastInterfaces());
  LoadStdProfileSettings(4);
  if (!m_hInstance || !RegisterUtilityProgramResources(m_hInstance)) return FALSE;
  const UtilityNeighbours &hooks = UtilityHooks();
  std::function<CFrameWnd *()> frame = [] { return new CFrameWnd; };
  if (hooks.makeFrame) frame = hooks.makeFrame;
  // No view: the frame makes none (an empty maker, not one that fails).
  std::function<CView *()> view;
  if (hooks.makeView) view = hooks.makeView;
  AddDocTemplate(new CSingleDocTemplate(
      kMainResource, [] { return static_cast<CDocument *>(new CVyraTreeDoc); }, std::move(frame), std::move(view)));
  // The sheets' library first: the views show its sheets from their first
  // update on.
  vyrapanels::initVyraPanelsDll();
  CCommandLineInfo info;
  ParseCommandLine(info);
  if (!ProcessShellCommand(info)) return FALSE;
  if (!m_pMainWnd) return FALSE;
  m_pMainWnd->ShowWindow(SW_SHOW);
  m_pMainWnd->UpdateWindow();
  return TRUE;
}

int CVyraTreeApp::ExitInstance() {
  SaveSettings(*this, Settings(), LastInterfaces());
  return CWinApp::ExitInstance();
}

void CVyraTreeApp::OnAppAbout() {
  CAboutDlg about;
  about.DoModal();
}

std::string CVyraTreeApp::HelpFilePath() const {
  std::string folder;
  if (kxplat::ApplicationFolderText(&folder) != kxplat::HostPathStatus::ok) return "VyraConfig.hlp";
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder + "VyraConfig.hlp";
}

void CVyraTreeApp::OnHelpContents() {
  WinHelpA(m_pMainWnd ? m_pMainWnd->m_hWnd : 0, HelpFilePath().c_str(), HELP_INDEX, 0);
}

void CVyraTreeApp::OnHelpSearch() {
  // The help viewer's search: a keyword request with no keyword.
  static const char kNoKeyword[] = "";
  WinHelpA(m_pMainWnd ? m_pMainWnd->m_hWnd : 0, HelpFilePath().c_str(), HELP_KEY,
           reinterpret_cast<std::uintptr_t>(kNoKeyword));
}

}  // namespace vyraconfig
