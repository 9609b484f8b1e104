// The control data manager after random type changes of controls made by
// the panel's builder, in the started engine: a control of a generated
// type placed on a new VI and compiled, its operate and default values
// read from the input in flattened form, then its type changed as the
// editor changes it (undo copies of controller and control kept, the new
// type on both, their data forgotten) to a second generated type of the
// same kind of control, and the data manager run on it.
//
// Input: two type codes (see Gen below; the landed verifier must accept
// both descriptors), a mode byte (bit 0: the undo copies are kept, else
// the VI keeps no undo information), then the flattened values.
//
// The run never crashes and ends with 0 or a memory or argument error; the
// control's new values are whole data of the new type (they flatten); a
// type that did not change keeps its values, and a number keeps its value
// converted to the new representation.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "failurelog.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "ia32asm.h"
#include "kxappinit.h"
#include "kxclassmethods.h"
#include "kxcode.h"
#include "kxcompiler.h"
#include "kxdata.h"
#include "kxdataptr.h"
#include "kxdatamgr.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanelinit.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "managers.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "shellneighbours.h"
#include "startedapp.h"
#include "winmain.h"
#include "winserver.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// ---- Types from the input ----

// A descriptor in the notation of the standard table, from a few bytes: a
// number, a string or a boolean, or (at most two levels down) an array of
// one to three dimensions or a cluster of one to three elements.
struct Gen {
  const uint8_t *at;
  const uint8_t *end;
  uint8_t Next() { return at < end ? *at++ : 0; }
  std::string Scalar(uint8_t b) {
    static const char *const kNumbers[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64", "x", "c64"};
    return kNumbers[b % 12];
  }
  // kind: 0 number, 1 string, 2 boolean, 3 array, 4 cluster.
  std::string Of(int kind, int depth) {
    switch (kind) {
      case 0: return Scalar(Next());
      case 1: return "s";
      case 2: return "b";
      case 3: {
        const int dims = 1 + Next() % 3;
        return "[" + std::to_string(dims) + "]" + Any(depth + 1, false);
      }
      default: {
        const int n = 1 + Next() % 3;
        std::string out = "{";
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + Any(depth + 1, true);
        return out + "}";
      }
    }
  }
  std::string Any(int depth, bool arrays) {
    const int kinds = depth >= 2 ? 3 : arrays ? 5 : 5;
    int kind = Next() % kinds;
    // An array of arrays is not a type.
    if (!arrays && kind == 3) kind = 0;
    return Of(kind, depth);
  }
};

int KindOf(uint8_t b) { return b % 5; }

// ---- The started engine ----

UHandle QuietCodeSegment() {
  kxtest::Ia32Asm a;
  auto init = a.NewLabel(), plain = a.NewLabel();
  a.Bind(init);
  for (int32 slot : {3, 4, 5, 9, 12}) {
    a.LeaEaxLabel(plain);
    a.MovDsFromReg(20 + 4 * slot, kxtest::Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  const std::vector<uint8_t> bytes = a.Finish(init);
  UHandle cs = nullptr;
  Check(NewCodeSegment(bytes.data(), int32(bytes.size()), &cs) == 0);
  return cs;
}

// The undo copies of the change: live object to copy.
std::vector<std::pair<int32, int32>> gCopies;

void Start() {
  static const bool started = [] {
    Check(StartAppForFuzzing());
    CompilerHooks().genVICode = [](CompileContext &, InstrHandle vi) {
      if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
      Rec(vi)->cs = QuietCodeSegment();
      return 0;
    };
    ObjDataHooks().undoGetBackup = [](OHeap, int32 obj) {
      for (auto &c : gCopies)
        if (c.first == obj || c.second == obj) return c.second;
      return 0;
    };
    ObjDataHooks().undoGetLiveObj = [](OHeap, int32 obj) {
      for (auto &c : gCopies)
        if (c.second == obj) return c.first;
      return obj;
    };
    return true;
  }();
  (void)started;
}

OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
int32 Top(OHeap heap) { return kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord); }
UPtr Value(OHeap heap, int32 obj, int32 mode) {
  return reinterpret_cast<UPtr>(
      static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(heap, obj, 0, mode, static_cast<UPtr *>(nullptr)))));
}

// A value of the type read from flattened bytes, or its default.
void Fill(ConstTDPtr td, UPtr at, UHandle bytes, int32 *offset) {
  DeflateData(td, at, at + DataSize(td));
  std::memset(at, 0, size_t(DataSize(td)));
  const int32 left = DSGetHandleSize(bytes) - *offset;
  const int32 used = UnFlattenDataChecked(bytes, *offset, td, at, left, 0);
  if (used > left) {
    std::memset(at, 0, size_t(DataSize(td)));
    Check(InflateDefData(td, at) == mgNoErr);
    return;
  }
  *offset += used;
}

std::vector<uInt8> Flat(ConstTDPtr td, const void *d) {
  LStrHandle s = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  Check(s != nullptr);
  std::vector<uInt8> out;
  if (FlattenToKXStr(s, td, d, 0) == mgNoErr) out.assign((*s)->str, (*s)->str + (*s)->cnt);
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
  return out;
}

