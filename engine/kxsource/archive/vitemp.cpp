// The folder of the engine's temporary files and the paths made in it.
//
// The temporary files of VI storage have fixed names ("tarc1234.kxa"), so
// they must not lie where another user can put a file or a link of that
// name first. Each process makes a folder of its own for them, afresh
// (making it fails when anything of its name is already there, so only this
// process creates files in it): start-up in its temporary folder, and until
// then the default procedure in the host's.
//
// A process that is killed leaves its folder with whatever it held, among
// them the copies of VI libraries being saved (tens of megabytes each). The
// folder's name carries the process's id ("kxtemp<pid>-<n>"), so the next
// process that makes its folder in the same place removes the folders of
// processes that have ended, by the platform's sweep of dead writers'
// leftovers (the same that removes the replace helper's temporaries).
#include <cstdio>
#include <string>

#include "fileimpl.h"
#include "kxarchive.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "mgsupport.h"
#include "replacefile.h"

namespace {

constexpr kxplat::WriterName kProcessFolder{"kxtemp", "-#"};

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
    const MgErr err = MakeProcessTempFolder(host, &g.privateFolder);
    FDisposePath(host);
    if (err) return err;
  }
  return FPathCpy(out, g.privateFolder);
}

}  // namespace

MgErr MakeProcessTempFolder(Path base, Path *out) {
  if (!base || !out) return mgArgErr;
  *out = nullptr;
  std::string text, host;
  if (!kx::file::NativeName(base, &text, &host)) {
    kxplat::SweepDeadWriters(host, kProcessFolder, kxplat::LeftoverKind::privateFolders);
  }
  Path candidate = FEmptyPath(nullptr);
  if (!candidate) return mFullErr;
  MgErr err = fDupPath;
  for (int32 n = 0; err == fDupPath && n < 1000; ++n) {
    const std::string name = kxplat::NameOfThisWriter(kProcessFolder, std::to_string(n));
    uInt8 pname[256];
    CToPStr(name.c_str(), pname);
    err = FPathCpy(candidate, base);
    if (!err) err = FAppendName(candidate, pname);
    if (!err) err = FNewDir(candidate, 0700);
  }
  if (err) {
    FDisposePath(candidate);
    return err;
  }
  *out = candidate;
  return mgNoErr;
}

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
