// Application initialisation and shut-down: the standard folders, the main
// resource chain and the version records read from it, the temporary
// folder and resource files, the start of every subsystem in its fixed
// order (AppInit) and their stop (AppCleanup).
#include "kxappinit.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "appcall.h"
#include "bigendian.h"
#include "confighooks.h"
#include "kxobjrc.h"
#include "hostpath.h"
#include "kxappmenus.h"
#include "kxdatalog.h"
#include "kxexec.h"
#include "kxlinker.h"
#include "kxpasswd.h"
#include "kxprim.h"
#include "kxconpane.h"
#include "kxpubfun.h"
#include "kxtaglist.h"
#include "kxblink.h"
#include "kxcolormenu.h"
#include "kxunits.h"
#include "menu.h"
#include "mgtextedit.h"
#include "kxarchive.h"
#include "kxcfgkeys.h"
#include "kxclassmethods.h"
#include "kxconvert.h"
#include "kxdatatype.h"
#include "kxobjlist.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgbyteorder.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "mgsupport.h"
#include "mgthread.h"
#include "pathowner.h"
#include "sync.h"
#include "winapi.h"
#include "winmain.h"

namespace {

const uInt8 kPrecisionKey[] = "\x0e" "floatPrecision";
constexpr int32 kColorListType = kx::FourCC("CLR#");

UHandle gTypeColors = nullptr;

}  // namespace

MgErr LoadTypeCodeColors() {
  UHandle h = nullptr;
  MgErr err = MainResChain() ? RGet(MainResChain(), kColorListType, 1000, &h) : rFNotFound;
  if (!err) err = RDetach(h);
  if (err) {
    DBMgErr(__FILE__, __LINE__, err, "the colour list of type codes ('CLR#' 1000) is missing");
    return err;
  }
  // An int32 count, then the colours; every word big-endian in the file.
  SwapLongs(h);
  SetTypeCodeColorList(nullptr);
  if (gTypeColors) AZDisposeHandle(gTypeColors);
  gTypeColors = h;
  SetTypeCodeColorList(h);
  return mgNoErr;
}

void ReadFloatPrecisionSetting() {
  int32 step = GetTDFloatPrecision();
  if (CfgGetDefault(kCfgInteger, kPrecisionKey, &step) == mgNoErr && step >= 0 && step <= 2)
    SetTDFloatPrecision(step);
}


// ---- Application state ---------------------------------------------------------

