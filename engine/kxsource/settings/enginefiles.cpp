// The engine's files: the standard folders, the version records and other
// readers of the main resource file, the private temporary folder and the
// two temporary resource files in it.
#include "kxenginefiles.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bigendian.h"
#include "kxcfgkeys.h"
#include "kxsettings.h"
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
#include "sync.h"
#include "winapi.h"
#include "kxarchive.h"

namespace {

constexpr int32 kVersType = kx::FourCC("vers");
constexpr int32 kFlagType = kx::FourCC("FLAG");
constexpr int32 kExtlType = kx::FourCC("EXTL");
constexpr int32 kEngineVersionCode = 0x05098099;
// Slot i of gFiles.saver holds item kSaverItems[i] of the list, so SaverString(0) is item 9 and
// SaverString(6) is item 10. Reordering this table changes the text behind each index without any
// compile error.
constexpr int32 kSaverItems[kSaverStringCount] = {9, 8, 11, 12, 13, 16, 10};

// What start-up reads and makes here and shut-down takes down again.
struct EngineFiles {
  int32 engineVersion = 0;
  UHandle vers2 = nullptr, vers5 = nullptr;
  int32 oldestLoadable = 0, oldestUnconverted = 0;
  uInt8 versionText[256] = {};
  uInt8 banner[256] = {};
  RezExtTableHandle ext[2] = {nullptr, nullptr};
  Path defaultFolder[kFolderCount] = {};
  Path privateTemp = nullptr;
  // Null until InitTempResFiles has named the file, and again after naming failed or
  // CloseTempResFiles ran. A set path says nothing about whether the file exists on disk.
  Path tempRes[2] = {nullptr, nullptr};
  ResFileRefNum tempResFile[2] = {0, 0};  // under gTempResLock
  MgErr tempResErr[2] = {mgNoErr, mgNoErr};  // the failure to make the file, under gTempResLock
  // Becomes 1 once both paths are named, before either file has been made.
  Bool32 secondTempOpen = 0;
  uInt8 saver[kSaverStringCount][256] = {};
};
// Owns the handles and paths stored in it. The accessors hand out borrowed pointers, which callers
// must not dispose and which go stale when the matching reader runs again or ReleaseEngineFiles is
// called.
EngineFiles gFiles;
// The temporary resource files are made by whichever thread first asks.
kxplat::PlainMutex gTempResLock;

inline ConstPStr P(const char *s) { return reinterpret_cast<ConstPStr>(s); }

// A resource of the main chain, detached from its file; null (and the
// lookup's error) when it is missing.
MgErr GetDetached(int32 type, int32 id, UHandle *h) {
  *h = nullptr;
  // Without a main chain the lookup counts as a missing resource, so the readers need no check of
  // their own before start-up has opened it.
  MgErr err = MainResChain() ? RGet(MainResChain(), type, id, h) : rFNotFound;
  if (!err) err = RDetach(*h);
  if (err) *h = nullptr;
  return err;
}

// 'vers' id: the first int32 (and for 'vers' 2 and 5 the region word) to
// native order. A missing or short record is reported.
UHandle ReadVers(int32 id, int32 needed) {
  // The handle returned is detached and belongs to the caller. After a failed lookup h is already
  // null, so the disposal below concerns just the record that was found but is shorter than
  // `needed`.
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
  // `needed` doubles as the sign that a region word follows the version: it occupies bytes 4 and
  // 5, so a caller asking for 6 bytes has it and one asking for 4 does not.
  if (needed >= 6) SwapBW(*h + 4);
  return h;
}

// A null handle gives 0, which lets callers pass on a failed ReadVers unchecked. A handle that is
// not null must hold at least 4 bytes, as ReadVers guarantees.
int32 FirstWord(UHandle h) {
  int32 v = 0;
  if (h) std::memcpy(&v, *h, 4);
  return v;
}


std::string PathTextOf(Path p) {
  LStrHandle h = nullptr;
  if (!p || FPathToAZString(p, &h) || !h) return "";
  // The length comes from the count, as the handle's text carries no terminator.
  std::string s(reinterpret_cast<const char *>((*h)->str), static_cast<std::size_t>((*h)->cnt));
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
  return s;
}


// Installed through SetVITempFolderProc while the private folder exists. It copies into the
// caller's path, so gFiles keeps ownership of its own.
MgErr PrivateTempFolder(Path out) {
  if (!gFiles.privateTemp) return fNotFound;
  return FPathCpy(out, gFiles.privateTemp);
}


// Removes a folder with everything in it. Links are removed, never
// followed (a listing marks them as shortcuts).
MgErr RemoveTree(Path folder, int32 depth) {
  CPStrHandle names = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
  UHandle types = AZNewHClr(0);
  // A failed allocation or listing skips the loop but not the cleanup or the last FRemove.
  // Failures on single entries are dropped as well; the caller sees just the result of removing
  // the folder itself.
  MgErr err = names && types ? FListDir(folder, names, types) : mFullErr;
  Path entry = FEmptyPath(nullptr);
  for (int32 i = 0; !err && entry && i < (*names)->cnt; ++i) {
    DirEntryType t{};
    if (AZGetHandleSize(types) >= (i + 1) * static_cast<int32>(sizeof t))
      std::memcpy(&t, *types + i * sizeof t, sizeof t);
    // One path is reused for all entries and rebuilt from the folder each time. If the name cannot
    // be appended the entry is skipped, since `entry` may then still name the folder itself.
    if (FPathCpy(entry, folder) || FAppendName(entry, CPStrIndex(names, i))) continue;
    const bool subfolder = !(t.flags & kDirEntryFile) && !(t.flags & kDirEntryShortcut);
    // The first call passes depth 0, so folders down to depth 16 are listed. A subfolder found at
    // depth 16 goes straight to FRemove, which bounds the recursion.
    if (subfolder && depth < 16) RemoveTree(entry, depth + 1);
    else FRemove(entry);
  }
  if (entry) FDisposePath(entry);
  if (names) AZDisposeHandle(reinterpret_cast<UHandle>(names));
  if (types) AZDisposeHandle(types);
  return FRemove(folder);
}


// The failure to name or make a temporary resource file, as the debug
// report says it; the caller's operation then fails with `err`.
const char *const kTempResFailure[] = {"error %lx creating temporary resource file",
                                       "error %lx creating temporary KXSB resource file"};
void ReportTempResFailure(int which, MgErr err) { DBPrintf(kTempResFailure[which], static_cast<long>(err)); }

}  // namespace

