// The control data manager (kxdatamgr.h): the deferred-change list, the
// program registry, program building and the conversion machine.
#include "kxdatamgr.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxctrlrecs.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxparts.h"
#include "kxscalemap.h"
#include "kxtextpart.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgtextedit.h"

// Builds small programs of instructions that move and convert control data, and runs them on a
// machine with one source and one destination pointer. DataMgrRunOnObj opens a run and sends a
// data message to the top object; during it programs are begun under keys and filled by the emit
// functions. An end instruction closes the open program, and a root program runs as soon as it is
// closed. Programs and kept types live in one process-wide state until the run ends, and the first
// error stops further building. A separate deferred list records where changed objects take their
// old data from; DataMgrRunOnVI runs both heaps and then ends that list.
static_assert(sizeof(void *) == 4, "instructions carry addresses in 32-bit words");

// Built on the first call, so hooks can be set at any time during start-up. A hook may stay null,
// and its users here test for that.
DataMgrNeighbours &DataMgrHooks() {
  static DataMgrNeighbours hooks;
  return hooks;
}

namespace {

void Fault(int32 line, const char *what) { CtrlDataFault("datamgr.cpp", line, what); }

// P and W are inverses that carry an address through an instruction word. The word owns nothing,
// so what it points to has to outlive the program.
template <class T>
T *P(int32 w) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(static_cast<uInt32>(w)));
}
int32 W(const void *p) { return static_cast<int32>(reinterpret_cast<uintptr_t>(p)); }

// ---- Run state ----

struct RegistryPair {
  // Keys need not be unique: Lookup takes the last pair with a key.
  int32 key;
  UHandle program;
};
static_assert(sizeof(RegistryPair) == 8, "a registry pair is 8 bytes");

struct RunState {
  // Bars a second run, which would reset the state under the first.
  bool busy = false;
  // The first error of the run. It stays readable after the programs are disposed of.
  MgErr latched = mgNoErr;
  UHandle registry = nullptr;  // AZ handle of RegistryPair
  int32 count = 0;
  UHandle open = nullptr;      // the program being written
  int32 openCount = 0;
  // An alias of a program the registry owns, set from the start of a root program until it closes.
  UHandle root = nullptr;
  // Descriptors the programs name, kept whole for the run: the type lists
  // they come from may move while objects are reallocated.
  std::vector<std::unique_ptr<uInt8[]>> types;
};
RunState gRun;

// The deferred list (one in the process).
UHandle gDeferred = nullptr;

// Both accessors follow the handle anew, and their pointers go stale once the list is resized.
DeferredListHeader *ListHeader() { return gDeferred ? reinterpret_cast<DeferredListHeader *>(*gDeferred) : nullptr; }
DeferredChange *ListEntries() {
  return gDeferred ? reinterpret_cast<DeferredChange *>(*gDeferred + sizeof(DeferredListHeader)) : nullptr;
}

RegistryPair *Pairs() { return gRun.registry ? reinterpret_cast<RegistryPair *>(*gRun.registry) : nullptr; }

// After an error the building calls quietly do nothing, so their callers need not test each one.
bool Building() { return gRun.latched == mgNoErr; }

// ---- Arrays ----

int32 ArrayHeader(ConstTDPtr elem, int32 dims) { return AlignDatum(elem, 4 * dims); }

// An array handle of `dims` dimensions disposed with its elements' data.
void DisposeArrayAt(ConstTDPtr elem, int32 dims, UHandle *hp) {
  if (!*hp) return;
  const int32 size = DataSize(elem);
  // The elements are walked only if the handle really holds what its dimensions claim: 3 by 4
  // elements of 8 bytes need 8 + 96 = 104 bytes. Otherwise just the handle is freed.
  if (dims > 0 && size > 0 && DSGetHandleSize(*hp) >= 4 * dims) {
    const int64_t n = NArrayElts(dims, reinterpret_cast<const int32 *>(**hp));
    const int32 header = ArrayHeader(elem, dims);
    if (n > 0 && header + n * size <= DSGetHandleSize(*hp))
      for (int64_t i = 0; i < n; ++i) {
        UPtr p = **hp + header + i * size;
        // Frees what the element itself holds, which has to happen before the array's handle goes.
        DeflateData(elem, p, p + size);
      }
  }
  DSDisposeHandle(*hp);
  *hp = nullptr;
}

// ---- The machine ----

struct Machine {
  UPtr source;
  UPtr dest;
  // A value converted out of its old unit (opcode 16) waits here for the
  // next instruction that reads the source, so that the source's own
  // bytes (an undo copy's) are never rewritten.
  alignas(8) uInt8 unitValue[16];
  bool unitPending = false;
  // Hands out a waiting converted value once; the next call gives the real source again.
  UPtr Source() {
    if (unitPending) {
      unitPending = false;
      return unitValue;
    }
    return source;
  }
};

// A false answer has already been reported. The caller skips its instruction and the program goes
// on.
bool Need(const void *p, int32 opcode) {
  if (p) return true;
  char text[64];
  std::snprintf(text, sizeof text, "opcode %ld needs a pointer", static_cast<long>(opcode));
  Fault(__LINE__, text);
  return false;
}

// The four extension words hold two doubles: which = 0 takes words 0 and 1, which = 1 takes words
// 2 and 3. They are copied because words need not be aligned for a double.
float64 ExtDouble(const DataInstr &in, int32 which) {
  float64 d;
  std::memcpy(&d, &in.ext[2 * which], sizeof d);
  return d;
}

// The numeric code of a numeric object's data; 0 when it is none.
int32 NumericCode(OHeap heap, int32 num, ConstTDPtr *tdOut) {
  if (!kx::ObjBodyFits(heap, num, static_cast<int32>(sizeof(NumericRec)))) return 0;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, num)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  if (!td) return 0;
  td = TDStripNames(td);
  // Handed out before the code is judged, so a caller still gets the type of a cluster when the
  // answer is 0.
  if (tdOut) *tdOut = td;
  const int32 code = TDCode(td);
  return code >= 1 && code <= 0x1E ? code : 0;
}

