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

constexpr int32 kVersType = kx::FourCC("vers");
constexpr int32 kFlagType = kx::FourCC("FLAG");
constexpr int32 kExtlType = kx::FourCC("EXTL");
constexpr int32 kEngineVersionCode = 0x05098099;
constexpr int32 kUtilityWindowStyle = 44;
constexpr int32 kSaverItems[kSaverStringCount] = {9, 8, 11, 12, 13, 16, 10};

// What start-up builds and shut-down takes down again.
struct AppState {
  int32 engineVersion = 0;
  UHandle vers2 = nullptr, vers5 = nullptr;
  int32 oldestLoadable = 0, oldestUnconverted = 0;
  uInt8 versionText[256] = {};
  uInt8 banner[256] = {};
  int32 bannerWidth = 0;
  RezExtTableHandle ext[2] = {nullptr, nullptr};
  Path defaultFolder[kFolderCount] = {};
  Path privateTemp = nullptr;
  Path tempRes[2] = {nullptr, nullptr};
  ResFileRefNum tempResFile[2] = {0, 0};  // under gTempResLock
  MgErr tempResErr[2] = {mgNoErr, mgNoErr};  // the failure to make the file, under gTempResLock
  Bool32 secondTempOpen = 0;
  Wind utilityWindow = nullptr;
  MgMutex *objSupportMutex = nullptr;
  CPStrHandle memFullTexts = nullptr;
  uInt8 saver[kSaverStringCount][256] = {};
  uInt8 notAPath[256] = {}, pathTooLong[256] = {};
  int32 helpFiles = 0;
  int32 lastStep = 0;
  bool execStarted = false, typeMgrStarted = false;
};
AppState gApp;
// The temporary resource files are made by whichever thread first asks.
kxplat::PlainMutex gTempResLock;

inline ConstPStr P(const char *s) { return reinterpret_cast<ConstPStr>(s); }

void Step(int32 n) {
  gApp.lastStep = n;
  if (kx::AppCallLogging()) kx::LogAppCall("AppInit " + std::to_string(n));
}

// A resource of the main chain, detached from its file; null (and the
// lookup's error) when it is missing.
MgErr GetDetached(int32 type, int32 id, UHandle *h) {
  *h = nullptr;
  MgErr err = MainResChain() ? RGet(MainResChain(), type, id, h) : rFNotFound;
  if (!err) err = RDetach(*h);
  if (err) *h = nullptr;
  return err;
}

// 'vers' id: the first int32 (and for 'vers' 2 and 5 the region word) to
// native order. A missing or short record is reported.
UHandle ReadVers(int32 id, int32 needed) {
  UHandle h = nullptr;
  MgErr err = GetDetached(kVersType, id, &h);
  if (!err && AZGetHandleSize(h) < needed) err = mCorruptErr;
  if (err) {
    if (h) AZDisposeHandle(h);
    char what[64];
    std::snprintf(what, sizeof what, "'vers' %ld is missing or too short", static_cast<long>(id));
    DBMgErr(__FILE__, __LINE__, err, what);
    return nullptr;
  }
  RevBL(*h);
  if (needed >= 6) SwapBW(*h + 4);
  return h;
}

