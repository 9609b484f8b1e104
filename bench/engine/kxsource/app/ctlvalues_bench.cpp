// Get All Control Values (VI method 1020) of a panel of 200 string
// controls of 5,000 bytes each (1 MB of data) through a VI reference in the
// started engine, against FlattenToKXStr of the same 200 strings into 200
// new strings of their flattened size (what the method must at least do),
// in one run. Prints the
// ratio (method time / flatten time); the goal is at most 1.5.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "databuild.h"
#include "enginepath.h"
#include "kxappinit.h"
#include "kxdata.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxviserver.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "ratioreporter.h"
#include "startedengine.h"
#include "vibuilder.h"

namespace {

using vibuild::Bytes;

constexpr int32 kControls = 200, kBytes = 5000;
// Offset of the first control's string handle in the data space. Handles are 4 bytes wide, so
// control i lies at kFirst + 4 * i; control 199 is 796 bytes past the first.
constexpr int32 kFirst = vibuild::kCountingLeft + 4;

// Filled once by Setup and shared by both benchmarks. gStrings holds the same handles that the
// VI's data space holds, not copies, so the flatten benchmark may read them but must not dispose
// of them.
VIRefNum gRef = 0;
InstrHandle gVI = nullptr;
std::vector<LStrHandle> gStrings;

// Gives the display object at offset `ddo` a label part with the given text. Objects are named by
// their offset in the heap and `*fp` is read afresh at each use, so no pointer is kept across
// NewOHeapObj.
void Label(OHeap fp, int32 ddo, const std::string &text) {
  const int32 label = NewOHeapObj(fp, ObjClassRecByIndex(kClassLabel)->instanceSize, kClassLabel);
  std::memset(*fp + label, 0, size_t(GetOHeapObjSize(fp, label)));
  Rect bounds{0, 0, 12, 60};
  TRec te = TNew(&bounds, 0, reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), 0, kDColorBlack,
                 kDColorTransparent);
  kx::OHeapWord(fp, label + kLabelText) = reinterpret_cast<int32>(te);
  kx::PartHdr(fp, label)->owner = ddo;
  kx::PartHdr(fp, label)->partID = kPartLabel;
  int32 parts = NewOHeapObj(fp, 8, kClassList);
  kx::OHeapWord(fp, parts) = 0;
  // The insert takes the list's offset by address and may change it, so partsList is set only
  // afterwards.
  ObjListInsert(fp, &parts, label, 0);
  kx::ObjRec<GrouperObjectRec>(fp, ddo)->partsList = parts;
  kx::ObjRec<DataDisplayObjectRec>(fp, ddo)->typeDesc = 1;
}

// Both benchmarks call this, and the library may enter a benchmark function several times; once
// gVI is set, later calls return at once and reuse the same VI and strings.
bool Setup() {
  if (gVI) return true;
  if (!kxtest::StartHeadlessEngine("kxctlvaluesbench")) return false;
  const Bytes str = datatest::Str();
  std::vector<vibuild::Terminal> terms;
  std::vector<Bytes> elems;
  for (int32 i = 0; i < kControls; ++i) {
    // The first number repeats after 28 controls (control 28 gets 0 again), while the data offset
    // stays distinct for each control.
    terms.push_back({int16(i % 28), kFirst + 4 * i, false, kClassNumeric});
    elems.push_back(str);
  }
  vibuild::VIBuilder b("values.vi");
  b.Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(datatest::Clu({datatest::Num(kTDI32)}))
      .Panel(vibuild::TerminalPanel(terms)).Diagram().TypeList({str}).Code(vibuild::QuietCode())
      .DataSpace(vibuild::CountingDS(elems));
  const std::string host = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/values.vi";
  Path p = nullptr;
  if (kxsupport::EnginePathOf(host, &p) != mgNoErr || b.Write(p) != mgNoErr) return false;
  const MgErr err = OpenVIRefByPath(kThisAppRef, p, nullptr, kSrvLocalCaller, nullptr, &gRef, nullptr, nullptr, nullptr);
  // Disposed before the error is tested, so the path is released whether or not the open
  // succeeded.
  FDisposePath(p);
  if (err) return false;
  gVI = VIRefVI(gRef);
  if (!gVI || LoadFPHeap(gVI) != mgNoErr) return false;
  OHeap fp = reinterpret_cast<OHeap>(Rec(gVI)->fpHeap);
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  const int32 list = kx::OHeapWord(fp, top + kClusterDdoList);
  for (int32 i = 0; i < kControls; ++i) {
    Label(fp, ObjListEntry(fp, list, i), "control " + std::to_string(i));
    // Adding a label allocates in the panel heap, so the handle is taken from the VI again before
    // the next control.
    fp = reinterpret_cast<OHeap>(Rec(gVI)->fpHeap);
  }
  // Each control's string: 5,000 bytes.
  for (int32 i = 0; i < kControls; ++i) {
    // A string block is a 4-byte length followed by its text, 5,004 bytes here.
    auto s = reinterpret_cast<LStrHandle>(DSNewHandle(4 + kBytes));
    (*s)->cnt = kBytes;
    std::memset((*s)->str, 'a' + i % 26, kBytes);
    UPtr place = *Rec(gVI)->ds + kFirst + 4 * i;
    LStrHandle old = nullptr;
    std::memcpy(&old, place, 4);
    // The handle already in the slot is released first, since overwriting it would lose the only
    // reference held here.
    if (old) DSDisposeHandle(reinterpret_cast<UHandle>(old));
    std::memcpy(place, &s, 4);
    gStrings.push_back(s);
  }
  return true;
}