// Opcode 12: a diagram numeric's value read again from its digital display.
void ReadNumericText(OHeap heap, int32 num, UPtr dest) {
  const int32 digital = ObjFindPart(heap, num, kPartDigital, 0);
  // Without a digital display there is no text to read, and the destination keeps its value.
  if (!digital) return;
  const int32 code = NumericCode(heap, num, nullptr);
  // With bit 0x10 dropped, codes that differ only in it are treated alike: 0x13 becomes 3.
  const int32 plain = code & ~0x10;
  if (plain < kNumI8 || plain > kNumCExt) return;
  TRec te = kx::TextPartRecord(heap, digital);
  LStrHandle text = te ? TGetText(te) : nullptr;
  const uInt8 *bytes = text && *text ? (*text)->str : nullptr;
  int32 length = text && *text ? (*text)->cnt : 0;
  bool blank = true;
  // A text of nothing but spaces and tabs is parsed as an empty one.
  for (int32 i = 0; i < length && blank; ++i) blank = bytes[i] == ' ' || bytes[i] == '\t';
  if (blank) length = 0;
  const int32 format = kx::ObjRec<NumericRec>(heap, num)->format;
  alignas(8) uInt8 value[32] = {};
  bool ok = TextToNum(bytes, length, static_cast<NumType>(plain), value, format, 0, nullptr);
  if (!ok) {
    // Only integers get a second attempt; for the other types a text that does not parse leaves
    // the destination unchanged.
    if (plain >= kNumF32) return;
    // An integer display holding "7.0": read as a double and converted
    // (ConvertNum answers 1 for an exact conversion, 0 when it clamped;
    // either gives a value).
    float64 d = 0;
    if (!TextToNum(bytes, length, kNumF64, &d, -2, 0, nullptr)) return;
    ConvertNum(kNumF64, &d, static_cast<NumType>(plain), value);
    ok = true;
  }
  if (!Need(dest, kOpReadText)) return;
  const int32 size = NumSize(static_cast<NumType>(plain));
  // Exactly the size of the type is written, so whatever follows the value in the data stays
  // intact.
  std::memcpy(dest, value, size_t(size));
  if (auto *convert = DataMgrHooks().unitConvertForDisplay) {
    alignas(8) uInt8 base[32] = {};
    // The unit conversion's value replaces the plain one only when the low 16 bits of the answer
    // are not 0.
    if (convert(heap, num, dest, 1, base) & 0xFFFF) std::memcpy(dest, base, size_t(size));
  }
  // The display is written again from the stored value, so that both agree after a conversion or
  // clamping.
  ObjUpdateNumText(heap, num, dest, dest);
}

// Opcode 23: the constant's terminal brought back to the saved spot.
void RestoreSpot(OHeap heap, int32 constant, Point saved) {
  if (!kx::ObjBodyFits(heap, constant, static_cast<int32>(sizeof(BDConstantRec)))) return;
  const int32 terms = kx::ObjRec<DataControllerRec>(heap, constant)->termList;
  // The first terminal of the list stands for the constant.
  const int32 term = terms && ObjListIsValid(heap, terms) && ObjListCount(heap, terms) > 0
                         ? ObjListEntry(heap, terms, 0) : 0;
  const int32 ddo = kx::ObjRec<BDConstantRec>(heap, constant)->ddo;
  // The class is asked first whether it has the method, since not every object answers for a
  // terminal spot.
  if (!term || !ddo || ObjSlotIsErrorMethod(OHeapObjClass(heap, term), kMsgGetTermSpot)) return;
  Point spot{};
  ObjSendGetTermSpot(heap, term, &spot, 0);
  if (spot.h == saved.h && spot.v == saved.v) return;
  // The display object is moved by the difference: a saved spot of v 40, h 100 against v 44, h 90
  // now gives v -4, h +10.
  Point d{static_cast<int16>(saved.v - spot.v), static_cast<int16>(saved.h - spot.h)};
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, ddo), kMsgOffset)) ObjSendOffset(heap, ddo, &d);
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, ddo), kMsgInval)) ObjSendInval(heap, ddo);
}

// Opcode 26: the value at a point of a slide's or knob's scale.
void SliderValueAt(OHeap heap, int32 scale, Point where, UPtr dest) {
  if (!Need(dest, kOpSliderAt) || !kx::ObjBodyFits(heap, scale, static_cast<int32>(sizeof(ScaleRec)))) return;
  const int32 owner = kx::PartHdr(heap, scale)->owner;
  if (!owner || !kx::ObjBodyFits(heap, owner, static_cast<int32>(sizeof(NumericRec)))) return;
  const int32 cls = OHeapObjClass(heap, owner);
  ConstTDPtr td = nullptr;
  int32 code = NumericCode(heap, owner, &td);
  // When the data is a cluster, the type of its first element decides how the value is written.
  if (td && TDCode(td) == kTDCluster && TDCount(td) > 0) code = TDCode(TDStripNames(TDElem(td, 0)));
  code &= ~0x10;
  // Leaves out the types beyond kNumExt, for which a single scale position gives no value.
  if (code < kNumI8 || code > kNumExt) return;
  const int32 at = kx::ObjRec<ScaleRec>(heap, scale)->dsOffset;
  if (cls == kClassKnob) {
    float64 angle = 0;
    // A knob goes from point to angle to value, and a point that gives no angle leaves the
    // destination alone.
    if (RotScalePointToAngle(heap, at, where, &angle) == mgNoErr) RotScaleAngleToValue(heap, at, code, angle, dest);
  } else if (cls == kClassSlide) {
    // The growth flag tells which coordinate runs along the scale: h when it is set, otherwise v.
    int16 pixel = (kx::PartHdr(heap, owner)->flags & kDDOFlagGrowH) ? where.h : where.v;
    ScalePixelToValue(heap, at, code, &pixel, dest);
  }
}