int32 FirstWord(UHandle h) {
  int32 v = 0;
  if (h) std::memcpy(&v, *h, 4);
  return v;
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

std::string PathTextOf(Path p) {
  LStrHandle h = nullptr;
  if (!p || FPathToAZString(p, &h) || !h) return "";
  std::string s(reinterpret_cast<const char *>((*h)->str), static_cast<std::size_t>((*h)->cnt));
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
  return s;
}

void Status(const char *format) {
  if (gLaunchMode == kLaunchAutomation) return;
  uInt8 text[256];
  PPrintf(text, format, gApp.versionText);
  kx::CallHook("launchStatus", kx::AppHooks().launchStatus, ConstPStr(text));
}

MgErr PrivateTempFolder(Path out) {
  if (!gApp.privateTemp) return fNotFound;
  return FPathCpy(out, gApp.privateTemp);
}

// The process's own folder inside the temporary folder, mode 0700, made
// afresh: making fails when anything of its name is there already (a
// planted folder or link), and then the next name is tried.
MgErr MakePrivateTempFolder(Path base) {
  if (gApp.privateTemp) return mgNoErr;
  Path candidate = FEmptyPath(nullptr);
  if (!candidate) return mFullErr;
  MgErr err = fDupPath;
  for (int32 n = 0; err == fDupPath && n < 1000; ++n) {
    uInt8 name[64];
    PPrintf(name, "kx%ld-%ld", static_cast<long>(ProcessNumber()), static_cast<long>(n));
    err = FPathCpy(candidate, base);
    if (!err) err = FAppendName(candidate, name);
    if (!err) err = FNewDir(candidate, 0700);
  }
  if (err) {
    FDisposePath(candidate);
    return err;
  }
  gApp.privateTemp = candidate;
  SetVITempFolderProc(PrivateTempFolder);
  return mgNoErr;
}

// Removes a folder with everything in it. Links are removed, never
// followed (a listing marks them as shortcuts).
MgErr RemoveTree(Path folder, int32 depth) {
  CPStrHandle names = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
  UHandle types = AZNewHClr(0);
  MgErr err = names && types ? FListDir(folder, names, types) : mFullErr;
  Path entry = FEmptyPath(nullptr);
  for (int32 i = 0; !err && entry && i < (*names)->cnt; ++i) {
    DirEntryType t{};
    if (AZGetHandleSize(types) >= (i + 1) * static_cast<int32>(sizeof t))
      std::memcpy(&t, *types + i * sizeof t, sizeof t);
    if (FPathCpy(entry, folder) || FAppendName(entry, CPStrIndex(names, i))) continue;
    const bool subfolder = !(t.flags & kDirEntryFile) && !(t.flags & kDirEntryShortcut);
    if (subfolder && depth < 16) RemoveTree(entry, depth + 1);
    else FRemove(entry);
  }
  if (entry) FDisposePath(entry);
  if (names) AZDisposeHandle(reinterpret_cast<UHandle>(names));
  if (types) AZDisposeHandle(types);
  return FRemove(folder);
}

// Removes the private folder with whatever is still in it.
void RemovePrivateTempFolder() {
  if (!gApp.privateTemp) return;
  SetVITempFolderProc(nullptr);
  if (RemoveTree(gApp.privateTemp, 0)) DBPrintf("error removing the temporary folder");
  FDisposePath(gApp.privateTemp);
  gApp.privateTemp = nullptr;
}

// The failure to name or make a temporary resource file, as the debug
// report says it; the caller's operation then fails with `err`.
const char *const kTempResFailure[] = {"error %lx creating temporary resource file",
                                       "error %lx creating temporary KXSB resource file"};
void ReportTempResFailure(int which, MgErr err) { DBPrintf(kTempResFailure[which], static_cast<long>(err)); }

void CloseTempResFiles() {
  static const char *const kClose[] = {"error closing tmp resfile: %d", "error closing tmp kxsb resfile: %d"};
  static const char *const kDelete[] = {"error deleting tmp resfile: %d", "error deleting tmp kxsb resfile: %d"};
  kxplat::PlainLock lock(gTempResLock);
  for (int i = 0; i < 2; ++i) {
    if (gApp.tempResFile[i])
      if (MgErr err = RCloseFile(gApp.tempResFile[i])) DBPrintf(kClose[i], static_cast<int>(err));
    gApp.tempResFile[i] = 0;
    gApp.tempResErr[i] = mgNoErr;
    if (gApp.tempRes[i]) {
      if (FExists(gApp.tempRes[i]))
        if (MgErr err = FRemove(gApp.tempRes[i])) DBPrintf(kDelete[i], static_cast<int>(err));
      FDisposePath(gApp.tempRes[i]);
      gApp.tempRes[i] = nullptr;
    }
  }
  gApp.secondTempOpen = 0;
}

// Everything of the application's own memory and files; what start-up made
// that another subsystem owns is stopped by its own step.
void ReleaseAppState() {
  DisposeAppMenus();
  CloseTempResFiles();
  RemovePrivateTempFolder();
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
  FSetResExt(nullptr, nullptr);
  for (RezExtTableHandle &t : gApp.ext)
    if (t) AZDisposeHandle(reinterpret_cast<UHandle>(t)), t = nullptr;
  for (UHandle *h : {&gApp.vers2, &gApp.vers5})
    if (*h) AZDisposeHandle(*h), *h = nullptr;
  for (Path &p : gApp.defaultFolder)
    if (p) FDisposePath(p), p = nullptr;
  DisposeSettings();
  CloseEngineResFiles();
}

// A start that fails after the temporary files or the execution systems
// were made takes them down again, so that nothing is left behind.
MgErr AbandonStart(MgErr err) {
  if (gApp.execStarted) kx::CallHook("finishExec", kx::AppHooks().finishExec);
  gApp.execStarted = false;
  ReleaseAppState();
  return err;
}

}  // namespace

