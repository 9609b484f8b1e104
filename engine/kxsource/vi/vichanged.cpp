// The alert shown when a VI's file changed on disk after the VI was loaded.
#include "mainchain.h"
#include "kxarchive.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "kxvirecord.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "mgstring.h"

namespace {

// Compares the modification date of a VI's file with the one kept in the loaded record and, when
// they differ, tells the user. The date comes from the file itself or from its library member. The
// record's flag then picks a one-button alert followed by an execution stop, or a two-button alert
// whose first answer posts an event with a copy of the VI's path. Alerts, stop and event go
// through hooks that may be absent.
constexpr int32 kChangedTexts = 14560, kTemplateItem = 1, kReloadItem = 5, kOKItem = 6;
constexpr MgErr kChangedOnDiskErr = 1017;
constexpr int32 kPostOpenKind = -2, kPostOpenCode = 4;
constexpr uInt32 kVIFlagChangedStop = 0x8;

// The modification date of the VI's file, or of its member when the file
// lies in a VI library.
MgErr FileDate(Path path, uInt32 *date) {
  Path dir = FEmptyPath(nullptr);
  if (!dir) return mFullErr;
  bool inLibrary = FDirName(path, dir) == mgNoErr && IsVILibraryFile(dir);
  FDisposePath(dir);
  if (inLibrary) {
    ArchiveFileType info{};
    MgErr err = ArchivePathMemberInfo(path, &info);
    *date = info.mdate;
    return err;
  }
  return RGetModDate(path, 0, date, nullptr);
}

}  // namespace

MgErr VIChangedOnDiskAlert(UHandle vi, int32 messageIndex) {
  if (!vi || !*vi || AZGetHandleSize(vi) < kInstrRecSizeBytes) return mgArgErr;
  const InstrRec *rec = reinterpret_cast<const InstrRec *>(*vi);
  uInt32 date = 0;
  MgErr err = FileDate(rec->viPath, &date);
  if (err) return err;
  // The test is for any difference, so an older file on disk raises the alert too.
  if (date == reinterpret_cast<const InstrRec *>(*vi)->viRsrcModDate) return mgNoErr;

  uInt8 format[256], detail[256], text[256], button[256], name[256];
  GetMainResString(kChangedTexts, kTemplateItem, format);
  GetMainResString(kChangedTexts, messageIndex, detail);
  PStrCpy(name, reinterpret_cast<const InstrRec *>(*vi)->name);
  PPrintfp(text, format, name, detail);
  const ObjQueryNeighbours &hooks = ObjQueryHooks();
  const Point centred{-32768, -32768};
  if (reinterpret_cast<const InstrRec *>(*vi)->flags & kVIFlagChangedStop) {
    GetMainResString(kChangedTexts, kOKItem, button);
    if (hooks.oneButtonAlert) hooks.oneButtonAlert(53, text, button, centred);
    // The flag is read again through the handle because it may have changed while the alert was
    // up; the stop is raised only if it is still set.
    if (reinterpret_cast<const InstrRec *>(*vi)->flags & kVIFlagChangedStop) {
      if (hooks.execErrorStop) hooks.execErrorStop(vi, kChangedOnDiskErr);
    }
    return kChangedOnDiskErr;
  }
  uInt8 reload[256];
  GetMainResString(kChangedTexts, kReloadItem, reload);
  GetMainResString(kChangedTexts, kOKItem, button);
  Bool32 first = hooks.twoButtonAlert ? hooks.twoButtonAlert(53, text, reload, button, 2, centred) : 0;
  if (!first) return kChangedOnDiskErr;
  Path copy = reinterpret_cast<const InstrRec *>(*vi)->viPath;
  err = FPathToPath(&copy);
  if (err) return err;
  // The path copy goes with the event; without a hook to take it, it is disposed of here and the
  // call still succeeds.
  if (hooks.postUserEvent) return hooks.postUserEvent(kPostOpenKind, kPostOpenCode, copy);
  FDisposePath(copy);
  return mgNoErr;
}
