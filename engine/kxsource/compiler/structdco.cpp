// The analysis methods of the structures' data controllers: the kind codes
// the structures ask for (CompKind) and the records of tunnels, loop
// controllers, shift registers and the array nodes' controllers
// (CompInitBK).
#include "kxclump.h"

#include <cstddef>
#include <vector>

#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

#include "clumpstate.h"

using kxtp::H;
using kxtp::List;
using kxtp::W;

namespace {

int32 Flags(OHeap heap, int32 dco) { return W(heap, dco, 0); }
int16 Dsw(OHeap heap, int32 dco) { return H(heap, dco, offsetof(DataControllerRec, dsw)); }

int32 SetKind(ObjArg kind, int32 k) {
  if (kind.Ptr<int32>()) *kind.Ptr<int32>() = k;
  return 0;
}

template <int32 K>
int32 KindIs(OHeap, int32, ObjArg kind, ObjArg, ObjArg) {
  return SetKind(kind, K);
}
int32 LoopTunnelKind(OHeap heap, int32 dco, ObjArg kind, ObjArg, ObjArg) {
  return SetKind(kind, (Flags(heap, dco) & 0x1000000) ? 7 : 6);
}
// A left shift register: 9 when its right register has it alone.
int32 LeftSRKind(OHeap heap, int32 dco, ObjArg kind, ObjArg, ObjArg) {
  const int32 right = W(heap, dco, kSRLinks);
  return SetKind(kind, List(heap, W(heap, right, kSRLinks)).size() == 1 ? 9 : 10);
}

// CompInitBK: the common record, then the class's flags. The direction of
// the forwarding terminal is the record's mode.
BookkeepRec *Made(OHeap heap, int32 dco, bool *fresh) {
  CompileContext *c = ActiveCompile();
  if (!c) return nullptr;
  *fresh = DCOBookkeepRec(*c, heap, dco) == nullptr;
  return MakeBookkeepRecMode(*c, heap, dco, CurrentInitBKMode());
}

template <uInt32 F>
int32 WithFlags(OHeap heap, int32 dco) {
  bool fresh = false;
  if (BookkeepRec *r = Made(heap, dco, &fresh); r && fresh) r->flags |= F;
  return 1;
}

int32 CaseSelectorInitBK(OHeap heap, int32 dco) {
  bool fresh = false;
  if (BookkeepRec *r = Made(heap, dco, &fresh); r && fresh) r->flags |= (Dsw(heap, dco) & kDSWCoerce) ? 0x6100 : 0x2000;
  return 1;
}

int32 ABuildInitBK(OHeap heap, int32 dco) {
  bool fresh = false;
  if (BookkeepRec *r = Made(heap, dco, &fresh); r && fresh && (Dsw(heap, dco) & kDSWCoerce)) r->flags |= kBKWritesInput;
  return 1;
}

int32 EltReplacerInitBK(OHeap heap, int32 dco) {
  bool fresh = false;
  if (BookkeepRec *r = Made(heap, dco, &fresh); r && fresh && (Flags(heap, dco) & kDCOLends)) r->flags |= kBKWritesInput;
  return 1;
}

int32 LoopTunnelInitBK(OHeap heap, int32 dco) {
  bool fresh = false;
  BookkeepRec *r = Made(heap, dco, &fresh);
  if (!r || !fresh) return 1;
  kxtp::SetW(heap, dco, 0, Flags(heap, dco) & ~0x800000);
  const bool indexing = Flags(heap, dco) & 0x400000;
  const int32 mode = CurrentInitBKMode();
  if (mode != 1) {
    if (!indexing) r->flags |= kBKNeverInPlace;
  } else if (indexing) {
    const TypeID id = W(heap, dco, offsetof(DataControllerRec, typeDesc));
    ConstTDPtr td = id > 0 ? TMGetTypeDescAt(heap, id, 0) : nullptr;
    const bool allFixed = td && TDCode(td) == kTDArray && TDFixedArrayCount(td) != 0;
    if (!allFixed) r->flags |= kBKWritesInput | kBKCarryToSource;
  }
  return 1;
}

// A right shift register: marked, and its one left register is its use.
int32 RightSRInitBK(OHeap heap, int32 dco) {
  bool fresh = false;
  BookkeepRec *r = Made(heap, dco, &fresh);
  if (!r || !fresh) return 1;
  kxtp::SetW(heap, dco, 0, Flags(heap, dco) | 0x80000);
  if (List(heap, W(heap, dco, kSRLinks)).size() == 1) r->useCount = 1;
  return 1;
}

// A left shift register of a stacked register: the last takes the write.
int32 LeftSRInitBK(OHeap heap, int32 dco) {
  bool fresh = false;
  BookkeepRec *r = Made(heap, dco, &fresh);
  if (!r || !fresh) return 1;
  const std::vector<int32> left = List(heap, W(heap, W(heap, dco, kSRLinks), kSRLinks));
  if (left.size() > 1) r->flags |= (left.back() == dco ? 0x2000u : 0x3000u) | kBKGenMark400;
  return 1;
}

// Sequence locals (and a sequence tunnel read inside): one use per frame
// terminal that writes the value, counted once.
void CountSourceTerms(OHeap heap, int32 dco, BookkeepRec *r) {
  if (r->flags & kBKCounted) return;
  int16 n = 0;
  for (int32 t : List(heap, W(heap, dco, offsetof(DataControllerRec, termList))))
    if (TypePropTermDir(heap, t) == 1) n++;
  r->useCount = n;
  r->flags |= kBKCounted;
}

BookkeepRec *MadeWithMode(OHeap heap, int32 dco, int32 mode, bool *fresh) {
  CompileContext *c = ActiveCompile();
  if (!c) return nullptr;
  *fresh = DCOBookkeepRec(*c, heap, dco) == nullptr;
  return MakeBookkeepRecMode(*c, heap, dco, mode);
}

BookkeepRec *SequenceRecord(OHeap heap, int32 dco, int32 mode) {
  bool fresh = false;
  BookkeepRec *r = MadeWithMode(heap, dco, mode, &fresh);
  if (!r) return nullptr;
  if (kxtp::Is(heap, dco, kClassSequenceTunnel) && mode == 1) {
    if (fresh) r->useCount = 1;
  } else {
    CountSourceTerms(heap, dco, r);
  }
  return r;
}

int32 SequenceInitBK(OHeap heap, int32 dco) {
  SequenceRecord(heap, dco, CurrentInitBKMode());
  return 1;
}

// A frame that reads a sequence tunnel or local: its own read is replaced
// by its readers' uses (counted where the frame is scheduled), so the
// value's last reader in the last frame that reads it may take it.
int32 SequenceCompMark(OHeap heap, int32 dco, ObjArg, ObjArg dir) {
  BookkeepRec *r = SequenceRecord(heap, dco, dir.Int());
  if (!r || dir.Int() != 1 || !(r->flags & kBKCounted)) return 0;
  CompileContext *c = ActiveCompile();
  BookkeepRec *p = r->inplaceDCO && c ? DCOBookkeepRec(*c, r->inplaceHeap, r->inplaceDCO) : r;
  if (p && p->useCount > 0) p->useCount--;
  return 0;
}

}  // namespace