// ---- Standard folders ----------------------------------------------------------

void InitStandardFolders() {
  StartupSettings &s = Settings();
  auto under = [](Path app, const char *name) {
    Path p = FEmptyPath(nullptr);
    uInt8 pname[64];
    pname[0] = static_cast<uInt8>(std::strlen(name));
    std::memcpy(pname + 1, name, pname[0]);
    if (p && (FPathCpy(p, app) || FAppendName(p, pname))) FEmptyPath(p);
    return p;
  };
  auto copy = [](Path from) {
    Path p = FEmptyPath(nullptr);
    if (p && from) FPathCpy(p, from);
    return p;
  };
  for (Path &p : gApp.defaultFolder)
    if (p) FDisposePath(p), p = nullptr;
  Path app = FEmptyPath(nullptr);
  if (app) FAppPath(app);
  gApp.defaultFolder[kFolderApp] = app;
  gApp.defaultFolder[kFolderViLib] = under(app, "vi.lib");
  s.folder[kSetViLib] = copy(gApp.defaultFolder[kFolderViLib]);
  gApp.defaultFolder[kFolderControlLib] = under(app, "control.lib");
  gApp.defaultFolder[kFolderHelp] = under(app, "help");
  s.folder[kSetHelp] = copy(gApp.defaultFolder[kFolderHelp]);
  gApp.defaultFolder[kFolderProject] = under(app, "project");
  s.folder[kSetProject] = copy(gApp.defaultFolder[kFolderProject]);
  gApp.defaultFolder[kFolderAppCopy] = copy(app);
  Path temp = nullptr;
  if (FSysTempPath(&temp) == mgNoErr) gApp.defaultFolder[kFolderTemp] = temp;
  s.folder[kSetTemp] = temp ? copy(temp) : nullptr;
  gApp.defaultFolder[kFolderMenus] = under(app, "menus");
  if (s.menuSetName) AZDisposeHandle(s.menuSetName), s.menuSetName = nullptr;
  if (CfgGetDefault(kCfgString, P("\x09menuSetup"), &s.menuSetName) != mgNoErr || !s.menuSetName) {
    if (s.menuSetName) AZDisposeHandle(s.menuSetName);
    s.menuSetName = AZNewHandle(8);
    if (s.menuSetName) std::memcpy(*s.menuSetName, "\x07" "default", 8);
  }
  gApp.defaultFolder[kFolderRTMenus] = under(app, "rtmenus");
}

Path StandardFolder(int32 which) { return which >= 0 && which < kFolderCount ? gApp.defaultFolder[which] : nullptr; }

// ---- Readers of the main resource file --------------------------------------------

Bool32 FlagResourceIsOff(int32 id, Bool32 def) {
  UHandle h = nullptr;
  if (!MainResChain() || RGet(MainResChain(), kFlagType, id, &h) != mgNoErr || !h) return def;
  Bool32 off = def;
  if (AZGetHandleSize(h) >= 1) off = ((**h) & 1) == 0;
  RRelease(h);
  return off;
}

