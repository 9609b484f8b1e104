// The commands of the application's menus, the plug-in VIs, quitting and
// the housekeeping after the last VI window closed (see kxappmenus.h).
#include <cstring>
#include <vector>

#include "appcall.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxarchive.h"
#include "kxclose.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxmasscomp.h"
#include "kxbuildapp.h"
#include "kxpasswd.h"
#include "kxpubfun.h"
#include "kxrunctl.h"
#include "kxstartdlg.h"
#include "kxvicall.h"
#include "listmenu.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "winmain.h"
#include "wservices.h"

namespace {

// Carries out what the user picks from a menu. AppMenuCommand lets the rtMenuTranslate hook change
// the menu, item and command, looks the result up in kCommands and runs the action found there.
// New, Open, About and quitting run a plug-in through PluginLeavesBuiltIn and go on only if it
// leaves them the built-in action. AppQuitCommand asks the listeners first and then runs
// QuitSteps; a cancelled quit ends in AfterCloseHousekeeping, which tidies up once no VI window is
// open.
inline ConstPStr P(const char *s) { return reinterpret_cast<ConstPStr>(s); }

constexpr int32 kOther = -1;
// The help viewer's command that shows a file's contents.
constexpr int32 kHelpContents = 3;

// True just while Open waits for openVIDocument to return; OpenFromMenuActive reports it to other
// code.
bool gOpenFromMenu = false;

// ---- Plug-ins -----------------------------------------------------------------------------

// The path of plug-in n: 15 without a list item, 2 when the path cannot be
// made.
MgErr PluginPath(int32 n, Path *out) {
  *out = nullptr;
  uInt8 name[256] = {};
  if (GetMainResString(kPluginList, n, name) != mgNoErr || !name[0]) return rNotFound;
  Path p = FEmptyPath(nullptr);
  // The chain stops at the first step that fails, and the half-built path is disposed of here. The
  // leading \x07 is the length byte of the Pascal string "plugins".
  if (!p || GetResourceDirPath(p) != mgNoErr || FAppendName(p, P("\x07plugins")) || FAppendName(p, name)) {
    if (p) FDisposePath(p);
    return mFullErr;
  }
  *out = p;
  // From here the caller owns the path and must dispose of it; after a failure *out is null and
  // there is nothing to free.
  return mgNoErr;
}

// Runs plug-in n as a procedure: true when the built-in action is to be
// carried out as well (the plug-in asks for it, or it failed or is absent).
bool PluginLeavesBuiltIn(int32 n) {
  // Starts at 1 because RunPluginVI writes the result only after a successful call.
  Bool32 builtIn = 1;
  if (RunPluginVI(n, nullptr, 1, 0, &builtIn) != mgNoErr) return true;
  return builtIn != 0;
}

// ---- Folder items ---------------------------------------------------------------------------

// Opens the file a folder item carries: a help file in the help viewer,
// anything else as a document. Nothing for an item that carries none.
void OpenItemFile(int32 menu, int32 item) {
  Path path = FolderItemPath(AppMenu(menu), item);
  if (!path) return;
  uInt8 name[256] = {};
  FNamePtr(path, name);
  // Compares the last four characters of the Pascal string. For "help.hlp" the length is 8, so the
  // comparison starts at name + 5, the dot. The length test keeps short names from being read
  // before their first character. Case counts: a name ending in ".HLP" is opened as a document.
  const bool help = name[0] >= 4 && std::memcmp(name + name[0] - 3, ".hlp", 4) == 0;
  if (help) {
    if (WShowHelpFile(nullptr, path, kHelpContents, nullptr)) WBeep();
  } else {
    // The path is disposed of below, so a hook that wants it after returning has to keep a copy.
    kx::CallHook("openVIDocument", kx::AppHooks().openVIDocument, MgErr{mgNoErr}, path, int32{1});
  }
  FDisposePath(path);
}

// ---- The commands ------------------------------------------------------------------------

void Open(int32, int32) {
  if (!PluginLeavesBuiltIn(kPluginOpen)) return;
  // Set after the plug-in has run, so OpenFromMenuActive does not report the plug-in's own work as
  // a menu open.
  gOpenFromMenu = true;
  kx::CallHook("openVIDocument", kx::AppHooks().openVIDocument, MgErr{mgNoErr}, Path{nullptr}, int32{1});
  gOpenFromMenu = false;
}

void Close(int32, int32) {
  if (Wind w = WActiveDocWind()) WSendClose(w);
}

void EditLibrary(int32, int32) {
  Path lib = FEmptyPath(nullptr);
  // An empty hook answers cancelError, which skips the dialog just as a cancelled choice does.
  if (lib && kx::CallHook("chooseVILibrary", AppMenuHooks().chooseVILibrary, MgErr{cancelError}, lib) == mgNoErr)
    ArchiveEditDialog(lib);
  if (lib) FDisposePath(lib);
}

void OpenTemplate(int32, int32) {
  SetTemplateEditMode(1);
  kx::CallHook("openVIDocument", kx::AppHooks().openVIDocument, MgErr{mgNoErr}, Path{nullptr}, int32{1});
  SetTemplateEditMode(0);
}

void Compile(int32, int32) { MassCompile(nullptr); }
void Quit(int32, int32) { AppQuitCommand(); }
void New(int32, int32) { NewVICommand(); }
void NewFromDialog(int32, int32) { kx::CallHook("newVIFromDialogResource", AppMenuHooks().newVIFromDialogResource); }
void EditPalettes(int32, int32) { kx::CallHook("paletteEditDialog", AppMenuHooks().paletteEditDialog); }
void Preferences(int32, int32) { kx::CallHook("preferencesDialog", AppMenuHooks().preferencesDialog); }
void HistoryUser(int32, int32) {
  kx::CallHook("initHistoryUser", kx::AppHooks().initHistoryUser, Bool32{1}, Bool32{1});
}

void LockPasswords(int32, int32) {
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    if (!VIHasPassword(vi)) continue;
    // An open diagram window is closed before the VI is handed to lockVI.
    if (Rec(vi)->bdHeap && HeapWindow(reinterpret_cast<OHeap>(Rec(vi)->bdHeap))) VICloseDiagramOnly(vi);
    kx::CallHook("lockVI", AppMenuHooks().lockVI, UHandle{vi});
  }
  PasswdCacheFree();
}

