// Engine start-up after the manager layer: the main resource chain and the
// subsystems that are built on it so far (the type manager with its colour
// list and its float precision, and the descriptor alignment self-check).
#include "kxappinit.h"

#include <string>

#include "confighooks.h"
#include "hostpath.h"
#include "kxdatatype.h"
#include "kxtypemgr.h"
#include "mgbyteorder.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"

namespace {

constexpr int32 kResFileSlots = 5;

struct AppResFiles {
  ResFileRefNum table[kResFileSlots] = {};
  int32 count = 0;
  ResFileRefNum chain = 0;
};
AppResFiles gAppRes;

const uInt8 kResourceFolder[] = "\x08resource";
const uInt8 kMainFileName[] = "\x0bkestrix.rsc";
const uInt8 kAppResFileKey[] = "\x0e" "appResFilePath";
const uInt8 kPrecisionKey[] = "\x0e" "floatPrecision";
constexpr int32 kColorListType = kx::FourCC("CLR#");

void CloseTable(ResFileRefNum *table, int32 n) {
  for (int32 i = n - 1; i >= 0; --i)
    if (table[i]) RCloseFile(table[i]), table[i] = 0;
}

UHandle gTypeColors = nullptr;

}  // namespace

extern "C" MgErr GetResourceDirPath(Path path) {
  MgErr err = FAppPath(path);
  MgErr err2 = FAppendName(path, kResourceFolder);
  return err ? err : err2;
}

MgErr GetMainResFilePath(Path path) {
  MgErr err = GetResourceDirPath(path);
  MgErr err2 = FAppendName(path, kMainFileName);
  if (!err) err = err2;
  // A configured file replaces the standard one. The user may write it in
  // the engine's form ("C:\x.rsc") or the host's ("/home/me/x.rsc", or
  // relative to the working folder): the host path layer makes engine text
  // of either, as it does for a path on the command line.
  std::string text, engineText;
  if (kx::CfgGetText(kAppResFileKey, &text) != mgNoErr ||
      kxplat::CommandLinePathText(text, &engineText) != kxplat::HostPathStatus::ok)
    return err;
  Path configured = nullptr;
  if (FTextToPath(reinterpret_cast<const uInt8 *>(engineText.data()), static_cast<int32>(engineText.size()),
                  &configured) == mgNoErr && configured) {
    if (FIsAPath(configured)) {
      FPathCpy(path, configured);
      err = mgNoErr;
    }
    FDisposePath(configured);
  }
  return err;
}

MgErr OpenAppResFiles(ResFileRefNum *table, int32 *count) {
  const int32 capacity = *count;
  *count = 0;
  Path path = FEmptyPath(nullptr), folder = FEmptyPath(nullptr);
  if (!path || !folder) {
    if (path) FDisposePath(path);
    if (folder) FDisposePath(folder);
    return mFullErr;
  }
  MgErr err = GetMainResFilePath(path);
  if (!err) err = ROpenFile(path, openReadOnly, &table[0], nullptr, nullptr);
  int32 n = err ? 0 : 1;
  if (!err) err = FDirName(path, folder);
  // The further files named by 'PTH#' 101, resolved against the main
  // file's folder; the list ends at the first one that cannot be had.
  while (!err) {
    Path rel = nullptr;
    MgErr e = RGetIndPath(table[0], &rel, 101, n);
    if (e) break;
    if (n >= capacity) {
      FDisposePath(rel);
      DBAssert(__FILE__, __LINE__, "more further resource files than the table holds");
      break;
    }
    e = FAddPath(folder, rel, path);
    FDisposePath(rel);
    if (e || ROpenFile(path, openReadOnly, &table[n], nullptr, nullptr)) break;
    ++n;
  }
  FDisposePath(path);
  FDisposePath(folder);
  if (err) {
    CloseTable(table, n);
    return err;
  }
  *count = n;
  return mgNoErr;
}

MgErr OpenEngineResFiles() {
  if (gAppRes.chain) return mgNoErr;
  int32 n = kResFileSlots;
  if (MgErr err = OpenAppResFiles(gAppRes.table, &n)) return err;
  MgErr err = RNewChain(&gAppRes.chain, n, gAppRes.table);
  if (err) {
    CloseTable(gAppRes.table, n);
    gAppRes.chain = 0;
    return err;
  }
  gAppRes.count = n;
  return mgNoErr;
}

void CloseEngineResFiles() {
  if (gAppRes.chain) RDisposeChain(gAppRes.chain);
  gAppRes.chain = 0;
  CloseTable(gAppRes.table, gAppRes.count);
  gAppRes.count = 0;
}

ResFileRefNum MainResChain() { return gAppRes.chain; }

MgErr GetMainResString(int32 listId, int32 n, PStr out) {
  out[0] = 0;
  if (!gAppRes.chain) return rFNotFound;
  return RGetIndString(gAppRes.chain, out, listId, n);
}

MgErr LoadTypeCodeColors() {
  UHandle h = nullptr;
  MgErr err = gAppRes.chain ? RGet(gAppRes.chain, kColorListType, 1000, &h) : rFNotFound;
  if (!err) err = RDetach(h);
  if (err) {
    DBMgErr(__FILE__, __LINE__, err, "the colour list of type codes ('CLR#' 1000) is missing");
    return err;
  }
  // An int32 count, then the colours; every word big-endian in the file.
  int32 size = AZGetHandleSize(h);
  for (int32 at = 0; at + 4 <= size; at += 4) RevBL(*h + at);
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

MgErr StartEngineSubsystems() {
  if (MgErr err = OpenEngineResFiles()) {
    WAlert(reinterpret_cast<ConstPStr>("\x1e" "Unable to open resource files."));
    return err;
  }
  LoadTypeCodeColors();
  ReadFloatPrecisionSetting();
  if (MgErr err = TMInit()) return err;
  TDAlignCheck();
  return mgNoErr;
}

void StopEngineSubsystems() {
  TMExit();
  SetTypeCodeColorList(nullptr);
  if (gTypeColors) AZDisposeHandle(gTypeColors);
  gTypeColors = nullptr;
  CloseEngineResFiles();
}
