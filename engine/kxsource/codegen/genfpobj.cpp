// Code of front-panel objects that keep state beside their value
// (kxgenpanel.h, kxgenprocs.h): GenCode (slot 58) of the front-panel data
// controller, Cluster, Type Definition, strip charts and latching Booleans,
// asked by the VI procedures with a mode: 0 a value written (ESI), 1 a value
// read (EDI), 4 INIT, 5 DISPOSE, 6 the DCO table's question.
#include <type_traits>

#include "kxadopt.h"
#include "kxbackend.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxdatatype.h"
#include "kxgenpanel.h"
#include "kxgenprocs.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxtypemgr.h"

namespace {

// The size argument for the branch whose target lies past the code of a cluster's remaining
// elements; the skips over a few instructions pass 1 instead.
constexpr int32 I32 = 3, kNear = 2;
enum : int32 {
  kRtWrite2DStripChartHistoryData = 1037, kRtWriteVectStripChartHistoryData = 1446, kRtSetDCOOpDataFlags = 1628,
  kRtLatchedBoolTxDataHasBeenRead = 1630, kRtInitDisposeProtectedStripChartRec = 1631
};
constexpr int32 kPartTypeDefInner = 8010;
// The controller's option its block's execution flags keep (0x400).
constexpr int32 kFPKeepsOption = 0x400;
constexpr int32 kBlockExecFlags = 8, kBlockHeader = 12;
// A Boolean's flags: an indicator; latching; tracked while held.
constexpr int32 kBoolIndicator = 0x1, kBoolTracking = 0x10000, kBoolLatching = 0x20000;
constexpr int32 kArrayCode = 0x40, kSubarrayCode = 0x4F;

// The DCO table's two words of the question under way (mode 6).
int32 *gWords = nullptr;

ConstTDPtr TypeOf(OHeap heap, int32 ddo) {
  if (!kx::ObjBodyFits(heap, ddo, int32(sizeof(DataDisplayObjectRec)))) return nullptr;
  ConstTDPtr td = TMGetTypeDesc(heap, kx::ObjRec<DataDisplayObjectRec>(heap, ddo)->typeDesc);
  return td ? TDStripNames(td) : nullptr;
}

// The controller that owns a display object, the display object's chain of
// owners walked up to it; 0 when there is none.
int32 OwningController(OHeap heap, int32 obj) {
  // The walk starts at obj itself, so a controller passed in is its own answer. The limit of 64
  // steps ends the loop even if the owner links form a ring.
  for (int32 o = obj, depth = 0; o && depth < 64; ++depth) {
    if (OHeapObjClass(heap, o) == kClassFPDataController) return o;
    if (!kx::ObjBodyFits(heap, o, 8)) return 0;
    o = kx::PartHdr(heap, o)->owner;
  }
  return 0;
}

// An answer of 0 means the object has no code of its own for this mode. A class whose slot 58 is
// still the error method is not asked at all.
int32 SendCode(OHeap heap, int32 obj, int32 valueOffset, int32 block, int32 mode) {
  if (!obj || ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgGenCode)) return 0;
  return ObjSendGenCode(heap, obj, valueOffset, block, mode);
}

// ---- Controller, Cluster, Type Definition ----

int32 ControllerGenCode(OHeap heap, int32 dco, ObjArg valueOffset, ObjArg mode, ObjArg) {
  const auto *r = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco);
  const int32 block = r->dsOffset;
  if (mode.Int() == kFPModeInit) {
    // INIT rewrites one bit of the block's flag word through EAX: ~0x400 clears that bit and
    // leaves the others as they were.
    EncMov(I32, kOpDS, block + kBlockExecFlags, OpReg(kEAX), 0);
    if (r->dco.flags & kFPKeepsOption)
      EncAlu(kAluOr, I32, kOpImm, kFPKeepsOption, OpReg(kEAX), 0);
    else
      EncAlu(kAluAnd, I32, kOpImm, ~kFPKeepsOption, OpReg(kEAX), 0);
    EncMov(I32, OpReg(kEAX), 0, kOpDS, block + kBlockExecFlags);
  }
  // EAX is the status that a cluster tests. It is cleared after the flag word has passed through
  // it and before the display object's code, so an object that emits nothing still leaves 0.
  if (mode.Int() != kFPModeQuestion) GenClear(I32, OpReg(kEAX), 0);
  // The controller gets the mode as its second argument, while the display objects read value
  // offset, block, mode; the block inserted here is the controller's own dsOffset.
  return SendCode(heap, r->ddo, valueOffset.Int(), block, mode.Int());
}