// ---- Private temporary folder ----------------------------------------------------

// The process's own folder inside the temporary folder (MakeProcessTempFolder:
// made afresh, mode 0700, after the folders of killed processes are gone).
MgErr MakePrivateTempFolder(Path base) {
  // A second call keeps the folder already made and ignores `base`.
  if (gFiles.privateTemp) return mgNoErr;
  Path made = nullptr;
  if (MgErr err = MakeProcessTempFolder(base, &made)) return err;
  // The path is stored before the callback is installed, because PrivateTempFolder answers
  // fNotFound while it is null.
  gFiles.privateTemp = made;
  SetVITempFolderProc(PrivateTempFolder);
  return mgNoErr;
}
// Removes the private folder with whatever is still in it.
void RemovePrivateTempFolder() {
  if (!gFiles.privateTemp) return;
  // The callback goes first, so that no new temporary path is handed out in a folder being
  // deleted. A failed removal is just reported; the path is dropped either way, and
  // MakePrivateTempFolder can then make a new folder.
  SetVITempFolderProc(nullptr);
  if (RemoveTree(gFiles.privateTemp, 0)) DBPrintf("error removing the temporary folder");
  FDisposePath(gFiles.privateTemp);
  gFiles.privateTemp = nullptr;
}
void CloseTempResFiles() {
  static const char *const kClose[] = {"error closing tmp resfile: %d", "error closing tmp kxsb resfile: %d"};
  static const char *const kDelete[] = {"error deleting tmp resfile: %d", "error deleting tmp kxsb resfile: %d"};
  kxplat::PlainLock lock(gTempResLock);
  for (int i = 0; i < 2; ++i) {
    // Each file is closed before it is deleted, and a failed close does not stop the deletion.
    // Once the path is gone, TempResFile answers fNotFound until InitTempResFiles names the files
    // again.
    if (gFiles.tempResFile[i])
      if (MgErr err = RCloseFile(gFiles.tempResFile[i])) DBPrintf(kClose[i], static_cast<int>(err));
    gFiles.tempResFile[i] = 0;
    gFiles.tempResErr[i] = mgNoErr;
    if (gFiles.tempRes[i]) {
      // A file nobody asked for was named but never made, so its absence is normal and not
      // reported.
      if (FExists(gFiles.tempRes[i]))
        if (MgErr err = FRemove(gFiles.tempRes[i])) DBPrintf(kDelete[i], static_cast<int>(err));
      FDisposePath(gFiles.tempRes[i]);
      gFiles.tempRes[i] = nullptr;
    }
  }
  gFiles.secondTempOpen = 0;
}

// ---- Standard folders ----------------------------------------------------------

