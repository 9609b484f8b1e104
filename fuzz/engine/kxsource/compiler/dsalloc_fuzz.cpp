// The data-space allocator over descriptors as VI files hand them over:
// big-endian bytes, converted and proved sound as the loader does, then laid
// out in a fresh data space behind a first datum that leaves the data space
// at an odd offset, wrapped as an indirect datum, and asked for by a data
// controller of that type as a type-only entry.
//
// Input: one byte of options (bit 0: older string descriptors; bits 1-3: the
// number of bytes laid out before the descriptor), then the stored
// descriptor. Whatever the descriptor, the allocator must stay inside its
// two handles, answer an offset aligned as the type asks, and report what it
// could not do as error bits.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "failurelog.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxdatatype.h"
#include "kxinstr.h"
#include "kxobjmsg.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "dsalloc_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// The type map holds exactly the entries counted, in order, each a copy of
// a sound descriptor, and the data space is their packed layout.
void CheckLayout(CompileContext &c) {
  const DSAllocator &a = c.alloc;
  if (c.errors & kCompErrAllocFailed) return;
  Check(a.tmLength <= DSGetHandleSize(a.tmHandle));
  Check(a.dsSize <= DSGetHandleSize(a.dsHandle));
  ConstTDPtr map = *a.tmHandle;
  Check(kx::TDGet16(map + 4) == a.entryCount);
  int32 at = 6, offset = 0;
  for (int32 i = 0; i < a.entryCount; ++i) {
    Check(at + 4 <= a.tmLength);
    ConstTDPtr e = map + at;
    Check(TDSize(e) >= 4 && at + TDSize(e) <= a.tmLength);
    offset += DataSize(e);
    at += TDSize(e);
  }
  Check(at == a.tmLength && offset == a.dsSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    kx::SetContinueAfterFailure(true);
    InitMemoryZones();
    InitScratchHeap();
    TMInit();
    return true;
  }();
  (void)started;
  if (size < 5 || size > 32768) return 0;
  const uint8_t options = data[0];
  const bool oldStrings = options & 1;
  std::vector<uInt8> td(data + 1, data + size);
  const int32 n = static_cast<int32>(td.size());
  if (!kx::TDStandardizeChecked(td.data(), n, 0, oldStrings)) return 0;
  if (CheckTDSaneSized(td.data(), n) & ~kTDSaneTolerated) return 0;
  td.resize(size_t(TDSize(td.data())));
  kx::ClearRaisedFailures();

  const int32 align = DSTypeAlignment(td.data());
  Check(align == 1 || align == 2 || align == 4 || align == 8);

  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  Rec(vi)->viType = kVITypeHolder;
  OHeap bd = NewOHeap(4000, kOHeapKindBDHP, 132, kClassHdrExtension);
  kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
  Rec(vi)->bdHeap = reinterpret_cast<UHandle>(bd);
  TMNewVI(vi);
  {
    CompileContext c;
    ActiveCompileScope scope(c);
    DSAllocFresh(c, vi);
    const int32 before = (options >> 1) & 7;
    if (before) DSAllocBlock(c, before, 0, 1);
    int32 tm = 0;
    const int32 at = DSAllocTD(c, td.data(), &tm, options & 0x10);
    if (!c.errors) Check(at % align == 0 && at >= 528 + before);
    DSAllocWrappedTD(c, td.data(), &tm);
    CheckLayout(c);

    // A controller of the type, with a record and no datum of its own.
    BeginOHeapMarks(bd, 2);
    c.bk.counts.bdDCOs = 1;
    if (SizeBookkeeping(c) == 0) {
      const TypeID id = TMAddTypeDesc(bd, td.data());
      const int32 dco = NewOHeapObj(bd, 36, kClassBlockDiagDataController);
      if (id && dco) {
        reinterpret_cast<DataControllerRec *>(*bd + dco)->typeDesc = id;
        if (MakeBookkeepRec(c, bd, dco)) {
          const int32 t = ObjSendGetDSTypeOffset(bd, dco);
          CheckLayout(c);
          if (!c.errors) {
            Check(t >= 4 && t <= c.alloc.tmLength);
            Check(TDCode(*c.alloc.tmHandle + t - 4) == kTDVoidWrapper);
            Check(ObjSendGetDSTypeOffset(bd, dco) == t);
          }
        }
      }
    }
    DisposeBookkeeping(c);
    EndOHeapMarks(bd);
    DSAllocCommit(c, vi);
  }
  // With no data space before, the new one stays the VI's; it goes here
  // with what its data holds.
  if (UHandle dsh = Rec(vi)->ds) {
    UHandle tm = Rec(vi)->dsTM;
    DisposeDataSpace(dsh, 0);
    if (tm) DSDisposeHandle(tm);
  }
  TMDisposeVI(vi);
  DisposeOHeap(bd);
  AZDisposeHandle(vi);
  EmptyOHeap(ScratchHeap());
  return 0;
}