// Sends the mode to the elements in list order, working out each one's offset from the types
// before it. With running at 5, a 4-byte element that aligns to 8 is asked at 8 and leaves running
// at 12.
int32 ClusterGenCode(OHeap heap, int32 obj, ObjArg valueOffset, ObjArg block, ObjArg mode) {
  const int32 list = kx::ObjBodyFits(heap, obj, kClusterDdoList + 4) ? kx::OHeapWord(heap, obj + kClusterDdoList) : 0;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  int32 answer = 0, running = valueOffset.Int(), end = 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 e = ObjListEntry(heap, list, i);
    ConstTDPtr td = TypeOf(heap, e);
    // An element without a type is not asked and takes no room in the running offset.
    if (!td) continue;
    const int32 at = AlignDatum(td, running);
    const int32 a = SendCode(heap, e, at, block.Int(), mode.Int());
    // Only code that runs tests its status; the question makes none.
    if (a && mode.Int() != kFPModeQuestion) {
      // The label is made at the first element that answers, and the later ones share it: the
      // first nonzero status skips the rest and stays in EAX.
      if (!end) end = GenNewLabel();
      GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, end);
    }
    answer |= a;
    running = at + DataSize(td);
  }
  if (end) GenDefineLabel(end);
  return answer;
}

int32 TypeDefGenCode(OHeap heap, int32 obj, ObjArg valueOffset, ObjArg block, ObjArg mode) {
  // The inner part's value starts where the type definition's does, so offset and block pass
  // through unchanged.
  const int32 inner = ObjFindPart(heap, obj, kPartTypeDefInner, 0x7fffffff);
  return inner ? SendCode(heap, inner, valueOffset.Int(), block.Int(), mode.Int()) : 0;
}

// ---- Strip charts ----

// The element of a chart's data and its first offset in an array block.
void ChartElement(ConstTDPtr t, int32 *size, int32 *first, int32 *dims) {
  const int32 code = TDCode(t);
  *dims = 0;
  // An array's block begins with one 4-byte count per dimension, so the elements of a 2D array
  // start at 8, aligned for their type. A single value has dims 0 and is aligned from 4.
  if (code == kArrayCode || code == kSubarrayCode) {
    *dims = TDCount(t);
    ConstTDPtr e = TDStripNames(TDArrayElem(t));
    *size = e ? DataSize(e) : 0;
    *first = e ? AlignDatum(e, 4 * (*dims > 0 ? *dims : 1)) : 4;
    return;
  }
  *size = DataSize(t);
  *first = AlignDatum(t, 4);
}

int32 ChartGenCode(OHeap heap, int32 obj, ObjArg valueOffset, ObjArg, ObjArg mode) {
  if (!kx::ObjBodyFits(heap, obj, int32(sizeof(GraphRec)))) return 0;
  const auto *g = kx::ObjRec<GraphRec>(heap, obj);
  const int32 kind = g->graphType;
  if (kind > 200) {
    GenCheck(false, "gencode2", 1301, "a chart kind above 200");
    return 0;
  }
  // Other kinds up to 200 keep no history: they answer 1 in the four handled modes without
  // emitting code or setting a word.
  const bool chart = kind >= 101 && kind <= 199;
  ConstTDPtr t = TypeOf(heap, obj);
  if (!t) return 0;
  int32 size = 0, first = 0, dims = 0;
  ChartElement(t, &size, &first, &dims);
  switch (mode.Int()) {
    case kFPModeWrite: {
      if (!chart) return 1;
      // Two or more dimensions go to the 2D routine with the value's word as it stands; a 1D array
      // or a single point goes through GenChartAppend. A histDSOffset of 0 is passed as an
      // immediate 0, not as a data space position.
      if (dims >= 2) {
        const ExtCallArg args[4] = {{-8, kOpDS, g->dsOffset, 0},
                                    {I32, OpMem(kESI), valueOffset.Int(), 0},
                                    {g->histDSOffset ? -8 : I32, g->histDSOffset ? kOpDS : kOpImm, g->histDSOffset, 0},
                                    {I32, kOpImm, size, 0}};
        GenCallKXRT(kRtWrite2DStripChartHistoryData, 4, args);
        return 1;
      }
      return GenChartAppend({dims == 1, size, first, valueOffset.Int(), obj, g->dsOffset});
    }
    case kFPModeInit:
    case kFPModeDispose: {
      if (!chart) return 1;
      // Bit 2 goes straight into memory. The controller's INIT code has already stored the same
      // flag word by then, so the bit is not overwritten.
      if (mode.Int() == kFPModeInit)
        if (const int32 dco = OwningController(heap, obj)) {
          const int32 b = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dsOffset;
          EncAlu(kAluOr, I32, kOpImm, 2, kOpDS, b + kBlockExecFlags);
        }
      // One routine serves both modes, told apart by the last argument: 1 for INIT, 0 for DISPOSE.
      // The record is given as a plain offset together with EBP.
      const ExtCallArg args[5] = {{I32, kOpImm, g->dsOffset, 0}, {I32, OpReg(kEBP), 0, 0}, {I32, kOpImm, size, 0},
                                  {I32, kOpImm, first, 0}, {I32, kOpImm, mode.Int() == kFPModeInit ? 1 : 0, 0}};
      GenCallKXRT(kRtInitDisposeProtectedStripChartRec, 5, args);
      return 1;
    }
    case kFPModeQuestion:
      // A chart claims only the first word, a latching Boolean both. gWords is null when the
      // caller gave no words.
      if (chart && gWords) gWords[0] = 1;
      return 1;
    default:
      return 0;
  }
}