// Whether instructions up to the program's end amount to one conversion by
// representation (opcode 11), directly or through calls of programs that
// do (steps of nothing aside): its two types.
bool OneConversion(const DataInstr *code, int32 n, int32 depth, int32 *from, int32 *to) {
  bool found = false;
  for (int32 i = 0; i < n; ++i) {
    const DataInstr &in = code[i];
    // Instructions that change nothing are passed over, such as an advance by 0 and 0.
    if (in.opcode == kOpNone || (in.opcode == kOpAdvanceDest && !in.a) || (in.opcode == kOpAdvance && !in.b && !in.c))
      continue;
    // An end closes the question: advance by 0, convert A to B, end answers yes with A and B,
    // while a lone end answers no.
    if (in.opcode == kOpEnd) return found;
    // A further effective instruction after the conversion makes the program more than one
    // conversion.
    if (found) return false;
    if (in.opcode == kOpConvert && in.a && in.b) {
      *from = in.a, *to = in.b;
      found = true;
      continue;
    }
    UHandle callee = in.opcode == kOpCall ? P<uInt8 *>(in.a) : nullptr;
    // The depth limit also stops programs that call each other in a circle.
    if (!callee || !*callee || depth >= 4) return false;
    const int32 count = AZGetHandleSize(callee) / static_cast<int32>(sizeof(DataInstr));
    if (!OneConversion(reinterpret_cast<const DataInstr *>(*callee), count, depth + 1, from, to)) return false;
    found = true;
  }
  // A run of instructions with no end: the caller's own slice.
  return found && depth == 0;
}


// A call of a program that amounts to one conversion notes its two types in
// its extension words, so that the machine converts in place of the call.
void NoteOneConversion(DataInstr &in) {
  UHandle callee = in.opcode == kOpCall ? P<uInt8 *>(in.a) : nullptr;
  if (!callee || !*callee) return;
  int32 from = 0, to = 0;
  const int32 n = AZGetHandleSize(callee) / static_cast<int32>(sizeof(DataInstr));
  // Starts at depth 1, where a program without an end instruction does not count. The types are
  // read now, so the callee has to be complete.
  if (OneConversion(reinterpret_cast<const DataInstr *>(*callee), n, 1, &from, &to)) in.ext[0] = from, in.ext[1] = to;
}

MgErr Run(UHandle program, UPtr source, UPtr dest, int32 depth);

