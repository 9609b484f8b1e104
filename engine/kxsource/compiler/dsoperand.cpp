// Data-space operands of terminals and data controllers: where a datum lies
// in the data space and which type-map entry describes it, answered from
// the controllers' bookkeeping records while code is generated (slots 59
// and 60).
#include <cstring>
#include <vector>

#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgmemory.h"

namespace {

constexpr int32 kOpndDS = 0x15;       // [EBP + offset]: the data-space base register with a displacement
constexpr int32 kOpndPtrInd = 98;     // the slot at the offset holds the datum's address
constexpr int32 kLeftSRPartner = 36;  // Shift Register (left side): its right-side controller
constexpr int32 kRightSRList = 36, kRightSRBlock = 40;  // right side: the left-side list, the pointer block
constexpr int32 kInnerTunnelDSOffset = 24;
constexpr int32 kInnerTunnelOwnSlot = 0x1000000;
// In-place chains are short; a longer one is a loop left by a faulty analysis.
constexpr int kMaxChain = 256;

thread_local int gDepth = 0;
struct Depth {
  Depth() { ++gDepth; }
  ~Depth() { --gDepth; }
};

// Whether a type-map entry's head lies inside the map being built.
bool EntryInside(const CompileContext &c, int32 tmOffset) {
  const DSAllocator &a = c.alloc;
  return tmOffset >= 0 && a.tmHandle && *a.tmHandle && int64_t(tmOffset) + 4 <= a.tmLength &&
         tmOffset + 4 <= DSGetHandleSize(a.tmHandle);
}

int32 EntryCode(CompileContext &c, int32 tmOffset) {
  return EntryInside(c, tmOffset) ? TDCode(*c.alloc.tmHandle + tmOffset) : -1;
}

int32 DataSpaceLimit(CompileContext &c) {
  return c.alloc.dsHandle ? DSGetHandleSize(c.alloc.dsHandle) : 0;
}

bool OffsetInside(CompileContext &c, int32 offset) {
  return offset >= kDataSpaceHeaderSize && ((c.errors & kCompErrAllocFailed) || offset < DataSpaceLimit(c));
}

BookkeepRec *RecordOf(CompileContext &c, OHeap heap, int32 obj) {
  BookkeepRec *r = kx::ObjBodyFits(heap, obj, 4) ? DCOBookkeepRec(c, heap, obj) : nullptr;
  COMP_CHECK(c, r != nullptr);
  return r;
}

int32 GenericDSOffset(OHeap heap, int32 obj, ObjArg out) {
  CompileContext *c = ActiveCompile();
  if (!c) return kOpndDS;
  Depth depth;
  BookkeepRec *r = RecordOf(*c, heap, obj);
  if (!r || !COMP_CHECK(*c, gDepth < kMaxChain)) return kOpndDS;
  if (r->inplaceHeap) return ObjSendGetDSOffset(r->inplaceHeap, r->inplaceDCO, out);
  COMP_CHECK(*c, OffsetInside(*c, r->dsOffset));
  if (int32 *o = out.Ptr<int32>()) *o = r->dsOffset;
  return r->tdOffset != -1 && EntryCode(*c, r->tdOffset) == kTDOpaque83 ? kOpndPtrInd : kOpndDS;
}

int32 StackedDSOffset(OHeap heap, int32 obj, ObjArg out) {
  CompileContext *c = ActiveCompile();
  if (!c || !kx::ObjBodyFits(heap, obj, kLeftSRPartner + 4)) return GenericDSOffset(heap, obj, out);
  const int32 right = kx::OHeapWord(heap, obj + kLeftSRPartner);
  if (!right || !kx::ObjBodyFits(heap, right, kRightSRBlock + 4)) return GenericDSOffset(heap, obj, out);
  const int32 list = kx::OHeapWord(heap, right + kRightSRList);
  const int32 count = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  if (count == 1) return GenericDSOffset(heap, obj, out);
  BookkeepRec *r = RecordOf(*c, heap, obj);
  COMP_CHECK(*c, r && !r->inplaceHeap);
  const int32 block = kx::OHeapWord(heap, right + kRightSRBlock);
  COMP_CHECK(*c, OffsetInside(*c, block));
  const int32 k = count > 0 ? ObjListFind(heap, list, obj) : -1;
  COMP_CHECK(*c, k >= 0);
  if (int32 *o = out.Ptr<int32>()) *o = block + 4 * (k < 0 ? 0 : k);
  return kOpndPtrInd;
}

int32 InnerTunnelDSOffset(OHeap heap, int32 obj, ObjArg out) {
  CompileContext *c = ActiveCompile();
  if (!c) return kOpndDS;
  BookkeepRec *r = RecordOf(*c, heap, obj);
  if (!r) return kOpndDS;
  if (r->inplaceHeap) return GenericDSOffset(heap, obj, out);
  if (!kx::ObjBodyFits(heap, obj, kInnerTunnelDSOffset + 4)) return kOpndDS;
  const int32 flags = kx::OHeapWord(heap, obj);
  COMP_CHECK(*c, !(flags & 1));
  if (!(flags & kInnerTunnelOwnSlot)) {
    if (int32 *o = out.Ptr<int32>()) *o = r->dsOffset;
    return r->tdOffset != -1 && EntryCode(*c, r->tdOffset) == kTDOpaque83 ? kOpndPtrInd : kOpndDS;
  }
  if (int32 *o = out.Ptr<int32>()) *o = kx::OHeapWord(heap, obj + kInnerTunnelDSOffset);
  return kOpndPtrInd;
}

int32 GenericDSTypeOffset(OHeap heap, int32 obj) {
  CompileContext *c = ActiveCompile();
  if (!c) return -1;
  Depth depth;
  BookkeepRec *r = RecordOf(*c, heap, obj);
  if (!r || !COMP_CHECK(*c, gDepth < kMaxChain) || !kx::ObjBodyFits(heap, obj, int32(sizeof(DataControllerRec))))
    return c->alloc.tmLength;
  ConstTDPtr d = TMGetTypeDesc(heap, reinterpret_cast<const DataControllerRec *>(*heap + obj)->typeDesc);
  if (!COMP_CHECK(*c, d != nullptr)) return c->alloc.tmLength;
  if (r->inplaceHeap) {
    const int32 t = ObjSendGetDSTypeOffset(r->inplaceHeap, r->inplaceDCO);
    bool same = false;
    if (EntryInside(*c, t)) {
      ConstTDPtr e = *c->alloc.tmHandle + t;
      same = t + TDSize(e) <= c->alloc.tmLength && TDCompare(d, e) == 0;
    }
    // The partner's entry when the types agree; otherwise the type-only
    // entry this controller made on an earlier call stays its own.
    if (same)
      r->tdOffset = t;
    else if (r->tdOffset == t)
      r->tdOffset = -1;
  }
  if (r->tdOffset != -1) return r->tdOffset + (EntryCode(*c, r->tdOffset) == kTDOpaque83 ? 4 : 0);
  // A type-only entry of the controller's own type: no data-space bytes.
  const int32 len = TDSize(d);
  if (len < 4 || len + 4 > 0x7FFF) {
    c->errors |= kCompErrAllocFailed;
    return c->alloc.tmLength;
  }
  std::vector<uInt8> entry(size_t(len) + 4);
  kx::TDPut16(entry.data(), len + 4);
  kx::TDPut16(entry.data() + 2, kTDVoidWrapper);
  std::memcpy(entry.data() + 4, d, size_t(len));
  int32 tm = 0;
  DSAllocTD(*c, entry.data(), &tm, 0);
  r->tdOffset = tm + 4;
  return r->tdOffset;
}

// The terminal's data controller; false, with the compile's check failed,
// for a terminal without one.
bool TermController(OHeap heap, int32 obj, OHeap *dh, int32 *d) {
  *dh = nullptr;
  *d = 0;
  GetTermDataController(heap, obj, dh, d);
  if (*dh && *d) return true;
  if (CompileContext *c = ActiveCompile()) CompCheck(*c, false, __FILE__, __LINE__, "a terminal without a controller");
  return false;
}

int32 TermDSOffset(OHeap heap, int32 obj, ObjArg out) {
  OHeap dh = nullptr;
  int32 d = 0;
  if (!TermController(heap, obj, &dh, &d)) return kOpndDS;
  return ObjSendGetDSOffset(dh, d, out);
}

int32 TermDSTypeOffset(OHeap heap, int32 obj) {
  OHeap dh = nullptr;
  int32 d = 0;
  if (!TermController(heap, obj, &dh, &d)) {
    CompileContext *c = ActiveCompile();
    return c ? c->alloc.tmLength : -1;
  }
  return ObjSendGetDSTypeOffset(dh, d);
}

}  // namespace

void RegisterDSOperandMethods() {
  ObjSetMethod<kMsgGetDSOffset>(kClassTerminal, TermDSOffset);
  ObjSetMethod<kMsgGetDSTypeOffset>(kClassTerminal, TermDSTypeOffset);
  ObjSetMethod<kMsgGetDSOffset>(kClassDataController, GenericDSOffset);
  ObjSetMethod<kMsgGetDSTypeOffset>(kClassDataController, GenericDSTypeOffset);
  ObjSetMethod<kMsgGetDSOffset>(kClassShiftRegister, StackedDSOffset);
  ObjSetMethod<kMsgGetDSOffset>(kClassInnerLoopTunnel, InnerTunnelDSOffset);
}
