// Driver files from outside as the device manager reads them: the input is
// a whole file in the library folder under the driver's name, read up to
// the prepared module and its signature; nothing may crash, a module is
// given only with the 'DRVR' signature, and it is released, never called.
// A 'KXSB' resource that is not a relocatable image (a whole library, which
// the loader would hand to the system's library loader) is not tried.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "bigendian.h"
#include "failurelog.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "kxdevice.h"
#include "memowner.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace {

const uint8 kName[] = "\x07" "drvfuzz";

Path FolderPath() {
  std::string text;
  if (kxplat::HostToEngineText(kxfuzz::TempFolder(), &text) != kxplat::HostPathStatus::ok) abort();
  Path p = nullptr;
  if (FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &p)) abort();
  return p;
}

// Whether the file's driver resource is an image (or absent).
bool OnlyImages(Path file) {
  ResFileRefNum rfn = 0;
  if (ROpenFile(file, 1, &rfn, nullptr, nullptr) != mgNoErr) return true;
  UHandle h = nullptr;
  bool ok = true;
  if (RGetNamed(rfn, kx::FourCC("KXSB"), kName, &h) == mgNoErr && h) {
    const int32 size = AZGetHandleSize(h);
    ok = size >= 2 && (*h)[0] == 'M' && (*h)[1] == 'Q';
  }
  RCloseFile(rfn);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Path folder = [] {
    kx::SetContinueAfterFailure(true);
    if (InitMemoryZones() || InitThreads() || InitResourceManager()) abort();
    InitFileManager();
    Path p = FolderPath();
    SetLibDirPath(p);
    return p;
  }();
  if (size > 1 << 20) return 0;
  const std::string host = std::string(kxfuzz::TempFolder()) + "/drvfuzz";
  std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                 std::streamsize(size));
  Path file = FNotAPath(nullptr);
  if (!file || FPathCpy(file, folder) || FAppendName(file, kName)) abort();
  if (OnlyImages(file)) {
    if (KXSBHeader *module = ReadDRVR(kName)) {
      uInt32 magic = 0;
      std::memcpy(&magic, &module->magic, 4);
      if (kx::LoadBE<uInt32>(reinterpret_cast<const uInt8 *>(&magic)) != uInt32(kx::FourCC("DRVR"))) abort();
      if (module->driverWord != 0) abort();
      UnloadDRVR(module);
    }
  }
  FDisposePath(file);
  kx::ClearRaisedFailures();
  return 0;
}
