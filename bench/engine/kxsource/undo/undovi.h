// A VI of the undo benchmarks: its record, data space and two heaps, with n
// plain objects on its panel; its undo history purged at the end.
#pragma once

#include <vector>

#include "kxclasses.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxobjmsg.h"
#include "kxundo.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace undobench {

struct TestVI {
  UHandle vi = nullptr, ds = nullptr;
  OHeap fp = nullptr, bd = nullptr;
  std::vector<int32> objs;
  explicit TestVI(int32 n) {
    vi = AZNewHClr(sizeof(InstrRec));
    ds = DSNewHClr(kDataSpaceHeaderSize);
    auto *r = reinterpret_cast<InstrRec *>(*vi);
    r->viType = kVITypeNormal;
    r->ds = ds;
    DSOf(ds)->vi = vi;
    fp = NewOHeap(64 * n + 4096, kOHeapKindFPHP, 132, kClassHdrExtension);
    bd = NewOHeap(1024, kOHeapKindBDHP, 132, kClassHdrExtension);
    r->fpHeap = fp;
    r->bdHeap = bd;
    for (OHeap h : {fp, bd}) kx::OHeapWord(h, OHeapRoot(h) + 4) = reinterpret_cast<int32>(vi);
    const int32 panel = NewOHeapObj(fp, 76, kClassFrontPanel);
    kx::OHeapWord(fp, OHeapRoot(fp)) = panel;
    kx::OHeapWord(fp, panel + 56) = reinterpret_cast<int32>(ds);
    for (int32 i = 0; i < n; ++i) objs.push_back(NewOHeapObj(fp, 24, kClassGenericObject));
  }
  ~TestVI() {
    UndoPurgeVI(vi);
    DisposeOHeap(fp);
    DisposeOHeap(bd);
    DSDisposeHandle(ds);
    AZDisposeHandle(vi);
  }
};

}  // namespace undobench