namespace {

constexpr int32 kUtilityWindowStyle = 44;

// What start-up builds and shut-down takes down again.
struct AppState {
  int32 bannerWidth = 0;
  Wind utilityWindow = nullptr;
  MgMutex *objSupportMutex = nullptr;
  CPStrHandle memFullTexts = nullptr;
  uInt8 notAPath[256] = {}, pathTooLong[256] = {};
  int32 helpFiles = 0;
  int32 lastStep = 0;
  bool execStarted = false, typeMgrStarted = false;
};
AppState gApp;

inline ConstPStr P(const char *s) { return reinterpret_cast<ConstPStr>(s); }

void Step(int32 n) {
  gApp.lastStep = n;
  if (kx::AppCallLogging()) kx::LogAppCall("AppInit " + std::to_string(n));
}

void TakeSystemColours() {
  StartupSettings &s = Settings();
  for (int32 n : {kCfgMenuTextColor, kCfgMenuColor, kCfgListTextColor, kCfgListColor, kCfgScrollFaceColor,
                  kCfgScrollTrackColor}) {
    if (!(s.key[n] & kSysColorFlag)) continue;
    const kxplat::COLORREF c = kxplat::GetSysColor(s.key[n] & 0xFF);
    s.key[n] = static_cast<int32>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
  }
}

void Status(const char *format) {
  if (gLaunchMode == kLaunchAutomation) return;
  uInt8 text[256];
  PPrintf(text, format, EngineVersionText());
  kx::Call("launchStatus", ShowLaunchWindowStatus, ConstPStr(text));
}

Bool32 SingleThreaded() { return !ExecMultiThreaded(); }

// The steps whose owner reports a failure that does not stop the start.
void StartFileRefnums() {
  if (FileRefnumJarStart()) DBAssert(__FILE__, __LINE__, "the file refnum jar cannot be made");
}
void StartPrimTable() {
  if (MgErr err = PrimInitTable()) DBMgErr(__FILE__, __LINE__, err, "the primitive table's icon cache cannot be made");
}
void StartConPanePatterns() {
  // A missing pattern or order resource is reported by the pattern list.
  (void)InitConPanePatterns();
}
void StartUnits() {
  if (MgErr err = InitUnits()) DBMgErr(__FILE__, __LINE__, err, "the unit names cannot be read");
}
void StartPensGlyphsImages() {
  InitAppPens();
  InitDiagramGlyphs();
  InitFPImages();
}
// The text manager (the caret and its blink, the application, system and
// dialog fonts, text drawing through the drawing manager's text slots),
// then the menus, which take their heights from those fonts, and the
// application's three font slots.
void StartText() {
  TXInitText();
  MInitMenus();
  InitAppFonts();
}

// Everything of the application's own memory and files; what start-up made
// that another subsystem owns is stopped by its own step.
void ReleaseAppState() {
  DisposeAppMenus();
  if (gApp.typeMgrStarted) TMExit();
  gApp.typeMgrStarted = false;
  SetTypeCodeColorList(nullptr);
  if (gTypeColors) AZDisposeHandle(gTypeColors), gTypeColors = nullptr;
  if (ScratchHeap()) ExitScratchHeap();
  if (gApp.utilityWindow) WDestroy(gApp.utilityWindow), gApp.utilityWindow = nullptr;
  if (gApp.objSupportMutex) ThMutexDestroy(gApp.objSupportMutex), gApp.objSupportMutex = nullptr;
  SetMemFullStrings(nullptr);
  if (gApp.memFullTexts) AZDisposeHandle(reinterpret_cast<UHandle>(gApp.memFullTexts)), gApp.memFullTexts = nullptr;
  SetFailureStrings(nullptr);
  ReleaseEngineFiles();
  DisposeSettings();
  CloseEngineResFiles();
}

// A start that fails after the temporary files, the launch window or the
// execution systems were made takes them down again, so that nothing is
// left behind: a launch window left recorded would be one the window
// manager destroys with the managers, and a later start would draw into it.
MgErr AbandonStart(MgErr err) {
  if (gApp.execStarted) kx::Call("finishExec", FinishExec);
  gApp.execStarted = false;
  kx::Call("closeLaunchWindow", CloseLaunchWindow);
  ReleaseAppState();
  return err;
}

}  // namespace

int32 AppInitLastStep() { return gApp.lastStep; }
int32 ReleaseBannerWidth() { return gApp.bannerWidth; }
Wind UtilityWindow() { return gApp.utilityWindow; }
int32 HelpFileCount() { return gApp.helpFiles; }

// ---- AppInit and AppCleanup -------------------------------------------------------

