// Set Control Value (VI method 1009) and FindCtlForServer over arbitrary
// labels, descriptor arrays and flattened data, in the started engine, on a
// builder-made VI whose panel holds an int32 control "count", an int32
// indicator "sum", a string control "text", a cluster control "pair"
// {int32, string} and a VARIANT control "auto".
//
// Input: a mode byte (bit 0: an outside caller; bit 1: no descriptor
// array; bits 2-4: the label, one of the five or, for 5-7, the text of the
// label-length byte that follows); the array's declared count (one byte,
// then that many int16 words as given, at most the bytes present up to
// 64); the rest the flattened data.
//
// The run never crashes nor touches memory it does not own; the answer is
// 0, 1, 2, 42 or 1000; a refused call leaves the control's value (read
// back through Get Control Value) as it was; a VARIANT is never set
// through the reference of an outside caller.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "databuild.h"
#include "enginepath.h"
#include "fuzztemp.h"
#include "kxdata.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxvimethods.h"
#include "kxviserver.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "startedapp.h"
#include "vibuilder.h"
#include "wevent.h"

namespace {

using vibuild::Bytes;

void Check(bool ok) {
  if (!ok) abort();
}

constexpr int32 kCount = vibuild::kCountingLeft, kSum = vibuild::kCountingSum, kText = kCount + 4,
                kPair = kText + 4, kAuto = kPair + 8;
const char *const kLabels[] = {"count", "sum", "text", "pair", "auto"};

VIRefNum gRef = 0, gOutsideRef = 0;
InstrHandle gVI = nullptr;

Bytes VariantTD() { return {6, 0, 0x84, 0, 1, 0}; }

void Label(OHeap fp, int32 ddo, const char *text, TypeID type) {
  const int32 label = NewOHeapObj(fp, ObjClassRecByIndex(kClassLabel)->instanceSize, kClassLabel);
  Check(label != 0);
  std::memset(*fp + label, 0, size_t(GetOHeapObjSize(fp, label)));
  Rect bounds{0, 0, 12, 60};
  TRec te = TNew(&bounds, 0, reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)), 0, kDColorBlack,
                 kDColorTransparent);
  kx::OHeapWord(fp, label + kLabelText) = reinterpret_cast<int32>(te);
  kx::PartHdr(fp, label)->owner = ddo;
  kx::PartHdr(fp, label)->partID = kPartLabel;
  int32 parts = NewOHeapObj(fp, 8, kClassList);
  kx::OHeapWord(fp, parts) = 0;
  ObjListInsert(fp, &parts, label, 0);
  kx::ObjRec<GrouperObjectRec>(fp, ddo)->partsList = parts;
  kx::ObjRec<DataDisplayObjectRec>(fp, ddo)->typeDesc = type;
}

void Start() {
  static const bool started = [] {
    Check(StartAppForFuzzing());
    const Bytes i32 = datatest::Num(kTDI32), str = datatest::Str(), pair = datatest::Clu({i32, str});
    vibuild::VIBuilder b("fuzzed.vi");
    b.Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(datatest::Clu({i32}))
        .Panel(vibuild::TerminalPanel({{0, kCount, false, kClassNumeric},
                                       {1, kSum, true, kClassNumeric},
                                       {2, kText, false, kClassNumeric},
                                       {3, kPair, false, kClassNumeric},
                                       {4, kAuto, false, kClassNumeric}}))
        .Diagram().TypeList({i32, str, pair, VariantTD()}).Code(vibuild::QuietCode())
        .DataSpace(vibuild::CountingDS({str, pair, Bytes{8, 0, kTDFixedBlock, 0, 32, 0, 0, 0}}));
    Path p = nullptr;
    Check(kxsupport::EnginePathOf(std::string(kxfuzz::TempFolder()) + "/fuzzed.vi", &p) == mgNoErr);
    Check(b.Write(p) == mgNoErr);
    Check(OpenVIRefByPath(kThisAppRef, p, nullptr, kSrvLocalCaller, nullptr, &gRef, nullptr, nullptr, nullptr) ==
          mgNoErr);
    Check(OpenVIRefByPath(kThisAppRef, p, nullptr, 0, nullptr, &gOutsideRef, nullptr, nullptr, nullptr) == mgNoErr);
    FDisposePath(p);
    gVI = VIRefVI(gRef);
    Check(gVI && LoadFPHeap(gVI) == mgNoErr);
    OHeap fp = reinterpret_cast<OHeap>(Rec(gVI)->fpHeap);
    const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
    const int32 list = kx::OHeapWord(fp, top + kClusterDdoList);
    const TypeID types[] = {1, 1, 2, 3, 4};
    for (int32 i = 0; i < 5; ++i) Label(fp, ObjListEntry(fp, list, i), kLabels[i], types[i]);
    return true;
  }();
  (void)started;
}

