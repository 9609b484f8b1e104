// The engine's files: the standard folders, the version records and other
// readers of the main resource file, the private temporary folder and the
// two temporary resource files in it. Start-up reads and makes them in its
// fixed order; ReleaseEngineFiles takes all of it down again.
#pragma once

#include "mgpath.h"
#include "mgrsrc.h"
#include "mgerrors.h"
#include "mgtypes.h"

// The standard folders kept as defaults (the current values of vi.lib,
// help, project and the temporary folder are in the settings block).
enum StandardFolderKind {
  kFolderApp, kFolderViLib, kFolderControlLib, kFolderHelp, kFolderProject, kFolderAppCopy, kFolderTemp,
  kFolderMenus, kFolderRTMenus, kFolderCount
};
void InitStandardFolders();
Path StandardFolder(int32 which);

// 'FLAG' id of the main chain: def when missing, else 1 when bit 0 of its
// first byte is clear, 0 when it is set.
Bool32 FlagResourceIsOff(int32 id, Bool32 def);
// Start-up readers of the main resource chain: 'EXTL' 0 and 1 (handed to
// the file manager), 'vers' 1 to 5, the release-stage banner.
MgErr ReadExtensionTables();
MgErr ReadVersionResources();  // 1 after the version-mismatch alert
void SetReleaseBanner();
void ReadVersionBounds();

int32 EngineVersion();
ConstPStr EngineVersionText();
int32 OldestLoadableVIVersion();
int32 OldestUnconvertedVIVersion();
int32 EngineRegionWord();
ConstPStr ReleaseBanner();
constexpr int32 kSaverStringCount = 7;
// Items 9, 8, 11, 12, 13, 16 and 10 of list 304, in that order: the
// suffixes of the VI window titles (panel, diagram, history, strict type
// definition, type definition, custom control, template).
ConstPStr SaverString(int32 i);
// Reads the window-title suffixes of list 304 (SaverString).
void ReadSaverStrings();

// The free space of the temporary folder against "warnMin" and "abortMin":
// 0, 9 below the abort minimum, or the volume query's error.
constexpr MgErr kTempFolderFull = fDiskFull;
MgErr CheckTempDiskSpace(Path folder);
// The process's private temporary folder (null before AppInit made it) and
// a path in it named by format with the process number modulo 10000.
Path PrivateTempFolderPath();
MgErr MakeTempFilePath(ConstCStr format, Path out);
// The two temporary resource files "kxtr%ld.rsc" and "kxtl%ld.rsc" in the
// private temporary folder. InitTempResFiles names them; each is made and
// opened the first time TempResFile asks for it, so that a session that
// keeps nothing in them makes no file. TempResFile gives 0 (and the error
// in *err, which may be null) after a failure to make it, reported once and
// not tried again until the next InitTempResFiles; TempResFileIfOpen gives
// 0 for a file not made yet, which holds nothing. SecondTempResFileOpen:
// "kxtl%ld.rsc" can be used.
MgErr InitTempResFiles();
ResFileRefNum TempResFile(int32 which, MgErr *err = nullptr);
ResFileRefNum TempResFileIfOpen(int32 which);
Bool32 SecondTempResFileOpen();
// The private temporary folder, made afresh under `base` (mode 0700), and
// its removal with everything left in it.
MgErr MakePrivateTempFolder(Path base);
void RemovePrivateTempFolder();
// Closes and deletes the two temporary resource files.
void CloseTempResFiles();
// Closes the temporary files and folder and frees the version records,
// extension tables and standard folders.
void ReleaseEngineFiles();
