// Panel controls fitting the types wired to them, over VI files: a VI made
// by the test VI builder whose panel holds one indicator (a numeric, a
// cluster or an array of numerics, a refnum, a table, a type definition, a
// graph or a boolean) and whose diagram wires a constant to its terminal,
// every type taken from a list of fuzzed descriptors; its panel and type
// resources then damaged as the input says, loaded and propagated.
//
// Input: a byte choosing the control class (and bit 7: the VI is a probe),
// a descriptor count (modulo 5) and that many descriptors, each after a
// 16-bit length (its size word set to that length); four type choices
// (the control, its two element controls, the constant; modulo the count
// plus two, so that an id past the list is also used); then edits of five
// bytes: an operation (bit 0: change a byte, else cut short; bit 1: the
// type heap, else the panel heap), a 16-bit offset and a value.
//
// Whatever the file holds, the load succeeds or fails; a loaded VI is
// propagated without a consistency failure and ends good or broken with
// its execution state agreeing; nothing of the VI is left.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "diagbuild.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxctrlrecs.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgerrors.h"
#include "propfuzz.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using vibuild::Bytes;

constexpr int32 kClasses[] = {kClassNumeric, kClassCluster,        kClassArray,      kClassRefNum,
                              kClassTable,   kClassTypeDefinition, kClassGraphChart, kClassBoolean};

int32 NewObj(OHeap fp, int32 cls) {
  const int32 obj = NewOHeapObj(fp, ObjClassRecByIndex(cls)->instanceSize, cls);
  std::memset(*fp + obj, 0, size_t(GetOHeapObjSize(fp, obj)));
  return obj;
}

// The panel: the indicator under its controller in the Front Panel's list.
void FillPanel(OHeap fp, int32 cls, const int32 *types, int32 *dcoOut) {
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  int32 list = NewOHeapObj(fp, 8, kClassList);
  kx::OHeapWord(fp, list) = 0;
  const int32 dco = NewObj(fp, kClassFPDataController);
  const int32 ddo = NewObj(fp, cls);
  auto *rec = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
  rec->ddo = ddo;
  rec->conNum = -1;
  rec->dco.flags = kDCOOutput;
  rec->dco.typeDesc = types[0];
  kx::ObjRec<DataDisplayObjectRec>(fp, ddo)->typeDesc = types[0];
  kx::PartHdr(fp, ddo)->owner = dco;
  if (cls == kClassCluster) {
    int32 elems = NewOHeapObj(fp, 8, kClassList);
    kx::OHeapWord(fp, elems) = 0;
    for (int32 i = 1; i <= 2; ++i) {
      const int32 e = NewObj(fp, kClassNumeric);
      kx::ObjRec<DataDisplayObjectRec>(fp, e)->typeDesc = types[i];
      kx::PartHdr(fp, e)->owner = ddo;
      ObjListInsert(fp, &elems, e, ObjListCount(fp, elems));
    }
    kx::ObjRec<ClusterRec>(fp, ddo)->ddoList = elems;
  } else if (cls == kClassArray) {
    const int32 e = NewObj(fp, kClassNumeric);
    kx::ObjRec<DataDisplayObjectRec>(fp, e)->typeDesc = types[1];
    kx::PartHdr(fp, e)->owner = ddo;
    kx::ObjRec<ArrayRec>(fp, ddo)->elementDdo = e;
  }
  ObjListInsert(fp, &list, ddo, ObjListCount(fp, list));
  kx::OHeapWord(fp, top + kClusterDdoList) = list;
  *dcoOut = dco;
}

// The diagram: the indicator's terminal wired from a constant.
void FillDiagram(OHeap bd, int32 dco, int32 type) {
  diagbuild::Diagram d(bd);
  const int32 t = diagbuild::Make(bd, kClassFPTerminal);
  auto *r = kx::ObjRec<TerminalRec>(bd, t);
  r->owner = d.self;
  r->dco = dco;
  diagbuild::Append(bd, d.self, kNodeTermList, t);
  d.Wire(d.Constant(type, false), {t});
}