LStrHandle Str(const uint8_t *p, size_t n) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + n)));
  Check(h != nullptr);
  (*h)->cnt = int32(n);
  if (n) std::memcpy((*h)->str, p, n);
  return h;
}

// The flattened value of a control through Get Control Value (null when it
// has none).
LStrHandle Read(const std::string &label) {
  LStrHandle l = Str(reinterpret_cast<const uint8_t *>(label.data()), label.size()), flat = nullptr;
  MethodArgSlot args[2] = {};
  args[0].data = &flat;
  args[1].data = &l;
  uInt8 text[256];
  const MgErr err = VIRefDoMethod(gRef, 1010, 2, args, kSrvLocalCaller, text, nullptr, nullptr);
  DSDisposeHandle(reinterpret_cast<UHandle>(l));
  if (err && flat) {
    DSDisposeHandle(reinterpret_cast<UHandle>(flat));
    flat = nullptr;
  }
  return flat;
}

bool Same(LStrHandle a, LStrHandle b) {
  if (!a || !b) return a == b;
  return (*a)->cnt == (*b)->cnt && std::memcmp((*a)->str, (*b)->str, size_t((*a)->cnt)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 2) return 0;
  size_t at = 0;
  const uint8_t mode = data[at++];
  const bool outside = mode & 1, noTD = mode & 2;
  const int32 which = (mode >> 2) & 7;
  std::string label;
  if (which < 5) {
    label = kLabels[which];
  } else {
    const size_t want = data[at];
    ++at;
    const size_t n = std::min<size_t>(want, size - at);
    label.assign(reinterpret_cast<const char *>(data + at), n);
    at += n;
  }
  UHandle td = nullptr;
  if (!noTD && at < size) {
    const int32 declared = data[at++];
    const size_t bytes = std::min<size_t>(size - at, 64) & ~size_t(1);
    td = DSNewHandle(int32(4 + bytes));
    Check(td != nullptr);
    std::memcpy(*td, &declared, 4);
    if (bytes) std::memcpy(*td + 4, data + at, bytes);
    at += bytes;
  }
  LStrHandle l = Str(reinterpret_cast<const uint8_t *>(label.data()), label.size());
  LStrHandle flat = Str(data + at, size - at);
  // FindCtlForServer alone with the array as given.
  ServerCtl found{};
  uInt8 text[256] = {0};
  const MgErr findErr = FindCtlForServer(reinterpret_cast<OHeap>(Rec(gVI)->fpHeap), l, td, &found, text);
  Check(findErr == mgNoErr || findErr == 1 || findErr == 42);
  if (!findErr) Check(found.td && found.data && found.ctl);

  const bool variant = label == "auto";
  const bool known = label == "count" || label == "sum" || label == "text" || label == "pair";
  LStrHandle before = known ? Read(label) : nullptr;
  if (!variant || outside) {
    MethodArgSlot args[4] = {};
    args[1].data = &l;
    args[2].data = td ? &td : nullptr;
    args[3].data = &flat;
    const MgErr err = outside ? VIRefDoMethod(gOutsideRef, 1009, 4, args, 0, text, nullptr, nullptr)
                              : VIRefDoMethod(gRef, 1009, 4, args, kSrvLocalCaller, text, nullptr, nullptr);
    Check(err == mgNoErr || err == 1 || err == 2 || err == 42 || err == 1000);
    if (variant) Check(err != mgNoErr);
    if (known) {
      LStrHandle after = Read(label);
      if (err) Check(Same(before, after));
      if (after) DSDisposeHandle(reinterpret_cast<UHandle>(after));
    }
  }
  if (before) DSDisposeHandle(reinterpret_cast<UHandle>(before));
  DSDisposeHandle(reinterpret_cast<UHandle>(l));
  DSDisposeHandle(reinterpret_cast<UHandle>(flat));
  if (td) DSDisposeHandle(td);
  return 0;
}