// A returned error stops the whole run. end stops only the current program, and its caller goes
// on. Loop instructions are handled in Run because they move the program counter.
MgErr Step(const DataInstr &in, Machine &m, int32 depth, bool *end) {
  switch (in.opcode) {
    case kOpNone:
      return mgNoErr;
    case kOpPrint:
      // Word a may name a format text for the number in c; without one the plain number is
      // printed.
      DBPrintf(in.a ? P<const char>(in.a) : "%ld", static_cast<long>(in.c));
      return mgNoErr;
    case kOpSourceAt:
      // Setting a new source drops a waiting converted value, which belonged to the old one.
      m.unitPending = false;
      // Word a is the address of a cell that holds the pointer, so the pointer is taken when the
      // instruction runs and not when it was built.
      if (Need(P<UPtr>(in.a), in.opcode)) m.source = *P<UPtr>(in.a) + in.b;
      return mgNoErr;
    case kOpCopy: {
      UPtr s = m.Source();
      if (!Need(s, in.opcode) || !Need(m.dest, in.opcode) || !in.a) return mgNoErr;
      return CopyData(P<const uInt8>(in.a), s, m.dest);
    }
    case kOpCall:
      if (!in.a) return mgNoErr;
      // A call of a program that only converts converts here.
      if (in.ext[0] && in.ext[1]) {
        if (!Need(m.source, in.opcode) || !Need(m.dest, in.opcode)) return mgNoErr;
        return CopyConvertData(P<const uInt8>(in.ext[0]), P<const uInt8>(in.ext[1]), m.source, m.dest);
      }
      // The callee gets a machine of its own: its pointer moves and waiting values do not come
      // back to the caller.
      return Run(P<uInt8 *>(in.a), m.source, m.dest, depth + 1);
    case kOpAdvance:
      m.unitPending = false;
      // A null pointer is left null, so that a later instruction reports it and does not use a
      // small false address.
      if (m.source) m.source += in.b;
      if (m.dest) m.dest += in.c;
      return mgNoErr;
    case kOpCopyHandleBytes: {
      if (!Need(m.source, in.opcode) || !Need(m.dest, in.opcode)) return mgNoErr;
      UHandle s = *reinterpret_cast<UHandle *>(m.source), d = *reinterpret_cast<UHandle *>(m.dest);
      if (!s || !d || in.c <= 0 || in.a < 0 || in.b < 0) return mgNoErr;
      // Both ranges are checked before a byte moves, so a bad one leaves the destination whole.
      if (in.a + in.c > DSGetHandleSize(s) || in.b + in.c > DSGetHandleSize(d)) {
        Fault(__LINE__, "opcode 6 runs past a handle");
        return mgNoErr;
      }
      // Source and destination may be the same handle with overlapping ranges.
      std::memmove(*d + in.b, *s + in.a, size_t(in.c));
      return mgNoErr;
    }
    case kOpChangeDims: {
      UPtr s = m.Source();
      if (!Need(s, in.opcode) || !Need(m.dest, in.opcode) || !in.a) return mgNoErr;
      ConstTDPtr at = P<const uInt8>(in.a);
      // The destination's type at the source's dimension count.
      ConstTDPtr to = in.ext[0] ? P<const uInt8>(in.ext[0]) : at;
      ConstTDPtr elem = TDArrayElem(to);
      auto *dh = reinterpret_cast<UHandle *>(m.dest);
      // An existing destination is first brought from c dimensions to the source's b, then filled,
      // then brought back to c. With a 1-D source and a 2-D destination the array goes from 2 to
      // 1, takes the copy, and returns to 2.
      if (*dh) {
        if (MgErr err = ArrayChangeDims(elem, in.b, in.c, dh)) {
          DisposeArrayAt(elem, in.c, dh);
          *end = true;
          return err;
        }
      }
      // A second type in the extension word turns the copy into a conversion.
      const MgErr copied = to != at ? CopyConvertData(at, to, s, dh) : CopyData(at, s, dh);
      if (copied != mgNoErr) {
        // At this point the array has b dimensions, and disposing of it with c would misread its
        // header.
        DisposeArrayAt(elem, in.b, dh);
        *end = true;
      } else if (ArrayChangeDims(elem, in.c, in.b, dh) != mgNoErr) {
        DisposeArrayAt(elem, in.b, dh);
        *end = true;
      }
      return mgNoErr;
    }
    case kOpResizeLike: {
      UPtr s = m.Source();
      if (!Need(s, in.opcode) || !Need(m.dest, in.opcode) || !in.b) return mgNoErr;
      UHandle from = *reinterpret_cast<UHandle *>(s);
      // Takes the dimension sizes from the source array but the element type from b, so an array
      // of another type can be sized before a loop fills it.
      return ArrayResize(TDArrayElem(P<const uInt8>(in.b)), in.a, reinterpret_cast<UHandle *>(m.dest),
                         reinterpret_cast<int32 **>(from));
    }
    case kOpConvert: {
      UPtr s = m.Source();
      if (!Need(s, in.opcode) || !Need(m.dest, in.opcode) || !in.a || !in.b) return mgNoErr;
      return CopyConvertData(P<const uInt8>(in.a), P<const uInt8>(in.b), s, m.dest);
    }
    case kOpReadText:
      ReadNumericText(P<uInt8 *>(in.a), in.b, m.dest);
      return mgNoErr;
    case kOpEnd:
      *end = true;
      return mgNoErr;
    case kOpDefault:
      if (!Need(m.dest, in.opcode) || !in.a) return mgNoErr;
      return InflateDefData(P<const uInt8>(in.a), m.dest);
    case kOpBothAt:
      m.unitPending = false;
      if (Need(P<UPtr>(in.a), in.opcode)) {
        // One cell gives both pointers, with separate offsets for source and destination.
        m.source = *P<UPtr>(in.a) + in.b;
        m.dest = *P<UPtr>(in.a) + in.c;
      }
      return mgNoErr;
    case kOpUnitFromBase: {
      UPtr s = m.Source();
      auto *convert = DataMgrHooks().unitConvertValue;
      if (!Need(s, in.opcode) || !convert) return mgNoErr;
      // Converted into a local first, because the source may itself be the waiting value that is
      // about to be overwritten.
      alignas(8) uInt8 out[16] = {};
      convert(s, 0, out, static_cast<int16>(in.a), ExtDouble(in, 0), ExtDouble(in, 1));
      std::memcpy(m.unitValue, out, sizeof out);
      m.unitPending = true;
      return mgNoErr;
    }
    case kOpUnitToBase: {
      UPtr s = m.Source();
      auto *convert = DataMgrHooks().unitConvertValue;
      if (!Need(s, in.opcode) || !Need(m.dest, in.opcode) || !convert) return mgNoErr;
      // The opposite direction writes straight to the destination, so nothing waits afterwards.
      convert(s, 1, m.dest, static_cast<int16>(in.a), ExtDouble(in, 0), ExtDouble(in, 1));
      return mgNoErr;
    }
    case kOpDestAt:
      // A waiting converted value is kept, as the source does not change here.
      if (Need(P<UPtr>(in.a), in.opcode)) m.dest = *P<UPtr>(in.a) + in.b;
      return mgNoErr;
    case kOpNoSource:
      m.unitPending = false;
      // An instruction that needs a source after this reports it missing and does not read a stale
      // one.
      m.source = nullptr;
      return mgNoErr;
    case kOpAdvanceDest:
      if (m.dest) m.dest += in.a;
      return mgNoErr;
    case kOpResizeHandle: {
      if (!Need(m.dest, in.opcode) || in.a < 0) return mgNoErr;
      auto *hp = reinterpret_cast<UHandle *>(m.dest);
      // A null handle is created at the wanted size; an existing one is resized with its new bytes
      // cleared.
      if (!*hp) {
        *hp = DSNewHClr(in.a);
        return *hp ? mgNoErr : mFullErr;
      }
      return DSSetHSzClr(*hp, in.a);
    }
    case kOpPointers:
      m.unitPending = false;
      // These words are the addresses themselves, not cells that hold them.
      m.source = P<uInt8>(in.a);
      m.dest = P<uInt8>(in.b);
      return mgNoErr;
    case kOpRestoreSpot:
      RestoreSpot(P<uInt8 *>(in.a), in.b, DataUnpackPoint(in.c));
      return mgNoErr;
    case kOpStore:
      if (Need(m.dest, in.opcode)) std::memcpy(m.dest, &in.a, sizeof in.a);
      return mgNoErr;
    case kOpScaleRange: {
      UPtr s = m.Source();
      if (!Need(s, in.opcode) || !Need(m.dest, in.opcode)) return mgNoErr;
      auto *from = reinterpret_cast<const ScaleData *>(s);
      auto *to = reinterpret_cast<ScaleData *>(m.dest);
      // The fields ahead of dMultiplier and the function index are copied. The mapping is then
      // worked out for this scale, and its bounds after that.
      std::memcpy(to, from, offsetof(ScaleData, dMultiplier));
      to->funIdx = from->funIdx;
      OHeap heap = P<uInt8 *>(in.a);
      ScaleRecalcMapping(heap, in.b, kScaleRecompute, 0, nullptr);
      ScaleRecalcBounds(heap, in.b);
      return mgNoErr;
    }
    case kOpSliderAt:
      SliderValueAt(P<uInt8 *>(in.a), in.b, DataUnpackPoint(in.c), m.dest);
      return mgNoErr;
    case kOpCursors: {
      OHeap heap = P<uInt8 *>(in.a);
      if (!kx::ObjBodyFits(heap, in.b, static_cast<int32>(sizeof(GraphRec)))) return mgNoErr;
      const int32 kind = kx::ObjRec<GraphRec>(heap, in.b)->graphType;
      // Graph types from 101 to 199 do not get the cursor update.
      if (kind >= 101 && kind <= 199) return mgNoErr;
      auto *cursors = DataMgrHooks().graphCursorsNewData;
      return cursors ? cursors(heap, in.b) : mgNoErr;
    }
    case kOpNewHandle: {
      if (!Need(m.dest, in.opcode) || in.a < 0) return mgNoErr;
      auto *hp = reinterpret_cast<UHandle *>(m.dest);
      // Unlike the resize instruction, this keeps an existing handle at whatever size it has.
      if (!*hp) {
        *hp = DSNewHClr(in.a);
        if (!*hp) return mFullErr;
      }
      return mgNoErr;
    }
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "bad opcode %ld", static_cast<long>(in.opcode));
      Fault(__LINE__, text);
      return mgNoErr;
    }
  }
}