MgErr ReadExtensionTables() {
  for (int32 id = 0; id < 2; ++id) {
    if (gApp.ext[id]) AZDisposeHandle(reinterpret_cast<UHandle>(gApp.ext[id])), gApp.ext[id] = nullptr;
    UHandle h = nullptr;
    if (GetDetached(kExtlType, id, &h)) continue;
    const int32 size = AZGetHandleSize(h);
    if (size < 4) {
      AZDisposeHandle(h);
      continue;
    }
    // The count and every type word to native order; a count beyond the
    // entries present is cut to what the record holds.
    RevBL(*h);
    int32 count = 0;
    std::memcpy(&count, *h, 4);
    const int32 room = (size - 4) / static_cast<int32>(sizeof(RezExtEntry));
    if (count < 0 || count > room) count = count < 0 ? 0 : room;
    std::memcpy(*h, &count, 4);
    for (int32 i = 0; i < count; ++i) RevBL(*h + 4 + i * static_cast<int32>(sizeof(RezExtEntry)));
    gApp.ext[id] = reinterpret_cast<RezExtTableHandle>(h);
  }
  FSetResExt(gApp.ext[0], gApp.ext[1]);
  return mgNoErr;
}

MgErr ReadVersionResources() {
  for (UHandle *h : {&gApp.vers2, &gApp.vers5})
    if (*h) AZDisposeHandle(*h), *h = nullptr;
  UHandle v1 = ReadVers(1, 4);
  if (!v1) return rNotFound;
  gApp.engineVersion = FirstWord(v1);
  AZDisposeHandle(v1);
  if (gApp.engineVersion != kEngineVersionCode) {
    uInt8 mine[32], file[32], text[256];
    FormatVersionPStr(kEngineVersionCode, mine);
    FormatVersionPStr(gApp.engineVersion, file);
    PPrintf(text, "Executable version (%p) doesn't match resource file (%p).\nCheck your configuration.", mine, file);
    WAlert(text);
    return mgArgErr;
  }
  gApp.vers2 = ReadVers(2, 6);
  gApp.versionText[0] = 0;
  if (gApp.vers2) {
    const int32 size = AZGetHandleSize(gApp.vers2);
    if (size >= 7 && 7 + (*gApp.vers2)[6] <= size)
      std::memcpy(gApp.versionText, *gApp.vers2 + 6, (*gApp.vers2)[6] + 1u);
    SetDebugVersionText(gApp.versionText);
  }
  return mgNoErr;
}

void SetReleaseBanner() {
  UHandle flag = nullptr;
  int32 stage = 0;
  if (!MainResChain() || RGet(MainResChain(), kFlagType, 1000, &flag) != mgNoErr || AZGetHandleSize(flag) < 1) {
    DBMgErr(__FILE__, __LINE__, rNotFound, "'FLAG' 1000 is missing");
  } else {
    stage = **flag;
  }
  if (flag) RRelease(flag);
  if (stage == 0) {
    switch ((FirstWord(gApp.vers2) >> 8) & 0xFF) {
      case 0x60: stage = 3; break;
      case 0x40: stage = 4; break;
      case 0x20: stage = 5; break;
      default: stage = 0;
    }
  }
  gApp.banner[0] = 0;
  GetMainResString(11600, stage + 1, gApp.banner);
}

void ReadVersionBounds() {
  UHandle v3 = ReadVers(3, 4), v4 = ReadVers(4, 4);
  gApp.oldestLoadable = FirstWord(v3);
  gApp.oldestUnconverted = FirstWord(v4);
  if (v3) AZDisposeHandle(v3);
  if (v4) AZDisposeHandle(v4);
  if (gApp.vers5) AZDisposeHandle(gApp.vers5);
  gApp.vers5 = ReadVers(5, 6);
}

int32 AppInitLastStep() { return gApp.lastStep; }
int32 EngineVersion() { return gApp.engineVersion; }
ConstPStr EngineVersionText() { return gApp.versionText; }
int32 OldestLoadableVIVersion() { return gApp.oldestLoadable; }
int32 OldestUnconvertedVIVersion() { return gApp.oldestUnconverted; }
int32 EngineRegionWord() {
  int16 w = 0;
  if (gApp.vers5) std::memcpy(&w, *gApp.vers5 + 4, 2);
  return w;
}
ConstPStr ReleaseBanner() { return gApp.banner; }
int32 ReleaseBannerWidth() { return gApp.bannerWidth; }
ConstPStr SaverString(int32 i) { return i >= 0 && i < kSaverStringCount ? gApp.saver[i] : P("\0"); }
Wind UtilityWindow() { return gApp.utilityWindow; }
int32 HelpFileCount() { return gApp.helpFiles; }
Bool32 SecondTempResFileOpen() { return gApp.secondTempOpen; }