// ---- Latching Booleans ----

int32 BooleanGenCode(OHeap heap, int32 obj, ObjArg valueOffset, ObjArg block, ObjArg mode) {
  if (!kx::ObjBodyFits(heap, obj, 8)) return 0;
  const int32 flags = kx::PartHdr(heap, obj)->flags;
  // Flags of 0x30000 latch and track; 0x20001 is an indicator and gets no code here.
  if (!(flags & kBoolLatching) || (flags & kBoolIndicator)) return 0;
  // A Boolean that is an array's element never latches.
  if (FindOwnerArrayOfElt(heap, obj)) return 0;
  const int32 dco = OwningController(heap, obj);
  if (!dco) return 0;
  const auto *r = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco);
  ConstTDPtr t = TMGetTypeDesc(heap, r->dco.typeDesc);
  if (!t) return 0;
  // Its byte in the shown copy and in the default copy of the block.
  const int32 size = DataSize(t);
  // The type is the controller's, so size spans the whole value even when the Boolean sits inside
  // a cluster. With the block at 100, an 8-byte value aligned at 112 and the Boolean at offset 4,
  // opd is 112 and dflt is 112 + 8 + 4 = 124.
  const int32 opd = AlignDatum(t, block.Int() + kBlockHeader);
  const int32 dflt = opd + size + valueOffset.Int();
  switch (mode.Int()) {
    case kFPModeWrite:
      return GenLatchWrite(valueOffset.Int(), dflt, block.Int());
    case kFPModeRead: {
      // The runtime routine is given the controller's position in this list. It is looked up
      // before any label or instruction is made, so a failed check leaves no partial code.
      const std::vector<int32> list = GenPanelControllers(heap);
      int32 index = -1;
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == dco) index = int32(i);
      if (!GenCheck(index >= 0, "gencode2", 1388, "a latching Boolean outside the VI's panel")) return 0;
      const int32 l1 = GenNewLabel(), l2 = GenNewLabel();
      // EAX collects two bits for the call: 1 when the value read is nonzero, 2 when the default
      // is. A true value with a false default gives 1, both true give 3.
      EncMov(I32, kOpImm, 0, OpReg(kEAX), 0);
      EncMovx(false, 5, OpMem(kEDI), valueOffset.Int(), kECX);
      GenTestBranch(I32, OpReg(kECX), 0, kCcE, 1, l1);
      EncMov(I32, kOpImm, 1, OpReg(kEAX), 0);
      GenDefineLabel(l1);
      EncMovx(false, 5, kOpDS, dflt, kECX);
      GenTestBranch(I32, OpReg(kECX), 0, kCcE, 1, l2);
      EncAlu(kAluOr, I32, kOpImm, 2, OpReg(kEAX), 0);
      GenDefineLabel(l2);
      const ExtCallArg args[8] = {{I32, OpReg(kEBP), 0, 0},      {I32, kOpImm, index, 0},
                                  {-8, kOpDS, block.Int(), 0},    {-8, kOpDS, opd, 0},
                                  {I32, kOpImm, size, 0},         {I32, kOpImm, obj, 0},
                                  {I32, OpReg(kEAX), 0, 0},       {I32, kOpImm, (flags & kBoolTracking) ? 1 : 0, 0}};
      GenCallKXRT(kRtLatchedBoolTxDataHasBeenRead, 8, args);
      return 1;
    }
    case kFPModeQuestion:
      if (gWords) gWords[0] = gWords[1] = 1;
      return 1;
    default:
      // INIT and DISPOSE emit nothing, and EAX keeps the 0 it already holds.
      return 1;
  }
}

}  // namespace