void BringVIToFront(int32 menu, int32 item) {
  InstrHandle vi = nullptr;
  Menu m = AppMenu(menu);
  // Asks for the size first: an item whose data is not exactly one handle long is no VI entry and
  // must not be read into vi.
  if (!m || MGetItemData(m, item, nullptr, 0) != sizeof vi) return;
  MGetItemData(m, item, &vi, sizeof vi);
  // The handle was stored when the menu was filled and the VI may be gone by now, so IsVIInList
  // has to come before Rec(vi) touches it.
  if (!vi || !IsVIInList(vi) || !Rec(vi)->fpHeap) return;
  if (Wind w = HeapWindow(reinterpret_cast<OHeap>(Rec(vi)->fpHeap))) WBringToFront(w);
}

void ToolPalette(int32, int32) { kx::CallHook("showToolPalette", AppMenuHooks().showToolPalette); }
void Clipboard(int32, int32) { kx::CallHook("showClipboardWindow", AppMenuHooks().showClipboardWindow); }
void ErrorList(int32, int32) { kx::CallHook("openErrorListWindow", AppMenuHooks().openErrorListWindow); }
void ShowHelp(int32, int32) { kx::CallHook("showHelpWindow", AppMenuHooks().showHelpWindow); }
void LockHelp(int32, int32) { kx::CallHook("lockHelpWindow", AppMenuHooks().lockHelpWindow); }
void OnlineReference(int32, int32) { kx::CallHook("onlineReference", AppMenuHooks().onlineReference); }
void HelpSearch(int32, int32) { kx::CallHook("helpSearch", AppMenuHooks().helpSearch); }

void HelpContents(int32, int32) {
  Path first = FEmptyPath(nullptr);
  // An empty hook, a failed lookup and a viewer error all leave shown false and end in a beep.
  const bool shown = first && kx::CallHook("firstHelpFile", AppMenuHooks().firstHelpFile, MgErr{fNotFound}, first) ==
                                  mgNoErr &&
                     WShowHelpFile(nullptr, first, kHelpContents, nullptr) == 0;
  if (first) FDisposePath(first);
  if (!shown) WBeep();
}

void About(int32, int32) {
  if (PluginLeavesBuiltIn(kPluginAbout)) kx::Call("showAbout", ShowAboutBox);
}

void BuildApp(int32, int32) { BuildApplicationCommand(); }

// Does nothing for Help commands without a row of their own, because AppMenuCommand itself passes
// the items of menu 18 to OpenItemFile. With OpenItemFile in that row, the file would be opened
// twice.
void Nothing(int32, int32) {}

