// Files of arbitrary bytes dropped onto a panel: DoDrop asks the VI,
// custom-control, datalog and text readers about each file and places
// what they accept through seams that only record. Whatever the bytes,
// nothing crashes, every item is placed or flagged, and positions cascade
// only for placed items.
//
// The input: one byte naming the file's kind by its extension (.vi, .ctl,
// .dtlg, .txt, .bin), then the file's bytes.
#include <stdint.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "dragdrop.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "kxclasses.h"
#include "kxdragdata.h"
#include "kxobjparts.h"
#include "mgobjheap.h"
#include "startedapp.h"
#include "ole.h"
#include "winserver.h"

namespace {
int32 gPlaced = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    if (!StartAppForFuzzing()) std::abort();
    DropHooks().placeDataObj = [](OHeap, int32, ConstPStr, Point) -> int32 { return ++gPlaced; };
    DropHooks().placeFile = [](OHeap, int32, Path, ConstPStr, Point) -> MgErr { return ++gPlaced, mgNoErr; };
    DropHooks().pasteText = [](OHeap, LStrHandle, Point) -> MgErr { return ++gPlaced, mgNoErr; };
    DropHooks().pasteImage = [](OHeap, ImageID, Point) -> MgErr { return ++gPlaced, mgNoErr; };
    return true;
  }();
  (void)started;
  if (size < 1 || size > 1 << 16) return 0;
  static const char *const kinds[] = {".vi", ".ctl", ".dtlg", ".txt", ".bin"};
  const std::string host = std::string(kxfuzz::TempFolder()) + "/dropped" + kinds[data[0] % 5];
  std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data + 1),
                                                                std::streamsize(size - 1));
  std::string engine;
  if (kxplat::HostToEngineText(host, &engine) != kxplat::HostPathStatus::ok) return 0;
  kxplat::DragOffer offer;
  offer.files = {engine, engine};
  kxplat::IDataObject *object = kxplat::NewOfferedData(offer);
  DropInfo info = nullptr;
  if (WNewDropInfo(&info, object) == mgNoErr) {
    DragData d{};
    if (InitDropDragData(info, kDropOle, &d) == mgNoErr) {
      OHeap heap = NewOHeap(4000, kOHeapKindFPHP, 132, kClassHdrExtension);
      if (heap) {
        gPlaced = 0;
        Point at{20, 30};
        const int32 r = DoDrop(heap, d, &at);
        // Placed items moved the point; a refused one set the bit.
        if (at.v != 20 + 10 * gPlaced || (gPlaced < d.count && !(r & kDropItemFailed))) __builtin_trap();
        DisposeOHeap(heap);
      }
    }
    WDisposeDropInfo(info);
  }
  object->Release();
  std::remove(host.c_str());
  return 0;
}