MgErr AppInit() {
  auto &h = kx::AppHooks();
  gApp.execStarted = gApp.typeMgrStarted = false;
  Step(1);
  InstallClassMethods();
  ResetSettingsToDefaults();
  // From the standard folders to the number settings the start-up reads its
  // configuration keys from one reading of the file: nothing here waits for
  // the user but an alert, after which the file is read again.
  std::optional<kx::CfgReadBatch> settingsBatch(std::in_place);
  Step(2);
  InitStandardFolders();
  Step(3);
  if (MgErr err = OpenEngineResFiles()) {
    WAlert(P("\x1e" "Unable to open resource files."));
    return AbandonStart(err);
  }
  Step(4);
  ReadExtensionTables();
  Step(5);
  if (MgErr err = ReadVersionResources()) return AbandonStart(err == mgArgErr ? mgArgErr : err);
  // Steps 6 and 8 are not marked: the short version text comes with step
  // 5's 'vers' 2 and nothing else is left for them. The steps that work
  // keep their numbers, which the start-up's callers and reports name.
  Step(7);
  SetReleaseBanner();
  Step(9);
  ReadVersionBounds();
  Step(10);
  kx::Call("installAppColors", InitAppColors);
  Step(11);
  kx::CallHook("textEditStart", h.textEditStart);
  Step(12);
  const ConstPStr banner = ReleaseBanner();
  gApp.bannerWidth = banner[0] ? kx::CallHook("bannerWidth", h.bannerWidth, 6 * banner[0], banner) : 0;
  Step(13);
  {
    CPStrHandle reports = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
    for (int32 i = 1; reports && i <= 2; ++i) {
      uInt8 item[256] = {};
      GetMainResString(11502, i, item);
      CPStrInsert(reports, item, i - 1);
    }
    SetFailureStrings(reports);
    if (reports) AZDisposeHandle(reinterpret_cast<UHandle>(reports));
    CPStrHandle texts = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
    for (int32 i = 1; texts && i <= 5; ++i) {
      uInt8 item[256] = {};
      GetMainResString(10000, i, item);
      CPStrInsert(texts, item, i - 1);
    }
    if (texts) AZSetHandleSize(reinterpret_cast<UHandle>(texts), CPStrSize(*texts));
    SetMemFullStrings(nullptr);
    if (gApp.memFullTexts) AZDisposeHandle(reinterpret_cast<UHandle>(gApp.memFullTexts));
    gApp.memFullTexts = texts;
    SetMemFullStrings(texts);
  }
  Step(14);
  kx::CallHook("initEngineFolders", h.initEngineFolders);
  Step(15);
  {
    StartupSettings &s = Settings();
    if (!s.folder[kSetTemp]) {
      DBMgErr(__FILE__, __LINE__, fNotFound, "no temporary folder");
      return AbandonStart(fNotFound);
    }
    CfgGetKey(kCfgBoolean, kCfgCheckTempSpace, &s.key[kCfgCheckTempSpace]);
    if (s.key[kCfgCheckTempSpace])
      if (MgErr err = CheckTempDiskSpace(s.folder[kSetTemp])) return AbandonStart(err);
    if (MgErr err = MakePrivateTempFolder(s.folder[kSetTemp])) {
      DBMgErr(__FILE__, __LINE__, err, "the private temporary folder cannot be made");
      return AbandonStart(err);
    }
  }
  Step(16);
  {
    // Hidden: other subsystems draw into it as a scratch window.
    const Rect bounds{0, 0, 100, 100};
    gApp.utilityWindow = WCreate(kUtilityWindowStyle, P("\x06" "Closed"), nullptr, &bounds, 0, false, 0);
  }
  Step(17);
  if (gLaunchMode != kLaunchAutomation) kx::Call("openLaunchWindow", OpenLaunchWindow);
  Step(18);
  TakeSystemColours();
  Step(19);
  ReadStartupSettings();
  Step(20);
  if (FlagResourceIsOff(1500, 0) != 1) kx::CallHook("registerAutomationClass", h.registerAutomationClass);
  Step(21);
  {
    kx::CfgReadBatch batch;
    StartupSettings &s = Settings();
    for (int32 n : {kCfgListTextColor, kCfgListColor, kCfgMenuTextColor, kCfgMenuColor, kCfgPlaceSlop,
                    kCfgGraphCursorSnap, kCfgGraphCursorLock})
      CfgReadNumber(n, &s.key[n]);
    CfgGetDefault(kCfgBoolean, P("\x10" "enableAutoScales"), &s.enableAutoScales);
    CfgGetDefault(kCfgBoolean, P("\x11" "enableMultiScales"), &s.enableMultiScales);
    kx::CallHook("fpDisplayStarted", h.fpDisplayStarted);
  }
  Step(22);
  Status("Version %p - Init tmp resource files");
  if (MgErr err = InitTempResFiles()) return AbandonStart(err);
  Step(23);
  kx::CallHook("setFailureLogPath", h.setFailureLogPath, StandardFolder(kFolderApp));
  Step(24);
  ReadSaverStrings();
  Step(25);
  StartDBGToFile();
  Step(26);
  kx::Call("initLinker", InitLinker);
  Step(27);
  {
    // The execution systems read their thread counts and priorities.
    kx::CfgReadBatch batch;
    kx::Call("initExec", InitExec);
  }
  gApp.execStarted = true;
  Step(28);
  if (kx::CallHook("startAutomationMgr", h.startAutomationMgr, MgErr{mgNoErr})) {
    int32 alertOn = 0;
    CfgReadNumber(kCfgAlertAutomationFailure, &alertOn);
    if (alertOn) {
      uInt8 first[256] = {}, second[256] = {}, text[256];
      GetMainResString(15003, 1, first);
      GetMainResString(15003, gIsNT ? 2 : 3, second);
      PPrintf(text, "%p%p", first, second);
      WAlert(text);
    }
  }
  Step(29);
  kx::Call("newFileRefnumJar", StartFileRefnums);
  gApp.helpFiles = kx::CallHook("findHelpFiles", h.findHelpFiles, int32{0});
  Step(30);
  GetEngineString(3, gApp.notAPath, P("\x0c<Not A Path>"));
  GetEngineString(4, gApp.pathTooLong, P("\x0f<path too long>"));
  Step(31);
  Status("Version %p - Init menus");
  kx::Call("buildMenus", InitAppMenus);
  if (MgErr err = kx::Call("initColorMenu", InitColorMenu)) DBMgErr(__FILE__, __LINE__, err, "the colour menu");
  kx::Call("primInitTable", StartPrimTable);
  if (!kx::CallHook("loadMenuImage", h.loadMenuImage, Bool32{1}, int32{5501}))
    DBAssert(__FILE__, __LINE__, "picture 5501 is missing");
  LoadTypeCodeColors();
  kx::Call("initConPanePatterns", StartConPanePatterns);
  Step(32);
  kx::Call("buildPensGlyphsImages", StartPensGlyphsImages);
  kx::CallHook("initListboxSymbolMenu", h.initListboxSymbolMenu);
  Step(33);
  Status("Version %p - Init Fonts");
  kx::Call("initFonts", StartText);
  kx::CallHook("initTextStyleMenus", h.initTextStyleMenus);
  kx::Call("setEditingDefaults", InitEditChoices);
  if (!kx::Call("singleThreaded", SingleThreaded) && !gApp.objSupportMutex)
    ThMutexCreate(&gApp.objSupportMutex, "ObjSupportRights");
  kx::Call("clearBlinkTable", BlinkInit);
  kx::Call("initUnits", StartUnits);
  Step(34);
  if (InitScratchHeap()) DBAssert(__FILE__, __LINE__, "the scratch heap cannot be made");
  Step(35);
  if (MgErr err = kx::CallHook("initCodeGen", h.initCodeGen, MgErr{mgNoErr})) return AbandonStart(err);
  kx::CallHook("initObjCallbacks", h.initObjCallbacks);
  kx::CallHook("initUndo", h.initUndo);
  ReadFloatPrecisionSetting();
  settingsBatch.reset();
  if (MgErr err = TMInit()) return AbandonStart(err);
  gApp.typeMgrStarted = true;
  if (MgErr err = kx::CallHook("initVIRefTables", h.initVIRefTables, MgErr{mgNoErr})) return AbandonStart(err);
  if (MgErr err = kx::CallHook("initPrintDefaults", h.initPrintDefaults, MgErr{mgNoErr})) return AbandonStart(err);
  TDAlignCheck();
  const Bool32 named = kx::CallHook("initHistoryUser", h.initHistoryUser, Bool32{1}, Bool32{0});
  Step(36);
  if (!named) kx::CallHook("initHistoryUser", h.initHistoryUser, Bool32{1}, Bool32{1});
  Step(37);
  kx::CallHook("restorePaletteWindows", h.restorePaletteWindows);
  kx::CallHook("startVISA", h.startVISA);
  kx::CallHook("buildObjMgrClasses", h.buildObjMgrClasses);
  if (kx::Call("initTagLists", TagListInit)) DBAssert(__FILE__, __LINE__, "the tag list cannot be made");
  kx::CallHook("initWizards", h.initWizards);
  kx::CallHook("scanWizardFolder", h.scanWizardFolder);
  kx::CallHook("startTCPServer", h.startTCPServer);
  Step(38);
  WOpenEvents(true);
  Step(39);
  return mgNoErr;
}

