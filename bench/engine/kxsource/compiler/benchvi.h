// A VI for the compiler's benchmarks: both heaps linked to it, a type
// list with i32 and f64, optionally in the loaded-VI list.
#pragma once

#include <vector>

#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxinstr.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"

// The managers and class methods the typing benchmarks need, with type
// propagation installed. Once per process.
inline void StartTypingEngine() {
  static const bool started = [] {
    InitMemoryZones();
    InitThreads();
    InitOccurrences();
    InitScratchHeap();
    TMInit();
    InstallClassMethods();
    InstallTypeProp();
    return true;
  }();
  (void)started;
}

struct BenchVI {
  InstrHandle vi;
  OHeap fp, bd;
  TypeID i32, f64;
  bool listed;
  explicit BenchVI(bool inList = true) : listed(inList) {
    vi = AZNewHClr(kInstrRecSizeBytes);
    fp = NewOHeap(2000, kOHeapKindFPHP, 132, kClassHdrExtension);
    bd = NewOHeap(1 << 20, kOHeapKindBDHP, 132, kClassHdrExtension);
    for (OHeap h : {fp, bd}) kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(bd);
    kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(fp);
    Rec(vi)->fpHeap = fp;
    Rec(vi)->bdHeap = bd;
    Rec(vi)->viType = kVITypeNormal;
    Rec(vi)->execState = viIdle;
    TMNewVI(vi);
    i32 = Type({4, 0, kTDI32, 0});
    f64 = Type({4, 0, kTDF64, 0});
    if (listed) InsertVIInList(vi);
  }
  ~BenchVI() {
    if (listed) RemoveVIFromList(vi);
    TMDisposeVI(vi);
    DisposeOHeap(fp);
    DisposeOHeap(bd);
    AZDisposeHandle(vi);
  }
  BenchVI(const BenchVI &) = delete;
  BenchVI &operator=(const BenchVI &) = delete;
  TypeID Type(std::vector<uInt8> td) { return TMAddTypeDesc(bd, td.data()); }
};
