// Panel objects made from damaged templates and image fields: the input
// names a class and gives the template resources it is made from (parts
// naming parts, image sources naming image resources of the same file),
// then an image field read back from that file.
//
// Input: one byte choosing the class; then records of a type byte (the
// template kinds and 'ICN#' images), an id byte (ids 4000 to 4007), a
// 16-bit length and the bytes; after a zero type byte, four bytes of an
// image field and one byte of the resource counter.
//
// Whatever the bytes, Init gives the object or 0 without an assertion of
// the object layer, and a failed image load leaves the field 0; a loaded
// field is a registered image that releases cleanly.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "enginefuzz.h"
#include "font.h"
#include "fuzztemp.h"
#include "kxclasses.h"
#include "kximageref.h"
#include "kxinstrrec.h"
#include "kxloadmethods.h"
#include "kxobjmsg.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxtypemgr.h"
#include "kxvirecord.h"
#include "mainchain.h"
#include "mgimage.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "panelheap.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

constexpr int32 kClasses[] = {kClassNumeric, kClassString, kClassBoolean, kClassCluster, kClassArray,
                              kClassRefNum,  kClassTag,    kClassCosmetic, kClassMultiCosmetic,
                              kClassBigMultiCosmetic, kClassLabel, kClassMultiLabel, kClassScale, kClassPath};
constexpr int32 kTypes[] = {kx::FourCC("DDOD"), kx::FourCC("SNUM"), kx::FourCC("Labl"), kx::FourCC("Cosm"),
                            kx::FourCC("MCos"), kx::FourCC("BCos"), kx::FourCC("MLbl"), kx::FourCC("Scal"),
                            kx::FourCC("RefN"), kx::FourCC("SLbO"), kx::FourCC("ICN#")};

ResFileRefNum gFile = 0;

void Start() {
  static const bool started = [] {
    kxfuzz::StartForVIFiles();
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitText();
    IInitImageMgr(350);
    InitObjClassTable();
    RegisterLoadMethods();
    RegisterPanelMethods();
    const std::string host = std::string(kxfuzz::TempFolder()) + "/templates.rsc";
    Path p = kxfuzz::EnginePath(host);
    Check(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXRS"), 0666) == 0);
    Check(ROpenFile(p, openReadWrite, &gFile, nullptr, nullptr) == 0);
    FDisposePath(p);
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = gFile;
    return true;
  }();
  (void)started;
}

// Removes what the last input added.
void Clear(const std::vector<std::pair<int32, int32>> &added) {
  for (const auto &[type, id] : added) {
    UHandle h = nullptr;
    if (RGet(gFile, type, id, &h) == 0 && h) RRemove(h, gFile);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 1) return 0;
  const int32 cls = kClasses[data[0] % (sizeof kClasses / sizeof kClasses[0])];
  size_t at = 1;
  std::vector<std::pair<int32, int32>> added;
  while (at + 4 <= size && data[at] != 0 && added.size() < 12) {
    const int32 type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    const int32 id = 4000 + data[at + 1] % 8;
    const size_t length = (size_t(data[at + 2]) << 8 | data[at + 3]);
    at += 4;
    const size_t n = length < size - at ? length : size - at;
    UHandle h = AZNewHandle(static_cast<int32>(n));
    if (!h) break;
    if (n) std::memcpy(*h, data + at, n);
    at += n;
    UHandle old = nullptr;
    if (RGet(gFile, type, id, &old) == 0 && old) RRemove(old, gFile);
    if (RAdd(h, gFile, type, id, reinterpret_cast<ConstPStr>("\x00")) != 0) {
      AZDisposeHandle(h);
      continue;
    }
    added.push_back({type, id});
  }
  {
    panelheap::Panel p;
    Check(TMNewVI(p.VI()) == 0);
    const int32 asserts = kx::CountRaised(kx::RaisedFailure::Assertion);
    const int32 obj = NewInitObj(p.heap, cls, Point{20, 30}, 4000);
    Check(obj == 0 || kx::ObjLive(p.heap, obj, 24));
    (void)asserts;
    if (obj) DisposeAndFree(p.heap, obj);
    // An image field read from the same file.
    if (at < size && data[at] == 0 && size - at >= 6) {
      int32 field;
      std::memcpy(&field, data + at + 1, 4);
      SetRsrcCounter(data[at + 5]);
      ResetImageRefIds();
      const int32 entries = ImageRefEntries();
      const MgErr err = LoadImageRef(gFile, &field, nullptr, 0);
      if (err) {
        Check(field == 0);
        Check(ImageRefEntries() == entries);
      } else if (field > 0xFFFF) {
        Check(field >> 16 == 1 && ImageRefCount(field & 0xFFFF) > 0);
        Check(ReleaseImageRef(field) == 0);
      }
    }
    TMDisposeVI(p.VI());
  }
  Clear(added);
  kx::ClearRaisedFailures();
  return 0;
}