void InitStandardFolders() {
  StartupSettings &s = Settings();
  // Builds app plus one name as a new path. The name becomes a length byte and its characters,
  // "vi.lib" giving 6 and six bytes, so it may have at most 63 characters. On failure the path is
  // emptied, so that it does not pass for the application folder itself.
  auto under = [](Path app, const char *name) {
    Path p = FEmptyPath(nullptr);
    uInt8 pname[64];
    pname[0] = static_cast<uInt8>(std::strlen(name));
    std::memcpy(pname + 1, name, pname[0]);
    if (p && (FPathCpy(p, app) || FAppendName(p, pname))) FEmptyPath(p);
    return p;
  };
  // The settings block gets its own copies, so changing or disposing a current folder there leaves
  // the default intact.
  auto copy = [](Path from) {
    Path p = FEmptyPath(nullptr);
    if (p && from) FPathCpy(p, from);
    return p;
  };
  for (Path &p : gFiles.defaultFolder)
    if (p) FDisposePath(p), p = nullptr;
  Path app = FEmptyPath(nullptr);
  if (app) FAppPath(app);
  // This slot takes over `app` itself, while kFolderAppCopy gets a separate copy. Sharing one path
  // between the two would make the disposal loops free it twice.
  gFiles.defaultFolder[kFolderApp] = app;
  gFiles.defaultFolder[kFolderViLib] = under(app, "vi.lib");
  s.folder[kSetViLib] = copy(gFiles.defaultFolder[kFolderViLib]);
  gFiles.defaultFolder[kFolderControlLib] = under(app, "control.lib");
  gFiles.defaultFolder[kFolderHelp] = under(app, "help");
  s.folder[kSetHelp] = copy(gFiles.defaultFolder[kFolderHelp]);
  gFiles.defaultFolder[kFolderProject] = under(app, "project");
  s.folder[kSetProject] = copy(gFiles.defaultFolder[kFolderProject]);
  gFiles.defaultFolder[kFolderAppCopy] = copy(app);
  Path temp = nullptr;
  if (FSysTempPath(&temp) == mgNoErr) gFiles.defaultFolder[kFolderTemp] = temp;
  s.folder[kSetTemp] = temp ? copy(temp) : nullptr;
  gFiles.defaultFolder[kFolderMenus] = under(app, "menus");
  if (s.menuSetName) AZDisposeHandle(s.menuSetName), s.menuSetName = nullptr;
  if (CfgGetDefault(kCfgString, P("\x09menuSetup"), &s.menuSetName) != mgNoErr || !s.menuSetName) {
    if (s.menuSetName) AZDisposeHandle(s.menuSetName);
    // Eight bytes are the length byte and the seven letters, with no terminator. The literal is
    // split because the "de" of "default" are hex digits and would otherwise be read as part of
    // the \x07 escape.
    s.menuSetName = AZNewHandle(8);
    if (s.menuSetName) std::memcpy(*s.menuSetName, "\x07" "default", 8);
  }
  gFiles.defaultFolder[kFolderRTMenus] = under(app, "rtmenus");
}

// An index out of range gives null, as does a folder that could not be set up.
Path StandardFolder(int32 which) { return which >= 0 && which < kFolderCount ? gFiles.defaultFolder[which] : nullptr; }

// ---- Readers of the main resource file --------------------------------------------

Bool32 FlagResourceIsOff(int32 id, Bool32 def) {
  UHandle h = nullptr;
  if (!MainResChain() || RGet(MainResChain(), kFlagType, id, &h) != mgNoErr || !h) return def;
  Bool32 off = def;
  // A first byte of 2 has bit 0 clear and gives 1; a first byte of 1 gives 0. An empty resource
  // keeps def. The handle still belongs to the resource file, hence RRelease and not a disposal.
  if (AZGetHandleSize(h) >= 1) off = ((**h) & 1) == 0;
  RRelease(h);
  return off;
}

MgErr ReadExtensionTables() {
  for (int32 id = 0; id < 2; ++id) {
    if (gFiles.ext[id]) AZDisposeHandle(reinterpret_cast<UHandle>(gFiles.ext[id])), gFiles.ext[id] = nullptr;
    UHandle h = nullptr;
    // A missing or too short table is no error: its slot stays null and is passed on to FSetResExt
    // that way.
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
    // Counts whole entries after the 4-byte count; leftover bytes are ignored. With room for 2, a
    // stored count of 5 becomes 2 and a count of -1 becomes 0.
    const int32 room = (size - 4) / static_cast<int32>(sizeof(RezExtEntry));
    if (count < 0 || count > room) count = count < 0 ? 0 : room;
    // The corrected count is written back because the file manager is given this same handle, and
    // the loop below swaps just that many entries.
    std::memcpy(*h, &count, 4);
    for (int32 i = 0; i < count; ++i) RevBL(*h + 4 + i * static_cast<int32>(sizeof(RezExtEntry)));
    gFiles.ext[id] = reinterpret_cast<RezExtTableHandle>(h);
  }
  FSetResExt(gFiles.ext[0], gFiles.ext[1]);
  return mgNoErr;
}