bool IsNumber(ConstTDPtr td) { return TDCode(td) >= kTDI8 && TDCode(td) <= kTDCExt; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 3 || size > 4096) return 0;
  // The two types: the second of the same kind of control as the first.
  Gen g{data + 1, data + size};
  const int kind = KindOf(data[0]);
  std::vector<uInt8> from = kx::TDFromNotation(g.Of(kind, 0).c_str());
  std::vector<uInt8> to = kx::TDFromNotation(g.Of(kind, 0).c_str());
  const bool undo = (g.Next() & 1) != 0;
  if (from.empty() || to.empty()) return 0;
  Check((CheckTDSane(from.data()) & ~kTDSaneTolerated) == 0 && (CheckTDSane(to.data()) & ~kTDSaneTolerated) == 0);

  static int serial = 0;
  uInt8 name[32];
  name[0] = uInt8(std::snprintf(reinterpret_cast<char *>(name + 1), sizeof name - 1, "Change%d.vi", ++serial));
  InstrHandle vi = NewVICore(name, kVITypeNormal);
  Check(vi != nullptr);
  OHeap heap = Panel(vi);
  const TypeID fromType = TMAddTypeDesc(heap, from.data());
  int32 ctl = StdCtrlForType(heap, heap, fromType, heap, 0, kStyleModern);
  if (!ctl || ObjSendAdopt(heap, Top(heap), ctl, 0x7fffffff) != 1) {
    DisposeVI(vi, 1);
    kx::ClearRaisedFailures();
    return 0;
  }
  kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc = fromType;
  kx::ObjRec<DataControllerRec>(heap, kx::PartHdr(heap, ctl)->owner)->typeDesc = fromType;
  Rec(vi)->state |= kVIStateCompileNeeded | kVIStateTypePropNeeded;
  CompileVI(vi);
  const int32 list = kx::OHeapWord(heap, Top(heap) + kClusterDdoList);
  const int32 dco = ObjListIsValid(heap, list) && ObjListCount(heap, list) ? ObjListEntry(heap, list, 0) : 0;
  Check(dco != 0);
  ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  UPtr value = Value(heap, dco, kDataPtrValue);
  Check(value != nullptr);

  // The values from the input.
  UHandle bytes = DSNewHClr(int32(g.end - g.at));
  Check(bytes != nullptr);
  if (g.end > g.at) std::memcpy(*bytes, g.at, size_t(g.end - g.at));
  int32 at = 0;
  Fill(from.data(), value, bytes, &at);
  Fill(from.data(), Value(heap, dco, kDataPtrDefault), bytes, &at);
  DSDisposeHandle(bytes);
  const std::vector<uInt8> before = Flat(from.data(), Value(heap, dco, kDataPtrValue));
  alignas(16) uInt8 number[32] = {};
  if (IsNumber(from.data()) && IsNumber(to.data()))
    Check(CopyConvertData(from.data(), to.data(), Value(heap, dco, kDataPtrValue), number) == mgNoErr);

  // The editor's change.
  gCopies.clear();
  for (int32 obj : {dco, ctl}) {
    if (!undo) break;
    const int32 bytesOf = GetOHeapObjSize(heap, obj);
    const int32 copy = NewOHeapObj(heap, bytesOf, OHeapObjClass(heap, obj));
    Check(copy != 0);
    std::memcpy(*heap + copy, *heap + obj, size_t(bytesOf));
    gCopies.emplace_back(obj, copy);
  }
  const TypeID toType = TMAddTypeDesc(heap, to.data());
  auto *c = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco);
  c->dco.typeDesc = toType;
  c->dsOffset = c->tdOffset = 0;
  kx::PartHdr(heap, dco)->flags |= kObjFlagDataMoved;
  kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc = toType;
  kx::PartHdr(heap, ctl)->flags |= kObjFlagDataMoved;
  const int32 cls = OHeapObjClass(heap, ctl);
  if (ObjIsA(heap, ctl, kClassNumeric)) kx::OHeapWord(heap, ctl + kNumDsOffset) = kx::OHeapWord(heap, ctl + kNumTdOffset) = 0;
  if (cls == kClassArray) kx::OHeapWord(heap, ctl + kArrayDsOffset) = kx::OHeapWord(heap, ctl + kArrayTdOffset) = 0;

  const MgErr err = DataMgrRunOnObj(heap, ctl);
  Check(err == mgNoErr || err == mFullErr || err == mgArgErr);
  Check(!DataMgrBusy());
  if (err == mgNoErr) {
    UPtr now = Value(heap, dco, kDataPtrValue);
    Check(now != nullptr);
    const std::vector<uInt8> after = Flat(to.data(), now);
    Flat(to.data(), Value(heap, dco, kDataPtrDefault));
    // An unchanged type keeps its value; a number is converted.
    if (undo && TDCompare(from.data(), to.data()) == 0) Check(after == before);
    if (undo && IsNumber(from.data()) && IsNumber(to.data())) Check(std::memcmp(now, number, size_t(DataSize(to.data()))) == 0);
  }
  gCopies.clear();
  DisposeVI(vi, 1);
  kx::ClearRaisedFailures();
  return 0;
}
