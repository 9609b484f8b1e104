// A file dropped on a VI refnum of a panel: a VI made by the test VI
// builder, its resources damaged as the input says, read with the loader's
// checks before the refnum takes the VI's class.
//
// Input: one byte choosing the VI (the smallest; one whose connector pane
// is a Boolean indicator; an older one), then edits of five bytes each: an
// operation (change a byte, cut short, drop), the resource (the header, the
// connector pane, the version, the id), a 16-bit offset and a value.
//
// Whatever the file holds, the drop answers 0 or 0x8; the refnum's class
// is set only with a connector type the descriptor checker accepts whole
// and a name that fits its record; nothing is left open or in the zones'
// failure log as an assertion.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "enginefuzz.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxlinker.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "mgfile.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "panelheap.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using vibuild::Bytes;
using vibuild::VIBuilder;

int32 gSet = 0;
MgErr SetClass(OHeap, int32, ConstTDPtr connType, ConstPStr name) {
  Check((CheckTDSaneSized(connType, TDSize(connType)) & ~kTDSaneTolerated) == 0);
  Check(name != nullptr);
  ++gSet;
  return mgNoErr;
}

VIBuilder Base(uInt8 choice) {
  switch (choice % 3) {
    case 0:
      return VIBuilder("drop.vi");
    case 1: {
      Bytes flag = {8, 0, kTDBool, 0x01 | kTDFlagName, 3, 'o', 'u', 't'};
      Bytes pane = {0, 0, kTDCluster, 0, 1, 0};
      pane.insert(pane.end(), flag.begin(), flag.end());
      kx::TDPut16(pane.data(), int32(pane.size()));
      VIBuilder b("drop.vi");
      b.ConnPane(pane);
      return b;
    }
    default: {
      VIBuilder b("drop.vi");
      b.Version(0x04502020);
      return b;
    }
  }
}

const int32 kTypes[] = {vibuild::kKXIN, vibuild::kCPTM, vibuild::kRSID, kx::FourCC("vers")};

void Start() {
  static const bool started = [] {
    kxfuzz::StartForVIFiles();
    RegisterPanelMethods();
    PanelHooks().refNumSetVIClass = SetClass;
    return true;
  }();
  (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 1 || size > 5 * 32 + 1) return 0;
  Check(InitLinker() == 0);
  VIBuilder b = Base(data[0]);
  vibuild::ApplyEdits(b, data + 1, size - 1, kTypes, sizeof kTypes / sizeof kTypes[0]);
  Path path = kxfuzz::EnginePath(std::string(kxfuzz::TempFolder()) + "/drop.vi");
  FRemove(path);
  if (b.Write(path) == 0) {
    panelheap::Panel p;
    Check(TMNewVI(p.VI()) == 0);
    const int32 refnum = p.Control(kClassRefNum, Rect{10, 10, 40, 80});
    uInt8 td[10] = {10, 0, 0x70, 0, 8, 0, 1, 0, 0, 0};  // a VI refnum
    kx::ObjRec<DataDisplayObjectRec>(p.heap, refnum)->typeDesc = TMAddTypeDesc(p.heap, td);
    gSet = 0;
    const int32 r = RefNumDropVIFile(p.heap, refnum, path);
    Check((r == 0 && gSet == 0) || (r == 0x8 && gSet == 1));
    TMDisposeVI(p.VI());
  }
  FRemove(path);
  FDisposePath(path);
  ExitLinker();
  Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
  kx::ClearRaisedFailures();
  return 0;
}