// The loaded control, and the element of a cluster or array, sent SetType
// with a type of the list: a refusal is a result word (an inconsistent
// control may also assert), never a crash.
void RetypeLoaded(InstrHandle vi, TypeID type) {
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  if (!fp || !*fp) return;
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  const int32 list = top ? kx::OHeapWord(fp, top + kClusterDdoList) : 0;
  if (!ObjListIsValid(fp, list) || ObjListCount(fp, list) < 1) return;
  const int32 first = ObjListEntry(fp, list, 0);
  if (!kxtp::Live(fp, first, int32(sizeof(DataDisplayObjectRec)))) return;
  std::vector<int32> targets = {first};
  const int32 cls = OHeapObjClass(fp, first);
  if (cls == kClassCluster && kxtp::Live(fp, first, int32(sizeof(ClusterRec)))) {
    const int32 elems = kx::ObjRec<ClusterRec>(fp, first)->ddoList;
    if (ObjListIsValid(fp, elems) && ObjListCount(fp, elems) > 0) targets.push_back(ObjListEntry(fp, elems, 0));
  } else if (cls == kClassArray && kxtp::Live(fp, first, int32(sizeof(ArrayRec)))) {
    targets.push_back(kx::ObjRec<ArrayRec>(fp, first)->elementDdo);
  }
  for (int32 obj : targets) {
    if (!kxtp::Live(fp, obj, 4) || ObjSlotIsErrorMethod(OHeapObjClass(fp, obj), kMsgSetType)) continue;
    const int32 r = ObjSendSetType(fp, obj, 0, type, 0);
    Check(r == 0 || r == mgArgErr || r == 2);
  }
  kx::ClearRaisedFailures();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kxfuzz::StartTypeProp(KX_MAIN_RSC);
  if (size < 2 || size > 4096) return 0;
  const int32 cls = kClasses[data[0] % 8];
  const bool probe = data[0] & 0x80;
  const size_t count = data[1] % 5;
  size_t at = 2;
  std::vector<Bytes> list;
  for (size_t t = 0; t < count; ++t) {
    if (at + 2 > size) return 0;
    const size_t n = size_t(data[at]) | (size_t(data[at + 1]) << 8);
    at += 2;
    if (n < 4 || at + n > size) return 0;
    list.emplace_back(data + at, data + at + n);
    kx::TDPut16(list.back().data(), int32(n));
    at += n;
  }
  if (at + 4 > size) return 0;
  int32 types[4];
  for (int32 i = 0; i < 4; ++i) types[i] = 1 + int32(data[at + size_t(i)] % (count + 2));
  at += 4;
  Check(InitLinker() == 0);
  auto dco = std::make_shared<int32>(0);
  vibuild::VIBuilder b("fitted.vi");
  b.State(kVIStateTypePropNeeded)
      .Panel([cls, types, dco](OHeap fp) { FillPanel(fp, cls, types, dco.get()); })
      .TypeList(list)
      .Diagram([types, dco](OHeap bd) { FillDiagram(bd, *dco, types[3]); });
  for (; at + 5 <= size; at += 5) {
    const int32 type = (data[at] & 2) ? vibuild::kDTHP : vibuild::kFPHP;
    const int32 offset = (data[at + 1] << 8) | data[at + 2];
    if (data[at] & 1) b.FlipByte(type, offset, data[at + 3] ? data[at + 3] : 1);
    else b.Truncate(type, offset);
  }
  kx::ClearRaisedFailures();
  const int32 retype = types[3];
  kxfuzz::LoadWrittenVI(b, "panelfit.vi", [probe, retype](int32, InstrHandle vi) {
    if (!vi) return;
    LoadVIHeaps(vi);
    // Typed as a probe's panel, then disposed as the VI it was loaded as.
    const auto kind = Rec(vi)->viType;
    if (probe) Rec(vi)->viType = kVITypeProbe;
    Rec(vi)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(vi);
    Rec(vi)->viType = kind;
    Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
    const uInt32 e = Rec(vi)->execState & kVIStateMask;
    if (e == viIdle || e == viBad) Check(((Rec(vi)->flags & kVIBrokenMask) != 0) == (e == viBad));
    RetypeLoaded(vi, retype);
  });
  Check(FirstVIInList() == nullptr);
  ExitLinker();
  kx::ClearRaisedFailures();
  return 0;
}
