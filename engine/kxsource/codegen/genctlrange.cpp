// The range checks of panel controls (kxgenpanel.h): a subroutine per
// control that has a check, entered with ESI the value's address and
// answering in EAX (0 in range, 4 out of range, 8 coerced; a container
// ORs its elements' answers), every other register kept. Numerics (and
// clusters of one numeric type) check their range record; a Boolean its
// expected state; an Array and a Cluster call their elements' checks; a
// Type Definition its inner control's.
#include <vector>

#include "kxbackend.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxctrlrecs.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxgenpanel.h"
#include "kxgenprocs.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"

namespace {

constexpr int32 I8 = 1, I16 = 2, I32 = 3, kNear = 2;
// A Boolean in range is set while this bit of its response word is set,
// clear while it is clear.
constexpr int32 kBoolExpectSet = 0x40;
constexpr int32 kPartTypeDefInner = 8010;
constexpr int32 kMaxDepth = 32;

bool NumericClass(int32 cls) {
  return cls == kClassNumeric || cls == kClassColorBox || cls == kClassRing || cls == kClassSlide ||
         cls == kClassKnob || cls == kClassColorRamp;
}

bool NumericCode(int32 code) {
  const int32 base = code & ~0x10;
  return (base >= 1 && base <= 3) || (base >= 5 && base <= 7) || base == 9 || base == 10;
}

int16 DswOf(OHeap fp, int32 ddo) { return kx::ObjRec<DataDisplayObjectRec>(fp, ddo)->dsw; }

// A subroutine's frame: the registers it uses kept, EDI the answers ORed.
void Open(int32 label, int32 over) {
  GenJump(kNear, kOpLabel, over);
  GenDefineLabel(label);
  for (int32 r : {kEBX, kECX, kEDX, kESI, kEDI}) EncPush(I32, OpReg(r), 0);
  EncMov(I32, kOpImm, 0, OpReg(kEDI), 0);
}
void Close(int32 over) {
  EncMov(I32, OpReg(kEDI), 0, OpReg(kEAX), 0);
  for (int32 r : {kEDI, kESI, kEDX, kECX, kEBX}) EncPop(I32, OpReg(r), 0);
  GenReturn();
  GenDefineLabel(over);
}
void CallInto(int32 label) {
  EncCallLabel(label);
  EncAlu(kAluOr, I32, OpReg(kEAX), 0, OpReg(kEDI), 0);
}

int32 Routine(OHeap fp, int32 ddo, ConstTDPtr td, int32 depth);

// A numeric: its record's three values; a cluster of one numeric type is
// checked element by element against the same record.
int32 NumericRoutine(OHeap fp, int32 ddo, ConstTDPtr td) {
  const int16 dsw = DswOf(fp, ddo);
  const int32 record = kx::ObjBodyFits(fp, ddo, kNumDsOffset + 4) ? kx::OHeapWord(fp, ddo + kNumDsOffset) : 0;
  if (!GenRangeCheckWanted(dsw) || record < kDataSpaceHeaderSize) return 0;
  int32 code = TDCode(td), count = 1, step = 0;
  if (code == kTDCluster) {
    count = TDCount(td);
    if (count < 1) return 0;
    ConstTDPtr first = TDStripNames(TDElem(td, 0));
    code = TDCode(first);
    step = DataSize(first);
    for (int32 i = 1; i < count; ++i)
      if (TDCode(TDStripNames(TDElem(td, i))) != code) return 0;
  }
  if (!NumericCode(code)) return 0;
  const int32 size = GenNumSize(code & ~0x10);
  const RangeOffsets r{record, record + size, record + 2 * size};
  const int32 label = GenNewLabel(), over = GenNewLabel();
  Open(label, over);
  for (int32 i = 0; i < count; ++i) {
    GenRangeCheckNum(code, dsw, r);
    EncAlu(kAluOr, I32, OpReg(kEAX), 0, OpReg(kEDI), 0);
    if (i + 1 < count) EncLea(OpMem(kESI), step, OpReg(kESI));
  }
  Close(over);
  return label;
}

// A Boolean: out of range unless it holds the state its response word
// expects; coercion sets that state and answers 0.
int32 BooleanRoutine(OHeap fp, int32 ddo, ConstTDPtr td) {
  const int16 dsw = DswOf(fp, ddo);
  const int32 code = TDCode(td);
  if (!GenRangeCheckWanted(dsw) || (code != kTDBool && code != kTDBool16)) return 0;
  const int32 type = code == kTDBool ? I8 : I16;
  const bool expectSet = dsw & kBoolExpectSet;
  const int32 label = GenNewLabel(), over = GenNewLabel(), done = GenNewLabel();
  Open(label, over);
  EncCmp(type, kOpImm, 0, OpMem(kESI), 0);
  EncJcc(expectSet ? kCcNE : kCcE, kNear, done);
  if (dsw & kRangeCoerce)
    EncMov(type, kOpImm, expectSet ? 1 : 0, OpMem(kESI), 0);
  else
    EncMov(I32, kOpImm, 4, OpReg(kEDI), 0);
  GenDefineLabel(done);
  Close(over);
  return label;
}

// An Array: its element's check over every element (none for a view).
int32 ArrayRoutine(OHeap fp, int32 ddo, ConstTDPtr td, int32 depth) {
  if (TDCode(td) != kTDArray || !kx::ObjBodyFits(fp, ddo, kArrayDdo + 4)) return 0;
  ConstTDPtr elem = TDStripNames(TDArrayElem(td));
  const int32 elemLabel = Routine(fp, kx::OHeapWord(fp, ddo + kArrayDdo), elem, depth + 1);
  if (!elemLabel) return 0;
  const int32 dims = TDCount(td), first = AlignDatum(elem, 4 * dims), stride = DataSize(elem);
  const int32 label = GenNewLabel(), over = GenNewLabel(), loop = GenNewLabel(), done = GenNewLabel();
  Open(label, over);
  EncMov(I32, OpMem(kESI), 0, OpReg(kEBX), 0);
  GenTestBranch(I32, OpReg(kEBX), 0, kCcE, kNear, done);
  EncMov(I32, OpMem(kEBX), 0, OpReg(kEBX), 0);
  GenTestBranch(I32, OpReg(kEBX), 0, kCcE, kNear, done);
  EncMov(I32, OpMem(kEBX), 0, OpReg(kECX), 0);
  for (int32 d = 1; d < dims; ++d) EncImul(I32, OpMem(kEBX), 4 * d, OpReg(kEAX), 0, kECX);
  EncLea(OpMem(kEBX), first, OpReg(kESI));
  GenDefineLabel(loop);
  GenCmpBranch(I32, OpReg(kECX), 0, kCcLE, kOpImm, 0, kNear, done);
  CallInto(elemLabel);
  EncLea(OpMem(kESI), stride, OpReg(kESI));
  EncAlu(kAluSub, I32, kOpImm, 1, OpReg(kECX), 0);
  GenJump(kNear, kOpLabel, loop);
  GenDefineLabel(done);
  Close(over);
  return label;
}

// A Cluster: each element's check at the element's place in the value.
int32 ClusterRoutine(OHeap fp, int32 ddo, ConstTDPtr td, int32 depth) {
  if (TDCode(td) != kTDCluster || !kx::ObjBodyFits(fp, ddo, kClusterDdoList + 4)) return 0;
  const int32 list = kx::OHeapWord(fp, ddo + kClusterDdoList);
  const int32 n = list && ObjListIsValid(fp, list) ? ObjListCount(fp, list) : 0;
  if (n != TDCount(td)) return 0;
  std::vector<std::pair<int32, int32>> parts;  // {label, offset}
  int32 offset = 0;
  for (int32 i = 0; i < n; ++i) {
    ConstTDPtr e = TDStripNames(TDElem(td, i));
    offset = AlignDatum(e, offset);
    if (const int32 l = Routine(fp, ObjListEntry(fp, list, i), e, depth + 1)) parts.push_back({l, offset});
    offset += DataSize(e);
  }
  if (parts.empty()) return 0;
  const int32 label = GenNewLabel(), over = GenNewLabel();
  Open(label, over);
  EncMov(I32, OpReg(kESI), 0, OpReg(kEBX), 0);
  for (auto [l, at] : parts) {
    EncLea(OpMem(kEBX), at, OpReg(kESI));
    CallInto(l);
  }
  Close(over);
  return label;
}

int32 Routine(OHeap fp, int32 ddo, ConstTDPtr td, int32 depth) {
  if (!ddo || !td || depth > kMaxDepth || !kx::ObjBodyFits(fp, ddo, int32(sizeof(DataDisplayObjectRec)))) return 0;
  td = TDStripNames(td);
  const int32 cls = OHeapObjClass(fp, ddo);
  if (NumericClass(cls)) return NumericRoutine(fp, ddo, td);
  if (cls == kClassBoolean) return BooleanRoutine(fp, ddo, td);
  if (cls == kClassArray) return ArrayRoutine(fp, ddo, td, depth);
  if (cls == kClassCluster) return ClusterRoutine(fp, ddo, td, depth);
  if (cls == kClassTypeDefinition) return Routine(fp, ObjFindPart(fp, ddo, kPartTypeDefInner, 0), td, depth + 1);
  return 0;
}

bool Has(OHeap fp, int32 ddo, ConstTDPtr td, int32 depth) {
  if (!ddo || !td || depth > kMaxDepth || !kx::ObjBodyFits(fp, ddo, int32(sizeof(DataDisplayObjectRec)))) return false;
  td = TDStripNames(td);
  const int32 cls = OHeapObjClass(fp, ddo);
  const int16 dsw = DswOf(fp, ddo);
  if (cls == kClassBoolean) return GenRangeCheckWanted(dsw);
  if (NumericClass(cls)) {
    const int32 record = kx::ObjBodyFits(fp, ddo, kNumDsOffset + 4) ? kx::OHeapWord(fp, ddo + kNumDsOffset) : 0;
    const int32 code = TDCode(td) == kTDCluster && TDCount(td) > 0 ? TDCode(TDStripNames(TDElem(td, 0))) : TDCode(td);
    return GenRangeCheckWanted(dsw) && record >= kDataSpaceHeaderSize && NumericCode(code);
  }
  if (cls == kClassArray)
    return TDCode(td) == kTDArray && kx::ObjBodyFits(fp, ddo, kArrayDdo + 4) &&
           Has(fp, kx::OHeapWord(fp, ddo + kArrayDdo), TDArrayElem(td), depth + 1);
  if (cls == kClassCluster) {
    const int32 list = kx::ObjBodyFits(fp, ddo, kClusterDdoList + 4) ? kx::OHeapWord(fp, ddo + kClusterDdoList) : 0;
    const int32 n = list && ObjListIsValid(fp, list) ? ObjListCount(fp, list) : 0;
    if (TDCode(td) != kTDCluster || n != TDCount(td)) return false;
    for (int32 i = 0; i < n; ++i)
      if (Has(fp, ObjListEntry(fp, list, i), TDElem(td, i), depth + 1)) return true;
    return false;
  }
  if (cls == kClassTypeDefinition) return Has(fp, ObjFindPart(fp, ddo, kPartTypeDefInner, 0), td, depth + 1);
  return false;
}

}  // namespace

int32 GenControlRangeRoutine(OHeap fp, int32 ddo, ConstTDPtr td) { return Routine(fp, ddo, td, 0); }

bool ControlHasRangeCheck(OHeap fp, int32 ddo, ConstTDPtr td) { return Has(fp, ddo, td, 0); }
