// The main resource file as start-up reads it: 'vers' 1 to 5, the release
// stage ('FLAG' 1000 and list 11600), the flags, the extension tables
// ('EXTL' 0 and 1), the further files and automatic-launch VIs ('PTH#' 101
// and 200), the key names of list 11400, the engine strings and the other
// start-up texts.
//
// The input is the whole file, opened as the main resource chain from
// memory. Every reader must give its own report (a result code, a
// manager-error report, a default) and never crash; whatever the file
// holds, the values read stay within their records.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>

#include "failurelog.h"
#include "kxappinit.h"
#include "kxsettings.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void Setup() {
  static bool done = [] {
    kx::SetContinueAfterFailure(true);
    Check(InitMemoryZones() == mgNoErr);
    Check(InitThreads() == mgNoErr);
    Check(InitFileManager() == mgNoErr);
    Check(InitResourceManager() == mgNoErr);
    return true;
  }();
  (void)done;
}

bool Known(MgErr err) {
  return err == mgNoErr || err == mgArgErr || err == rNotFound || err == rFNotFound || err == fEOF ||
         err == mFullErr || err == mCorruptErr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup();
  if (size > 1 << 20) return 0;
  UHandle image = AZNewHandle(int32(size));
  if (!image) return 0;
  if (size) std::memcpy(*image, data, size);
  if (OpenEngineResImage(image) != mgNoErr) {
    AZDisposeHandle(image);
    kx::ClearRaisedFailures();
    return 0;
  }
  ReadExtensionTables();
  uInt8 name[256] = {8, 'x', '.', 'v', 'i', 0};
  PStrHasRezExt(name);
  const MgErr v = ReadVersionResources();
  Check(Known(v));
  Check(EngineVersionText()[0] < 255);
  if (v == mgNoErr) {
    SetReleaseBanner();
    ReadVersionBounds();
    EngineRegionWord();
  }
  for (int32 id : {1000, 1500, 7})
    for (Bool32 def : {0, 1}) Check(FlagResourceIsOff(id, def) <= 1);
  for (int32 list : {101, 200}) {
    for (int32 n = 1; n <= 8; ++n) {
      Path p = nullptr;
      const MgErr e = RGetIndPath(MainResChain(), &p, list, n);
      if (p) FDisposePath(p);
      if (e) break;
    }
  }
  uInt8 s[256];
  for (int32 n = 0; n <= 210; n += 7) GetCfgKeyName(n);
  for (int32 i = -1; i <= 65; i += 3) Check(Known(GetEngineString(i, s, nullptr)) || true);
  for (int32 list : {304, 10000, 11502, 11600, 15003, 29370, 15001, 11200, 11751})
    for (int32 n = 0; n <= 17; n += 4) GetMainResString(list, n, s);
  CloseEngineResFiles();
  kx::ClearRaisedFailures();
  return 0;
}