// ---- Temporary folder ----------------------------------------------------------

MgErr CheckTempDiskSpace(Path folder) {
  StartupSettings &s = Settings();
  CfgGetDefault(kCfgInteger, P("\x07warnMin"), &s.warnMin);
  CfgGetDefault(kCfgInteger, P("\x08" "abortMin"), &s.abortMin);
  float64 freeBytes = 0;
  const std::string where = PathTextOf(folder);
  char text[1024];
  uInt8 format[256];
  auto alert = [&](int32 item, auto... args) {
    format[0] = 0;
    GetMainResString(29370, item, format);
    const std::string f(reinterpret_cast<const char *>(format + 1), format[0]);
    std::snprintf(text, sizeof text, f.c_str(), args...);
    uInt8 shown[256];
    CToPStr(text, shown);
    WAlert(shown);
  };
  if (MgErr err = FMGetVolInfo(folder, &freeBytes, nullptr)) {
    alert(3, where.c_str(), static_cast<long>(err));
    return err;
  }
  // Kilobytes to bytes in floating point: no setting overflows.
  if (static_cast<float64>(s.abortMin) * 1024.0 > freeBytes) {
    alert(1, static_cast<long>(s.abortMin), where.c_str());
    return kTempFolderFull;
  }
  if (static_cast<float64>(s.warnMin) * 1024.0 > freeBytes) alert(2, static_cast<long>(s.warnMin), where.c_str());
  return mgNoErr;
}

MgErr MakeTempFilePath(ConstCStr format, Path out) { return VITempFilePath(format, out); }

Path PrivateTempFolderPath() { return gApp.privateTemp; }

MgErr InitTempResFiles() {
  static const char *const kNames[] = {"kxtr%ld.rsc", "kxtl%ld.rsc"};
  int failed = -1;
  MgErr err = mgNoErr;
  {
    kxplat::PlainLock lock(gTempResLock);
    for (int i = 0; i < 2 && !err; ++i) {
      if (!gApp.tempRes[i]) gApp.tempRes[i] = FEmptyPath(nullptr);
      gApp.tempResFile[i] = 0;
      gApp.tempResErr[i] = mgNoErr;
      err = gApp.tempRes[i] ? MakeTempFilePath(kNames[i], gApp.tempRes[i]) : mFullErr;
      if (err) {
        failed = i;
        if (gApp.tempRes[i]) FDisposePath(gApp.tempRes[i]), gApp.tempRes[i] = nullptr;
      }
    }
    if (!err) gApp.secondTempOpen = 1;
  }
  if (err) {
    uInt8 text[256];
    PPrintf(text, kTempResFailure[failed], static_cast<long>(err));
    WAlert(text);
  }
  return err;
}

ResFileRefNum TempResFile(int32 which, MgErr *err) {
  if (err) *err = mgNoErr;
  if (which != 0 && which != 1) {
    if (err) *err = mgArgErr;
    return 0;
  }
  kxplat::PlainLock lock(gTempResLock);
  if (!gApp.tempResFile[which] && !gApp.tempResErr[which]) {
    // Made new in the private folder (never over a file or link already
    // there) and opened in the same step.
    MgErr made = gApp.tempRes[which] ? RCreateOpenFile(gApp.tempRes[which], kx::FourCC("KSTX"), kx::FourCC("KXRS"),
                                                       FGetDefPerm(0), openReadWrite, &gApp.tempResFile[which])
                                     : fNotFound;
    if (made) {
      gApp.tempResFile[which] = 0;
      gApp.tempResErr[which] = made;
      ReportTempResFailure(which, made);
    }
  }
  if (err) *err = gApp.tempResErr[which];
  return gApp.tempResFile[which];
}