// Bounds calls at run time, so programs calling each other in a circle end with an error and do
// not use up the stack.
constexpr int32 kMaxCallDepth = 256;

MgErr Run(UHandle program, UPtr source, UPtr dest, int32 depth) {
  if (!program || !*program) return mgNoErr;
  if (depth > kMaxCallDepth) {
    Fault(__LINE__, "programs call each other too deep");
    return mgArgErr;
  }
  Machine m{source, dest, {}, false};
  const int32 n = AZGetHandleSize(program) / static_cast<int32>(sizeof(DataInstr));
  // One set of loop variables serves a program, so it can hold one running loop. An inner loop has
  // to sit in a called program, which has its own.
  int32 loopAt = -1, loopCount = 0;
  for (int32 pc = 0; pc < n; ++pc) {
    // The instruction is copied and the handle followed again each time, since a step may move
    // memory.
    const DataInstr in = reinterpret_cast<const DataInstr *>(*program)[pc];
    if (in.opcode == kOpLoopStart) {
      UPtr s = m.Source();
      if (!Need(s, in.opcode) || !Need(m.dest, in.opcode) || !in.b || !in.c) continue;
      UHandle from = *reinterpret_cast<UHandle *>(s), to = *reinterpret_cast<UHandle *>(m.dest);
      loopCount = from ? NArrayElts(in.a, reinterpret_cast<const int32 *>(*from)) : 0;
      // With no elements there is nothing to convert, and the whole program ends, not just the
      // loop.
      if (loopCount <= 0) return mgNoErr;
      // The loop does not grow the destination: an earlier instruction has to have given it room
      // for every source element.
      if (!to || NArrayElts(in.a, reinterpret_cast<const int32 *>(*to)) < loopCount) {
        Fault(__LINE__, "opcode 9: the destination array is smaller than the source");
        return mgNoErr;
      }
      // The header length depends on the element's alignment, so each side works out its own.
      m.source = *from + ArrayHeader(P<const uInt8>(in.b), in.a);
      m.dest = *to + ArrayHeader(P<const uInt8>(in.c), in.a);
      loopAt = pc;
      // A body that converts each element and steps both pointers runs as
      // one tight loop.
      int32 fromType = 0, toType = 0;
      const DataInstr *code = reinterpret_cast<const DataInstr *>(*program);
      // The tight loop needs exactly this shape: start, one conversion or a call amounting to one,
      // advance, loop end.
      if (pc + 3 < n && code[pc + 2].opcode == kOpAdvance && code[pc + 3].opcode == kOpLoopEnd &&
          OneConversion(code + pc + 1, 1, 0, &fromType, &toType)) {
        const int32 ds = code[pc + 2].b, dd = code[pc + 2].c;
        ConstTDPtr f = P<const uInt8>(fromType), t = P<const uInt8>(toType);
        // The advance words are the element strides, for example 4 and 8 when 4-byte integers
        // become 8-byte doubles.
        for (UPtr s2 = m.source, d2 = m.dest; loopCount > 0; --loopCount, s2 += ds, d2 += dd)
          if (MgErr err = CopyConvertData(f, t, s2, d2)) return err;
        // Stops on the loop end, and the outer loop's own step then moves past it.
        pc += 3;
        if (pc + 1 >= n || code[pc + 1].opcode != kOpEnd)
          Fault(__LINE__, "a loop end not followed by the end of the program");
      }
      continue;
    }
    if (in.opcode == kOpLoopEnd) {
      if (loopAt < 0) {
        Fault(__LINE__, "opcode 10 without a loop");
        continue;
      }
      // Three elements run the body three times: the count falls to 2 and 1 with a jump back, then
      // to 0 and on.
      if (--loopCount > 0) {
        // The outer step adds one, so the body starts again without the loop start being set up
        // twice.
        pc = loopAt;
        continue;
      }
      // After the last pass both pointers stand behind their arrays, so no further instruction may
      // use them.
      if (pc + 1 >= n || reinterpret_cast<const DataInstr *>(*program)[pc + 1].opcode != kOpEnd)
        Fault(__LINE__, "a loop end not followed by the end of the program");
      continue;
    }
    bool end = false;
    if (MgErr err = Step(in, m, depth, &end)) return err;
    if (end) return mgNoErr;
  }
  return mgNoErr;
}

// ---- Building ----

void Latch(MgErr err) {
  // Later errors do not replace the first, and latching mgNoErr changes nothing.
  if (gRun.latched == mgNoErr) gRun.latched = err;
}

UHandle NewProgramHandle() { return AZNewHandle(0); }

bool Append(const DataInstr &in) {
  if (!gRun.open) {
    Fault(__LINE__, "an instruction without an open program");
    return false;
  }
  const int32 size = (gRun.openCount + 1) * static_cast<int32>(sizeof(DataInstr));
  // The program grows by one instruction at a time; on failure the instructions already written
  // stay as they were.
  if (AZSetHandleSize(gRun.open, size) != mgNoErr) {
    Latch(mFullErr);
    return false;
  }
  reinterpret_cast<DataInstr *>(*gRun.open)[gRun.openCount++] = in;
  return true;
}

// found gets the number of pairs with the key, so a caller can notice duplicates even though the
// last one wins.
UHandle Lookup(int32 key, int32 *found) {
  *found = 0;
  UHandle program = nullptr;
  RegistryPair *p = Pairs();
  for (int32 i = 0; p && i < gRun.count; ++i)
    if (p[i].key == key) {
      program = p[i].program;
      ++*found;
    }
  return program;
}

