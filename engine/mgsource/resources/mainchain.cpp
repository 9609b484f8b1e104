// The main resource chain: the engine's own resource files, opened once at
// start-up and read by every subsystem for its strings, menus and images.
#include "mainchain.h"

#include <string>

#include "confighooks.h"
#include "hostpath.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgpath.h"
#include "pathowner.h"

namespace {

constexpr int32 kResFileSlots = 5;

struct AppResFiles {
  ResFileRefNum table[kResFileSlots] = {};
  int32 count = 0;
  ResFileRefNum chain = 0;
  // The resource folder when it is not the program's own (a test's).
  Path folder = nullptr;
};
AppResFiles gAppRes;

const uInt8 kResourceFolder[] = "\x08resource";
const uInt8 kMainFileName[] = "\x0bkestrix.rsc";
const uInt8 kAppResFileKey[] = "\x0e" "appResFilePath";

void CloseTable(ResFileRefNum *table, int32 n) {
  for (int32 i = n - 1; i >= 0; --i)
    if (table[i]) RCloseFile(table[i]), table[i] = 0;
}

}  // namespace

extern "C" MgErr GetResourceDirPath(Path path) {
  if (gAppRes.folder) return FPathCpy(path, gAppRes.folder);
  MgErr err = FAppPath(path);
  MgErr err2 = FAppendName(path, kResourceFolder);
  return err ? err : err2;
}

MgErr SetResourceDirPath(Path folder) {
  if (gAppRes.folder) FDisposePath(gAppRes.folder);
  gAppRes.folder = nullptr;
  if (!folder) return mgNoErr;
  gAppRes.folder = FEmptyPath(nullptr);
  if (!gAppRes.folder) return mFullErr;
  return FPathCpy(gAppRes.folder, folder);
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
  PathOwner path(FEmptyPath(nullptr)), folder(FEmptyPath(nullptr));
  if (!path || !folder) return mFullErr;
  MgErr err = GetMainResFilePath(path.get());
  if (!err) err = ROpenFile(path.get(), openReadOnly, &table[0], nullptr, nullptr);
  int32 n = err ? 0 : 1;
  if (!err) err = FDirName(path.get(), folder.get());
  // The further files named by 'PTH#' 101, resolved against the main
  // file's folder; the list ends at the first one that cannot be had.
  while (!err) {
    PathOwner rel;
    if (RGetIndPath(table[0], rel.receive(), 101, n)) break;
    if (n >= capacity) {
      DBAssert(__FILE__, __LINE__, "more further resource files than the table holds");
      break;
    }
    if (FAddPath(folder.get(), rel.get(), path.get()) ||
        ROpenFile(path.get(), openReadOnly, &table[n], nullptr, nullptr))
      break;
    ++n;
  }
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

MgErr OpenEngineResImage(UHandle image) {
  if (gAppRes.chain) return mgArgErr;
  ResFileRefNum file = 0;
  if (MgErr err = ROpenImage(image, &file, nullptr, nullptr)) return err;
  gAppRes.table[0] = file;
  if (MgErr err = RNewChain(&gAppRes.chain, 1, gAppRes.table)) {
    RCloseFile(file);
    gAppRes.table[0] = 0;
    gAppRes.chain = 0;
    return err;
  }
  gAppRes.count = 1;
  return mgNoErr;
}

void CloseEngineResFiles() {
  if (gAppRes.chain) RDisposeChain(gAppRes.chain);
  gAppRes.chain = 0;
  CloseTable(gAppRes.table, gAppRes.count);
  gAppRes.count = 0;
}

ResFileRefNum MainResChain() { return gAppRes.chain; }
const ResFileRefNum *MainResChainPlace() { return &gAppRes.chain; }

MgErr GetMainResString(int32 listId, int32 n, PStr out) {
  out[0] = 0;
  if (!gAppRes.chain) return rFNotFound;
  return RGetIndString(gAppRes.chain, out, listId, n);
}