// Entry point for one controller. The words are zeroed first, so a panel object that keeps no
// state leaves 0, 0; the previous gWords is put back at the end, so a nested call does not disturb
// an outer question.
int32 GenControllerCode(OHeap fp, int32 dco, int32 valueOffset, int32 mode, int32 words[2]) {
  int32 *saved = gWords;
  gWords = words;
  if (words) words[0] = words[1] = 0;
  const int32 answer = ControllerGenCode(fp, dco, valueOffset, mode, 0);
  gWords = saved;
  return answer;
}

int32 GenChartAppend(const ChartAppend &c) {
  // ESI, the control's value, is kept around the call.
  EncPush(I32, OpReg(kESI), 0);
  if (c.oneDimArray) {
    EncMov(I32, OpMem(kESI), c.valueOffset, OpReg(kESI), 0);  // the handle
    EncMov(I32, OpMem(kESI), 0, OpReg(kESI), 0);              // its block
    // The count has to be read while ESI still points at the block's start; the next step moves it
    // to the first element. Three points with a first offset of 8 give EDX 3 and ESI at block + 8.
    EncMov(I32, OpMem(kESI), 0, OpReg(kEDX), 0);              // the count
    EncAlu(kAluAdd, I32, kOpImm, c.firstOffset, OpReg(kESI), 0);
  } else {
    // A single point is passed in place, as an array of one.
    if (c.valueOffset) EncAlu(kAluAdd, I32, kOpImm, c.valueOffset, OpReg(kESI), 0);
    EncMov(I32, kOpImm, 1, OpReg(kEDX), 0);
  }
  // The engine's routine: the history record, the first point, the count
  // and the point size.
  const ExtCallArg args[4] = {{-8, kOpDS, c.historyOffset, 0}, {I32, OpReg(kESI), 0, 0}, {I32, OpReg(kEDX), 0, 0},
                              {I32, kOpImm, c.elemSize, 0}};
  GenCallKXRT(kRtWriteVectStripChartHistoryData, 4, args);
  // The pop does not touch EAX, so the routine's result remains as the status for the caller.
  EncPop(I32, OpReg(kESI), 0);
  return 1;
}

// Calls the flag routine only when the written byte differs from the default copy. The bytes are
// compared as they are, so 1 and 2 count as different although both are true.
int32 GenLatchWrite(int32 valueOffset, int32 defaultPosition, int32 block) {
  const int32 same = GenNewLabel();
  EncMovx(false, 5, OpMem(kESI), valueOffset, kEAX);
  EncMovx(false, 5, kOpDS, defaultPosition, kECX);
  EncAlu(kAluXor, I32, OpReg(kECX), 0, OpReg(kEAX), 0);
  // This jump uses the flags set by the XOR, so no instruction that changes them may come between
  // the two.
  EncJcc(kCcE, 1, same);
  const ExtCallArg args[3] = {{-8, kOpDS, block, 0}, {I32, kOpImm, 2, 0}, {I32, kOpImm, 1, 0}};
  GenCallKXRT(kRtSetDCOOpDataFlags, 3, args);
  GenDefineLabel(same);
  // Both paths meet here and report 0, so whatever the flag routine returned never stops the
  // remaining elements of a cluster.
  EncMov(I32, kOpImm, 0, OpReg(kEAX), 0);
  return 1;
}

// Must run before code is asked of a panel: GenControllerCode calls the controller's method
// directly, but SendCode reaches the display objects only through the slot filled here.
void RegisterPanelObjectCode() {
  ObjSetMethod<kMsgGenCode>(kClassFPDataController, ControllerGenCode);
  ObjSetMethod<kMsgGenCode>(kClassCluster, ClusterGenCode);
  ObjSetMethod<kMsgGenCode>(kClassTypeDefinition, TypeDefGenCode);
  ObjSetMethod<kMsgGenCode>(kClassGraphChart, ChartGenCode);
  ObjSetMethod<kMsgGenCode>(kClassBoolean, BooleanGenCode);
}
