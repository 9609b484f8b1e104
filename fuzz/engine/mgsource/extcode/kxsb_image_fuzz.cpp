// Relocatable 'KXSB' code images from outside (the code resources of VI
// and driver files) as the loader reads and relocates them. Inputs are
// taken as images: the first two bytes become "MQ" so that the loader
// never writes a library to disk. Nothing may crash or touch memory outside
// the resource or the image; prepared modules are released, never called.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>

#include "failurelog.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgmemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    kx::SetContinueAfterFailure(true);
    return InitMemoryZones() == mgNoErr;
  }();
  if (!started) abort();
  if (size > 1 << 20) return 0;
  UHandle h = AZNewHandle(int32(size < 2 ? 2 : size));
  if (!h) return 0;
  if (size) std::memcpy(*h, data, size);
  (*h)[0] = 'M';
  (*h)[1] = 'Q';
  KXSBHeader *hdr = nullptr;
  const MgErr err = PrepExternalCode(h, &hdr, nullptr, 0, nullptr);
  if (err == mgNoErr) {
    if (!hdr || hdr->version < 2 || hdr->version > 4) abort();
    UnloadExtCode(hdr);
  } else if (err != ecLoadErr && err != ecRelocErr && err != ecTooOldErr && err != ecTooNewErr &&
             err != mFullErr) {
    abort();
  } else if (hdr) {
    abort();
  }
  AZDisposeHandle(h);
  kx::ClearRaisedFailures();
  return 0;
}