void RegisterStructureDCOMethods() {
  ObjSetMethod<kMsgCompKind>(kClassSequenceTunnel, KindIs<2>);
  ObjSetMethod<kMsgCompKind>(kClassSequenceLocal, KindIs<3>);
  ObjSetMethod<kMsgCompKind>(kClassSelectTunnel, KindIs<4>);
  ObjSetMethod<kMsgCompKind>(kClassCaseSelector, KindIs<5>);
  ObjSetMethod<kMsgCompKind>(kClassLoopTunnel, LoopTunnelKind);
  ObjSetMethod<kMsgCompKind>(kClassInnerLoopTunnel, KindIs<0>);
  ObjSetMethod<kMsgCompKind>(kClassLoopCount, KindIs<8>);
  ObjSetMethod<kMsgCompKind>(kClassShiftRegister, LeftSRKind);
  ObjSetMethod<kMsgCompKind>(kClassShiftRegister44, KindIs<11>);
  ObjSetMethod<kMsgCompKind>(kClassLoopMax, KindIs<12>);
  ObjSetMethod<kMsgCompKind>(kClassLoopTest, KindIs<13>);
  ObjSetMethod<kMsgCompInitBK>(kClassLoopCount, WithFlags<kBKNeverInPlace>);
  ObjSetMethod<kMsgCompInitBK>(kClassLoopMax, WithFlags<0x3100>);
  ObjSetMethod<kMsgCompInitBK>(kClassCaseSelector, CaseSelectorInitBK);
  ObjSetMethod<kMsgCompInitBK>(kClassABuildDCO, ABuildInitBK);
  ObjSetMethod<kMsgCompInitBK>(kClassArrayEltReplacerDCO, EltReplacerInitBK);
  ObjSetMethod<kMsgCompInitBK>(kClassLoopTunnel, LoopTunnelInitBK);
  ObjSetMethod<kMsgCompInitBK>(kClassShiftRegister44, RightSRInitBK);
  ObjSetMethod<kMsgCompInitBK>(kClassShiftRegister, LeftSRInitBK);
  for (int32 cls : {kClassSequenceLocal, kClassSequenceTunnel}) {
    ObjSetMethod<kMsgCompInitBK>(cls, SequenceInitBK);
    ObjSetMethod<kMsgCompMark>(cls, SequenceCompMark);
  }
}