void Begin(int32 key, int32 kind, ConstTDPtr type, bool root) {
  if (!Building() || !gRun.registry) return;
  // Instructions go to the one open program, so it has to be closed with an end before another
  // begins.
  if (gRun.open) {
    Fault(__LINE__, "a program begun while another is open");
    return;
  }
  if (root && gRun.root) {
    Fault(__LINE__, "a second root program");
    return;
  }
  // Room in the registry comes first, so that a new program always has an owner to dispose of it.
  if (AZSetHandleSize(gRun.registry, (gRun.count + 1) * static_cast<int32>(sizeof(RegistryPair))) != mgNoErr) {
    Latch(mFullErr);
    return;
  }
  UHandle program = NewProgramHandle();
  if (!program) {
    Latch(mFullErr);
    return;
  }
  Pairs()[gRun.count++] = {key, program};
  gRun.open = program;
  gRun.openCount = 0;
  if (root) gRun.root = program;
  // kProgOpen leaves the program to the caller, who must emit its end. The next three kinds are
  // closed here, and a root one among them runs before this returns.
  switch (kind) {
    case kProgOpen:
      return;
    case kProgEmpty:
      DataMgrEmit(kOpEnd);
      return;
    case kProgCopy:
      DataMgrEmit(kOpCopy, W(type));
      DataMgrEmit(kOpEnd);
      return;
    case kProgDefault:
      DataMgrEmit(kOpDefault, W(type));
      DataMgrEmit(kOpEnd);
      return;
    default:
      // Nothing is left open.
      gRun.open = nullptr;
      gRun.openCount = 0;
      if (root) gRun.root = nullptr;
      return;
  }
}

void DisposeRunPrograms() {
  // The programs are freed before the registry that lists them. The latched error is left for the
  // caller to read.
  RegistryPair *p = Pairs();
  for (int32 i = 0; p && i < gRun.count; ++i)
    if (p[i].program) AZDisposeHandle(p[i].program);
  if (gRun.registry) AZDisposeHandle(gRun.registry);
  gRun.registry = nullptr;
  gRun.count = 0;
  gRun.open = nullptr;
  gRun.openCount = 0;
  gRun.root = nullptr;
  gRun.types.clear();
}

}  // namespace

void DataMgrBeginProgram(int32 key, int32 kind, ConstTDPtr type) { Begin(key, kind, type, false); }
void DataMgrBeginRootProgram(int32 key, int32 kind, ConstTDPtr type) { Begin(key, kind, type, true); }

// The open program receives the instruction, and emitting kOpEnd closes it.
void DataMgrEmit(int32 opcode, int32 a, int32 b, int32 c) {
  if (!Building()) return;
  DataInstr in{opcode, a, b, c, {0, 0, 0, 0}};
  // An advance with no source step becomes one for the destination alone, which does not discard a
  // waiting converted value.
  if (opcode == kOpAdvance && b == 0) in = DataInstr{kOpAdvanceDest, c, 0, 0, {0, 0, 0, 0}};
  if (opcode == kOpCall) {
    int32 found = 0;
    // The key in a is replaced by the program's handle now, so a callee has to be begun before its
    // caller emits the call.
    UHandle program = Lookup(a, &found);
    if (found > 1) DBPrintf("Multiple procs for ddo 0x%x", static_cast<unsigned>(a));
    if (!program) {
      Fault(__LINE__, "a call of a key no program carries");
      in = DataInstr{kOpNone, 0, 0, 0, {0, 0, 0, 0}};
    } else {
      in.a = W(program);
      // A program still being written may grow: only closed ones are noted.
      if (program != gRun.open) NoteOneConversion(in);
    }
  }
  // Without the end instruction stored, the program is not closed here.
  if (!Append(in)) return;
  if (opcode != kOpEnd) return;
  const bool wasRoot = gRun.open == gRun.root;
  gRun.open = nullptr;
  gRun.openCount = 0;
  if (!wasRoot || !gRun.root || !gRun.registry || !Building()) return;
  // A closed root runs at once.
  UHandle root = gRun.root;
  // Cleared before the run, so that DataMgrRunOnObj does not take this root for one left open.
  gRun.root = nullptr;
  // A root starts with both pointers null and has to set them by its own instructions.
  Latch(Run(root, nullptr, nullptr, 0));
}

void DataMgrEmitUnitConvert(int32 opcode, int32 numericType, float64 offset, float64 factor) {
  if (!Building()) return;
  if (opcode != kOpUnitFromBase && opcode != kOpUnitToBase) {
    Fault(__LINE__, "a unit instruction of another opcode");
    return;
  }
  DataInstr in{opcode, numericType, 0, 0, {0, 0, 0, 0}};
  // Offset and factor are stored in the order in which ExtDouble reads them: words 0 and 1, then 2
  // and 3.
  std::memcpy(&in.ext[0], &offset, sizeof offset);
  std::memcpy(&in.ext[2], &factor, sizeof factor);
  Append(in);
}

// A convertTo of 0 means that source and destination have the same element type.
void DataMgrEmitChangeDims(int32 arrayType, int32 sourceDims, int32 destDims, int32 convertTo) {
  if (!Building()) return;
  Append(DataInstr{kOpChangeDims, arrayType, sourceDims, destDims, {convertTo, 0, 0, 0}});
}

MgErr DataMgrLatchedError() { return gRun.latched; }
void DataMgrLatchMemoryError() { Latch(mFullErr); }
bool DataMgrHasProgram(int32 key) {
  int32 found = 0;
  return Lookup(key, &found) != nullptr;
}
bool DataMgrBusy() { return gRun.busy; }

// Copies the descriptor and answers the copy's address as an instruction word, valid until the run
// ends. The answer is 0 for a null or undersized descriptor or when memory is short.
int32 DataMgrKeepType(ConstTDPtr td) {
  if (!td) return 0;
  const int32 size = TDSize(td);
  if (size < 4) return 0;
  std::unique_ptr<uInt8[]> copy(new (std::nothrow) uInt8[size_t(size)]);
  if (!copy) {
    Latch(mFullErr);
    return 0;
  }
  std::memcpy(copy.get(), td, size_t(size));
  const int32 w = W(copy.get());
  // Only the owner moves into the vector. The bytes stay where they are, so the address in w holds
  // even when the vector grows.
  gRun.types.push_back(std::move(copy));
  return w;
}

