// The folder of the engine's temporary files and the paths made in it.
//
// The temporary files of VI storage have fixed names ("tarc1234.kxa"), so
// they must not lie where another user can put a file or a link of that
// name first. Until application start-up provides the private temporary
// folder, the default is a folder made afresh by this process inside the
// host's temporary folder: making it fails when anything of its name is
// already there, so only this process creates files in it.
#include <cstdio>

#include "kxarchive.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "mgsupport.h"

namespace {

MgErr DefaultTempFolder(Path out);

// The temporary folder's state: the process's private folder, made on first
// use and removed at shut-down, and the procedure that names the folder.
struct TempFolderState {
  Path privateFolder = nullptr;
  TempFolderProc proc = DefaultTempFolder;
};
constinit TempFolderState g;

MgErr DefaultTempFolder(Path out) {
  if (!g.privateFolder) {
    Path host = nullptr;
    if (MgErr err = FSysTempPath(&host)) return err;
    MgErr err = fDupPath;
    Path candidate = FEmptyPath(nullptr);
    if (!candidate) err = mFullErr;
    for (int32 n = 0; candidate && err == fDupPath && n < 1000; ++n) {
      char name[40];
      std::snprintf(name, sizeof name, "kxtemp%ld-%ld", static_cast<long>(ProcessNumber()), static_cast<long>(n));
      uInt8 pname[40];
      CToPStr(name, pname);
      err = FPathCpy(candidate, host);
      if (!err) err = FAppendName(candidate, pname);
      if (!err) err = FNewDir(candidate, 0700);
    }
    FDisposePath(host);
    if (err) {
      if (candidate) FDisposePath(candidate);
      return err;
    }
    g.privateFolder = candidate;
  }
  return FPathCpy(out, g.privateFolder);
}

}  // namespace

void SetVITempFolderProc(TempFolderProc proc) { g.proc = proc ? proc : DefaultTempFolder; }

MgErr VITempFolder(Path out) {
  if (!out) return mgArgErr;
  return g.proc(out);
}

MgErr VITempFilePath(ConstCStr format, Path out) {
  if (!format || !out) return mgArgErr;
  if (MgErr err = VITempFolder(out)) return err;
  char name[300];
  const int32 n = SPrintf(name, format, static_cast<long>(ProcessNumber()));
  if (n <= 0 || n > 255) return mgArgErr;
  uInt8 pname[256];
  CToPStr(name, pname);
  return FAppendName(out, pname);
}

void DisposeVITempFolder() {
  if (!g.privateFolder) return;
  FRemove(g.privateFolder);
  FDisposePath(g.privateFolder);
  g.privateFolder = nullptr;
}