MgErr ReadVersionResources() {
  for (UHandle *h : {&gFiles.vers2, &gFiles.vers5})
    if (*h) AZDisposeHandle(*h), *h = nullptr;
  UHandle v1 = ReadVers(1, 4);
  if (!v1) return rNotFound;
  gFiles.engineVersion = FirstWord(v1);
  AZDisposeHandle(v1);
  // The match must be exact. On a mismatch engineVersion keeps the number found in the file, and
  // 'vers' 2 is not read.
  if (gFiles.engineVersion != kEngineVersionCode) {
    uInt8 mine[32], file[32], text[256];
    FormatVersionPStr(kEngineVersionCode, mine);
    FormatVersionPStr(gFiles.engineVersion, file);
    PPrintf(text, "Executable version (%p) doesn't match resource file (%p).\nCheck your configuration.", mine, file);
    WAlert(text);
    return mgArgErr;
  }
  gFiles.vers2 = ReadVers(2, 6);
  gFiles.versionText[0] = 0;
  if (gFiles.vers2) {
    const int32 size = AZGetHandleSize(gFiles.vers2);
    // Byte 6 is the length of the text that follows the version and region words. In a 12-byte
    // record a length of 5 just fits (7 + 5 = 12) and 6 bytes are copied, length included; a
    // length of 6 leaves the text empty.
    if (size >= 7 && 7 + (*gFiles.vers2)[6] <= size)
      std::memcpy(gFiles.versionText, *gFiles.vers2 + 6, (*gFiles.vers2)[6] + 1u);
    SetDebugVersionText(gFiles.versionText);
  }
  return mgNoErr;
}

// Must run after ReadVersionResources, because a flag byte of 0 or a missing flag makes the stage
// come from 'vers' 2.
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
    // Looks at the second-lowest byte of the version word: 0x05096003 gives 0x60, so stage 3 and
    // item 4 of the list. Without 'vers' 2 the word is 0, so stage 0 and item 1.
    switch ((FirstWord(gFiles.vers2) >> 8) & 0xFF) {
      case 0x60: stage = 3; break;
      case 0x40: stage = 4; break;
      case 0x20: stage = 5; break;
      default: stage = 0;
    }
  }
  gFiles.banner[0] = 0;
  GetMainResString(11600, stage + 1, gFiles.banner);
}

void ReadVersionBounds() {
  // Of 'vers' 3 and 4 just the first word is kept, and a missing record leaves a bound of 0.
  // 'vers' 5 stays loaded because EngineRegionWord reads it on demand.
  UHandle v3 = ReadVers(3, 4), v4 = ReadVers(4, 4);
  gFiles.oldestLoadable = FirstWord(v3);
  gFiles.oldestUnconverted = FirstWord(v4);
  if (v3) AZDisposeHandle(v3);
  if (v4) AZDisposeHandle(v4);
  if (gFiles.vers5) AZDisposeHandle(gFiles.vers5);
  gFiles.vers5 = ReadVers(5, 6);
}

int32 EngineVersion() { return gFiles.engineVersion; }
ConstPStr EngineVersionText() { return gFiles.versionText; }
int32 OldestLoadableVIVersion() { return gFiles.oldestLoadable; }
int32 OldestUnconvertedVIVersion() { return gFiles.oldestUnconverted; }
ConstPStr ReleaseBanner() { return gFiles.banner; }
int32 EngineRegionWord() {
  int16 w = 0;
  // ReadVers has already swapped this word and checked that it is there. It is signed, so 0xFFFF
  // comes back as -1; without the record the result is 0.
  if (gFiles.vers5) std::memcpy(&w, *gFiles.vers5 + 4, 2);
  return w;
}
ConstPStr SaverString(int32 i) { return i >= 0 && i < kSaverStringCount ? gFiles.saver[i] : P("\0"); }
Bool32 SecondTempResFileOpen() { return gFiles.secondTempOpen; }

// ---- Temporary folder ----------------------------------------------------------

