// A VI file as the loader reads it: a VI made by the test VI builder, its
// resources damaged as the input says, loaded with LoadInstrument.
//
// Input: one byte choosing the VI (the smallest, one with panel, diagram,
// types, code and data space whose panel is loaded or left on disk, and an
// older one that is converted; bit 6 leaves out the VI's icon; bit 7
// stores the heaps as older engines laid them out), then edits of five
// bytes each: an
// operation (change a byte, cut short, drop), the resource, a 16-bit offset
// and a value. The code resource is never edited: a loaded VI's code runs.
//
// Whatever the file holds, the load succeeds or fails with a load error of
// the table; a loaded VI has its heaps and data space where the record says
// and is disposed again; nothing of a failed load is left in the linker, the
// loaded-VI list or the memory zones.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "enginefuzz.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "ia32asm.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxtypemgr.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using vibuild::Bytes;
using vibuild::QuietCode;
using vibuild::VIBuilder;

Bytes DataSpaceTD() {
  // The header block, then an int32 and a string saved as default data.
  return {0x1A, 0, 0x50, 0, 3, 0, 8, 0, 0x60, 0, 0x10, 2, 0, 0, 4, 0, 3, 0x20, 8, 0, 0x30, 0x20, 0xFF, 0xFF, 0xFF, 0xFF};
}

const int32 kICON = kx::FourCC("ICON");

VIBuilder Base(uInt8 choice) {
  VIBuilder b("fuzz.vi");
  switch (choice % 4) {
    case 0:
      break;
    case 1:
    case 2:
      b.Panel().Diagram().Types().Code(QuietCode()).DataSpace(DataSpaceTD(), [](UPtr ds) { ds[528] = 5; });
      if (choice % 4 == 1) b.Flags(kVIFlagLoadFP);
      break;
    default:
      b.Version(0x04502020).Priority(3).Panel().Diagram().Types();
      break;
  }
  // Bit 6: no icon (the engine runs without a main resource file, so such
  // a VI fails to load); bit 7: the heaps in the layout of older engines.
  if (!(choice & 0x40)) {
    Bytes icon(128);
    for (size_t i = 0; i < icon.size(); ++i) icon[i] = uInt8(i * 3 + 1);
    b.Add(kICON, 0, icon);
  }
  if (choice & 0x80) b.OlderHeaps();
  return b;
}

const int32 kTypes[] = {vibuild::kKXIN, vibuild::kBDPW, vibuild::kCPTM, vibuild::kLIvi, vibuild::kFPHP,
                        vibuild::kBDHP, vibuild::kLIfp, vibuild::kLIbd, vibuild::kLIds, vibuild::kDSTM,
                        vibuild::kDFDS, vibuild::kRSID, kICON};

bool KnownError(int32 code) {
  static const int32 kCodes[] = {2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 26, 27, 28, 29, 30, 31};
  for (int32 c : kCodes)
    if (c == code) return true;
  return false;
}

void Start() {
  static const bool started = [] {
    kxfuzz::StartForVIFiles();
    // The image manager runs, so the loader takes the VI's icon.
    IInitImageMgr(350);
    // The front panel is never opened: loads run as in a mass compile.
    LoadNeighbourHooks().massCompileRunning = [] { return Bool32(1); };
    LoadNeighbourHooks().alert = [](ConstPStr) {};
    return true;
  }();
  (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 1 || size > 5 * 64 + 1) return 0;
  Check(InitLinker() == 0);
  VIBuilder b = Base(data[0]);
  vibuild::ApplyEdits(b, data + 1, size - 1, kTypes, sizeof kTypes / sizeof kTypes[0]);
  const int32 freeLinks = LinkFreeCount();
  kxfuzz::LoadWrittenVI(b, "fuzz.vi", [](int32 status, InstrHandle vi) {
    if (vi) {
      Check(status == 2 && gKXLoadErrorCode == 0 && IsVIInList(vi));
      InstrRec *r = reinterpret_cast<InstrRec *>(*vi);
      Check(!r->fpHeap || OHeapKind(r->fpHeap) == kOHeapKindFPHP);
      Check(!r->bdHeap || OHeapKind(r->bdHeap) == kOHeapKindBDHP);
      Check(!r->ds || DSOf(r->ds)->vi == vi);
      LoadVIHeaps(vi);
    } else {
      Check(status == 0 && KnownError(gKXLoadErrorCode));
    }
  });
  Check(FirstVIInList() == nullptr);
  Check(LinkFreeCount() == freeLinks);
  ExitLinker();
  kx::ClearRaisedFailures();
  return 0;
}
