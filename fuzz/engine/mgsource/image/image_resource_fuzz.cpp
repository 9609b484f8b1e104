// Image resources from outside: the first byte picks the reader ('ICN#' as
// icon or mask, 'ICON', 'icl4', 'icl8', a family, 'BMAP', 'CURS', 'DSIM',
// 'WDIB', 'WEMF', and the pixels of a picture's first bit copy), the rest
// is the resource's data, written to a real resource file. A resource that
// does not hold what its type says makes nothing (16); one that loads (with
// its data left to the resource manager, then taken over) is drawn into a
// pixmap at its own size and stretched, written back with IAdd, and
// released, leaving the table as it was.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bigendian.h"
#include "drawport.h"
#include "failurelog.h"
#include "hostpath.h"
#include "imageint.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "../../../fuzztemp.h"
#include "../window/portwindow_fuzz.h"

using namespace kx::image;

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "image_resource_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

constexpr int kSide = 64;
ResFileRefNum gFile = 0;
ImageID gPixmap = 0;

struct Reader {
  const char *type;
  int32 kind;
};
const Reader kReaders[] = {
    {"ICN#", kIconImage}, {"ICN#", kIconMaskImage}, {"ICON", kIconImage},   {"icl4", kIcon4Image},
    {"icl8", kIcon8Image}, {"icl8", kIconGroupImage}, {"BMAP", kPixmapImageKind}, {"CURS", kCursorImage},
    {"DSIM", kKXPictImageKind}, {"WDIB", kWinDIBImage}, {"WEMF", kEMFImageKind}, {"DSIM", -1},
};

void Start() {
  // The port: a pixmap opened inside a shown document window, as the
  // engine draws into images.
  gPixmap = portwindow::Start(kSide, KX_MAIN_RSC).pixmap;
  // A resource file in a folder of the run's own.
  const std::string host = std::string(kxfuzz::TempFolder()) + "/images.rsc";
  std::string text;
  Check(kxplat::HostToEngineText(host, &text) == kxplat::HostPathStatus::ok);
  Path p = nullptr;
  Check(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p) == 0);
  Check(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXRS"), 0600) == 0);
  Check(ROpenFile(p, 0, &gFile, nullptr, nullptr) == 0);
  FDisposePath(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    Start();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1 << 16)) return 0;
  const Reader &reader = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
  const int32 type = kx::FourCC(*reinterpret_cast<const char(*)[5]>(reader.type));
  UHandle h = AZNewHandle(static_cast<int32>(size - 1));
  Check(h != nullptr);
  if (size > 1) std::memcpy(*h, data + 1, size - 1);
  Check(RAdd(h, gFile, type, 128, nullptr) == 0);
  // Written, as a resource read from a file is: an image may then take its
  // data over (own) or leave it to the resource manager.
  Check(RWrite(h) == 0);
  auto used = [] {
    int32 n = 0;
    for (int32 i = 1; i <= TableSize(); ++i) n += Peek(i) != nullptr;
    return n;
  };
  const int32 before = TableSize(), usedBefore = used();
  if (reader.kind < 0) {
    // The pixels of the first bit copy of a picture made over the bytes.
    ImageID pict = 0;
    UHandle stream = AZNewHandle(static_cast<int32>(size + 3));
    Check(stream != nullptr);
    if (size > 1) std::memcpy(*stream + 4, data + 1, size - 1);
    const Rect frame{0, 0, 10, 10};
    if (ICreatePict(nullptr, &frame, 32, stream, kImageStreamIsAZ, &pict) == 0) {
      UHandle bits = DSNewHandle(0);
      IGetKXPictBits(pict, bits);
      const int32 n = DSGetHandleSize(bits);
      Check(n == 0 || n >= 8);
      DSDisposeHandle(bits);
      IRelease(pict);
    } else {
      AZDisposeHandle(stream);
    }
  } else {
    for (int own = 0; own < 2; ++own) {
      ImageID image = 0;
      const MgErr err = IGet(gFile, reader.kind, 128, &image, own);
      Check(err == mgNoErr || err == iNotFound || err == iUnableToLoad || err == mFullErr);
      Check((err == mgNoErr) == (image != 0));
      if (err) continue;
      const Rect whole{0, 0, kSide, kSide}, small{3, 5, 20, 11};
      IDraw(image, nullptr, &whole, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
      IDraw(image, nullptr, &small, 0xFF0000, kDColorTransparent, kDColorBlack, kDColorWhite);
      Rect r{};
      IGetRect(image, &r);
      IPtInImage(Point{7, 9}, image, &whole);
      Rect bounds{};
      IGetMaskBounds(image, &whole, &bounds);
      IGetIconBounds(image, &bounds);
      IAdd(image, gFile, nullptr, 129);
      if (image != kImageWaitCursor) IRelease(image);
      for (const char *t : {"ICON", "icl4", "icl8", "ICN#", "DSIM", "CURS", "WEMF"}) {
        UHandle old = nullptr;
        if (RGet(gFile, kx::FourCC(*reinterpret_cast<const char(*)[5]>(t)), 129, &old) == 0) RRemove(old, gFile);
      }
    }
  }
  UHandle res = nullptr;
  Check(RGet(gFile, type, 128, &res) == 0);
  Check(RRemove(res, gFile) == 0);
  // Nothing is left in the table.
  Check(TableSize() == before && used() == usedBefore);
  kx::ClearRaisedFailures();
  return 0;
}
