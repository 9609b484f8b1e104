// Loading device driver modules from the library folder, and the library
// folder itself until the well-known folders take it over.
#include <cstring>
#include <mutex>

#include "bigendian.h"
#include "kxdevice.h"
#include "memowner.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "pathowner.h"

namespace {

constexpr int32 kKXSB = kx::FourCC("KXSB");
constexpr uInt32 kDRVR = uInt32(kx::FourCC("DRVR"));

struct LibDir {
  std::mutex lock;
  Path folder = nullptr;  // set by SetLibDirPath; null: read the setting
};
LibDir &Lib() {
  static LibDir &dir = *new LibDir;
  return dir;
}

// A resource file opened read-only, closed on every way out.
struct ResFileCloser {
  ResFileRefNum rfn = 0;
  ~ResFileCloser() {
    if (rfn) RCloseFile(rfn);
  }
};

}  // namespace

void SetLibDirPath(Path folder) {
  LibDir &d = Lib();
  std::lock_guard<std::mutex> lk(d.lock);
  if (d.folder) FDisposePath(d.folder);
  d.folder = nullptr;
  if (folder) {
    d.folder = FNotAPath(nullptr);
    if (d.folder && FPathCpy(d.folder, folder)) {
      FDisposePath(d.folder);
      d.folder = nullptr;
    }
  }
}

MgErr GetLibDirPath(Path out) {
  if (!out) return mgArgErr;
  {
    LibDir &d = Lib();
    std::lock_guard<std::mutex> lk(d.lock);
    if (d.folder) return FPathCpy(out, d.folder);
  }
  PathOwner app(FEmptyPath(nullptr));
  if (!app) return mFullErr;
  if (MgErr err = FAppPath(app.get())) return err;
  static const uint8 kKey[] = "\x06" "libdir";
  Path found = nullptr;
  if (CfgGetFolderPath(kKey, &found, app.get()) == mgNoErr && found) {
    const MgErr err = FPathCpy(out, found);
    FDisposePath(found);
    return err;
  }
  if (found) FDisposePath(found);
  return FPathCpy(out, app.get());
}

bool DevDriverNameOk(ConstPStr name) {
  if (!name || name[0] == 0) return false;
  const char *text = reinterpret_cast<const char *>(name + 1);
  const int32 n = name[0];
  for (int32 i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '/' || c == '\\' || c == ':' || c == 0) return false;
    if (c == '.' && i + 1 < n && text[i + 1] == '.') return false;
  }
  return true;
}

KXSBHeader *ReadDRVR(ConstPStr name) {
  // A driver name is a file name in the library folder, never a path: a
  // name that could leave the folder is no driver.
  if (!DevDriverNameOk(name)) {
    DBPrintf("driver name refused in LoadDRVR");
    return nullptr;
  }
  PathOwner path(FEmptyPath(nullptr));
  if (!path || GetLibDirPath(path.get()) || FAppendName(path.get(), name)) {
    DBPrintf("ROpenFile failed in LoadDRVR");
    return nullptr;
  }
  ResFileCloser file;
  int32 type = 0, creator = 0;
  if (ROpenFile(path.get(), 1, &file.rfn, &type, &creator) != mgNoErr) {
    file.rfn = 0;
    DBPrintf("ROpenFile failed in LoadDRVR");
    return nullptr;
  }
  if (type != kKXSB) {
    DBPrintf("file type mismatch in LoadDRVR");
    return nullptr;
  }
  UHandle resource = nullptr;
  if (RGetNamed(file.rfn, kKXSB, name, &resource) != mgNoErr || !resource) {
    DBPrintf("resource not found in LoadDRVR");
    return nullptr;
  }
  RDetach(resource);
  AZHandleOwner code(resource);
  KXSBHeader *module = nullptr;
  if (!*code.get() || PrepExternalCode(code.get(), &module, name, 0, nullptr) != mgNoErr || !module) {
    DBPrintf("PrepExternalCode error in LoadDRVR");
    return nullptr;
  }
  uInt32 magic = 0;
  std::memcpy(&magic, &module->magic, 4);
  if (kx::LoadBE<uInt32>(reinterpret_cast<const uInt8 *>(&magic)) != kDRVR || !module->mainEntry) {
    DBPrintf("magic ID mismatch in LoadDRVR");
    UnloadExtCode(module);
    return nullptr;
  }
  module->driverWord = 0;
  return module;
}

KXSBHeader *LoadDRVR(ConstPStr name, DrvrRoutines **routines) {
  if (routines) *routines = nullptr;
  KXSBHeader *module = ReadDRVR(name);
  if (!module) return nullptr;
  DrvrRoutines *table = reinterpret_cast<DrvrEntry>(module->mainEntry)();
  // A table without all four routines is no table: none is ever called
  // through a null slot.
  if (!table || !table->open || !table->request || !table->service || !table->close) {
    DBPrintf("no routine table in LoadDRVR");
    UnloadExtCode(module);
    return nullptr;
  }
  if (routines) *routines = table;
  return module;
}

void UnloadDRVR(KXSBHeader *module) { UnloadExtCode(module); }