// Makes a cell for the instructions that take a pointer through an address, such as kOpSourceAt.
// It holds p as it is now; later changes of the caller's pointer are not seen.
int32 DataMgrKeepPointer(UPtr p) {
  std::unique_ptr<uInt8[]> cell(new (std::nothrow) uInt8[sizeof(UPtr)]);
  if (!cell) {
    Latch(mFullErr);
    return 0;
  }
  std::memcpy(cell.get(), &p, sizeof p);
  const int32 w = W(cell.get());
  gRun.types.push_back(std::move(cell));
  return w;
}

// Works on a finished program without touching the registry or the latched error.
MgErr DataMgrExecute(UHandle program, UPtr source, UPtr destination) { return Run(program, source, destination, 0); }

// The caller owns the handle, which is null when memory is short. Call instructions must already
// carry a handle address, as no keys are looked up here.
UHandle DataMgrNewProgram(const DataInstr *instrs, int32 count) {
  UHandle h = AZNewHandle(count * static_cast<int32>(sizeof(DataInstr)));
  if (h && count > 0) std::memcpy(*h, instrs, sizeof(DataInstr) * size_t(count));
  for (int32 i = 0; h && i < count; ++i) NoteOneConversion(reinterpret_cast<DataInstr *>(*h)[i]);
  return h;
}

MgErr ArrayChangeDims(ConstTDPtr elemType, int32 newDims, int32 oldDims, UHandle *array) {
  // No array, or no change in the dimension count, is a success with nothing to do.
  if (!array || !*array || newDims == oldDims) return mgNoErr;
  if (!elemType || newDims < 1 || oldDims < 1) return mgArgErr;
  if (DSGetHandleSize(*array) < 4 * oldDims) return mgArgErr;
  // Whatever error the adjustment gives is reported as a lack of memory.
  return AdjustArrayDims(elemType, *array, oldDims, newDims) == mgNoErr ? mgNoErr : mFullErr;
}

// ---- The run ----

namespace {

bool IsStartOfWalk(OHeap heap, int32 obj) {
  // The climb in DataMgrRunOnObj stops at a front panel, a diagram or any kind of data controller.
  const int32 cls = OHeapObjClass(heap, obj);
  return cls == kClassFrontPanel || cls == kClassDiagram || ObjIsA(heap, obj, kClassDataController);
}

}  // namespace

MgErr DataMgrRunOnObj(OHeap heap, int32 obj) {
  if (gRun.busy) {
    Fault(__LINE__, "the data manager entered again");
    return mgArgErr;
  }
  if (!heap || !*heap || !obj) return mgArgErr;
  gRun.busy = true;
  // The error of the previous run is cleared only here, so it can be read until a new run starts.
  gRun.latched = mgNoErr;
  gRun.count = 0;
  gRun.root = nullptr;
  gRun.open = nullptr;
  gRun.registry = AZNewHandle(0);
  if (!gRun.registry) {
    Latch(mFullErr);
  } else {
    int32 top = obj;
    // Climbs through the owners to an object the walk can start from; the guard stops a chain that
    // circles.
    for (int32 guard = 0; top && guard < 256 && !IsStartOfWalk(heap, top); ++guard) {
      if (!kx::ObjBodyFits(heap, top, 8)) {
        top = 0;
        break;
      }
      top = kx::PartHdr(heap, top)->owner;
    }
    if (top && kx::ObjBodyFits(heap, top, 8)) ObjSendDataOp(heap, top, 1);
    // A root that was closed has already run and been cleared, so one still set never got its end.
    if (gRun.root) Fault(__LINE__, "a root program left open");
  }
  DisposeRunPrograms();
  gRun.busy = false;
  return gRun.latched;
}

// The deferred list is ended whether or not the runs succeed, so no entries linger for this VI.
MgErr DataMgrRunOnVI(UHandle vi) {
  if (!vi || !*vi || AZGetHandleSize(vi) < kInstrRecSizeBytes) return mgArgErr;
  MgErr err = mgNoErr;
  // With this flag set neither heap is run, but the list still ends.
  if (!(Rec(vi)->flags2 & 0x1000)) {
    const auto topOf = [](OHeap h) { return h && *h && OHeapRoot(h) ? kx::OHeapWord(h, OHeapRoot(h)) : 0; };
    OHeap fp = Rec(vi)->fpHeap;
    if (const int32 top = topOf(fp)) err = DataMgrRunOnObj(fp, top);
    OHeap bd = Rec(vi)->bdHeap;
    // The diagram is run after the panel, and only if the panel gave no error.
    if (!err)
      if (const int32 top = topOf(bd)) err = DataMgrRunOnObj(bd, top);
  }
  DataMgrEndDeferredList(vi);
  return err;
}

// ---- Deferred changes ----

namespace {

// Without the hook no VI counts as a holder.
bool IsHolder(UHandle vi) {
  auto *f = DataMgrHooks().isHolderVI;
  return vi && f && f(vi);
}

// A missing or short record reads as state 0, which DataMgrDeferChange accepts.
uInt32 RunStateOf(UHandle vi) {
  return vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes ? Rec(vi)->execState & kVIStateMask : 0;
}

}  // namespace

MgErr DataMgrDeferChange(OHeap heap, int32 obj, OHeap sourceHeap, int32 source, int32 flags) {
  UHandle vi = heap ? kx::HeapVI(heap) : nullptr;
  const uInt32 state = RunStateOf(vi);
  // In other states the change is not recorded, and that is not an error.
  if (state != 0 && state != 1) return mgNoErr;
  if (!gDeferred) {
    gDeferred = AZNewHClr(static_cast<int32>(sizeof(DeferredListHeader) + kDeferredGrowth * sizeof(DeferredChange)));
    if (!gDeferred) return mFullErr;
    ListHeader()->capacity = kDeferredGrowth;
    // The first change decides which VI the list belongs to.
    ListHeader()->vi = vi;
  }
  DeferredListHeader *h = ListHeader();
  if (h->count >= h->capacity) {
    const int32 capacity = h->capacity + kDeferredGrowth;
    if (AZSetHSzClr(gDeferred, static_cast<int32>(sizeof(DeferredListHeader)) +
                                   capacity * static_cast<int32>(sizeof(DeferredChange))) != mgNoErr) {
      Latch(mFullErr);
      // A list that cannot grow is ended at once with its closing actions, so the source heaps
      // marked so far are still dealt with.
      DataMgrEndDeferredList(ListHeader()->vi);
      return mFullErr;
    }
    ListHeader()->capacity = capacity;
  }
  // Fetched again, since growing may have moved the list.
  h = ListHeader();
  if (h->vi != vi) {
    // A list begun for a holder VI passes to the first other VI that adds a change; a holder's
    // change does not take over another VI's list.
    if (IsHolder(h->vi)) h->vi = vi;
    else if (!IsHolder(vi)) Fault(__LINE__, "a deferred change for another VI's list");
  }
  ListEntries()[h->count++] = DeferredChange{heap, obj, sourceHeap, source, flags};
  return mgNoErr;
}