// Frees the method's answer: a 4-byte count, then 12 bytes per control holding three handles. The
// third handle of element 2 is at 4 + 24 + 8 = 36. Null handles are skipped, and the array goes
// last because the handles are read out of it.
void FreeValues(UHandle arr) {
  int32 n = 0;
  std::memcpy(&n, *arr, 4);
  for (int32 i = 0; i < n; ++i)
    for (int32 k = 0; k < 3; ++k) {
      UHandle h = nullptr;
      std::memcpy(&h, *arr + 4 + 12 * i + 4 * k, 4);
      if (h) DSDisposeHandle(h);
    }
  DSDisposeHandle(arr);
}

void BM_GetAllControlValues(benchmark::State &state) {
  if (!Setup()) {
    state.SkipWithError("the engine or the VI did not start");
    return;
  }
  for (auto _ : state) {
    UHandle all = nullptr;
    uInt8 controls = 1;
    MethodArgSlot args[2] = {};
    args[0].data = &all;
    args[1].data = &controls;
    if (VIRefDoMethod(gRef, 1020, 2, args, kSrvLocalCaller, nullptr, nullptr, nullptr) != mgNoErr || !all) {
      state.SkipWithError("Get All Control Values failed");
      return;
    }
    int32 n = 0;
    std::memcpy(&n, *all, 4);
    LStrHandle last = nullptr;
    // A wrong count leaves `last` null, so one test covers both failures. With 200 controls the
    // handle is read at 4 + 12 * 199 + 8 = 2400; its string must be 5,004 bytes long, the
    // flattened length word plus the text.
    if (n == kControls) std::memcpy(&last, *all + 4 + 12 * (n - 1) + 8, 4);
    if (!last || (*last)->cnt != 4 + kBytes) {
      state.SkipWithError("not every control's value was read");
      return;
    }
    // Freed inside the timed loop, as the flatten benchmark does with its strings, so both times
    // include disposal.
    FreeValues(all);
  }
}

void BM_FlattenData(benchmark::State &state) {
  if (!Setup()) {
    state.SkipWithError("the engine or the VI did not start");
    return;
  }
  const Bytes str = datatest::Str();
  for (auto _ : state) {
    std::vector<LStrHandle> out;
    for (LStrHandle s : gStrings) {
      // FlatSize gives 5,004 bytes for each string; the extra 4 hold the new string's own length
      // word.
      auto flat = reinterpret_cast<LStrHandle>(DSNewHandle(4 + FlatSize(str.data(), &s)));
      FlattenToKXStr(flat, str.data(), &s, 0);
      out.push_back(flat);
    }
    benchmark::DoNotOptimize(out.data());
    for (LStrHandle f : out) DSDisposeHandle(reinterpret_cast<UHandle>(f));
  }
}

BENCHMARK(BM_GetAllControlValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlattenData)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu);
  const int status = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: Get All Control Values at most 1.5 of flattening the same data\n");
    r.PrintRatio("Get All Control Values/FlattenData", "BM_GetAllControlValues", "BM_FlattenData");
  });
  // A benchmark filter can leave both functions unrun, and then no engine was started that needs
  // cleaning up.
  if (kxtest::HeadlessEngineStarted()) AppCleanup();
  return status;
}