void AppCleanup() {
  auto &h = kx::AppHooks();
  auto step = [](int32 n) {
    if (kx::AppCallLogging()) kx::LogAppCall("AppCleanup " + std::to_string(n));
  };
  step(1);
  kx::Call("finishExec", FinishExec);
  gApp.execStarted = false;
  step(2);
  kx::CallHook("closeInstruments", h.closeInstruments);
  kx::Call("disposeTagListMutex", TagListExit);
  ExitColorMenu();
  if (gApp.objSupportMutex) ThMutexDestroy(gApp.objSupportMutex), gApp.objSupportMutex = nullptr;
  kx::CallHook("stopAutomation", h.stopAutomation);
  step(3);
  for (int32 i = 0; i < gApp.helpFiles && i < 5; ++i) kx::CallHook("helpQuit", h.helpQuit, i);
  gApp.helpFiles = 0;
  step(4);
  {
    // showWindowsMenu: the file's value (the default standing for a missing
    // key) against the current one.
    const int32 def = DefaultSettings().key[kCfgShowWindowsMenu], current = Settings().key[kCfgShowWindowsMenu];
    int32 file = def;
    CfgGetKey(kCfgBoolean, kCfgShowWindowsMenu, &file);
    if (file != current) {
      uInt8 name[256];
      const ConstPStr got = GetCfgKeyName(kCfgShowWindowsMenu);
      std::memcpy(name, got, got[0] + 1u);
      if (file == def)
        CfgWrite(kCfgBoolean, name, &current);
      else
        CfgRemove(kCfgBoolean, name);
    }
  }
  step(5);
  for (int32 which = 0; which < 6; ++which) kx::CallHook("saveSubsystemSettings", h.saveSubsystemSettings, which);
  step(6);
  kx::Call("disposeFileRefnumJar", FileRefnumJarDispose);
  kx::CallHook("closeHeapInspector", h.closeHeapInspector);
  step(7);
  DbgPrintf(nullptr);
  if (gApp.utilityWindow) WDestroy(gApp.utilityWindow), gApp.utilityWindow = nullptr;
  // The window manager destroys windows without telling their owners, so
  // the launch window and the About box are closed here: a later start in
  // the same process would otherwise find them still recorded.
  kx::Call("closeLaunchWindow", CloseLaunchWindow);
  kx::Call("closeAboutBox", CloseAboutBox);
  step(8);
  CleanUpArchive();
  DisposeConversionTables();
  step(9);
  CloseTempResFiles();
  step(10);
  kx::CallHook("disposeWizards", h.disposeWizards);
  kx::CallHook("disposeRTMenuStore", h.disposeRTMenuStore);
  kx::Call("freePasswordCache", PasswdCacheFree);
  // The private temporary folder goes with everything left in it.
  ReleaseAppState();
}