// One row per menu group and command; kOther matches any command of the
// group that has no row of its own.
struct CommandRow {
  // Unused places are 0, which InGroup skips.
  int32 menus[3];
  int32 command;
  void (*action)(int32 menu, int32 item);
};
const CommandRow kCommands[] = {
    {{10, 15}, 1, New},
    {{10, 15}, 2, Open},
    {{10, 15}, 3, Close},
    {{10, 15}, 16, EditLibrary},
    {{10, 15}, 17, OpenTemplate},
    {{10, 15}, 18, Compile},
    {{10, 15}, 24, Quit},
    {{10, 15}, 25, Quit},
    {{10, 15}, 27, NewFromDialog},
    {{10, 15}, kOther, OpenItemFile},
    {{11}, 24, EditPalettes},
    {{11, 16, 20}, 19, Preferences},
    {{11, 16, 20}, 20, HistoryUser},
    {{11, 16, 20}, 21, LockPasswords},
    {{13}, 0, BringVIToFront},
    {{13}, 6, ToolPalette},
    {{13}, 7, Clipboard},
    {{13}, 8, ErrorList},
    {{18}, 1, ShowHelp},
    {{18}, 2, LockHelp},
    {{18}, 3, OnlineReference},
    {{18}, 5, HelpContents},
    {{18}, 6, HelpContents},
    {{18}, 7, HelpSearch},
    {{18}, 10, About},
    {{18}, kOther, Nothing},
    {{21}, 18, BuildApp},
    {{21}, kOther, OpenItemFile},
};

bool InGroup(const CommandRow &row, int32 menu) {
  for (int32 m : row.menus)
    if (m && m == menu) return true;
  return false;
}

// The row of a command, or null when the menu has no case for it.
const CommandRow *FindRow(int32 menu, int32 command) {
  // An exact command wins wherever it stands in the table; the kOther row is only remembered as a
  // fallback. Menu 15 with command 2 gives Open, menu 10 with command 40 gives OpenItemFile, and
  // menu 11 with command 99 gives null.
  const CommandRow *other = nullptr;
  for (const CommandRow &row : kCommands) {
    if (!InGroup(row, menu)) continue;
    if (row.command == command) return &row;
    if (row.command == kOther && !other) other = &row;
  }
  return other;
}

// Tells a menu that is absent from the table from one that merely lacks the command: menu 11 with
// command 99 finds no row, yet its item is not offered to OpenItemFile.
bool MenuHasRows(int32 menu) {
  for (const CommandRow &row : kCommands)
    if (InGroup(row, menu)) return true;
  return false;
}

// The loaded VIs of kinds 2, 6 and 7 that run at top level with a window.
std::vector<InstrHandle> RunningDocumentVIs() {
  std::vector<InstrHandle> out;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    const int32 kind = Rec(vi)->viType;
    if (kind != kVITypeNormal && kind != kVITypeControl && kind != kVITypeDocument) continue;
    if ((Rec(vi)->execState & 3u) != viActive) continue;  // active, active reserved, active running reserved
    if (!VINameNotListed(Rec(vi)->name)) continue;         // running hidden
    out.push_back(vi);
  }
  return out;
}

void HideHelpWindow() {
  if (Wind help = kx::CallHook("helpWindow", AppMenuHooks().helpWindow, Wind{nullptr})) WHide(help);
}

// Steps 2 to 4 of quitting: true when the engine quits or the quit was put
// off until a nested loop ends (*deferred), false when it is cancelled.
bool QuitSteps(bool *deferred) {
  AppMenuNeighbours &h = AppMenuHooks();
  // 2.
  std::vector<InstrHandle> running;
  if (kx::Call("anyVIInRunMode", ExecEngineBusy)) {
    running = RunningDocumentVIs();
    // No question is asked when the quit-request flag is already set. AppQuitCommand leaves that
    // flag alone when a quit is put off, so the repeated request does not ask again while it is
    // set.
    if (!running.empty() && !QuitRequested()) {
      uInt8 text[256] = {}, second[256] = {};
      GetMainResString(kQuitRunningList, 1, text);
      GetMainResString(kQuitRunningList, 2, second);
      if (!kx::CallHook("twoButtonAlert", h.twoButtonAlert, Bool32{1}, ConstPStr(text), P("\x00"), ConstPStr(second)))
        return false;
    }
  }
  // 3.
  if (!PluginLeavesBuiltIn(kPluginQuit)) return false;
  kx::CallHook("stopTCPServer", h.stopTCPServer);
  // The help window is left out of the loop and hidden only after CloseAllVIs has agreed, so a
  // quit cancelled there leaves it on screen.
  Wind help = kx::CallHook("helpWindow", h.helpWindow, Wind{nullptr});
  for (Wind w = WGetFirstWindow(0); w; w = WGetNextWindow(w))
    if (w != help && (WGetStyle(w) & 2) && WIsVisible(w)) WHide(w);
  // The list is taken afresh, since the alert and the plug-in ran in between and the earlier
  // handles may no longer be good.
  if (!running.empty())
    for (InstrHandle vi : RunningDocumentVIs()) AbortVI(vi);
  // 4.
  if (WLoopDepth() > 1) {
    // The VIs are not closed from inside a nested loop. The event that ends the loop is posted
    // before the new quit request, so that the loop is left first.
    WEvent e{};
    e.kind = weEndNestedLoop;
    e.window = kAppWind;
    WPostEvent(&e, 1, 1);
    e.kind = weQuitRequest;
    WPostEvent(&e, 1, 1);
    *deferred = true;
    return true;
  }
  // Only the low 16 bits of the result cancel the quit; higher bits are ignored.
  if (CloseAllVIs(1) & 0xFFFF) return false;
  HideHelpWindow();
  WQuit();
  return true;
}

}  // namespace