ResFileRefNum TempResFileIfOpen(int32 which) {
  if (which != 0 && which != 1) return 0;
  kxplat::PlainLock lock(gTempResLock);
  return gApp.tempResFile[which];
}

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
  kx::CallHook("installAppColors", h.installAppColors);
  Step(11);
  kx::CallHook("textEditStart", h.textEditStart);
  Step(12);
  gApp.bannerWidth = gApp.banner[0] ? kx::CallHook("bannerWidth", h.bannerWidth, 6 * gApp.banner[0], ConstPStr(gApp.banner)) : 0;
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
  if (gLaunchMode != kLaunchAutomation) kx::CallHook("openLaunchWindow", h.openLaunchWindow);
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
  kx::CallHook("setFailureLogPath", h.setFailureLogPath, gApp.defaultFolder[kFolderApp]);
  Step(24);
  for (int32 i = 0; i < kSaverStringCount; ++i)
    if (MgErr err = GetMainResString(304, kSaverItems[i], gApp.saver[i]))
      DBMgErr(__FILE__, __LINE__, err, "a text of list 304 is missing");
  Step(25);
  StartDBGToFile();
  Step(26);
  kx::CallHook("initLinker", h.initLinker, MgErr{mgNoErr});
  Step(27);
  {
    // The execution systems read their thread counts and priorities.
    kx::CfgReadBatch batch;
    kx::CallHook("initExec", h.initExec, MgErr{mgNoErr});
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
  kx::CallHook("newFileRefnumJar", h.newFileRefnumJar);
  gApp.helpFiles = kx::CallHook("findHelpFiles", h.findHelpFiles, int32{0});
  Step(30);
  GetEngineString(3, gApp.notAPath, P("\x0c<Not A Path>"));
  GetEngineString(4, gApp.pathTooLong, P("\x0f<path too long>"));
  Step(31);
  Status("Version %p - Init menus");
  kx::CallHook("buildMenus", h.buildMenus);
  kx::CallHook("primInitTable", h.primInitTable);
  if (!kx::CallHook("loadMenuImage", h.loadMenuImage, Bool32{1}, int32{5501}))
    DBAssert(__FILE__, __LINE__, "picture 5501 is missing");
  LoadTypeCodeColors();
  Step(32);
  kx::CallHook("buildPensGlyphsImages", h.buildPensGlyphsImages);
  kx::CallHook("initListboxSymbolMenu", h.initListboxSymbolMenu);
  Step(33);
  Status("Version %p - Init Fonts");
  kx::CallHook("initFonts", h.initFonts);
  kx::CallHook("initTextStyleMenus", h.initTextStyleMenus);
  kx::CallHook("setEditingDefaults", h.setEditingDefaults);
  if (!kx::CallHook("singleThreaded", h.singleThreaded, Bool32{1}) && !gApp.objSupportMutex)
    ThMutexCreate(&gApp.objSupportMutex, "ObjSupportRights");
  kx::CallHook("clearBlinkTable", h.clearBlinkTable);
  kx::CallHook("initUnits", h.initUnits);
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
  kx::CallHook("initTagLists", h.initTagLists);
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
  kx::CallHook("finishExec", h.finishExec);
  gApp.execStarted = false;
  step(2);
  kx::CallHook("closeInstruments", h.closeInstruments);
  kx::CallHook("disposeTagListMutex", h.disposeTagListMutex);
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
  kx::CallHook("disposeFileRefnumJar", h.disposeFileRefnumJar);
  kx::CallHook("closeHeapInspector", h.closeHeapInspector);
  step(7);
  DbgPrintf(nullptr);
  if (gApp.utilityWindow) WDestroy(gApp.utilityWindow), gApp.utilityWindow = nullptr;
  // The window manager destroys windows without telling their owners, so
  // the launch window and the About box are closed here: a later start in
  // the same process would otherwise find them still recorded.
  kx::CallHook("closeLaunchWindow", h.closeLaunchWindow);
  kx::CallHook("closeAboutBox", h.closeAboutBox);
  step(8);
  CleanUpArchive();
  DisposeConversionTables();
  step(9);
  CloseTempResFiles();
  step(10);
  kx::CallHook("disposeWizards", h.disposeWizards);
  kx::CallHook("disposeRTMenuStore", h.disposeRTMenuStore);
  kx::CallHook("freePasswordCache", h.freePasswordCache);
  // The private temporary folder goes with everything left in it.
  ReleaseAppState();
}