// Answers 0 when an entry took the mark and 1 when none names the heap. One marked entry is
// enough, as the end of the list acts once per heap.
int32 DataMgrMarkSourceHeap(OHeap sourceHeap) {
  DeferredListHeader *h = ListHeader();
  if (!h) return 1;
  DeferredChange *e = ListEntries();
  for (int32 i = 0; i < h->count; ++i)
    if (e[i].sourceHeap == sourceHeap) {
      e[i].flags |= kDeferCloseSource;
      return 0;
    }
  return 1;
}

// Answers 1 when the deferred list knows the object. The answer stays 0 when the source comes from
// an undo backup, and each output may be null.
int32 DataMgrFindSource(OHeap heap, int32 obj, OHeap *sourceHeap, int32 *source, int32 *replacement, int32 *flags) {
  OHeap sh = nullptr;
  int32 so = 0, rep = 0, fl = 0;
  int32 result = 0;
  if (DeferredListHeader *h = ListHeader()) {
    const DeferredChange *e = ListEntries();
    for (int32 i = 0; i < h->count; ++i) {
      if (e[i].heap != heap || e[i].obj != obj) continue;
      result = 1;
      // A replacement ends the search and keeps the source of an earlier plain entry; among plain
      // entries the last one wins.
      if (e[i].flags & kDeferReplacement) {
        rep = e[i].source;
        fl |= kDeferReplacement;
        break;
      }
      sh = e[i].sourceHeap;
      so = e[i].source;
      // The closing mark concerns the end of the list and is kept from the caller.
      fl = e[i].flags & ~kDeferCloseSource;
    }
  }
  if (!result) {
    int32 backup = 0;
    int32 answer = 0;
    UHandle vi = kx::HeapVI(heap);
    // The full lookup is preferred, since it can itself say that there is no undo information. The
    // simpler hook has to be asked about suppressed backups first.
    if (auto *lookup = DataMgrHooks().undoLookupBackup) {
      answer = lookup(heap, obj, &backup);
    } else if (auto *get = ObjDataHooks().undoGetBackup) {
      answer = vi && kx::VIBackupsSuppressed(vi) ? kDeferNoUndoInfo : 0;
      if (!answer) backup = get(heap, obj);
    } else {
      answer = kDeferNoUndoInfo;
    }
    if (answer == kDeferNoUndoInfo) {
      fl = kDeferNoUndoInfo;
    } else if (backup) {
      // A backup lies in the same heap as its object.
      sh = heap;
      so = backup;
    }
  }
  if (sourceHeap) *sourceHeap = sh;
  if (source) *source = so;
  if (replacement) *replacement = rep;
  if (flags) *flags = fl;
  return result;
}

// Shortens a chain of replacements: if B came from C and A came from B, A's entry is made to name
// C. B's own entry has to stand before A's.
void DataMgrRedirectReplacement(OHeap heap, int32 obj) {
  DeferredListHeader *h = ListHeader();
  if (!h) return;
  DeferredChange *e = ListEntries();
  int32 r = -1;
  for (int32 i = 0; i < h->count; ++i) {
    if (!(e[i].flags & kDeferReplacement)) continue;
    // The object's own entry is remembered as the place to take the new source from.
    if (e[i].heap == heap && e[i].obj == obj && r < 0) r = i;
    if (e[i].sourceHeap == heap && e[i].source == obj) {
      if (r < 0) {
        Fault(__LINE__, "a replacement redirected before its own entry");
        return;
      }
      e[i].sourceHeap = e[r].sourceHeap;
      e[i].source = e[r].source;
      return;
    }
  }
}

void DataMgrEndDeferredList(UHandle vi) {
  DeferredListHeader *h = ListHeader();
  // A VI that does not own the list leaves it alone.
  if (!h || h->vi != vi) return;
  // The entries' actions may reach the list again: it goes first.
  UHandle list = gDeferred;
  gDeferred = nullptr;
  const int32 count = reinterpret_cast<DeferredListHeader *>(*list)->count;
  // A heap acted on once: emptying a holder VI disposes its heaps.
  std::vector<OHeap> done;
  for (int32 i = 0; i < count; ++i) {
    // The entry is copied, so the actions below do not depend on a pointer into the list.
    const DeferredChange e = reinterpret_cast<const DeferredChange *>(*list + sizeof(DeferredListHeader))[i];
    if (!(e.flags & kDeferCloseSource) || !e.sourceHeap) continue;
    bool seen = false;
    for (OHeap h : done) seen = seen || h == e.sourceHeap;
    if (seen) continue;
    done.push_back(e.sourceHeap);
    UHandle sourceVI = kx::HeapVI(e.sourceHeap);
    // A holder VI is emptied as a whole; for another VI's heap only the windows are closed.
    if (IsHolder(sourceVI)) {
      if (auto *clear = DataMgrHooks().clearHolderVI) clear(sourceVI);
    } else if (auto *close = DataMgrHooks().closeHeapWindows) {
      close(e.sourceHeap);
    }
  }
  AZDisposeHandle(list);
}

// The pointer goes into the live list and holds until a change is added or the list ends.
const DeferredChange *DataMgrDeferredEntries(int32 *count) {
  DeferredListHeader *h = ListHeader();
  if (count) *count = h ? h->count : 0;
  return h ? ListEntries() : nullptr;
}

// Null means either that there is no list or that its changes belong to no VI.
UHandle DataMgrDeferredOwner() {
  DeferredListHeader *h = ListHeader();
  return h ? h->vi : nullptr;
}