MgErr CheckTempDiskSpace(Path folder) {
  StartupSettings &s = Settings();
  CfgGetDefault(kCfgInteger, P("\x07warnMin"), &s.warnMin);
  // The literal is split because the "ab" of "abortMin" are hex digits and would be taken into the
  // \x08 escape.
  CfgGetDefault(kCfgInteger, P("\x08" "abortMin"), &s.abortMin);
  float64 freeBytes = 0;
  const std::string where = PathTextOf(folder);
  char text[1024];
  uInt8 format[256];
  // The resource text serves as the printf format, so its placeholders must match the arguments in
  // type and order: item 3 gets the path and then the error, items 1 and 2 get the kilobytes and
  // then the path.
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
  // Reached when the abort check has passed, so at most one alert appears. A warnMin of 2048 warns
  // below 2097152 bytes, not at exactly that many, and the call still succeeds.
  if (static_cast<float64>(s.warnMin) * 1024.0 > freeBytes) alert(2, static_cast<long>(s.warnMin), where.c_str());
  return mgNoErr;
}

MgErr MakeTempFilePath(ConstCStr format, Path out) { return VITempFilePath(format, out); }

Path PrivateTempFolderPath() { return gFiles.privateTemp; }

MgErr InitTempResFiles() {
  static const char *const kNames[] = {"kxtr%ld.rsc", "kxtl%ld.rsc"};
  int failed = -1;
  MgErr err = mgNoErr;
  {
    kxplat::PlainLock lock(gTempResLock);
    for (int i = 0; i < 2 && !err; ++i) {
      if (!gFiles.tempRes[i]) gFiles.tempRes[i] = FEmptyPath(nullptr);
      // The reference is set to 0 without closing anything, so files opened earlier must go
      // through CloseTempResFiles first. Clearing the error lets TempResFile try again.
      gFiles.tempResFile[i] = 0;
      gFiles.tempResErr[i] = mgNoErr;
      err = gFiles.tempRes[i] ? MakeTempFilePath(kNames[i], gFiles.tempRes[i]) : mFullErr;
      if (err) {
        // The loop stops at the first failure. If the second name fails, the first stays usable
        // through TempResFile(0).
        failed = i;
        if (gFiles.tempRes[i]) FDisposePath(gFiles.tempRes[i]), gFiles.tempRes[i] = nullptr;
      }
    }
    if (!err) gFiles.secondTempOpen = 1;
  }
  // The alert waits until the lock is released, so it does not hold up threads asking for a file.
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
  // The lock covers both the test and the creation, so two threads asking at once cannot both make
  // the file. A recorded error blocks another attempt, and later calls return it without a new
  // report.
  if (!gFiles.tempResFile[which] && !gFiles.tempResErr[which]) {
    // Made new in the private folder (never over a file or link already
    // there) and opened in the same step.
    MgErr made = gFiles.tempRes[which] ? RCreateOpenFile(gFiles.tempRes[which], kx::FourCC("KSTX"), kx::FourCC("KXRS"),
                                                       FGetDefPerm(0), openReadWrite, &gFiles.tempResFile[which])
                                     : fNotFound;
    if (made) {
      gFiles.tempResFile[which] = 0;
      gFiles.tempResErr[which] = made;
      ReportTempResFailure(which, made);
    }
  }
  if (err) *err = gFiles.tempResErr[which];
  return gFiles.tempResFile[which];
}

// Never makes the file. The result is also 0 for a bad index or after a failed creation, and the
// error is not told apart here.
ResFileRefNum TempResFileIfOpen(int32 which) {
  if (which != 0 && which != 1) return 0;
  kxplat::PlainLock lock(gTempResLock);
  return gFiles.tempResFile[which];
}

void ReadSaverStrings() {
  // A missing text is reported and the remaining ones are still read.
  for (int32 i = 0; i < kSaverStringCount; ++i)
    if (MgErr err = GetMainResString(304, kSaverItems[i], gFiles.saver[i]))
      DBMgErr(__FILE__, __LINE__, err, "a text of list 304 is missing");
}

void ReleaseEngineFiles() {
  // The order matters: the resource files lie in the private folder, so they are closed before the
  // folder is removed, and the file manager lets go of the extension tables before their handles
  // are freed. Slots are nulled on the way, so a second call finds nothing left to free. The
  // version numbers and texts keep their values.
  CloseTempResFiles();
  RemovePrivateTempFolder();
  FSetResExt(nullptr, nullptr);
  for (RezExtTableHandle &t : gFiles.ext)
    if (t) AZDisposeHandle(reinterpret_cast<UHandle>(t)), t = nullptr;
  for (UHandle *h : {&gFiles.vers2, &gFiles.vers5})
    if (*h) AZDisposeHandle(*h), *h = nullptr;
  for (Path &p : gFiles.defaultFolder)
    if (p) FDisposePath(p), p = nullptr;
}