// ---- Exported -----------------------------------------------------------------------------

MgErr RunPluginVI(int32 n, UHandle *viOut, Bool32 call, int32, Bool32 *resultOut) {
  if (viOut) *viOut = nullptr;
  Path path = nullptr;
  if (MgErr err = PluginPath(n, &path)) return err;
  MgErr err = mgNoErr;
  if (FExists(path) != 1) {
    err = fNotFound;
  } else if (call) {
    uInt8 output[256] = {};
    GetMainResString(kPluginOutputList, 2, output);
    Bool32 value = 1;
    err = kx::Call("callVIByPath", CallPluginVI, path, ConstPStr(output), &value);
    if (!err && resultOut) *resultOut = value;
  } else {
    err = OpenVIDocument(path, 5);
    // The opened VI is looked up by its file name, so *viOut can be null even though opening
    // succeeded.
    if (!err && viOut) {
      uInt8 name[256];
      FNamePtr(path, name);
      *viOut = FindVIInList(name);
    }
  }
  FDisposePath(path);
  return err;
}

void NewVICommand() {
  if (PluginLeavesBuiltIn(kPluginNew)) NewVI(0);  // shown, with its windows
}

// Looks at the fpHeap window alone; a null argument excludes no VI.
Bool32 AnyVIWindowOpen(UHandle except) {
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi))
    if (vi != except && Rec(vi)->fpHeap && HeapWindow(reinterpret_cast<OHeap>(Rec(vi)->fpHeap))) return 1;
  return 0;
}

void AfterCloseHousekeeping() {
  if (AnyVIWindowOpen(nullptr)) return;
  AppMenuNeighbours &h = AppMenuHooks();
  kx::CallHook("refreshPalettes", h.refreshPalettes);
  kx::CallHook("refreshFindWindow", h.refreshFindWindow);
  kx::CallHook("refreshCompareWindow", h.refreshCompareWindow);
  for (int32 n : {0, 1}) {
    InstrHandle holder = HolderVI(n);
    if (!holder) continue;
    for (UHandle heap : {Rec(holder)->fpHeap, Rec(holder)->bdHeap})
      if (heap)
        if (Wind w = HeapWindow(reinterpret_cast<OHeap>(heap))) WHide(w);
  }
  kx::CallHook("updatePaletteSet", h.updatePaletteSet);
  if (gLaunchMode != kLaunchAutomation) kx::Call("showStartDialog", ShowStartDialog, Bool32{0});
}

void AppQuitCommand() {
  // 1. Listeners decide.
  if (FireQuitNotifications() > 0) {
    // A positive answer from the listeners stops the quit before any window or VI is touched.
    ClearQuitRequested();
    return;
  }
  bool deferred = false;
  const bool going = QuitSteps(&deferred);
  // QuitSteps also returns true for a quit that was put off, so this test must come before the
  // flag is cleared below.
  if (deferred) return;  // the flag stays for the repeated request
  // 5.
  if (!going) {
    // Some VI windows may have closed before the quit was cancelled, hence the housekeeping here;
    // it returns at once if one is still open.
    FireQuitOccurrence();
    AfterCloseHousekeeping();
  }
  ClearQuitRequested();
}

Bool32 OpenFromMenuActive() { return gOpenFromMenu; }

// The hook gets pointers, so the lookup below uses the numbers as it left them. The result is 0
// when the hook reports a translation and 1 otherwise, which includes an empty hook.
int32 AppMenuCommand(int32 menu, int32 item, int32 command) {
  const bool runTime =
      kx::CallHook("rtMenuTranslate", AppMenuHooks().rtMenuTranslate, Bool32{0}, &menu, &item, &command) != 0;
  const CommandRow *row = FindRow(menu, command);
  if (row) row->action(menu, item);
  // The Help menu's own actions, and menus without a case, also offer the
  // item to the folder items' opener.
  if (menu == 18 || !MenuHasRows(menu)) OpenItemFile(menu, item);
  return runTime ? 0 : 1;
}

Bool32 AppMenuKey(WEvent *event) {
  Menu bar = AppMenu(4);
  return bar && event->kind == weKey ? MHandleMenuKey(event, bar, nullptr) : 0;
}

Bool32 OpenStartPlugin() {
  UHandle vi = nullptr;
  // A call argument of 0 opens the plug-in without running it; success also needs the VI to be
  // found in the list afterwards.
  return RunPluginVI(kPluginStartup, &vi, 0, 0, nullptr) == mgNoErr && vi;
}
